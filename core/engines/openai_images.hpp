#pragma once
// The OpenAI picture engine: its service root and its key.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// The OpenAI API, version 1.
inline constexpr std::string_view openai_root = "https://api.openai.com/v1";

/// Returns the saved OpenAI key; a sentence asking for it when none is saved.
Result<std::string> openai_key();

}  // namespace core::engines
