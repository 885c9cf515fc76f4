// The pitch tracker and the median rule of the speaker sex guess, the lines it listens to, and
// the sound track it hears in a film with two.

#include "core/voice/sex_pitch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/records/srt.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::voice;

std::vector<std::int16_t> tone_at(double hz, std::size_t count, double amplitude = 10000) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000)));
    return samples;
}

TEST(PitchTrackF0, ASteadyToneGivesItsPitchInEveryFrame) {
    // 16000 samples hold (16000 - 886) / 320 + 1 = 48 whole windows.
    const std::vector<std::pair<double, float>> cases = {{200, 200.0f}, {100, 100.0f}, {400, 200.0f}};
    for (const auto& [hz, expected] : cases) {
        const std::vector<float> pitches = pitch_track_f0(tone_at(hz, 16000));
        ASSERT_EQ(pitches.size(), 48u) << hz;
        for (float p : pitches) EXPECT_FLOAT_EQ(p, expected) << hz;
    }
    EXPECT_TRUE(pitch_track_f0(tone_at(200, 885)).empty());         // shorter than one window
    EXPECT_EQ(pitch_track_f0(tone_at(200, 886 + 319)).size(), 1u);  // the tail is not used
    EXPECT_TRUE(pitch_track_f0(tone_at(200, 16000, 200)).empty());  // below the energy floor
    EXPECT_TRUE(pitch_track_f0(std::vector<std::int16_t>(16000, 0)).empty());
}

TEST(SexFromPitches, TheUpperMedianOfAtLeast25Values) {
    EXPECT_FALSE(sex_from_pitches(std::vector<float>(24, 200.0f)));
    const auto few = sex_from_pitches(std::vector<float>(25, 200.0f));
    ASSERT_TRUE(few);
    EXPECT_EQ(few->gender, "female");
    EXPECT_EQ(few->hz, 200u);

    // 26 values, 13 low then 13 high, given unsorted: the upper of the two middles counts.
    std::vector<float> even;
    for (int i = 0; i < 13; ++i) even.push_back(300.0f), even.push_back(100.0f);
    EXPECT_EQ(sex_from_pitches(even)->hz, 300u);

    struct Case {
        float median;
        std::string gender;
        std::uint32_t hz;
    };
    for (const Case& c : std::vector<Case>{{16000.0f / 100, "female", 160}, {16000.0f / 101, "male", 158},
                                           {110.5f, "male", 111}, {159.99f, "male", 160}}) {
        const auto guess = sex_from_pitches(std::vector<float>(25, c.median));
        EXPECT_EQ(guess->gender, c.gender) << c.median;
        EXPECT_EQ(guess->hz, c.hz) << c.median;
    }
}

TEST(VoiceSexPickCues, LongestFirstByKeyInByteOrder) {
    testing_support::TempDir tmp;
    const auto file = tmp.path() / "film.km.srt";
    testing_support::write_file(file, core::records::srt_write({{1, 0, 1000, 2, "a"},
                                                                {2, 1000, 3000, 10, "b"},
                                                                {3, 3000, 4000, 2, "c"},
                                                                {4, 4000, 6000, 2, "d"},
                                                                {5, 6000, 6500, std::nullopt, "e"},
                                                                {6, 7000, 8000, 1, "f"}}));
    auto picks = voice_sex_pick_cues(file);
    ASSERT_TRUE(picks.ok());
    std::vector<std::string> keys;
    for (const auto& entry : *picks) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"S1", "S10", "S2", "all"}));
    EXPECT_EQ(picks->at("S2"), (std::vector<SexPick>{{4000, 6000}, {0, 1000}, {3000, 4000}}));
    EXPECT_FALSE(voice_sex_pick_cues(tmp.path() / "none.km.srt").ok());

    EXPECT_FLOAT_EQ(sex_piece_seconds({1000, 3400}), 2.4f);
    EXPECT_FLOAT_EQ(sex_piece_seconds({0, 10000}), 6.0f);
    EXPECT_FLOAT_EQ(sex_piece_seconds({5000, 4000}), 0.0f);
    EXPECT_EQ(seconds_arg(12.5), "12.500");
    EXPECT_EQ(seconds_arg(sex_piece_seconds({0, 10000})), "6.000");
    EXPECT_EQ(seconds_arg(sex_piece_seconds({0, 2400})), "2.400");
}

TEST(VoiceSexByPitch, AFilmWithTwoSoundTracksIsHeardInItsOwnSound) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.unset("MORV_BIN_DIR");
    const auto cues = tmp.path() / "film.km.srt";
    testing_support::write_file(cues, core::records::srt_write({{1, 500, 3500, 1, "a"}}));
    for (const testing_support::TwoToneFilm& c : testing_support::two_tone_films) {
        ASSERT_EQ(testing_support::make_two_tone_film(tmp.path(), c), "");
        auto guesses = voice_sex_by_pitch(cues, tmp.path() / c.file);
        ASSERT_TRUE(guesses.ok()) << c.file << ": " << guesses.error().message();
        ASSERT_EQ(guesses->count("S1"), 1u) << c.file;
        // The high tone is a woman's voice, the low one a man's.
        EXPECT_EQ(guesses->at("S1").gender, c.own_hz == 220 ? "female" : "male") << c.file;
        EXPECT_NEAR(guesses->at("S1").hz, c.own_hz, 4) << c.file;
    }
}

}  // namespace
