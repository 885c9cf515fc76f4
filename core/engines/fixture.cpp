#include "core/engines/fixture.hpp"

#include <cstdint>
#include <cstdlib>

#include "core/library/read_file.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"

namespace core::engines {

std::chrono::milliseconds fixture_delay() {
    const char* value = std::getenv("MORV_FIXTURE_DELAY_MS");
    if (!value || !text::valid_utf8(value)) return std::chrono::milliseconds(0);
    auto ms = text::parse_decimal_unsigned<std::uint64_t>(value);
    if (!ms) return std::chrono::milliseconds(0);
    // Decades are as good as forever (a pause still ends the wait), and the clock can add them.
    constexpr std::uint64_t longest = std::uint64_t{1} << 40;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*ms < longest ? *ms : longest));
}

Result<std::string> fixture_transcribe(const std::filesystem::path& recorded, const jobs::ControlReceiver& control) {
    if (control.wait_for_pause(fixture_delay())) return fail(CoreError::paused());
    return library::read_whole_file(recorded);
}

}  // namespace core::engines
