// The test tone voice engine: how long and how high each line's tone is, the delay a test can
// pause in, the line that asks to fail, and the WAV file made of real ffmpeg's samples.

#include "core/engines/tone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/voice/wav.hpp"
#include "tests/core/engines/voice_engines_support.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::engines;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using voice_engine_testing::outcome;
using voice_engine_testing::Waits;

TEST(ToneSource, LastsByTheLettersAndThePaceAndSoundsByTheVoiceAndThePitch) {
    const std::string forty(40, 'k');
    struct Case {
        std::string text;
        std::string voice;
        float pace;
        int pitch;
        std::string hertz_and_seconds;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each character that is not white space adds 0.075 s, the sum is divided by the pace, and 0.2
    // s is the least: 40 letters give 3 s, or 1.5 s at pace 2, while one letter is raised to 0.2
    // s. A NaN pace also ends at 0.2 s. The base is 150 Hz, or 240 Hz for a voice name holding
    // "Sreymom", with case counting. Twelve steps of pitch double or halve it: 240 to 480, 150 to
    // 75.
    for (const Case& c : std::vector<Case>{
             {"", "v", 1.0f, 0, "150.0:duration=0.200"},
             {" \t\u3000 ", "v", 1.0f, 0, "150.0:duration=0.200"},
             {forty, "v", 1.0f, 0, "150.0:duration=3.000"},
             {forty, "v", 2.0f, 0, "150.0:duration=1.500"},
             {"ក ខ គ", "v", 1.0f, 0, "150.0:duration=0.225"},  // white space between counts nothing
             {"k", "v", nan, 0, "150.0:duration=0.200"},
             {"k", "km-KH-SreymomNeural", 1.0f, 12, "480.0:duration=0.200"},
             {"k", "km-KH-PisethNeural", 1.0f, -12, "75.0:duration=0.200"},
             {"k", "sreymom", 1.0f, 0, "150.0:duration=0.200"},
         }) {
        EXPECT_EQ(tone_source(c.text, c.voice, c.pace, static_cast<std::int8_t>(c.pitch)),
                  "sine=frequency=" + c.hertz_and_seconds + ":sample_rate=48000")
            << c.text << " " << c.voice;
    }
}

// How often the samples cross zero upwards: a tone's cycles.
int cycles(const std::vector<std::int16_t>& samples) {
    int n = 0;
    // A tone that begins at exactly zero has no negative sample before it, so its first cycle is
    // not counted. That is why the tests allow a difference of one.
    for (std::size_t i = 1; i < samples.size(); ++i) n += samples[i - 1] < 0 && samples[i] >= 0;
    return n;
}

TEST(ToneVoice, IsTheHeaderBeforeExactlyTheSamplesFfmpegMade) {
    ScopedEnv env;
    env.unset("MORV_FIXTURE_DELAY_MS");
    jobs::JobControl control;
    Waits waits;
    // Four letters last 4 * 0.075 = 0.3 s, above the least length, so the size below really comes
    // from the text.
    auto low = speak_tone("kkkk", "Piseth", 1.0f, 0, control.subscribe(), waits.waiter());
    auto high = speak_tone("kkkk", "SreymomNeural", 1.0f, 0, control.subscribe(), waits.waiter());
    ASSERT_TRUE(low) << outcome(low);
    ASSERT_TRUE(high) << outcome(high);
    // 0.3 s at 48 kHz, 16 bits: 28800 bytes after the 44-byte header that counts them.
    ASSERT_EQ(low->size(), 44u + 28800u);
    // The header is made from the number of samples, 14400, at two bytes each.
    EXPECT_EQ(low->substr(0, 44), voice::wav_header(14400));
    auto clip = voice::parse_wav(*low);
    ASSERT_TRUE(clip) << clip.error().message();
    EXPECT_EQ(clip->samples.size(), 14400u);
    EXPECT_NEAR(cycles(clip->samples), 45, 1);  // 150 Hz for 0.3 s
    // The higher voice sounds at 240 Hz, so 0.3 s hold 72 cycles.
    EXPECT_NEAR(cycles(voice::parse_wav(*high)->samples), 72, 1);
    EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{0, 0}));  // no delay asked, and still a wait
}

TEST(ToneVoice, WaitsTheFixtureDelayAndFailsOnlyTheLineThatAsks) {
    ScopedEnv env;
    jobs::JobControl control;
    for (auto [value, ms] : std::vector<std::pair<std::string, std::int64_t>>{
             {"250", 250}, {"+7", 7}, {"-5", 0}, {"abc", 0}, {"", 0}, {"99999999999999999999999", 0}}) {
        env.set("MORV_FIXTURE_DELAY_MS", value);
        Waits waits;
        // The mark may stand anywhere in the line. The wait is noted even though the line fails,
        // so the delay comes before the check for the mark.
        EXPECT_EQ(outcome(speak_tone("a #fail b", "v", 1.0f, 0, control.subscribe(), waits.waiter())),
                  "line: The test engine was told to fail this line.");
        EXPECT_EQ(waits.ms, (std::vector<std::int64_t>{ms})) << value;
    }
    Waits paused;
    // The waiter reports a pause at once. It arrives as the paused error inside the speak error,
    // so callers can tell it from a failed line.
    paused.pause = true;
    auto said = speak_tone("a", "v", 1.0f, 0, control.subscribe(), paused.waiter());
    ASSERT_FALSE(said);
    EXPECT_TRUE(said.error().error.is_paused());
}

TEST(ToneVoice, AnFfmpegThatFailsOrIsMissingStopsTheJob) {
    TempDir tmp;
    ScopedEnv env;
    env.unset("MORV_FIXTURE_DELAY_MS");
    jobs::JobControl control;
    Waits waits;
    testing_support::write_program(tmp.path() / "bin" / "ffmpeg", "#!/bin/sh\necho '  bad source  ' >&2\nexit 1\n");
    env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
    EXPECT_EQ(outcome(speak_tone("a", "v", 1.0f, 0, control.subscribe(), waits.waiter())),
              "core: ffmpeg failed: bad source");

    // This directory is never created. PATH and HOME are turned away as well, so an ffmpeg
    // installed on the machine is not found in its place.
    env.set("MORV_BIN_DIR", (tmp.path() / "empty").string())
        .set("PATH", (tmp.path() / "empty").string())
        .set("HOME", tmp.path().string());
    EXPECT_EQ(outcome(speak_tone("a", "v", 1.0f, 0, control.subscribe(), waits.waiter())),
              "core: ffmpeg was not found. Install it or put it on PATH.");
}

}  // namespace
