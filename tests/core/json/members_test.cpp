/*
 * Checks the helpers that walk into a parsed JSON reply step by step. A lookup that finds nothing
 * gives a null pointer, and the next step takes that null and passes it on, so a chain of lookups
 * needs one check at its end. The text comparison accepts the same results, including null, and
 * answers false for them.
 */
#include "core/json/members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"

namespace {

using core::json::is_text;
using core::json::JsonValue;
using core::json::member;
using core::json::text_member;

using testing_support::parsed;

TEST(JsonMembers, EachStepAnswersNoneForTheWrongShape) {
    struct Row {
        std::string reply;
        std::optional<std::string> text;  // the text of "a"."b"
    };
    const std::vector<Row> rows = {
        {R"({"a":{"b":"yes"}})", "yes"},
        {R"({"a":{"b":""}})", ""},
        {R"({"a":{"b":1}})", std::nullopt},
        {R"({"a":{"b":null}})", std::nullopt},
        {R"({"a":{"c":"no"}})", std::nullopt},
        {R"({"a":["b"]})", std::nullopt},
        {R"({"a":"b"})", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"("a")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Row& row : rows) {
        const JsonValue reply = parsed(row.reply);
        // An object without "a" and a reply that is no object both end here as null.
        const std::string* text = text_member(member(&reply, "a"), "b");
        // Going through an optional keeps an empty text apart from no text: the second row expects
        // "", not nullopt.
        EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, row.text) << row.reply;
    }
    EXPECT_EQ(member(nullptr, "a"), nullptr);
    EXPECT_EQ(text_member(nullptr, "a"), nullptr);
}

TEST(JsonMembers, IsTextComparesWholeStringsOnly) {
    const JsonValue reply = parsed(R"({"s":"none","n":0,"e":"","u":"None"})");
    EXPECT_TRUE(is_text(reply.find("s"), "none"));
    EXPECT_FALSE(is_text(reply.find("u"), "none"));
    EXPECT_FALSE(is_text(reply.find("s"), "non"));
    // The number 0 is not converted to the text "0" for the comparison.
    EXPECT_FALSE(is_text(reply.find("n"), "0"));
    EXPECT_TRUE(is_text(reply.find("e"), ""));
    // A missing key does not count as an empty string.
    EXPECT_FALSE(is_text(reply.find("missing"), ""));
    EXPECT_FALSE(is_text(nullptr, "none"));
}

}  // namespace
