// What the steps take out of Gemini's replies and put into its requests.

#include "core/gemini/content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"

namespace {

using namespace core::gemini;
using core::json::Array;
using core::json::JsonValue;
using core::json::json_value_from_str;
using core::records::gemini::Part;

using testing_support::parsed;

TEST(ReplyTextWithoutThoughts, JoinsTheAnswerParts) {
    // The answer parts are joined with nothing between them, so a word split over two parts comes
    // back whole although a thought stands in the middle.
    EXPECT_EQ(reply_text_without_thoughts(std::vector<Part>{{"Hel", false}, {"plan", true}, {"lo", false}}), "Hello");
    EXPECT_EQ(reply_text_without_thoughts(std::vector<Part>{}), "");
    EXPECT_EQ(reply_text_without_thoughts(std::vector<Part>{{"think", true}, {"more", true}}), "");
    EXPECT_EQ(reply_text_without_thoughts(std::vector<Part>{{"", false}, {"a", false}, {"", true}, {"b", false}}), "ab");

    // Read from a reply: a part whose thought flag is absent counts, one without text adds nothing.
    auto reply = core::records::read_gemini_reply(
        R"({"candidates":[{"content":{"parts":[{"text":"Hel","thought":false},{"text":"plan","thought":true},)"
        R"({"inlineData":{}},{"text":"lo"}]}}]})");
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    EXPECT_EQ(reply_text_without_thoughts(reply->candidates.at(0).content->parts), "Hello");
}

TEST(FindOutput, FirstMatchingItemOfTheModelOutputSteps) {
    // The steps ahead of the match each miss for a different reason: another step type, no
    // content, content that is an object instead of an array, and an item type in other case. The
    // image is thus found in step 4, counting from 0, while the text is already found in step 3.
    const JsonValue steps = parsed(R"([
        {"type":"thought","content":[{"type":"image","data":"no"}]},
        {"type":"model_output"},
        {"type":"model_output","content":{"type":"image"}},
        {"type":"model_output","content":[{"type":"text","text":"first"},{"type":"Image","data":"case"}]},
        {"type":"model_output","content":[{"type":"image","data":"wanted"},{"type":"text","text":"second"}]},
        {"type":"model_output","content":[{"type":"image","data":"later"}]}
    ])");
    // The found items point into this array, so steps has to outlive them.
    const Array& list = steps.as_array();
    const JsonValue* image = find_output_image(list);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->find("data")->as_string(), "wanted");
    EXPECT_EQ(image, &list[4].find("content")->as_array()[0]);  // a reference into the reply
    const JsonValue* text = find_output_text(list);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->find("text")->as_string(), "first");
}

TEST(FindOutput, NoneWithoutAMatch) {
    EXPECT_EQ(find_output_image(Array{}), nullptr);
    // A numeric type and a step that is a bare string are passed over without failing the search.
    // Step types are compared with case, so the image under MODEL_OUTPUT does not count.
    const JsonValue steps = parsed(R"([{"type":"model_output","content":[{"type":"text"}]},{"type":7},"step",
                                      {"type":"MODEL_OUTPUT","content":[{"type":"image"}]}])");
    EXPECT_EQ(find_output_image(steps.as_array()), nullptr);
    // The item matches by its type alone although it has no "text" member, so whoever uses the
    // result has to check for that member.
    EXPECT_NE(find_output_text(steps.as_array()), nullptr);
}

TEST(JpegImageParts, OnePartPerPictureInOrder) {
    // New parts go behind what the array already holds, which keeps the prompt first.
    Array parts = {JsonValue("prompt")};
    // An empty picture still gets its part, so the total is 1 + 3 = 4 and positions keep matching
    // the input. Three bytes fill one base64 group, while the two of "ab" need a padding sign.
    const std::vector<std::string> pictures = {"\xFF\xD8\xFF", "", "ab"};
    jpeg_image_parts(pictures, parts);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(*core::json::to_compact_json(JsonValue(parts)),
              R"(["prompt",{"data":"/9j/","mime_type":"image/jpeg","type":"image"},)"
              R"({"data":"","mime_type":"image/jpeg","type":"image"},)"
              R"({"data":"YWI=","mime_type":"image/jpeg","type":"image"}])");
}

TEST(NonblankKeyTexts, TrimmedNonBlankStringsInKeyOrder) {
    // The order of these keys decides the order of the result, whatever the order in the answer,
    // and a key outside the list, such as line3, is ignored.
    constexpr std::string_view keys[] = {"line1", "line2"};
    const auto texts = [&](std::string_view answer) {
        // The parsed answer is a temporary that ends with this statement; the result holds strings
        // of its own.
        return nonblank_key_texts(parsed(answer).as_object(), keys);
    };
    EXPECT_EQ(texts(R"({"line1":"  Night falls ","line2":"   "})"), std::vector<std::string>{"Night falls"});
    // A value that is not a string is skipped rather than converted, and trimming also removes the
    // ideographic space U+3000.
    EXPECT_EQ(texts(R"({"line1":3,"line2":"\u3000Dawn"})"), std::vector<std::string>{"Dawn"});
    EXPECT_EQ(texts(R"({"line2":"B","line1":"A","line3":"C"})"), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(texts(R"({"line1":null,"other":"x"})").empty());
    EXPECT_TRUE(texts("{}").empty());
}

}  // namespace
