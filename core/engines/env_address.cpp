/*
 * Reads engine settings from environment variables, treating a value that is not valid UTF-8 as if
 * the variable were unset.
 */
#include "core/engines/env_address.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"

namespace core::engines {

// A value made up only of slashes gives an empty address, which is still distinct from none.
std::optional<std::string> address_from_env(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    std::string address(value);
    if (!text::valid_utf8(address)) return std::nullopt;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::chrono::milliseconds milliseconds_from_env(const char* variable, std::chrono::milliseconds otherwise) {
    const char* value = std::getenv(variable);
    if (!value || !text::valid_utf8(value)) return otherwise;
    auto ms = text::parse_decimal_unsigned<std::uint64_t>(value);
    if (!ms) return otherwise;
    // Capping before the cast keeps a huge value from turning negative; 2^40 ms is about 35 years.
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, longest)));
}

}  // namespace core::engines
