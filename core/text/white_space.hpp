#pragma once
// Unicode white space (the White_Space property): the one test and the one trim that every
// reader of user and helper-program text shares.

#include <cstddef>
#include <string_view>

namespace core::text {

/// Tells whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

/// Returns the text without the Unicode white space at either end.
///
/// A byte sequence that is not UTF-8 is no white space and stops the trim.
std::string_view trim_white_space(std::string_view text);

/// Returns the text without the Unicode white space at its start.
std::string_view trim_white_space_start(std::string_view text);

/// Returns the text without the Unicode white space at its end.
std::string_view trim_white_space_end(std::string_view text);

/// Tells whether any character of the text has the White_Space property; bytes that are not UTF-8
/// are no white space.
bool has_white_space(std::string_view text);

/// Returns the number of characters of the text that are not white space.
std::size_t count_non_white_space(std::string_view text);

/// Tells whether nothing is left of the text once its white space is trimmed.
bool is_blank(std::string_view text);

}  // namespace core::text
