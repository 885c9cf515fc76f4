#pragma once
// Reading a command's answer in a test: its text, or its error, each with the other shown when
// the call went the wrong way.

#include <filesystem>
#include <string>
#include <variant>

#include "app/call.hpp"

namespace testing_support {

/// Returns the error text of an answer that must fail.
inline std::string error_of(const app::Outcome& o) {
    return o.ok() ? "<answered " + std::get<std::string>(*o) + ">" : o.error();
}

/// Returns the JSON text of an answer that must succeed.
inline std::string text_of(const app::Outcome& o) {
    return o.ok() ? std::get<std::string>(*o) : "<error: " + o.error() + ">";
}

/// Returns a path as a JSON string, for building arguments.
inline std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace testing_support
