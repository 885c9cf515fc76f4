#include "core/publish/key_art.hpp"

namespace core::publish {

std::vector<std::size_t> frame_choices(const json::JsonValue& frames, std::size_t shown) {
    std::vector<std::size_t> chosen;
    if (!frames.is_array()) return chosen;
    for (const json::JsonValue& frame : frames.as_array()) {
        // "2.0" and "2e0" read as floats, so only a plain whole number passes.
        if (frame.kind() != json::JsonValue::Kind::unsigned_int) continue;
        const std::uint64_t n = frame.as_unsigned();
        if (n >= 1 && n <= shown) chosen.push_back(static_cast<std::size_t>(n - 1));
    }
    return chosen;
}

}  // namespace core::publish
