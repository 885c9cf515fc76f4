#pragma once
// Reading Gemini's choice of frames for the key art.

#include <cstddef>
#include <vector>

#include "core/json/value.hpp"

namespace core::publish {

/// Returns, in order and with repeats, n - 1 for each element of the "frames" array that is a
/// whole number n (written without fraction or exponent) from 1 to the number of frames shown;
/// other elements are skipped.
std::vector<std::size_t> frame_choices(const json::JsonValue& frames, std::size_t shown);

}  // namespace core::publish
