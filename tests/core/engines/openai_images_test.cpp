// The OpenAI picture engine: the prompt and form it sends, how it reads the picture and its
// cost, the sentences of its refusals, and one exchange with a loopback service.

#include "core/engines/openai_images.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"

namespace {

using namespace core::engines;
using core::records::PosterKind;
using core::records::Quality;
using testing_support::LoopbackServer;

using testing_support::parsed;

// Covers the picture engine from its pure parts up to a full exchange. The first tests call the
// prompt builder, the form builder, the reply reader and the error sentences directly, with no
// server or key. The OpenAiDraw tests then run the whole path: the key is read from the store, the
// form is posted to a loopback server, and the answer becomes a picture with its cost or one
// sentence for the user.
TEST(OpenAiImagePrompt, TitleSentenceOnlyForATitleThatIsNotBlank) {
    const std::string first = "Redesign the supplied reference artwork into polished cinematic key art.";
    const std::string poster = openai_image_prompt(PosterKind::poster, "  Blue Moon \t");
    EXPECT_EQ(poster.substr(0, poster.find('\n')),
              first + " The film is called \"Blue Moon\"; use that only for the mood, never write it.");

    // U+3000 is the ideographic space: a title made of it and plain spaces counts as blank, so the
    // sentence about the title is left out.
    const std::string blank = openai_image_prompt(PosterKind::banner, " \u3000 ");
    std::vector<std::string> lines;
    // Splits on line feeds. The condition is <= so that a trailing line feed would add an empty
    // last entry and break the count of five, instead of going unnoticed.
    for (std::size_t at = 0, next; at <= blank.size(); at = next + 1) {
        next = blank.find('\n', at);
        if (next == std::string::npos) next = blank.size();
        lines.push_back(blank.substr(at, next - at));
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], first);
    EXPECT_TRUE(
        lines[1].starts_with("Make a wide 3:1 WEBSITE HERO BANNER (drawn at 1920 \u00d7 640; the top"))
        << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Preserve the recognizable main characters, their faces")) << lines[2];
    EXPECT_EQ(lines[3],
              "Strong subject hierarchy, atmospheric depth, dramatic genre-appropriate lighting, refined "
              "colour grading, crisp detail.");
    EXPECT_TRUE(lines[4].ends_with("Remove any text, logos and watermarks that are in the reference."));
    // The leading line feed in the search text proves that the poster's format sentence starts a
    // line of its own.
    EXPECT_NE(poster.find("\nMake a portrait 2:3 theatrical movie POSTER (1024 \u00d7 1536). Compose"),
              std::string::npos);
}

TEST(OpenAiImageRequest, FieldsInOrderTheReferenceLast) {
    // The reference starts with two bytes that are not valid UTF-8, which shows that it is carried
    // as raw bytes. The hex escape ends at the j because j is not a hex digit; a letter from a to
    // f there would be taken into the escape.
    const auto form = openai_image_request(PosterKind::banner, Quality::high, "T", "\xFF\xD8jpeg");
    ASSERT_EQ(form.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"model", "gpt-image-2.6-sunburst"},
        {"prompt", openai_image_prompt(PosterKind::banner, "T")},
        {"size", "1920x640"},
        {"quality", "high"},
        {"output_format", "png"}};
    // The five text fields carry neither a content type nor a file name; the reference, checked
    // after the loop, has both.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(form[i].name, texts[i].first);
        EXPECT_EQ(form[i].bytes, texts[i].second);
        EXPECT_FALSE(form[i].content_type.has_value()) << form[i].name;
        EXPECT_FALSE(form[i].file_name.has_value()) << form[i].name;
    }
    EXPECT_EQ(form[5].name, "image[]");
    EXPECT_EQ(form[5].file_name, "reference.jpg");
    EXPECT_EQ(form[5].content_type, "image/jpeg");
    EXPECT_EQ(form[5].bytes, "\xFF\xD8jpeg");
    // An empty title and an empty reference still give a complete form: the builder does not
    // reject them.
    const auto poster = openai_image_request(PosterKind::poster, Quality::medium, "", "");
    EXPECT_EQ(poster[2].bytes, "1024x1536");
    EXPECT_EQ(poster[3].bytes, "medium");
}

TEST(OpenAiImageReply, ThePictureAsSentAndItsCostFromTheTokens) {
    struct Case {
        std::string reply;
        double usd;
    };
    const std::string data = R"("data":[{"b64_json":"iVBORw=="}])";
    // Rates are dollars per million tokens: 5 for text input, 8 for image input, 30 for output.
    // The second case gives 500 + 1600 + 30000 = 32100, so 0.0321 dollars; its input_tokens of 900
    // is ignored because the details are not both 0. In the last case the text count is a string
    // and adds nothing, while the negative output is subtracted: 20000 - 3000 = 17000, so 0.017.
    // Without usage the cost is 0 and the picture is still returned.
    const std::vector<Case> cases = {
        {"{" + data + "}", 0},
        {"{" + data +
             R"(,"usage":{"input_tokens":900,"input_tokens_details":{"image_tokens":200,"text_tokens":100},"output_tokens":1000}})",
         (100 * 5 + 200 * 8 + 1000 * 30) / 1e6},
        // Both details 0: the whole input counts as text.
        {"{" + data +
             R"(,"usage":{"input_tokens":1000,"input_tokens_details":{"image_tokens":0,"text_tokens":0},"output_tokens":0}})",
         1000 * 5 / 1e6},
        // Any kind of number counts; anything else counts 0.
        {"{" + data +
             R"(,"usage":{"input_tokens":7,"input_tokens_details":{"image_tokens":2.5e3,"text_tokens":"10"},"output_tokens":-100}})",
         (2500 * 8 - 100 * 30) / 1e6},
    };
    for (const Case& c : cases) {
        auto picture = openai_image_reply(parsed(c.reply));
        ASSERT_TRUE(picture.ok()) << c.reply << ": " << picture.error().message();
        // The base64 text is handed on unchanged, although the refusals below show that it is
        // checked first.
        EXPECT_EQ(picture->png_b64, "iVBORw==");
        EXPECT_DOUBLE_EQ(picture->usd, c.usd) << c.reply;
    }

    const std::string none = "OpenAI answered without a picture. Try again.";
    // The first six replies lack a base64 string in the first element of a data array: the array
    // is missing, empty or an object, the value is null, there is just a url, or the root is
    // itself an array. The last two have the string, but one lacks a padding character and the
    // other contains a character outside the base64 alphabet.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"{}", none},
        {R"({"data":[]})", none},
        {R"({"data":{"b64_json":"iVBORw=="}})", none},
        {R"({"data":[{"b64_json":null}]})", none},
        {R"({"data":[{"url":"https://x"}]})", none},
        {"[]", none},
        {R"({"data":[{"b64_json":"iVBORw="}]})", "OpenAI's picture could not be read ("},
        {R"({"data":[{"b64_json":"iVBO*w=="}]})", "OpenAI's picture could not be read ("},
    };
    for (const auto& [reply, message] : refused) {
        auto picture = openai_image_reply(parsed(reply));
        ASSERT_FALSE(picture.ok()) << reply;
        // Just the start is compared, since the reason in the parentheses comes from the decoder.
        EXPECT_EQ(picture.error().message().substr(0, message.size()), message) << reply;
    }
}

TEST(OpenAiErrorMessage, FirstMatchingRowWins) {
    const std::string key = "OpenAI did not accept the key. Save a new one in Settings, then try again.";
    const std::string safety =
        "OpenAI's safety check refused this picture. Try another reference image, or change the title.";
    const std::string credit =
        "The OpenAI account is out of credit or at its spending limit. Add credit at "
        "https://platform.openai.com, then try again.";
    const std::string limited = "OpenAI is limiting requests right now. Wait a minute, then try again.";
    // Both arguments are pasted in as raw JSON, so strings bring their own quotes and a case can
    // also pass null or a number.
    auto body = [](std::string code, std::string message) {
        return R"({"error":{"code":)" + code + R"(,"message":)" + message + "}}";
    };
    // The order of the checks shows where two could apply. Status 401 gives the key sentence even
    // with a moderation code, and a moderation code beats 429. For 429, the quota, balance and
    // limit codes listed here mean credit, and other or unreadable bodies mean rate limiting.
    // Other statuses quote the message, or say that no reason was given when the body is not JSON
    // or the message is empty.
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {401, body("\"moderation_blocked\"", "\"no\""), key},
        {401, "not json", key},
        {400, body("\"moderation_blocked\"", "\"blocked\""), safety},
        {429, body("\"moderation_blocked\"", "null"), safety},
        {403, body("null", "\"Your organization must be Verified to use this model.\""),
         "OpenAI asks this organization to be verified before it can use image models. Verify it at "
         "https://platform.openai.com/settings/organization, then try again."},
        {403, body("null", "\"Forbidden here\""), "OpenAI answered 403 (Forbidden here). Try again."},
        {429, body("\"insufficient_quota\"", "\"x\""), credit},
        {429, body("\"credit_balance_exhausted\"", "\"x\""), credit},
        {429, body("\"project_spend_limit_exceeded\"", "\"x\""), credit},
        {429, body("\"organization_spend_limit_exceeded\"", "\"x\""), credit},
        {429, body("\"organization_usage_limit_exceeded\"", "\"x\""), credit},
        {429, body("\"rate_limit_exceeded\"", "\"x\""), limited},
        {429, "", limited},
        {500, "<html>oops</html>", "OpenAI answered 500 (no reason given). Try again."},
        {400, body("1", "\"\""), "OpenAI answered 400 (no reason given). Try again."},
        {503, body("\"busy\"", "\"Try later\""), "OpenAI answered 503 (Try later). Try again."},
    };
    for (const auto& [status, reply, message] : cases)
        EXPECT_EQ(openai_error_message(status, reply), message) << status << " " << reply;
}

// Gives each test a store with a saved key and a scriptable server. The destructor swaps in an
// empty store because the setting is process-wide and the key would otherwise remain for later
// tests.
class OpenAiDraw : public ::testing::Test {
protected:
    OpenAiDraw() {
        core::keys::set_credential_store(store);
        // EXPECT is used because a constructor cannot contain the ASSERT macros, which return a
        // value-less result from the function.
        EXPECT_TRUE(core::keys::save_key(core::keys::KeyId::openai, "sk-test").ok());
    }
    ~OpenAiDraw() override {
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    core::Result<core::records::DrawnPicture> draw(const std::string& root) {
        return openai_image_draw(root, PosterKind::poster, Quality::medium, "Film", "\xFF\xD8ref", {});
    }
    // Sets the reply for requests from now on, until the next call replaces it.
    void answer(int status, std::string body, bool cut_off = false) {
        // Captures by copy: the server runs the script after this function has returned, when its
        // parameters no longer exist.
        server.script([=](const LoopbackServer::Seen&, std::size_t) {
            LoopbackServer::Answer a;
            a.status = status;
            a.body = body;
            a.cut_off = cut_off;
            return a;
        });
    }

    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    LoopbackServer server;
};

TEST_F(OpenAiDraw, PostsTheFormWithTheKeyToTheEditEndpoint) {
    answer(200, R"({"data":[{"b64_json":"iVBORw=="}],"usage":{"input_tokens":10,"output_tokens":100}})");
    // The root already ends in /v1, and the engine appends /images/edits to it.
    auto picture = draw(server.url() + "/v1");
    ASSERT_TRUE(picture.ok()) << picture.error().message();
    // The usage has no input details, so all 10 input tokens are priced as text: 50 + 3000 = 3050,
    // or 0.00305 dollars.
    EXPECT_EQ(*picture, (core::records::DrawnPicture{"iVBORw==", (10 * 5 + 100 * 30) / 1e6}));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/images/edits");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-test");
    ASSERT_EQ(seen.parts.size(), 6u);
    std::vector<std::string> names;
    for (const auto& part : seen.parts) names.push_back(part.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"model", "prompt", "size", "quality", "output_format", "image[]"}));
    EXPECT_EQ(seen.parts[0].content_type, "");
    EXPECT_EQ(seen.parts[5].filename, "reference.jpg");
    EXPECT_EQ(seen.parts[5].content_type, "image/jpeg");
    EXPECT_EQ(seen.parts[5].content, "\xFF\xD8ref");
}

TEST_F(OpenAiDraw, FailuresAsSentences) {
    // A complete object followed by stray text must be refused as a whole, even though the picture
    // could be read from its start. The 21 characters compared next are the fixed prefix; the
    // parser's own reason follows it.
    answer(200, R"({"data":[{"b64_json":"iVBORw=="}]} x)");
    EXPECT_EQ(draw(server.url()).error().message().substr(0, 21), "could not read JSON: ");
    answer(401, R"({"error":{"code":"moderation_blocked"}})");
    EXPECT_EQ(draw(server.url()).error().message(),
              "OpenAI did not accept the key. Save a new one in Settings, then try again.");
    // The part that arrives is valid JSON with status 200, yet an incomplete transfer must be
    // reported as cut off and not give a picture.
    answer(200, R"({"data":[{"b64_json":"iVBORw=="}]})", true);
    const std::string cut = draw(server.url()).error().message();
    EXPECT_TRUE(cut.starts_with("OpenAI's reply was cut off: ") && cut.ends_with(". Try again.")) << cut;
    const std::string unreachable = draw(testing_support::closed_loopback_url()).error().message();
    EXPECT_TRUE(unreachable.starts_with("Could not reach OpenAI: ") &&
                unreachable.ends_with(". Check the connection, then try again."))
        << unreachable;

    // With the key gone, draw must fail before it sends. The request count is taken first because
    // earlier steps in this test have already reached the server.
    ASSERT_TRUE(core::keys::delete_key_entry(core::keys::KeyId::openai).ok());
    const std::size_t sent = server.requests().size();
    EXPECT_EQ(draw(server.url()).error().message(),
              "No OpenAI key is saved. Add it in Settings, then try again.");
    EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
