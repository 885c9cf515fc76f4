// Free values built from texts.

#include "core/json/builders.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"

namespace {

using namespace core::json;

using testing_support::compact;

TEST(JsonBuilders, TextsBecomeStrings) {
    EXPECT_EQ(compact(json_array_of_two("universal-3-pro", "universal-2")),
              R"(["universal-3-pro","universal-2"])");
    // The expected text is a raw string, so its \n is a backslash and a letter: the newline byte
    // has to come out escaped.
    EXPECT_EQ(compact(json_string_value("say \"hi\"\n")), R"("say \"hi\"\n")");
    EXPECT_EQ(compact(json_str_value("")), R"("")");
    EXPECT_EQ(json_str_value("x"), json_string_value("x"));
}

TEST(JsonBuilders, AbsentTextIsNullNeverEmpty) {
    EXPECT_EQ(compact(json_string_or_null(std::nullopt)), "null");
    EXPECT_TRUE(json_string_or_null(std::nullopt).is_null());
    // An empty string that is present stays a string, so a reader can still tell it from an absent
    // one, which is null.
    EXPECT_EQ(compact(json_string_or_null(std::string())), R"("")");
    EXPECT_EQ(compact(json_string_or_null(std::string("km"))), R"("km")");
}

TEST(JsonBuilders, FreeObjectsWriteKeysInByteOrder) {
    Object body;
    body.set("speech_models", json_array_of_two("b", "a"));
    body.set("audio_url", json_string_value("u"));
    body.set("Language", json_string_or_null(std::nullopt));
    // Keys are sorted by byte value, not by insertion: the capital L (0x4C) comes before the small
    // letters (from 0x61), though it was set last. Array elements keep their given order, b before
    // a.
    EXPECT_EQ(compact(JsonValue(body)), R"({"Language":null,"audio_url":"u","speech_models":["b","a"]})");
}

TEST(CloneJsonValues, CopiesShareNothing) {
    EXPECT_TRUE(clone_json_values({}).empty());

    std::vector<JsonValue> originals = {*json_value_from_str(R"({"a":[1,{"b":"c"}]})"), JsonValue("t"),
                                        JsonValue(nullptr)};
    std::vector<JsonValue> copies = clone_json_values(originals);
    ASSERT_EQ(copies, originals);
    // Replacing the existing key "a" and adding "z" in the copy must leave the nested array in
    // originals[0] as it was.
    copies[0].as_object().set("a", JsonValue(2));
    copies[0].as_object().set("z", JsonValue(true));
    EXPECT_EQ(compact(originals[0]), R"({"a":[1,{"b":"c"}]})");
    EXPECT_EQ(compact(copies[0]), R"({"a":2,"z":true})");
}

}  // namespace
