#pragma once
// The Poster screen's records: which picture to draw, at which quality, and the drawn picture.

#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace core::records {

/// A portrait poster, or a wide banner for the site.
enum class PosterKind { poster, banner };
constexpr auto describe(std::type_identity<PosterKind>) {
    using namespace core::json;
    return enumeration<PosterKind>("Kind", {{"poster", PosterKind::poster}, {"banner", PosterKind::banner}});
}

/// The image engine's quality, which is also what a picture costs.
enum class Quality { medium, high };
constexpr auto describe(std::type_identity<Quality>) {
    using namespace core::json;
    return enumeration<Quality>("Quality", {{"medium", Quality::medium}, {"high", Quality::high}});
}

/// Returns the price key of one picture at a quality.
constexpr std::string_view poster_price_key(Quality quality) {
    return quality == Quality::high ? "openai_image_high" : "openai_image_medium";
}

/// The answer of poster_draw: the PNG file in standard base64, and what the picture cost.
struct DrawnPicture {
    std::string png_b64;
    double usd = 0;

    friend bool operator==(const DrawnPicture&, const DrawnPicture&) = default;
};
constexpr auto describe(std::type_identity<DrawnPicture>) {
    using namespace core::json;
    return record<DrawnPicture>("DrawnPicture", field("png_b64", &DrawnPicture::png_b64),
                                field("usd", &DrawnPicture::usd));
}

}  // namespace core::records
