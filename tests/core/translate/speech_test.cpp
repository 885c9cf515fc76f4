// Khmer speaking length, speaking rates and the rates file beside a voice track.

#include "core/translate/speech.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::translate;
using core::records::SpeechRates;

const std::string ka = "\xE1\x9E\x80";     // U+1780, a consonant
const std::string coeng = "\xE1\x9F\x92";  // U+17D2
const std::string vowel_aa = "\xE1\x9E\xB6";  // U+17B6, a dependent vowel sign
const std::string qau = "\xE1\x9E\xB3";    // U+17B3, the last independent vowel
const std::string khmer_one = "\xE1\x9F\xA1";   // U+17E1
const std::string khmer_nine = "\xE1\x9F\xA9";  // U+17E9

TEST(KhmerUnits, CountsPerCharacter) {
    const std::vector<std::pair<std::string, double>> cases = {
        {ka + coeng + ka, 1},  // a subscript consonant is silent
        {ka + ka, 2},
        {"12", 3},
        {"ab", 1},
        {"AZ", 1},
        {" \t.,!", 0},
        {vowel_aa + vowel_aa, 0},
        {ka + vowel_aa, 1},
        {qau, 1},
        {khmer_one + khmer_nine, 3},
        {coeng + ka, 0},            // COENG counts nothing itself and silences what follows
        {coeng + coeng + ka, 0},
        {ka + coeng + vowel_aa + ka, 2},  // only the character right after COENG is silenced
        {"\xE1\x9F\xB4", 0},             // U+17F4 lies past the counted ranges
        {"\xC3\xA9" "\xE4\xB8\xAD", 0},    // other scripts count nothing
        {"", 0},
    };
    for (const auto& [text, units] : cases) EXPECT_EQ(speech_units(text), units) << text;
}

TEST(SpeechRateFor, FallsBackToTheDefaultThenEight) {
    const SpeechRates none;
    EXPECT_EQ(speech_rate_for(none, 2), 8.0);
    EXPECT_EQ(speech_rate_for(none, std::nullopt), 8.0);

    const SpeechRates zero_speaker{12.5, {{"S2", 0.0}}};
    EXPECT_EQ(speech_rate_for(zero_speaker, 2), 12.5);

    const SpeechRates bad_default{-1.0, {{"S2", 9.25}}};
    EXPECT_EQ(speech_rate_for(bad_default, 2), 9.25);
    EXPECT_EQ(speech_rate_for(bad_default, 3), 8.0);
    EXPECT_EQ(speech_rate_for(bad_default, std::nullopt), 8.0);

    const double inf = std::numeric_limits<double>::infinity();
    const SpeechRates odd{std::nan(""), {{"S1", inf}, {"S2", -3}, {"S3", 1e-300}, {"S12", 11}, {"s4", 7}}};
    EXPECT_EQ(speech_rate_for(odd, 1), 8.0);
    EXPECT_EQ(speech_rate_for(odd, 2), 8.0);
    EXPECT_EQ(speech_rate_for(odd, 3), 1e-300);  // a tiny positive rate still counts
    EXPECT_EQ(speech_rate_for(odd, 12), 11.0);
    EXPECT_EQ(speech_rate_for(odd, 4), 8.0);  // keys are "S" and the number, exactly
    EXPECT_EQ(speech_rate_for(SpeechRates{inf, {}}, 1), 8.0);
    EXPECT_EQ(speech_rate_for(SpeechRates{0.0, {}}, 1), 8.0);
}

TEST(TooLongToSay, StrictlyMoreThanElevenTenthsOfTheCue) {
    std::string eight, nine;
    for (int i = 0; i < 8; ++i) eight += ka;
    nine = eight + ka;
    const SpeechRates rates;
    // A cue of 1000 ms at 8 units a second holds 8.8 units.
    EXPECT_FALSE(too_long_to_say(rates, eight, std::nullopt, 1000));
    EXPECT_TRUE(too_long_to_say(rates, nine, std::nullopt, 1000));
    EXPECT_FALSE(too_long_to_say(rates, "", std::nullopt, 0));
    EXPECT_FALSE(too_long_to_say(rates, vowel_aa, std::nullopt, 0));
    EXPECT_TRUE(too_long_to_say(rates, "a", std::nullopt, 0));
    // The speaker's own rate applies: at 10 a second nine consonants fit a second.
    const SpeechRates fast{std::nullopt, {{"S1", 10.0}}};
    EXPECT_FALSE(too_long_to_say(fast, nine, 1, 1000));
    EXPECT_TRUE(too_long_to_say(fast, nine, 2, 1000));
    // Exactly 1.1 times the cue is not too long: 11 units at 10 a second in 1000 ms.
    EXPECT_FALSE(too_long_to_say(SpeechRates{10.0, {}}, nine + ka + ka, std::nullopt, 1000));
    EXPECT_TRUE(too_long_to_say(SpeechRates{10.0, {}}, nine + ka + ka + "a", std::nullopt, 1000));
}

class ReadVoiceTiming : public ::testing::Test {
protected:
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    }
    testing_support::TempDir dir_;
};

TEST_F(ReadVoiceTiming, ReadsTheFileBesideTheTrack) {
    put("Film.km.voice-timing.json", R"({"default": 9.5, "speakers": {"S1": 10.25}})");
    auto rates = read_voice_timing(dir_.path() / "Film.km.srt");
    ASSERT_TRUE(rates);
    EXPECT_EQ(rates->default_rate, 9.5);
    EXPECT_EQ(rates->speakers.at("S1"), 10.25);
    // The cue file need not exist; its name alone leads to the track's.
    EXPECT_FALSE(read_voice_timing(dir_.path() / "Other.km.srt"));
}

TEST_F(ReadVoiceTiming, AnyFailureGivesNone) {
    EXPECT_FALSE(read_voice_timing(dir_.path() / "Film.km.srt"));
    put("Film.km.voice-timing.json", "{");
    EXPECT_FALSE(read_voice_timing(dir_.path() / "Film.km.srt"));
    put("Film.km.voice-timing.json", R"({"default": "fast"})");
    EXPECT_FALSE(read_voice_timing(dir_.path() / "Film.km.srt"));
    std::filesystem::remove(dir_.path() / "Film.km.voice-timing.json");
    std::filesystem::create_directory(dir_.path() / "Film.km.voice-timing.json");
    EXPECT_FALSE(read_voice_timing(dir_.path() / "Film.km.srt"));
}

TEST_F(ReadVoiceTiming, AnEmptyRecordReadsWithoutRates) {
    put("Film.km.voice-timing.json", "{}");
    auto rates = read_voice_timing(dir_.path() / "Film.km.srt");
    ASSERT_TRUE(rates);
    EXPECT_EQ(*rates, SpeechRates{});
}

}  // namespace
