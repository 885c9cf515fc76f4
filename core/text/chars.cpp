/*
 * Cuts, counts, cleans and splits UTF-8 text without breaking a character in two. The functions
 * that work by character go through each_char, which hands a visitor one code point and its bytes
 * at a time, while the others search for ASCII bytes, which never occur inside a multi-byte
 * character. Those returning a string_view point into the caller's text, which must outlive the
 * result.
 */
#include "core/text/chars.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "core/text/white_space.hpp"

namespace core::text {
namespace {

// Calls `visit` with each character's code point (negative for a broken sequence) and bytes.
template <class Visit>
void each_char(std::string_view text, Visit&& visit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // U8_NEXT moves i on by at least one byte, even over a broken sequence, so the loop ends
    // without an increment of its own.
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (!visit(c, text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)))) return;
    }
}

// Covers the control characters and the signs Windows forbids in names. A broken sequence, being
// negative, matches neither, so episode_name_chars keeps its bytes.
bool unsafe_in_file_name(UChar32 c) {
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string_view first_bytes(std::string_view text, std::size_t n) {
    if (text.size() <= n) return text;
    // text[cut] is the first byte left out; while it continues a character, the cut moves back to
    // that character's start. "aé" cut at 2 bytes gives "a".
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t taken = 0, end = 0;
    each_char(text, [&](UChar32, std::string_view bytes) {
        // Tested before taking, so n = 0 gives an empty view.
        if (taken == n) return false;
        ++taken;
        end += bytes.size();
        return true;
    });
    return text.substr(0, end);
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    each_char(text, [&](UChar32, std::string_view) {
        // A broken sequence counts as one, since the visitor is called once for it.
        ++n;
        return true;
    });
    return n;
}

std::string episode_name_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (unsafe_in_file_name(c))
            out.push_back(' ');
        else
            out.append(bytes);
        return true;
    });
    return out;
}

std::string download_name_chars(std::string_view text, std::size_t n) {
    return episode_name_chars(first_chars(text, n));
}

std::string_view trim_name_end(std::string_view text) {
    // "Film. ." becomes "Film"; a text of nothing but points and spaces becomes empty.
    const std::size_t last = text.find_last_not_of(". ");
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string slug_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    each_char(text, [&](UChar32 c, std::string_view) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // One hyphen stands for each character, not each byte: "Café 2" becomes "Caf--2".
        out.push_back(keep ? static_cast<char>(c) : '-');
        return true;
    });
    return out;
}

std::string with_full_stop(std::string_view text) {
    std::string sentence(text);
    // An empty text becomes a lone full stop.
    if (sentence.empty() || (sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?'))
        sentence += '.';
    return sentence;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Blank lines are kept, but a final line feed adds none: "a\n\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string_view> nonblank_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // May run once more at the very end of the text; the empty line found there is dropped below,
    // and start then passes the size.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A carriage return before the line feed is white space, so the trim takes it.
        std::string_view line = trim_white_space(text.substr(start, end - start));
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace core::text
