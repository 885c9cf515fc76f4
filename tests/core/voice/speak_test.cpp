// The engine dispatch of the voice side and the characters a line is billed for.

#include "core/voice/speak.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/engines/voice_state.hpp"
#include "tests/core/engines/voice_engines_support.hpp"
#include "tests/core/engines/voice_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::voice;
using voice_engine_testing::outcome;
using voice_engine_testing::Waits;

TEST(BilledChars, AzureAndTheToneCountTheWrappedLineTheOthersTheTrimmedOne) {
    const records::VoiceChoice azure = records::AzureVoice{"southeastasia"};
    const records::VoiceChoice fixture = records::FixtureVoice{};
    struct Case {
        records::VoiceChoice engine;
        std::string text;
        float pace;
        int pitch;
        std::uint64_t chars;
    };
    const std::string wrapped = "<prosody rate=\"1.20\" pitch=\"+2st\">a &amp; b</prosody>";
    for (const Case& c : std::vector<Case>{
             {azure, "a & b", 1.0f, 0, 9},
             {fixture, "a & b", 1.0f, 0, 9},
             {azure, "a & b", 1.2f, 2, wrapped.size()},
             {azure, "ក\nខ", 1.0f, 0, 3},
             {records::KiriVoice{}, "  a & b \n", 1.2f, 2, 5},
             {records::VoxcpmVoice{}, " ក ខ ", 1.0f, 0, 3},
             {records::VoxcpmLocalVoice{}, "ក", 1.0f, 0, 1},
         }) {
        EXPECT_EQ(billed_chars(c.engine, c.text, c.pace, static_cast<std::int8_t>(c.pitch)), c.chars)
            << engine_display_name(c.engine) << ": " << c.text;
    }
}

TEST(VoiceSpeak, EachEngineKindReachesItsOwnEngine) {
    testing_support::ScopedEnv env;
    env.unset("MORV_FIXTURE_DELAY_MS");
    testing_support::TempDir tmp;
    env.set("HOME", tmp.path().string()).unset("USERPROFILE").set("MORV_VOXCPM_VOICES", (tmp.path() / "voices").string());
    testing_support::VoiceServer kiri;
    kiri.answer({{200, "kiri audio"}});
    env.set("MORV_KIRI_URL", kiri.url());
    jobs::JobControl control;
    Waits waits;
    engines::VoiceEngineState state;
    auto speak = [&](records::VoiceChoice engine, std::string text = "line", std::string voice = "v") {
        return outcome(voice_speak({std::move(engine), std::move(text), std::move(voice), 1.0f, 0},
                                   control.subscribe(), waits.waiter(), state));
    };
    EXPECT_EQ(speak(records::KiriVoice{}), "audio: kiri audio");
    EXPECT_EQ(kiri.requests().size(), 1u);
    EXPECT_EQ(speak(records::AzureVoice{"South"}),
              "core: `South` is not an Azure region id (for example southeastasia). Fix it in Settings.");
    EXPECT_EQ(speak(records::FixtureVoice{}, "#fail"), "line: The test engine was told to fail this line.");
    EXPECT_EQ(speak(records::FixtureVoice{}).substr(0, 11), "audio: RIFF");
    EXPECT_EQ(speak(records::VoxcpmVoice{}), "core: `v` is not a VoxCPM2 voice. Choose a voice for this speaker again.");
    EXPECT_EQ(speak(records::VoxcpmLocalVoice{}, "line", "design:calm"),
              "core: VoxCPM2 is not installed on this computer. Install it in 4 Voice, or choose another engine.");

    control.set(1);
    EXPECT_EQ(speak(records::KiriVoice{}), "core: " + CoreError::paused().message());
    EXPECT_EQ(kiri.requests().size(), 1u);
}

}  // namespace
