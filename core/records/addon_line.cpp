#include "core/records/addon_line.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace core::records {
namespace {

std::string_view trim_white_space(std::string_view line) {
    const auto* s = reinterpret_cast<const uint8_t*>(line.data());
    int32_t start = 0;
    int32_t end = static_cast<int32_t>(line.size());
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, start, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// The last line of the text, walking backwards, that is not blank once trimmed.
std::optional<std::string> last_line_of(std::string_view text) {
    std::size_t end = text.size();
    for (;;) {
        std::size_t cut = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        std::size_t begin = cut == std::string_view::npos ? 0 : cut + 1;
        std::string_view trimmed = trim_white_space(text.substr(begin, end - begin));
        if (!trimmed.empty()) return std::string(trimmed);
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
