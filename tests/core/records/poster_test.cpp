#include "core/records/poster.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/arguments.hpp"

namespace {

using namespace core::records;
using testing_support::arg_error;
using testing_support::read_arg;

TEST(PosterRecords, KindAndQualityByName) {
    EXPECT_EQ(*read_arg<PosterKind>("poster_draw", "kind", R"({"kind":"banner"})"), PosterKind::banner);
    EXPECT_EQ(*read_arg<PosterKind>("poster_draw", "kind", R"({"kind":{"poster":null}})"),
              PosterKind::poster);
    EXPECT_EQ(*read_arg<Quality>("poster_quote", "quality", R"({"pictures":2,"quality":"high"})"),
              Quality::high);
    EXPECT_EQ(poster_price_key(Quality::medium), "openai_image_medium");
    EXPECT_EQ(poster_price_key(Quality::high), "openai_image_high");

    const std::vector<testing_support::Refusal> kinds = {
        {R"("Poster")", "unknown variant `Poster`, expected `poster` or `banner`"},
        {R"("thumbnail")", "unknown variant `thumbnail`, expected `poster` or `banner`"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {R"({"poster":0})", "invalid type: integer `0`, expected unit"},
    };
    for (const auto& [value, message] : kinds)
        EXPECT_EQ(arg_error<PosterKind>("poster_draw", "kind", R"({"kind":)" + value + "}"),
                  "invalid args `kind` for command `poster_draw`: " + message)
            << value;
    EXPECT_EQ(arg_error<Quality>("poster_quote", "quality", R"({"quality":"low"})"),
              "invalid args `quality` for command `poster_quote`: unknown variant `low`, expected `medium` "
              "or `high`");
    EXPECT_EQ(
        arg_error<std::uint32_t>("poster_quote", "pictures", R"({"pictures":-1})"),
        "invalid args `pictures` for command `poster_quote`: invalid value: integer `-1`, expected u32");
}

TEST(PosterRecords, DrawnPictureAnswerAndTheSavedBytes) {
    EXPECT_EQ(testing_support::compact(DrawnPicture{"iVBORw0KGgo=", 0.17}),
              R"({"png_b64":"iVBORw0KGgo=","usd":0.17})");
    EXPECT_EQ(testing_support::compact(DrawnPicture{"", 0}), R"({"png_b64":"","usd":0.0})");

    // poster_save's png: one number from 0 to 255 a byte.
    auto png = read_arg<std::vector<std::uint8_t>>("poster_save", "png",
                                                   R"({"path":"/p.png","png":[137,80,0,255]})");
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_EQ(*png, (std::vector<std::uint8_t>{137, 80, 0, 255}));
    const std::vector<testing_support::Refusal> bytes = {
        {"[137,256]", "invalid value: integer `256`, expected u8"},
        {"[-1]", "invalid value: integer `-1`, expected u8"},
        {"[1.5]", "invalid type: floating point `1.5`, expected u8"},
        {R"("iVBOR")", "invalid type: string \"iVBOR\", expected a sequence"},
    };
    for (const auto& [value, message] : bytes)
        EXPECT_EQ(arg_error<std::vector<std::uint8_t>>("poster_save", "png", R"({"png":)" + value + "}"),
                  "invalid args `png` for command `poster_save`: " + message)
            << value;
    EXPECT_EQ(arg_error<std::filesystem::path>("poster_save", "path", R"({"png":[]})"),
              "invalid args `path` for command `poster_save`: command poster_save missing required key path");
}

}  // namespace
