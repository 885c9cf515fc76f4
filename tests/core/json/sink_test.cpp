// The two text layouts and the string escapes every file and answer uses.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace layout {

using namespace core::json;

struct Chunk {
    std::uint32_t n = 0;
    std::filesystem::path file;
};
constexpr auto describe(std::type_identity<Chunk>) {
    return record<Chunk>("Chunk", field("n", &Chunk::n), field("file", &Chunk::file));
}
struct Chunks {
    std::filesystem::path source;
    double minutes = 0;
    std::vector<Chunk> chunks;
    std::map<std::string, std::string> empty_map;
    std::vector<std::filesystem::path> paths;
};
constexpr auto describe(std::type_identity<Chunks>) {
    return record<Chunks>("Chunks", field("source", &Chunks::source), field("minutes", &Chunks::minutes),
                          field("chunks", &Chunks::chunks), field("empty_map", &Chunks::empty_map),
                          field("paths", &Chunks::paths));
}

}  // namespace layout

namespace {

using namespace core::json;

TEST(Sink, PrettyAndCompactLayouts) {
    // The 10 is held as a double and must come out as 10.0, so a reader gets the same number kind
    // back. The map and the path list stay empty to show that empty containers keep their brackets
    // together on one line even in the pretty layout.
    layout::Chunks c{"film.mp4", 10, {{1, "a.mp4"}, {2, "b.mp4"}}, {}, {}};
    EXPECT_EQ(*to_pretty_json(c),
              "{\n"
              "  \"source\": \"film.mp4\",\n"
              "  \"minutes\": 10.0,\n"
              "  \"chunks\": [\n"
              "    {\n"
              "      \"n\": 1,\n"
              "      \"file\": \"a.mp4\"\n"
              "    },\n"
              "    {\n"
              "      \"n\": 2,\n"
              "      \"file\": \"b.mp4\"\n"
              "    }\n"
              "  ],\n"
              "  \"empty_map\": {},\n"
              "  \"paths\": []\n"
              "}");
    // The compact text keeps the field order of the record and the 10.0, and has no white space at
    // all.
    EXPECT_EQ(*to_compact_json(c),
              R"({"source":"film.mp4","minutes":10.0,"chunks":[{"n":1,"file":"a.mp4"},{"n":2,"file":"b.mp4"}],"empty_map":{},"paths":[]})");
}

TEST(Sink, StringEscapes) {
    // The space after \x01 is needed: a hex escape takes every hex digit that follows, so without
    // it the e would become part of the character code.
    std::string text = "q\"b\\t\tc\x01 e\x1b/\x7f\xE1\x9E\x80\b\f\n\r";
    EXPECT_EQ(*to_compact_json(text), "\"q\\\"b\\\\t\\tc\\u0001 e\\u001b/\x7f\xE1\x9E\x80\\b\\f\\n\\r\"");
    auto back = from_json_bytes<std::string>(*to_compact_json(text));
    EXPECT_EQ(*back, text);
}

// A path that is not UTF-8 fails the whole write, even deep in a list; nothing partial comes out.
TEST(Sink, PathThatIsNotUtf8FailsTheWrite) {
    // The bad path comes after two good ones, so the fault is met when part of the list could
    // already have been written.
    layout::Chunks c{"ok.mp4", 1, {}, {}, {"a", "b", std::filesystem::path("bad\xFF.mp4")}};
    auto text = to_pretty_json(c);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(to_json_value(c).ok());
    // With the last path gone the same record can be written, which shows that this one path
    // caused the failure.
    c.paths.pop_back();
    EXPECT_TRUE(to_compact_json(c).ok());
}

TEST(Sink, ValuesSortKeysAtEveryDepthAndCompareByNumberKind) {
    std::map<std::string, JsonValue> m;
    Object inner;
    // The keys go in as b, then a, and must come out as a, then b, so the order of insertion does
    // not show in the nested object either.
    inner.set("b", JsonValue(1u));
    inner.set("a", JsonValue(2u));
    m["z"] = JsonValue(inner);
    m["A"] = JsonValue(std::string("x"));
    auto v = to_json_value(m);
    EXPECT_EQ(*to_compact_json(*v), R"({"A":"x","z":{"a":2,"b":1}})");

    // Equality takes the number kind into account: 1 and 1.0 are different values although they
    // are equal as numbers.
    EXPECT_NE(JsonValue(1u), JsonValue(1.0));
    EXPECT_NE(*json_value_from_str("2"), *json_value_from_str("2.0"));
    EXPECT_EQ(*json_value_from_str("[1,{\"a\":-1}]"), *json_value_from_str("[1, {\"a\": -1}]"));
    // A signed integer that is not negative gets the unsigned kind, the same kind the reader gives
    // to plain digits such as 0.
    EXPECT_EQ(JsonValue(std::int64_t{5}).kind(), JsonValue::Kind::unsigned_int);
}

}  // namespace
