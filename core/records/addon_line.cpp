/*
 * Searches each text from its end, one line per step, and turns to stdout only when stderr holds
 * nothing but white space.
 */
#include "core/records/addon_line.hpp"

#include "core/process/failure.hpp"
#include "core/text/white_space.hpp"

namespace core::records {
namespace {

// The last line of the text, walking backwards, that is not blank once trimmed.
std::optional<std::string> last_line_of(std::string_view text) {
    std::size_t end = text.size();
    for (;;) {
        // `end` sits on the line feed already handled, so the search starts one before it; at 0
        // that subtraction would wrap. For "a\n\n", `end` goes 3, 2, 1 and the answer is "a".
        std::size_t cut = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
        std::string_view trimmed = text::trim_white_space(text.substr(begin, end - begin));
        if (!trimmed.empty()) return process::bounded_line(trimmed);
        if (cut == std::string_view::npos) return std::nullopt;
        end = cut;
    }
}

}  // namespace

std::optional<std::string> last_nonempty_line(std::string_view stdout_text, std::string_view stderr_text) {
    if (auto line = last_line_of(stderr_text)) return line;
    return last_line_of(stdout_text);
}

}  // namespace core::records
