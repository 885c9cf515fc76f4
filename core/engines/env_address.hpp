#pragma once
// What the environment may set for an engine: the test server it is pointed at in place of its
// vendor, and the waits the tests shorten.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace core::engines {

/// The key sent to a test server named by an address variable: never a saved key.
inline constexpr std::string_view test_server_key = "test";

/// Returns the address in an environment variable with every trailing "/" removed; none when the
/// variable is unset or its value is not valid UTF-8.
std::optional<std::string> address_from_env(const char* variable);

/// Returns the whole number of milliseconds in an environment variable, at most 2^40 (decades are
/// as good as forever, and the clock can add them); `otherwise` when the variable is unset or is
/// not a decimal number.
std::chrono::milliseconds milliseconds_from_env(const char* variable, std::chrono::milliseconds otherwise);

}  // namespace core::engines
