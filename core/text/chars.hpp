#pragma once
// Character-wise helpers over UTF-8 texts: cutting to a number of characters, file-name and
// web-address cleaning, and the non-blank lines of a text. A character is a Unicode scalar value.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace core::text {

/// Returns the first n characters of the text, the whole text when it is shorter; never splits
/// a UTF-8 sequence.
std::string_view first_chars(std::string_view text, std::size_t n);

/// Returns the longest start of the text of at most n bytes that does not end inside a UTF-8
/// sequence.
std::string_view first_bytes(std::string_view text, std::size_t n);

/// Returns the number of characters of the text; a broken UTF-8 sequence counts as one.
std::size_t char_count(std::string_view text);

/// Replaces each character that a file name cannot hold (the controls U+0000 to U+001F and
/// U+007F to U+009F, and / \ : * ? " < > |) by one space; nothing is trimmed or collapsed.
std::string episode_name_chars(std::string_view text);

/// Takes the first n characters of the text and cleans them as `episode_name_chars` does.
std::string download_name_chars(std::string_view text, std::size_t n);

/// Returns the text without the full stops and spaces at its end, as Windows drops them from a
/// file or folder name (and drives that keep its rules refuse a name that ends in one).
std::string_view trim_name_end(std::string_view text);

/// Replaces every character but the ASCII letters and digits by one "-"; nothing is collapsed
/// or lower-cased.
std::string slug_chars(std::string_view text);

/// Returns the text as the end of a sentence: unchanged when it ends in ".", "!" or "?", else
/// with a full stop added.
std::string with_full_stop(std::string_view text);

/// Returns the lines of the text, cut at line feeds, each without a carriage return that ends it;
/// a final line feed does not make an empty last line.
std::vector<std::string_view> text_lines(std::string_view text);

/// Returns the lines of the text (cut at line feeds), each trimmed of Unicode white space, with
/// the lines that are then empty left out.
std::vector<std::string_view> nonblank_text_lines(std::string_view text);

}  // namespace core::text
