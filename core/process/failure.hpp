#pragma once
// What a helper program that did not succeed tells the user: the last lines of its error output,
// kept small whatever it wrote, and how it ended, a signal named. Every failure sentence built of a
// helper's run comes from here.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/process/child.hpp"

namespace core::process {

/// The most lines of a helper's error output a failure text keeps (the last ones), the most bytes
/// of one such line, and of all of them together.
inline constexpr std::size_t kept_error_lines = 20;
inline constexpr std::size_t kept_line_bytes = 4096;
inline constexpr std::size_t kept_error_bytes = 16384;

/// The last lines of a helper's error output, gathered line by line as they come, so that a helper
/// writing without end costs no more than these. Blank lines are passed over; a line past
/// `kept_line_bytes` is cut, and the oldest lines go once there are more than `kept_error_lines`
/// or `kept_error_bytes`, counted in `left_out`.
struct ErrorTail {
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::uint64_t left_out = 0;

    /// Keeps one line of the error output, decoded as UTF-8 with broken sequences replaced.
    void take(std::string_view line);
    /// Returns the kept lines, one a line, after a note of how many came before them ("(3 earlier
    /// lines left out)") when some did; empty when the helper wrote nothing.
    std::string text() const;
    /// Returns the last line kept, trimmed; none when the helper wrote none.
    std::optional<std::string> last_line() const;
};

/// Has the run hand its error output to `tail` line by line instead of keeping it whole, for a
/// long run whose helper may write without end while it still succeeds.
void keep_error_tail(ChildRun& run, ErrorTail& tail);

/// Returns the tail of a whole captured error output, as `ErrorTail` keeps it line by line.
ErrorTail error_tail(std::string_view bytes);

/// Returns a line of a helper's output as a message or a log may hold it: decoded as UTF-8 with
/// broken sequences replaced, and cut to `kept_line_bytes` (never inside a character) with "…"
/// after the cut.
std::string bounded_line(std::string_view line);

/// Returns how a helper ended by a signal is told: "ffmpeg was ended by signal 11 (Segmentation
/// fault)." followed by its last error line when it wrote one; none when it ended by itself.
std::optional<std::string> ended_by_signal_sentence(std::string_view name, const ChildExit& exit,
                                                    const ErrorTail& errors);

/// Returns the failure of a helper's run that did not succeed, of kind Failed either way: the
/// sentence of `ended_by_signal_sentence` when a signal ended it, else "{name} failed: {its error
/// lines}" with the kept lines trimmed of white space at both ends.
CoreError helper_failure(std::string_view name, const ChildExit& exit, const ErrorTail& errors);

/// The same, with the error lines read from the run's captured error output.
CoreError helper_failure(std::string_view name, const ChildExit& exit);

}  // namespace core::process
