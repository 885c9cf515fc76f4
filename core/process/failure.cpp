/*
 * Turns a helper's error output and exit status into the text of a failure. Lines reach an
 * ErrorTail either live, through the callback set on a run, or afterwards, split from captured
 * bytes; both ways go through the same bounding and dropping of old lines. The failure builders
 * then look at the signal first: a signalled helper is told by its signal and last line, any other
 * by the whole kept tail.
 */
#include "core/process/failure.hpp"

#include <string.h>

#include <utility>

#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::process {

namespace {

// The signal's number and the system's description of it, untranslated: "11 (Segmentation fault)".
std::string signal_text(int signal) {
    std::string text = std::to_string(signal);
    // The description is null for a number the C library does not know; the text is then the
    // number alone.
    if (const char* description = ::sigdescr_np(signal)) text += std::string(" (") + description + ")";
    return text;
}

// How the helper ended, after its name: "was ended by signal 11 (Segmentation fault)." and its
// last error line.
std::string ended_by_signal_detail(const ChildExit& exit, const ErrorTail& errors) {
    std::string detail = "was ended by signal " + signal_text(exit.signal) + ".";
    if (auto last = errors.last_line()) detail += " " + *last;
    return detail;
}

}  // namespace

std::string bounded_line(std::string_view line) {
    if (line.size() <= kept_line_bytes) return text::lossy_utf8(line);
    // Each broken byte may become the three of U+FFFD, so the decoded start is cut again.
    std::string decoded = text::lossy_utf8(text::first_bytes(line, kept_line_bytes));
    // With 4096 broken bytes the decoded text can reach 12288; it is cut to at most 4093, leaving
    // room for the three bytes of the ellipsis.
    std::string kept(text::first_bytes(decoded, kept_line_bytes - 3));
    kept += "\u2026";
    return kept;
}

void ErrorTail::take(std::string_view line) {
    if (text::is_blank(line)) return;
    std::string kept = bounded_line(line);
    bytes += kept.size();
    lines.push_back(std::move(kept));
    // The newest line stays even if it alone passes the byte limit. The line feeds that text()
    // adds are not counted in `bytes`.
    while (lines.size() > kept_error_lines || (bytes > kept_error_bytes && lines.size() > 1)) {
        bytes -= lines.front().size();
        lines.pop_front();
        ++left_out;
    }
}

std::string ErrorTail::text() const {
    std::string text;
    if (left_out > 0)
        text = "(" + std::to_string(left_out) + (left_out == 1 ? " earlier line" : " earlier lines") +
               " left out)";
    for (const std::string& line : lines) {
        if (!text.empty()) text.push_back('\n');
        text.append(line);
    }
    return text;
}

std::optional<std::string> ErrorTail::last_line() const {
    if (lines.empty()) return std::nullopt;
    return std::string(text::trim_white_space(lines.back()));
}

void keep_error_tail(ChildRun& run, ErrorTail& tail) {
    run.capture_stderr = false;
    // The callback holds `tail` by reference, so the tail must outlive every run made with this
    // ChildRun and stay at its address.
    run.on_stderr_line = [&tail](std::string_view line) { tail.take(line); };
}

ErrorTail error_tail(std::string_view bytes) {
    ErrorTail tail;
    while (!bytes.empty()) {
        const auto nl = bytes.find('\n');
        std::string_view line = bytes.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        tail.take(line);
        // A last line without a line feed has been taken by now; output ending in one leaves
        // `bytes` empty and ends the loop instead.
        if (nl == std::string_view::npos) break;
        bytes.remove_prefix(nl + 1);
    }
    return tail;
}

std::optional<std::string> ended_by_signal_sentence(std::string_view name, const ChildExit& exit,
                                                    const ErrorTail& errors) {
    if (exit.signal == 0) return std::nullopt;
    return std::string(name) + " " + ended_by_signal_detail(exit, errors);
}

CoreError helper_failure(std::string_view name, const ChildExit& exit, const ErrorTail& errors) {
    if (exit.signal != 0) {
        CoreError ended = CoreError::failed(std::string(name), ended_by_signal_detail(exit, errors));
        ended.by_signal = true;
        return ended;
    }
    // The text starts with the note of left-out lines when there is one.
    return CoreError::failed(std::string(name), std::string(text::trim_white_space(errors.text())));
}

CoreError helper_failure(std::string_view name, const ChildExit& exit) {
    return helper_failure(name, exit, error_tail(exit.stderr_bytes));
}

}  // namespace core::process
