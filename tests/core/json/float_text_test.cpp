// Shortest float text at each width, laid out with the plain and exponent ranges of the files.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/json.hpp"

namespace {

using namespace core::json;

// append_f64 adds to the string it is given, so starting from an empty one leaves just the
// number's text.
std::string f64(double d) {
    std::string s;
    append_f64(s, d);
    return s;
}

std::string f32(float f) {
    std::string s;
    append_f32(s, f);
    return s;
}

TEST(FloatText, SixtyFourBit) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases straddle both ends of the plain range: 0.00001 and 1e15 are written out, while
    // 1e-6 and 1e16 switch to an exponent. Whole numbers in plain layout keep ".0", positive
    // exponents carry a plus sign, and negative zero keeps its sign.
    std::vector<Case> cases = {
        {3, "3.0"},
        {0.1, "0.1"},
        {0.00001, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.25e20, "1.25e+20"},
        {1.2345678901234568e+20, "1.2345678901234568e+20"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {0.2 * 1.5, "0.30000000000000004"},
        {123.456, "123.456"},
        {100, "100.0"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.25, "0.25"},
    };
    for (auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(FloatText, ThirtyTwoBit) {
    struct Case {
        float value;
        const char* text;
    };
    // The plain range differs from the 64-bit one: 1e-6 is still written out here and 1e-7 is not,
    // and the upper switch falls between 1e12 and 1e13.
    std::vector<Case> cases = {
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e+13"},
        {1.15f, "1.15"},
        {0.1f, "0.1"},
        {1.2f, "1.2"},
        {-14.7f, "-14.7"},
        {-16.0f, "-16.0"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
    };
    for (auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
}

// Inside a free value a 32-bit float shows its exact 64-bit widening.
TEST(FloatText, WidenedInsideValues) {
    struct Case {
        float value;
        const char* text;
    };
    std::vector<Case> cases = {
        {1.15f, "1.149999976158142"}, {1.1f, "1.100000023841858"},   {0.8f, "0.800000011920929"},
        {1.2f, "1.2000000476837158"}, {0.1f, "0.10000000149011612"}, {-14.7f, "-14.699999809265137"},
        {-16.0f, "-16.0"},
    };
    for (auto& c : cases) EXPECT_EQ(*to_compact_json(*to_json_value(c.value)), c.text) << c.text;
}

TEST(FloatText, NotFiniteIsNullAndMessagesNameIt) {
    EXPECT_EQ(*to_compact_json(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(*to_compact_json(std::numeric_limits<float>::infinity()), "null");
    // A value that is not finite becomes null in its own place, so the list keeps its length and
    // the positions of its other elements.
    std::vector<double> list = {1.0, std::numeric_limits<double>::infinity()};
    EXPECT_EQ(*to_pretty_json(list), "[\n  1.0,\n  null\n]");
    // Error messages are not JSON, so here the value is named instead of turning into null.
    EXPECT_EQ(float_for_message(std::nan("")), "NaN");
    EXPECT_EQ(float_for_message(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(float_for_message(1.0), "1.0");
}

// Every float the writers produce reads back as the same value at its width.
TEST(FloatText, RoundTripsAtEachWidth) {
    // The literal 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so d is already
    // 9007199254740992 before it is written. The comparison is against that rounded value.
    std::vector<double> doubles = {0.1, 1.0 / 3, 2.0 / 3e10, 6.02214076e23, 1e-300, 9007199254740993.0, 4.35, 1e15 + 0.5};
    for (double d : doubles) {
        auto back = from_json_bytes<double>(*to_compact_json(d));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, d);
        // And the float kind survives: a whole float never reads back as an integer.
        auto v = json_value_from_str(*to_compact_json(std::floor(d)));
        EXPECT_EQ(v->kind(), JsonValue::Kind::floating);
    }
    // Likewise 16777217.0f is 2^24 + 1 and is stored as 16777216.
    std::vector<float> floats = {0.1f, 1.15f, 1.0f / 3, 3.4e38f, 1e-30f, 16777217.0f};
    for (float f : floats) {
        auto back = from_json_bytes<float>(*to_compact_json(f));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, f);
        // The detour through a free value widens the float to 64 bits. Widening is exact, so
        // narrowing it again gives back the same float.
        auto via_value = from_json_value<float>(*json_value_from_str(*to_compact_json(*to_json_value(f))));
        EXPECT_EQ(*via_value, f);
    }
}

// A number beyond the 32-bit range is refused instead of becoming infinity and then an unreadable null.
TEST(FloatText, ThirtyTwoBitFieldRefusesNumbersBeyondItsRange) {
    // The largest 32-bit float is about 3.4028e38, so 1e39 is refused and 3.4e38 below is
    // accepted. Read from text, the error has a place; read from a value, it has none.
    EXPECT_EQ(from_json_bytes<float>("1e39").error().text(),
              "invalid value: floating point `1e+39`, expected f32 at line 1 column 4");
    EXPECT_EQ(from_json_value<float>(JsonValue(-1e39)).error().text(),
              "invalid value: floating point `-1e+39`, expected f32");
    EXPECT_TRUE(from_json_bytes<float>("3.4e38").ok());
    // Too large for 64 bits fails as a number, before a target type is named, while too small for
    // 64 bits quietly becomes zero.
    EXPECT_EQ(from_json_bytes<double>("1e400").error().text(), "number out of range at line 1 column 5");
    EXPECT_EQ(*from_json_bytes<double>("1e-400"), 0.0);
}

}  // namespace
