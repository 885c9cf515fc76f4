// Reading JSON text into free values: the grammar, the number kinds and every message of the reader.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace sample_skip {
// Knows the key "a" and nothing else, so any other key in the text takes the path that skips a
// value instead of storing it.
struct Only {
    std::uint32_t a = 0;
};
constexpr auto describe(std::type_identity<Only>) {
    using namespace core::json;
    return record<Only>("Only", field("a", &Only::a));
}
}  // namespace sample_skip

namespace {

using namespace core::json;

TEST(TextReader, NumberKinds) {
    struct Case {
        const char* text;
        JsonValue::Kind kind;
    };
    // The cases sit on both sides of each limit. 18446744073709551615 is 2^64 - 1, the largest
    // unsigned value, and one more turns into a double; -9223372036854775808 is -2^63, and one
    // less does the same. A fraction or an exponent makes a number floating even when its value is
    // whole, as with 2.0 and 1e3.
    std::vector<Case> cases = {
        {"0", JsonValue::Kind::unsigned_int},
        {"18446744073709551615", JsonValue::Kind::unsigned_int},
        {"18446744073709551616", JsonValue::Kind::floating},
        {"-1", JsonValue::Kind::negative_int},
        {"-9223372036854775808", JsonValue::Kind::negative_int},
        {"-9223372036854775809", JsonValue::Kind::floating},
        {"-0", JsonValue::Kind::floating},
        {"2.0", JsonValue::Kind::floating},
        {"1e3", JsonValue::Kind::floating},
        {"1E+3", JsonValue::Kind::floating},
    };
    for (auto& c : cases) {
        auto v = json_value_from_str(c.text);
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().text();
        EXPECT_EQ(v->kind(), c.kind) << c.text;
    }
    // No integer can hold a negative zero, so -0 is read as a double, and its sign has to survive.
    EXPECT_TRUE(std::signbit(json_value_from_str("-0")->as_float()));
    EXPECT_EQ(json_value_from_str("-9223372036854775808")->as_negative(), INT64_MIN);
}

TEST(TextReader, Messages) {
    struct Case {
        std::string text;
        const char* message;
    };
    std::vector<Case> cases = {
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"'a'", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF" "1", "expected value at line 1 column 1"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]\n\n  x", "trailing characters at line 3 column 3"},
        {"{}{}", "trailing characters at line 1 column 3"},
    };
    for (auto& c : cases) {
        auto v = json_value_from_str(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        // The whole text is compared, position included, so a change in how far the reader looks
        // ahead fails here even when the wording stays the same.
        EXPECT_EQ(v.error().text(), c.message) << c.text;
    }
}

// A string is checked for UTF-8 once its closing quote is read, so bytes that are not UTF-8 are
// placed there; the faults met while scanning it (a control, a bad escape, the end) come first.
TEST(TextReader, StringFaultsArePlacedWhereReadingStopped) {
    struct Case {
        std::string text;
        const char* message;
    };
    std::vector<Case> cases = {
        {"{\n  \"id\": \"a\",\n  \"note\": \"Send\xFFing\"\n}", "invalid unicode code point at line 3 column 20"},
        {"[\"ok\", \"\xE1\x9E\"]", "invalid unicode code point at line 1 column 11"},
        {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
        {"\"\xFF\\n\xFF\"", "invalid unicode code point at line 1 column 6"},
        {"\"\xFF\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\\q\"", "invalid escape at line 1 column 4"},
        {"\"\xFF", "EOF while parsing a string at line 1 column 2"},
        // A \u escape is refused at the first character that is not a hex digit.
        {"\"\\u0\\uDBFF\"", "invalid escape at line 1 column 5"},
        {"\"\\uX000\"", "invalid escape at line 1 column 4"},
        {"\"\\uD800\\u00G0\"", "invalid escape at line 1 column 12"},
    };
    for (auto& c : cases) {
        auto v = json_value_from_str(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error().text(), c.message) << c.text;
    }
    // A skipped value's escapes are checked the same way.
    EXPECT_EQ(from_json_bytes<sample_skip::Only>("{\"a\":1,\"b\":\"\\u0\\uDBFF\"}").error().text(),
              "invalid escape at line 1 column 16");
}

// A decimal too small for a double is zero however it is written; one too large is refused.
TEST(TextReader, NumbersBeyondTheRangeOfADouble) {
    // This is 1e-401 written out in digits with no exponent, far below 5e-324, the smallest double
    // above zero.
    std::string tiny = "0." + std::string(400, '0') + "1";
    // The last text has 324 zeros after the point, then 25e-2, which makes 2.5e-327: digits and
    // exponent both push it down.
    for (std::string text : {tiny, "-" + tiny, std::string("1e-400"), std::string("123.456e-400"),
                             "0.0000" + std::string(320, '0') + "25e-2"}) {
        auto v = json_value_from_str(text);
        ASSERT_TRUE(v.ok()) << text << ": " << v.error().text();
        ASSERT_EQ(v->kind(), JsonValue::Kind::floating) << text;
        EXPECT_EQ(v->as_float(), 0.0) << text;
        // Comparing with 0.0 cannot tell the two zeros apart, so the sign is checked by itself:
        // "-" followed by the tiny number must give a negative zero.
        EXPECT_EQ(std::signbit(v->as_float()), text[0] == '-') << text;
    }
    EXPECT_EQ(json_value_from_str("[" + tiny + "]")->as_array()[0].as_float(), 0.0);
    std::string huge = "1" + std::string(400, '0');
    // 0.0001e400 is 1e396, so the leading zeros do not bring it back under the limit of about
    // 1.8e308.
    for (std::string text : {huge, huge + ".5", std::string("1e400"), std::string("0.0001e400"), "-" + huge}) {
        auto v = json_value_from_str(text);
        ASSERT_FALSE(v.ok()) << text;
        // Only the message is compared here, without line and column, because these texts differ
        // in length and so in where they stop.
        EXPECT_EQ(v.error().message, "number out of range") << text;
    }
    // The smallest subnormal still reads as itself.
    EXPECT_EQ(json_value_from_str("5e-324")->as_float(), std::numeric_limits<double>::denorm_min());
}

TEST(TextReader, StringsAndEscapes) {
    auto v = json_value_from_str(R"("a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v.ok()) << v.error().text();
    EXPECT_EQ(v->as_string(), "a\"b\\c/d\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
    // Khmer text passes through unchanged both ways.
    std::string khmer = "\"\xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x8F\xE1\x9E\xB8\"";
    EXPECT_EQ(*to_compact_json(*json_value_from_str(khmer)), khmer);
}

TEST(TextReader, ObjectsKeepTheLastOfARepeatedKeyInByteOrder) {
    // The second "b" replaces the 1 with 3. Keys are ordered as bytes, not as numbers or words:
    // "10" comes before "9" because '1' is less than '9', capitals come before small letters, and
    // "a" comes before the longer "apple".
    auto v = json_value_from_str(R"({"b":1,"a":2,"b":3,"Zebra":0,"apple":0,"10":0,"9":0})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*to_compact_json(*v), R"({"10":0,"9":0,"Zebra":0,"a":2,"apple":0,"b":3})");
}

TEST(TextReader, SkippedValuesMustBeWellFormedButMayNestDeeply) {
    // A record skips keys it does not know without the nesting limit, but not bad JSON.
    std::string deep = "{\"a\":1,\"skip\":" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(json_value_from_str(deep).ok());  // a free value keeps the nesting limit
    EXPECT_TRUE(from_json_bytes<sample_skip::Only>(deep).ok());
    // The } at column 18 stands where a list item had to follow the comma. The column is counted
    // from the start of the whole text, not from the start of the skipped value.
    EXPECT_EQ(from_json_bytes<sample_skip::Only>(R"({"a":1,"skip":[1,}]})").error().text(),
              "expected value at line 1 column 18");
}

}  // namespace
