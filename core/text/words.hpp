#pragma once
// Cutting a text into words or pieces, each helper with its own separators and empty pieces.

#include <string>
#include <string_view>
#include <vector>

namespace core::text {

/// Cuts the text at runs of Unicode white space; the words are views into the text, never empty.
///
/// Joined with single spaces they give the text with its white space collapsed and trimmed.
std::vector<std::string_view> collect_words(std::string_view text);

/// Cuts a search query at runs of Unicode white space and lower-cases each word (full mapping).
std::vector<std::string> query_words(std::string_view query);

/// Cuts the text at every "-", leaving out the empty pieces.
///
/// Joined with "-" again they give the text without repeated hyphens or hyphens at its ends.
std::vector<std::string_view> slug_pieces(std::string_view text);

}  // namespace core::text
