#pragma once
// The test servers an engine may be pointed at through the environment, in place of its vendor.

#include <optional>
#include <string>
#include <string_view>

namespace core::engines {

/// The key sent to a test server named by an address variable: never a saved key.
inline constexpr std::string_view test_server_key = "test";

/// Returns the address in an environment variable with every trailing "/" removed; none when the
/// variable is unset or its value is not valid UTF-8.
std::optional<std::string> address_from_env(const char* variable);

}  // namespace core::engines
