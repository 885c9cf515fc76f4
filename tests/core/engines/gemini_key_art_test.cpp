// Gemini's choice of frames for the key art, and the picture it draws.

#include "core/engines/gemini_key_art.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "tests/support/gemini_key.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace core::engines;
using core::json::JsonValue;
using core::records::ArtKind;
using core::records::ArtPlan;
using testing_support::GeminiKey;
using testing_support::LoopbackServer;

std::vector<std::size_t> chosen(std::string_view frames, std::size_t shown) {
    auto value = core::json::json_value_from_str(frames);
    EXPECT_TRUE(value.ok()) << frames;
    return frame_choices(*value, shown);
}

TEST(FrameChoices, WholeNumbersOfTheFramesShown) {
    EXPECT_EQ(chosen("[1, 3, 3, 0, 7, 2.0]", 4), (std::vector<std::size_t>{0, 2, 2}));
    EXPECT_EQ(chosen(R"([4, "2", -1, 1e0, null, 5, 1])", 4), (std::vector<std::size_t>{3, 0}));
    EXPECT_TRUE(chosen("[1, 2]", 0).empty());
    EXPECT_TRUE(chosen("[]", 4).empty());
    EXPECT_TRUE(chosen(R"({"frames":[1]})", 4).empty());
    EXPECT_EQ(chosen("[18446744073709551615]", 4), std::vector<std::size_t>{});
}

TEST(ArtFramesReply, ChoicesAndHeadline) {
    const std::string no_face = "Gemini found no clear face in the moments it was shown. Find the best moments "
                                "again, or pick a close-up yourself.";
    struct Case {
        std::string text;
        std::size_t shown;
        std::vector<std::uint64_t> frames;  // empty: the no-face message
        std::vector<std::string> headline;
    };
    const std::vector<Case> cases = {
        {R"({"frames":[2,2,5],"line1":"a","line2":"b"})", 12, {1, 4}, {"a", "b"}},
        {R"({"frames":[3,1,3],"line1":"","line2":""})", 12, {2, 0, 2}, {}},
        {R"({"frames":[3,3,1,3,2]})", 3, {2, 0, 2}, {}},
        {R"({"frames":[1,2,3,4]})", 12, {0, 1, 2}, {}},
        {"\n  {\"frames\":[1],\"line1\":\"  \",\"line2\":\"  ពិត  \"}  \n", 1, {0}, {"ពិត"}},
        {R"({"frames":[0,13]})", 12, {}, {}},
        {R"({"frames":[1.5, 2.0, 1e0, "2", -1]})", 3, {}, {}},
        {R"({"frames":"1"})", 3, {}, {}},
        {R"([1,2])", 3, {}, {}},
        {R"({"frames":[1]})", 0, {}, {}},
    };
    for (const Case& c : cases) {
        auto plan = gemini_art_frames_reply(c.text, c.shown);
        if (c.frames.empty()) {
            ASSERT_FALSE(plan.ok()) << c.text;
            EXPECT_EQ(plan.error().message(), no_face);
            continue;
        }
        ASSERT_TRUE(plan.ok()) << c.text << ": " << plan.error().message();
        EXPECT_EQ(plan->frames, c.frames) << c.text;
        EXPECT_EQ(plan->headline, c.headline) << c.text;
    }
    auto fenced = gemini_art_frames_reply("```json\n{\"frames\":[1]}\n```", 3);
    ASSERT_FALSE(fenced.ok());
    EXPECT_EQ(fenced.error().message().substr(0, 44), "Gemini's answer was not the JSON asked for (");
    EXPECT_TRUE(fenced.error().message().ends_with("). Try again."));
    EXPECT_FALSE(gemini_art_frames_reply(R"({"frames":[1]} x)", 3).ok());
}

TEST(ArtRequests, BodiesWithSortedKeys) {
    const std::vector<std::string> frames = {"\xFF\xD8one", "\xFF\xD8two"};
    const std::string plan = *core::json::to_compact_json(gemini_art_frames_request("Shadow \"x\"", {"a", "b"}, frames));
    const std::string prompt =
        R"(The 2 pictures below are frames from one drama film, numbered 1 to 2 in the order given. The film's )"
        R"(title: \"Shadow \"x\"\".\nSome of its dialogue, for the story:\na\nb\n\n1. Choose up to 3 frames)";
    EXPECT_EQ(plan.substr(0, 37), R"({"contents":[{"parts":[{"text":"The 2)");
    EXPECT_NE(plan.find(prompt), std::string::npos) << plan;
    EXPECT_NE(plan.find("no emoji, no full stop.\"},{\"text\":\"Frame 1:\"},{\"inlineData\":{\"data\":\"" +
                        core::text::base64_encode(frames[0]) + "\",\"mimeType\":\"image/jpeg\"}},{\"text\":\"Frame 2:\"}"),
              std::string::npos);
    EXPECT_TRUE(plan.ends_with(
        R"(],"role":"user"}],"generationConfig":{"responseJsonSchema":{"properties":{"frames":{"items":{"type":"integer"},)"
        R"("type":"array"},"line1":{"type":"string"},"line2":{"type":"string"}},"required":["frames","line1","line2"],)"
        R"("type":"object"},"responseMimeType":"application/json"}})"))
        << plan;
    // No dialogue: the third line is empty.
    const std::string bare = *core::json::to_compact_json(gemini_art_frames_request("T", {}, {}));
    EXPECT_NE(bare.find("The 0 pictures below"), std::string::npos);
    EXPECT_NE(bare.find("for the story:\\n\\n\\n1. Choose"), std::string::npos);

    for (auto [kind, size, layout] : {std::tuple{ArtKind::thumbnail, "1K", "Layout: a 16:9 YouTube thumbnail"},
                                      std::tuple{ArtKind::banner, "2K", "Layout: a 16:9 YouTube channel banner"}}) {
        const std::string art = *core::json::to_compact_json(gemini_art_request(kind, {frames[0]}));
        EXPECT_EQ(art.substr(0, 60), R"({"input":[{"text":"The 1 attached picture(s) are frames from)");
        EXPECT_NE(art.find("is wrong.\\n" + std::string(layout)), std::string::npos);
        EXPECT_NE(art.find("leave them out.\",\"type\":\"text\"},{\"data\":\"" + core::text::base64_encode(frames[0]) +
                           "\",\"mime_type\":\"image/jpeg\",\"type\":\"image\"}],\"model\":\"gemini-nano-banana-2.1\","
                           "\"response_format\":{\"aspect_ratio\":\"16:9\",\"image_size\":\"" + size +
                           "\",\"mime_type\":\"image/jpeg\",\"type\":\"image\"}}"),
                  std::string::npos)
            << art;
    }
}

TEST(ArtReply, PictureOrReason) {
    const std::string jpeg = "\xFF\xD8 picture";
    const std::string data = core::text::base64_encode(jpeg);
    const std::string long_reason(500, 'r');
    struct Case {
        std::string reply;
        std::string result;  // the picture, or the message
        bool picture;
    };
    const std::vector<Case> cases = {
        {R"({"status":"completed","output_image":{"data":")" + data + R"("}})", jpeg, true},
        {R"({"steps":[{"type":"thought","content":[{"type":"image","data":"AAAA"}]},{"type":"model_output",)"
         R"("content":[{"type":"text","text":"x"},{"type":"image","data":")" + data + R"("},{"type":"image","data":"AAAA"}]}]})",
         jpeg, true},
        {R"({"output_text":"blocked","steps":[{"type":"model_output","content":[{"type":"image"},{"type":"image","data":")" +
             data + R"("}]}]})",
         "Gemini made no picture (blocked). Try another moment.", false},
        {R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"no faces"}]}]})",
         "Gemini made no picture (no faces). Try another moment.", false},
        {R"({"status":"completed"})", "Gemini made no picture (no reason given). Try another moment.", false},
        {R"({"output_text":")" + long_reason + R"("})",
         "Gemini made no picture (" + long_reason.substr(0, 200) + "). Try another moment.", false},
        {R"({"output_image":{"data":"not base64!"}})",
         "Gemini's picture could not be read (invalid length 11, not a multiple of 4). Try again.", false},
    };
    for (const Case& c : cases) {
        auto reply = core::json::json_value_from_str(c.reply);
        ASSERT_TRUE(reply.ok()) << c.reply;
        auto picture = gemini_art_reply(*reply);
        if (c.picture) {
            ASSERT_TRUE(picture.ok()) << picture.error().message();
            EXPECT_EQ(*picture, c.result);
        } else {
            ASSERT_FALSE(picture.ok()) << c.reply;
            EXPECT_EQ(picture.error().message(), c.result);
        }
    }
}

class ArtAgainstLoopback : public ::testing::Test {
protected:
    ArtAgainstLoopback() { env.set("MORV_GEMINI_STT_URL", server.url() + "/"); }
    std::string reply(const std::string& status, const std::string& more = "") {
        return R"({"id":"ia-1","status":")" + status + "\"" + more + "}";
    }
    GeminiKey key{true};
    testing_support::ScopedEnv env;
    LoopbackServer server;
    core::publish::PublishTimings timings{.art_poll = std::chrono::milliseconds(1),
                                          .art_limit = std::chrono::minutes(10)};
    core::jobs::JobControl control;
};

TEST_F(ArtAgainstLoopback, APictureAfterThreePolls) {
    const std::string jpeg = "\xFF\xD8 art";
    const std::vector<std::string> statuses = {"queued", "in_progress", "in_progress", "completed"};
    server.script([&](const LoopbackServer::Seen&, std::size_t i) {
        LoopbackServer::Answer a;
        a.body = reply(statuses[i], i == 3 ? R"(,"output_image":{"data":")" + core::text::base64_encode(jpeg) + "\"}" : "");
        return a;
    });
    auto picture = gemini_art_draw(ArtKind::banner, {"\xFF\xD8"}, timings, control.subscribe());
    ASSERT_TRUE(picture.ok()) << picture.error().message();
    EXPECT_EQ(*picture, jpeg);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1beta/interactions");
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "test");  // the placeholder, not the saved key
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, *core::json::to_compact_json(gemini_art_request(ArtKind::banner, {"\xFF\xD8"})));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(seen[i].method, "GET");
        EXPECT_EQ(seen[i].target, "/v1beta/interactions/ia-1");
        EXPECT_EQ(seen[i].header("x-goog-api-key"), "test");
        EXPECT_FALSE(seen[i].has_header("content-type"));
    }
}

TEST_F(ArtAgainstLoopback, NoIdPollsTheBareAddressAndAStuckInteractionEnds) {
    timings.art_limit = std::chrono::milliseconds(30);
    server.script([&](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.body = R"({"status":"queued"})";
        return a;
    });
    auto stuck = gemini_art_draw(ArtKind::thumbnail, {}, timings, control.subscribe());
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().message(), "Gemini did not finish the picture in 10 minutes. Try again.");
    const auto seen = server.requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/v1beta/interactions/");
}

TEST_F(ArtAgainstLoopback, StatusTablesOfTheTwoExchanges) {
    struct Case {
        int status;
        std::string message;  // the error body's message
        std::string plan;     // the frame choice's sentence
        std::string picture;  // the picture's sentence
    };
    const std::vector<Case> cases = {
        {400, "API key not valid", "Gemini did not accept the key (API key not valid). Save a new key, then resume.",
         "Gemini did not accept the key (API key not valid). Save a new key, then resume."},
        {400, "bad api key", "Gemini answered 400 Bad Request (bad api key). Resume to try again.",
         "Gemini did not accept the key (bad api key). Save a new key, then resume."},
        {401, "denied", "Gemini did not accept the key (denied). Save a new key, then resume.",
         "Gemini answered 401 Unauthorized (denied). Resume to try again."},
        {403, "Api Key expired", "Gemini did not accept the key (Api Key expired). Save a new key, then resume.",
         "Gemini did not accept the key (Api Key expired). Save a new key, then resume."},
        {402, "pay", "Gemini answered 402 Payment Required (pay). Resume to try again.",
         "Gemini refused the run (pay). Check your plan's quota or balance, then resume."},
        {404, "gone", "Gemini does not know the model `gemini-x` (gone). Change the model in Settings, then resume.",
         "Gemini answered 404 Not Found (gone). Resume to try again."},
        {429, "slow", "Gemini refused the run for now (slow). Check your quota or wait a minute, then resume.",
         "Gemini refused the run (slow). Check your plan's quota or balance, then resume."},
        {500, "oops", "Gemini answered 500 Internal Server Error (oops). Resume to try again.",
         "Gemini answered 500 Internal Server Error (oops). Resume to try again."},
    };
    core::records::Settings settings;
    settings.gemini_model = "gemini-x";
    for (const Case& c : cases) {
        server.script([&](const LoopbackServer::Seen&, std::size_t) {
            LoopbackServer::Answer a;
            a.status = c.status;
            a.body = R"({"error":{"message":")" + c.message + R"("}})";
            return a;
        });
        auto plan = gemini_art_choose_frames(server.url() + "/v1beta", settings, "T", {}, {"\xFF\xD8"}, control.subscribe());
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.error().message(), c.plan) << c.status;
        auto picture = gemini_art_draw(ArtKind::thumbnail, {"\xFF\xD8"}, timings, control.subscribe());
        ASSERT_FALSE(picture.ok());
        EXPECT_EQ(picture.error().message(), c.picture) << c.status;
    }
}

TEST_F(ArtAgainstLoopback, TheFrameChoiceAsked) {
    server.script([&](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.body = R"({"candidates":[{"content":{"parts":[{"text":"{\"frames\":[2,1],\"line1\":\"មួយ\",\"line2\":\"ពីរ\"}"}]}}]})";
        return a;
    });
    core::records::Settings settings;
    auto plan = gemini_art_choose_frames(server.url() + "/v1beta", settings, "T", {"line"}, {"\xFF\xD8", "\xFF\xD8"},
                                         control.subscribe());
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_EQ(*plan, (ArtPlan{{1, 0}, {"មួយ", "ពីរ"}}));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-3.8-flash:generateContent");
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "dummy-key");
    EXPECT_EQ(seen[0].body, *core::json::to_compact_json(gemini_art_frames_request("T", {"line"}, {"\xFF\xD8", "\xFF\xD8"})));

    // Nothing listening: could not reach.
    auto unreachable = gemini_art_choose_frames("http://127.0.0.1:1/v1beta", settings, "T", {}, {}, control.subscribe());
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().message().substr(0, 24), "Could not reach Gemini: ");
}

}  // namespace
