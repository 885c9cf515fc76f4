// The key-art commands through the headless host against a loopback Gemini: the quote, the cost
// check before anything is made, the stills and dialogue the plan sends, and the picture answered
// as raw bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/prices/prices.hpp"
#include "core/records/srt.hpp"
#include "core/text/base64.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::LoopbackServer;
using testing_support::quoted;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;

// Fixture that gives each test its own temp folder, environment, key store, server and host, so a
// test can delete the key or script the server without affecting the next one.
class ArtCommands : public ::testing::Test {
protected:
    ArtCommands() {
        env.set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE").unset("MORV_BIN_DIR");
        env.set("MORV_GEMINI_STT_URL", server.url());
        // The store has to be installed before save_key, which writes the dummy key through it.
        core::keys::set_credential_store(store);
        EXPECT_TRUE(core::keys::save_key(core::keys::KeyId::gemini, "dummy-key").ok());
        app.roots.gemini = server.url() + "/v1beta";
        fs::create_directories(film.parent_path());
        // make_film reports trouble as text, so an empty string means success. The film has to be
        // long enough for moments(20), which ends at 1710, and short enough that 9000 lies past
        // its end.
        EXPECT_EQ(testing_support::make_film(film, 2), "");
    }
    // The installed store outlives the fixture, so a fresh empty one replaces it and the dummy key
    // cannot reach later tests.
    ~ArtCommands() override {
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    // The prompt text of the request Gemini was sent.
    std::string prompt_sent(std::size_t index = 0) const {
        // An index with no matching request throws from at() and fails the test. Two body shapes
        // are read: the plan nests its text under contents and parts, while the picture request
        // has it directly in the first input entry.
        auto body = core::json::json_value_from_str(server.requests().at(index).body);
        if (!body) return "<not JSON>";
        if (const auto* contents = body->find("contents"))
            return contents->as_array()[0].find("parts")->as_array()[0].find("text")->as_string();
        return body->find("input")->as_array()[0].find("text")->as_string();
    }
    std::size_t pictures_sent(std::size_t index = 0) const {
        const std::string& body = server.requests().at(index).body;
        std::size_t count = 0;
        // Counts pictures by their raw key text, which depends on the body being written without a
        // space after the colon. Base64 has no quote characters, so picture data cannot add a
        // false match.
        const std::string data = "\"data\":\"";
        for (std::size_t at = body.find(data); at != std::string::npos; at = body.find(data, at + 1))
            ++count;
        return count;
    }
    // Builds a JSON array of moments 90 apart: moments(3) gives [0,90,180] and moments(0) gives
    // [].
    std::string moments(std::size_t n) const {
        std::string list = "[";
        for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + std::to_string(i * 90);
        return list + "]";
    }

    // Declared first because host and film build their paths from it; members are destroyed in
    // reverse, so the folder also outlives them.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    LoopbackServer server;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
    fs::path film = tmp.path() / "Film" / "Film.mp4";
};

TEST_F(ArtCommands, QuoteAndTheCheckBeforeAnythingIsMade) {
    const std::string quote = text_of(call("combine_art_quote", "{}"));
    auto estimate = core::json::from_json_bytes<core::prices::Estimate>(quote);
    ASSERT_TRUE(estimate.ok()) << quote;
    EXPECT_EQ(estimate->usd, 0.08);
    EXPECT_FALSE(estimate->under_dont_ask);

    // The plan passes a null confirmedUsd and the art request leaves it out; both must count as
    // unconfirmed.
    const std::string plan = R"({"video":)" + quoted(film) + R"(,"atMs":[0],"title":"T","subs":null,"confirmedUsd":null})";
    const std::string art = R"({"video":)" + quoted(film) + R"(,"atMs":[0],"kind":"thumbnail"})";
    EXPECT_EQ(error_of(call("combine_art_plan", plan)), "Confirm the estimated cost before starting.");
    EXPECT_EQ(error_of(call("combine_art", art)), "Confirm the estimated cost before starting.");
    // The cost is confirmed here, so the refusal comes from the unknown kind, which is reported
    // ahead of the missing film and the empty moment list.
    EXPECT_EQ(error_of(call("combine_art", R"({"video":"a","atMs":[],"kind":"poster","confirmedUsd":1})")).substr(0, 34),
              "invalid args `kind` for command `c");
    // The same unconfirmed plan now gets the key message instead, which shows the key is checked
    // before the cost.
    ASSERT_TRUE(core::keys::delete_key_entry(core::keys::KeyId::gemini).ok());
    EXPECT_EQ(error_of(call("combine_art_plan", plan)), "Add your Gemini key first, in Settings.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ArtCommands, ThePlanSendsTwelveStillsAndFortyLines) {
    std::vector<core::records::Cue> cues;
    // A hundred cues, well over the forty that may be sent, with numbered text so the cut-off can
    // be seen in the prompt.
    for (std::uint32_t n = 1; n <= 100; ++n) cues.push_back({n, n * 1000, n * 1000 + 500, std::nullopt, "line " + std::to_string(n)});
    write_file(film.parent_path() / "Film.km.srt", core::records::srt_write(cues));
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        // The model's answer is JSON inside a JSON string. Its frame numbers count from one and
        // its second line is blank.
        a.body = R"({"candidates":[{"content":{"parts":[{"text":"{\"frames\":[12,3],\"line1\":\"ក\",\"line2\":\" \"}"}]}}]})";
        return a;
    });
    const std::string answer =
        text_of(call("combine_art_plan", R"({"video":)" + quoted(film) + R"(,"atMs":)" + moments(20) +
                                             R"(,"title":"Film","subs":)" + quoted(film.parent_path() / "Film.km.srt") +
                                             R"(,"confirmedUsd":0})"));
    // Frames 12 and 3 come back counted from zero as 11 and 2, and the blank second line is
    // dropped from the headline. The confirmed cost of 0 was enough, although the quote is 0.08:
    // only a missing value is refused.
    EXPECT_EQ(answer, R"({"frames":[11,2],"headline":["ក"]})");
    EXPECT_EQ(pictures_sent(), 12u);
    const std::string prompt = prompt_sent();
    EXPECT_EQ(prompt.substr(0, 40), "The 12 pictures below are frames from on");
    EXPECT_NE(prompt.find("for the story:\nline 1\nline 2\n"), std::string::npos);
    EXPECT_NE(prompt.find("\nline 40\n\n1. Choose"), std::string::npos);

    // No moments and no cue file: the request still goes out, and no frame can be chosen.
    const std::string none = error_of(call("combine_art_plan", R"({"video":)" + quoted(film) +
                                                                  R"(,"atMs":[],"title":"Film","subs":)" +
                                                                  quoted(tmp.path() / "none.srt") + R"(,"confirmedUsd":0})"));
    // The server still answers with frames 12 and 3, but with no pictures sent both are out of
    // range, leaving nothing to choose.
    EXPECT_EQ(none, "Gemini found no clear face in the moments it was shown. Find the best moments again, or pick a "
                    "close-up yourself.");
    EXPECT_EQ(pictures_sent(1), 0u);
    EXPECT_NE(prompt_sent(1).find("for the story:\n\n\n1. Choose"), std::string::npos);

    // A moment past the end stops before anything is sent.
    EXPECT_EQ(error_of(call("combine_art_plan", R"({"video":)" + quoted(film) +
                                                    R"(,"atMs":[0,9000],"title":"Film","subs":null,"confirmedUsd":0})")),
              "There is no picture at that moment. Pick a moment before the end of the film.");
    // Moment 0 was valid, yet one bad moment stops the whole request, so the count stays at two.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ArtCommands, ThePictureFromThreeStillsAsRawBytes) {
    // These bytes are not valid UTF-8, so they would expose any handling of the picture as text.
    // The space also ends the hex escape, which would otherwise swallow the d.
    const std::string jpeg = "\xFF\xD8 drawn";
    server.script([&](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.body = R"({"id":"i","status":"completed","output_image":{"data":")" + core::text::base64_encode(jpeg) + "\"}}";
        return a;
    });
    Outcome answer = call("combine_art", R"({"video":)" + quoted(film) + R"(,"atMs":)" + moments(5) +
                                             R"(,"kind":"banner","confirmedUsd":0.01})");
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Checked first because std::get throws if the outcome holds text instead of bytes.
    ASSERT_TRUE(std::holds_alternative<Bytes>(*answer));
    EXPECT_EQ(std::get<Bytes>(*answer).data, jpeg);
    ASSERT_EQ(server.requests().size(), 1u);  // finished at once: no poll
    // Five moments were given, but three stills are sent, and the prompt must state the same
    // number.
    EXPECT_EQ(pictures_sent(), 3u);
    EXPECT_EQ(prompt_sent().substr(0, 44), "The 3 attached picture(s) are frames from on");
    EXPECT_NE(server.requests()[0].body.find(R"("image_size":"2K")"), std::string::npos);

    // Unlike the plan, which still goes out with no moments, the picture is refused before any
    // request.
    EXPECT_EQ(error_of(call("combine_art", R"({"video":)" + quoted(film) + R"(,"atMs":[],"kind":"thumbnail","confirmedUsd":0})")),
              "Pick a moment with the character in it first.");
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
