// The Poster screen's commands through the headless host against a loopback OpenAI: the quote,
// the checks before anything is made or sent, the drawn picture with its cost, and the save.

#include <gtest/gtest.h>

#include <string>

#include "app/headless_host.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/prices/prices.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::LoopbackServer;
using testing_support::quoted;
using testing_support::text_of;
namespace fs = std::filesystem;

// Runs the poster commands against an App whose OpenAI root is the fixture's own loopback server,
// with a key already saved in a credential store in memory. Commands go in as JSON text, and
// text_of or error_of turns the Outcome into a string to compare. A draw passes the key check
// until a test deletes the key, and passes the cost check only with a confirmed amount or a
// threshold set through dont_ask_under. The credential store is shared by the whole process, so
// the constructor installs one and the destructor replaces it.
class PosterCommands : public ::testing::Test {
protected:
    PosterCommands() {
        env.set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE").set("MORV_BIN_DIR", "/usr/bin");
        core::keys::set_credential_store(store);
        // The key goes into the store installed just above, so the order matters. EXPECT is used
        // because gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(core::keys::save_key(core::keys::KeyId::openai, "sk-test").ok());
        app.roots.openai = server.url() + "/v1";
    }
    ~PosterCommands() override {
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    void dont_ask_under(double usd) {
        // to_string writes six decimals, so 0.1 goes in as 0.100000, still a valid JSON number. A
        // failed ASSERT leaves only this helper; the test goes on.
        ASSERT_EQ(text_of(call("set_settings",
                               R"({"settings":{"dont_ask_under_usd":)" + std::to_string(usd) + "}}")),
                  "null");
    }
    core::prices::Estimate quote(const std::string& args) {
        const std::string answer = text_of(call("poster_quote", args));
        auto estimate = core::json::from_json_bytes<core::prices::Estimate>(answer);
        EXPECT_TRUE(estimate.ok()) << answer;
        // A bad answer is recorded above, and an empty estimate lets the caller finish, since
        // ASSERT cannot return from a function with a value.
        return estimate.ok() ? *estimate : core::prices::Estimate{};
    }
    // `more` lands just before the closing brace, so it must be empty or begin with a comma. The
    // blanks around the title are there for the draw test, which expects them trimmed.
    std::string draw_args(const fs::path& image, const std::string& more) const {
        return R"({"image":)" + quoted(image) + R"(,"kind":"banner","quality":"high","title":" Night Bus ")" +
               more + "}";
    }

    // The order matters: host takes its data folder from tmp and app refers to host, so each is
    // built after what it needs and destroyed before it.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    LoopbackServer server;
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(PosterCommands, QuoteAtTheQualitysPrice) {
    const auto medium = quote(R"({"quality":"medium","pictures":2})");
    // Two medium pictures at 0.07 each; a high one below costs 0.21.
    EXPECT_DOUBLE_EQ(medium.usd, 0.14);
    EXPECT_EQ(medium.rate.engine, "openai_image_medium");
    EXPECT_FALSE(medium.under_dont_ask);
    EXPECT_DOUBLE_EQ(quote(R"({"quality":"high","pictures":1})").usd, 0.21);
    dont_ask_under(0.1);
    // No pictures is a valid count: the cost is 0, which falls under the limit of 0.1 just set.
    const auto none = quote(R"({"quality":"high","pictures":0})");
    EXPECT_EQ(none.usd, 0);
    EXPECT_TRUE(none.under_dont_ask);
    EXPECT_TRUE(error_of(call("poster_quote", R"({"quality":"low","pictures":1})"))
                    .starts_with("invalid args `quality` for command `poster_quote`: "));
    EXPECT_TRUE(error_of(call("poster_quote", R"({"quality":"high","pictures":-1})"))
                    .starts_with("invalid args `pictures` for command `poster_quote`: "));
}

TEST_F(PosterCommands, KeyThenCostAreCheckedBeforeFfmpegOrOpenAi) {
    // This file is never made, so the error about reading it shows that every check before the
    // artwork has passed.
    const fs::path missing = tmp.path() / "missing.jpg";
    EXPECT_EQ(error_of(call("poster_draw", draw_args(missing, ""))),
              "Confirm the estimated cost before starting.");
    // Any confirmed amount passes, 0 too; the next step is the artwork.
    EXPECT_EQ(error_of(call("poster_draw", draw_args(missing, R"(,"confirmedUsd":0)"))),
              missing.string() + " could not be read as a picture.");
    // Under the threshold no confirmation is needed.
    dont_ask_under(0.5);
    // A null amount counts as no confirmation, but one high picture at 0.21 is under the 0.5
    // limit.
    EXPECT_EQ(error_of(call("poster_draw", draw_args(missing, R"(,"confirmedUsd":null)"))),
              missing.string() + " could not be read as a picture.");
    EXPECT_TRUE(
        error_of(call("poster_draw", R"({"image":"a.jpg","kind":"cover","quality":"high","title":""})"))
            .starts_with("invalid args `kind` for command `poster_draw`: "));
    // The cost is confirmed and the picture is still missing, so getting the key error shows that
    // the key is checked before the artwork is read.
    ASSERT_TRUE(core::keys::delete_key_entry(core::keys::KeyId::openai).ok());
    EXPECT_EQ(error_of(call("poster_draw", draw_args(missing, R"(,"confirmedUsd":1)"))),
              "Add your OpenAI key first, in Settings.");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PosterCommands, DrawAnswersThePictureAndWhatItCost) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg");
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.body = R"({"data":[{"b64_json":"iVBORw=="}],"usage":{"input_tokens":1200,)"
                 R"("input_tokens_details":{"image_tokens":1000,"text_tokens":200},"output_tokens":4000}})";
        return a;
    });
    const std::string answer = text_of(
        call("poster_draw", draw_args(testing_support::media_file("poster.jpg"), R"(,"confirmedUsd":0.21)")));
    auto picture = core::json::from_json_bytes<core::records::DrawnPicture>(answer);
    ASSERT_TRUE(picture.ok()) << answer;
    EXPECT_EQ(picture->png_b64, "iVBORw==");
    // The cost comes from the usage the server reports, not from the confirmed 0.21: 200 text
    // tokens at 5, 1000 image tokens at 8 and 4000 output tokens at 30 dollars a million make
    // 0.129.
    EXPECT_DOUBLE_EQ(picture->usd, (200 * 5 + 1000 * 8 + 4000 * 30) / 1e6);
    EXPECT_TRUE(answer.starts_with(R"({"png_b64":"iVBORw==","usd":)")) << answer;

    ASSERT_EQ(server.requests().size(), 1u);
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.target, "/v1/images/edits");
    EXPECT_EQ(seen.header("authorization"), "Bearer sk-test");
    // ASSERT, because the lines below index parts up to 5.
    ASSERT_EQ(seen.parts.size(), 6u);
    EXPECT_NE(seen.parts[1].content.find(R"(The film is called "Night Bus"; use)"), std::string::npos);
    EXPECT_EQ(seen.parts[2].content, "1920x640");
    EXPECT_EQ(seen.parts[3].content, "high");
    // FF D8 opens a JPEG file: the artwork is sent as one.
    EXPECT_EQ(seen.parts[5].content.substr(0, 2), "\xFF\xD8");

    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer a;
        a.status = 429;
        a.body = R"({"error":{"code":"insufficient_quota","message":"You exceeded your current quota."}})";
        return a;
    });
    // The user gets advice on adding credit in place of the service's own message.
    EXPECT_EQ(error_of(call("poster_draw",
                            draw_args(testing_support::media_file("poster.jpg"), R"(,"confirmedUsd":1)"))),
              "The OpenAI account is out of credit or at its spending limit. Add credit at "
              "https://platform.openai.com, "
              "then try again.");
}

TEST_F(PosterCommands, SaveWritesThePngBytes) {
    const fs::path target = tmp.path() / "Night Bus.banner.png";
    EXPECT_EQ(
        text_of(call("poster_save", R"({"path":)" + quoted(target) + R"(,"png":[137,80,78,71,13,10]})")),
        quoted(target));
    // The numbers in the array are the file's bytes, written unchanged: 137 is 0x89, then P, N, G,
    // CR and LF.
    EXPECT_EQ(testing_support::read_text(target), "\x89PNG\r\n");
    EXPECT_EQ(error_of(call("poster_save",
                            R"({"path":)" + quoted(tmp.path() / "cover.PNG") + R"(,"png":[137,80,78,71]})")),
              "That picture can not be saved there.");
    // The name is the one accepted above, but these bytes open a JPEG, so the content is checked
    // too.
    EXPECT_EQ(error_of(call("poster_save", R"({"path":)" + quoted(target) + R"(,"png":[255,216,255,224]})")),
              "That picture can not be saved there.");
    // A refused save leaves the earlier file as it was.
    EXPECT_EQ(testing_support::read_text(target), "\x89PNG\r\n");
    // 256 does not fit in a byte and is refused as an argument, not wrapped to 0.
    EXPECT_TRUE(error_of(call("poster_save", R"({"path":)" + quoted(target) + R"(,"png":[256]})"))
                    .starts_with("invalid args `png` for command `poster_save`: "));
}

}  // namespace
