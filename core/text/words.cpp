/*
 * Cuts text into views at white space or at hyphens. The query form builds on the white-space cut
 * and gives each word a string of its own, so its result may outlive the query, while the views
 * last only as long as their text.
 */
#include "core/text/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "core/text/case.hpp"

namespace core::text {

std::vector<std::string_view> collect_words(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t word_start = -1;
    for (std::int32_t i = 0; i < length;) {
        // U8_NEXT moves i past the character, so its start is kept: a word ends before the space,
        // not after it.
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && word_start >= 0) {
            words.push_back(text.substr(static_cast<std::size_t>(word_start),
                                        static_cast<std::size_t>(at - word_start)));
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
    return words;
}

std::vector<std::string> query_words(std::string_view query) {
    std::vector<std::string> words;
    for (std::string_view word : collect_words(query)) words.push_back(lower_case(word));
    return words;
}

std::vector<std::string_view> slug_pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Setting start to one past the size ends the loop. "-a--b" gives "a" and "b", since a cut at
    // start itself is an empty piece.
    while (start <= text.size()) {
        std::size_t cut = text.find('-', start);
        if (cut == std::string_view::npos) cut = text.size();
        if (cut > start) pieces.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
    return pieces;
}

}  // namespace core::text
