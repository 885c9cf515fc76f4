#include "core/engines/env_address.hpp"

#include <cstdlib>

#include "core/text/utf8.hpp"

namespace core::engines {

std::optional<std::string> address_from_env(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    std::string address(value);
    if (!text::valid_utf8(address)) return std::nullopt;
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

}  // namespace core::engines
