#pragma once
// The Gemini translation engine: its service root and its key.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// The Gemini API, v1beta.
inline constexpr std::string_view gemini_root = "https://generativelanguage.googleapis.com/v1beta";

/// Returns the saved Gemini key; a sentence asking for it when none is saved.
Result<std::string> gemini_key();

}  // namespace core::engines
