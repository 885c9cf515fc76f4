#pragma once
// A backdrop colour for the site's series page, picked from its poster: the mean colour of the
// strongest of twelve hue sectors of a small copy of the picture.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::publish {

/// Returns "#rrggbb" (lower case) for raw 8-bit RGB triples: pixels with a chroma under 24 are
/// left out, the others weigh their chroma squared in their 30-degree hue sector, and the
/// heaviest sector (the lowest on a tie) gives its weighted mean. "#808080" when no pixel counts.
std::string tint_of_rgb(std::string_view rgb);

/// Shrinks the poster's first frame to 24 by 36 pixels with ffmpeg and answers its tint.
Result<std::string> poster_tint_color(const std::filesystem::path& poster);

}  // namespace core::publish
