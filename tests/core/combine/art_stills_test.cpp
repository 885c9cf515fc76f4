// The stills and dialogue of the two key-art calls, and the checks that come before any of them
// is made. A stand-in ffmpeg answers each still with the moment and the size it was asked for.

#include "core/combine/art_stills.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::combine;
namespace fs = std::filesystem;

class ArtStills : public ::testing::Test {
protected:
    ArtStills() {
        env.set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE");
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
        // The seek and the scale filter, after the two bytes every JPEG starts with.
        testing_support::write_program(tmp.path() / "bin" / "ffmpeg", "printf '\\377\\330 %s %s' \"$5\" \"${13}\"\n");
        keys::set_credential_store(store);
        EXPECT_TRUE(keys::save_key(keys::KeyId::gemini, "dummy-key").ok());
        settings.dont_ask_under_usd = 1;  // a picture is priced under it
    }
    ~ArtStills() override { keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>()); }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path film = tmp.path() / "Film.mp4";
    records::Settings settings;
};

// What the stand-in answers for a still at `seconds` inside `side` × `side`.
std::string still(const std::string& seconds, int side) {
    const std::string m = std::to_string(side);
    return "\xFF\xD8 " + seconds + " scale=" + m + ":" + m + ":force_original_aspect_ratio=decrease";
}

TEST_F(ArtStills, ThePlanShowsTwelveStillsAndFortyLinesAtMost) {
    std::string srt;
    for (int i = 1; i <= 45; ++i)
        srt += std::to_string(i) + "\n00:00:00,100 --> 00:00:00,200\nline " + std::to_string(i) + "\n\n";
    testing_support::write_file(tmp.path() / "Film.km.srt", srt);
    std::vector<std::uint64_t> at;
    for (std::uint64_t i = 0; i < 14; ++i) at.push_back(1000 * i + 5);
    auto inputs = combine_art_plan_inputs(settings, false, at, film, tmp.path() / "Film.km.srt");
    ASSERT_TRUE(inputs.ok()) << inputs.error().message();
    ASSERT_EQ(inputs->stills.size(), 12u);
    EXPECT_EQ(inputs->stills.front(), still("0.005", 512));
    EXPECT_EQ(inputs->stills.back(), still("11.005", 512));
    ASSERT_EQ(inputs->lines.size(), 40u);
    EXPECT_EQ(inputs->lines.front(), "line 1");
    EXPECT_EQ(inputs->lines.back(), "line 40");

    // No moments give no stills; a cue file that cannot be read gives no dialogue; neither fails.
    auto bare = combine_art_plan_inputs(settings, false, {}, film, tmp.path() / "gone.srt");
    ASSERT_TRUE(bare.ok()) << bare.error().message();
    EXPECT_TRUE(bare->stills.empty());
    EXPECT_TRUE(bare->lines.empty());
}

TEST_F(ArtStills, ThePictureTakesTheFirstThreeMomentsAndNeedsOne) {
    const std::vector<std::uint64_t> at{100, 500, 900, 1300};
    auto frames = combine_art_frames(settings, false, at, film);
    ASSERT_TRUE(frames.ok()) << frames.error().message();
    EXPECT_EQ(*frames, (std::vector<std::string>{still("0.100", 1024), still("0.500", 1024), still("0.900", 1024)}));

    // The first still that cannot be made ends the call with its error.
    testing_support::write_program(tmp.path() / "bin" / "ffmpeg", "exit 1\n");
    auto failed = combine_art_frames(settings, false, at, film);
    ASSERT_FALSE(failed.ok());
    auto plan = combine_art_plan_inputs(settings, false, at, film, std::nullopt);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), failed.error().message());
    auto none = combine_art_frames(settings, false, {}, film);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "Pick a moment with the character in it first.");
}

TEST_F(ArtStills, NothingIsMadeBeforeTheRunIsAllowed) {
    const std::vector<std::uint64_t> at{500};
    struct Case {
        const char* name;
        bool key;
        double dont_ask;
        bool confirmed;
        std::string message;  // empty: allowed
    } cases[] = {
        {"no key", false, 1, true, "Add your Gemini key first, in Settings."},
        {"over the threshold, not confirmed", true, 0, false, "Confirm the estimated cost before starting."},
        {"over the threshold, confirmed", true, 0, true, ""},
        {"under the threshold", true, 1, false, ""},
    };
    for (const Case& c : cases) {
        if (c.key) ASSERT_TRUE(keys::save_key(keys::KeyId::gemini, "dummy-key").ok());
        else ASSERT_TRUE(keys::delete_key_entry(keys::KeyId::gemini).ok());
        settings.dont_ask_under_usd = c.dont_ask;
        auto plan = combine_art_plan_inputs(settings, c.confirmed, at, film, std::nullopt);
        auto picture = combine_art_frames(settings, c.confirmed, {}, film);
        ASSERT_FALSE(picture.ok()) << c.name;
        if (c.message.empty()) {
            ASSERT_TRUE(plan.ok()) << c.name << ": " << plan.error().message();
            EXPECT_EQ(plan->stills, std::vector<std::string>{still("0.500", 512)}) << c.name;
            EXPECT_EQ(picture.error().message(), "Pick a moment with the character in it first.") << c.name;
        } else {
            ASSERT_FALSE(plan.ok()) << c.name;
            EXPECT_EQ(plan.error().message(), c.message) << c.name;
            EXPECT_EQ(picture.error().message(), c.message) << c.name;
        }
    }
}

}  // namespace
