// The voice code's lists over speakers.

#include "core/voice/speakers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::voice;
using core::records::CastEntry;
using core::records::VoiceOption;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::vector<VoiceOption> voices = {{"m1", "M1", "male", {}},   {"f1", "F1", "female", {}},
                                         {"m2", "M2", "male", {}},   {"m3", "M3", "male", {}},
                                         {"f2", "F2", "female", {}}};

TEST(LeastUsedVoice, FewestUsesThenListOrder) {
    std::map<std::string, CastEntry> cast = {{"S1", {"m1", 0, 1}}, {"S2", {"m2", 0, 1}}};
    EXPECT_EQ(least_used_voice(voices, "male", cast)->id, "m3");
    cast["S3"] = {"m3", 0, 1};
    EXPECT_EQ(least_used_voice(voices, "male", cast)->id, "m1");  // all used once: the first
    cast["S4"] = {"m1", 0, 1};
    EXPECT_EQ(least_used_voice(voices, "male", cast)->id, "m2");
    EXPECT_EQ(least_used_voice(voices, "female", cast)->id, "f1");
    cast["S5"] = {"F1", 0, 1};  // ids are compared exactly
    EXPECT_EQ(least_used_voice(voices, "female", cast)->id, "f1");
    EXPECT_EQ(least_used_voice(voices, "Male", cast), nullptr);
    EXPECT_EQ(least_used_voice(voices, "other", {}), nullptr);
    EXPECT_EQ(least_used_voice({}, "male", {}), nullptr);
}

Pairs genders_of(std::string_view answer) {
    auto value = core::json::json_value_from_str(answer);
    EXPECT_TRUE(value.ok()) << answer;
    return speaker_genders(*value);
}

TEST(SpeakerGenders, TagsAndSexesInOrder) {
    EXPECT_EQ(genders_of(R"({"speakers":[{"tag":"  Speaker Speaker 3 ","gender":"female"},{"tag":"S2","gender":"male"},
                          {"tag":"Speaker 2","gender":"male"}]})"),
              (Pairs{{"3", "female"}, {"S2", "male"}, {"2", "male"}}));
    EXPECT_EQ(genders_of(R"({"speakers":[{"tag":3,"gender":"female"},{"tag":"1","gender":"Female"},
                          {"tag":"4"},{"gender":"male"},{"tag":"5","gender":"unknown"},"x",
                          {"tag":"speaker 6","gender":"male"},{"tag":"Speaker7","gender":"female"}]})"),
              (Pairs{{"speaker 6", "male"}, {"Speaker7", "female"}}));
    EXPECT_TRUE(genders_of(R"({"speakers":{"tag":"1","gender":"male"}})").empty());
    EXPECT_TRUE(genders_of(R"({})").empty());
    EXPECT_TRUE(genders_of(R"([])").empty());
}

TEST(SpeakerRates, TwoDecimalsAndOnlyWithUnitsAndSeconds) {
    const std::map<std::string, VoicedTotals> totals = {
        {"S1", {12, 5}}, {"S10", {1, 3}}, {"S2", {0, 4}}, {"S3", {5, 0}}, {"S4", {2, 0.8}}, {"all", {1, 8}}};
    EXPECT_EQ(speaker_rates(totals), (std::vector<std::pair<std::string, double>>{
                                         {"S1", 2.4}, {"S10", 0.33}, {"S4", 2.5}, {"all", 0.13}}));
    EXPECT_EQ(speaking_rate({0.125, 1}), 0.13);  // halves away from zero
    EXPECT_EQ(speaking_rate({-1, 1}), std::nullopt);
    EXPECT_EQ(speaking_rate({}), std::nullopt);
}

TEST(CollectMapStrings, AllThenSpeakerKeysInNumberOrder) {
    const std::map<std::optional<std::uint8_t>, int> plan = {{10, 1}, {std::nullopt, 2}, {2, 3}, {0, 4}};
    EXPECT_EQ(collect_map_strings(plan), (std::vector<std::string>{"all", "S0", "S2", "S10"}));
    EXPECT_TRUE(collect_map_strings(std::map<std::optional<std::uint8_t>, int>{}).empty());
}

using core::records::Draft;
using core::records::SpeakerMap;

std::map<std::string, CastEntry> cast_of(Draft draft, const std::vector<std::string>& tags, const SpeakerMap& speakers,
                                         const core::records::VoiceChoice& engine) {
    default_cast(draft, tags, speakers, engine);
    return draft.cast;
}

TEST(DefaultCast, VoicesByGenderAndPitchStepsPerVoice) {
    const std::vector<std::string> four = {"S1", "S2", "S3", "S4"};
    EXPECT_EQ(cast_of({}, four, {}, core::records::AzureVoice{"r"}),
              (std::map<std::string, CastEntry>{{"S1", {"km-KH-PisethNeural", 0, 1.0f}},
                                                {"S2", {"km-KH-SreymomNeural", 0, 1.0f}},
                                                {"S3", {"km-KH-PisethNeural", -4, 1.0f}},
                                                {"S4", {"km-KH-SreymomNeural", -4, 1.0f}}}));
    EXPECT_EQ(cast_of({}, four, {}, core::records::KiriVoice{}),
              (std::map<std::string, CastEntry>{{"S1", {"Arun", 0, 1.0f}},
                                                {"S2", {"Maly", 0, 1.0f}},
                                                {"S3", {"Bora", 0, 1.0f}},
                                                {"S4", {"Bosba", 0, 1.0f}}}));

    // Seven men on one Azure voice: the steps 0, -4, 4, -7, 7, -10, then 0 again.
    const std::vector<std::string> men = {"S1", "S3", "S5", "S7", "S9", "S11", "S13"};
    const auto seven = cast_of({}, men, {}, core::records::FixtureVoice{});
    std::vector<int> pitches;
    for (const auto& tag : men) pitches.push_back(seven.at(tag).pitch_st);
    EXPECT_EQ(pitches, (std::vector<int>{0, -4, 4, -7, 7, -10, 0}));
    // An engine without pitch keeps every step at 0.
    for (const auto& [tag, entry] : cast_of({}, men, {}, core::records::VoxcpmVoice{})) EXPECT_EQ(entry.pitch_st, 0) << tag;
}

TEST(DefaultCast, GenderFromTheSpeakersFileElseTheNumber) {
    const SpeakerMap speakers = {{"S1", {"Dara", "female"}}, {"S2", {"Sok", "Female"}}, {"all", {"Crowd", "female"}}};
    const auto cast = cast_of({}, {"all", "S0", "S1", "S2", "SS4", "Sx"}, speakers, core::records::KiriVoice{});
    EXPECT_EQ(cast.at("all").voice, "Maly");   // the speakers file says female
    EXPECT_EQ(cast.at("S0").voice, "Bosba");   // 0 is even
    EXPECT_EQ(cast.at("S1").voice, "Neary");   // female despite the odd number
    EXPECT_EQ(cast.at("S2").voice, "Phanin");  // "Female" is not read: 2 is even
    EXPECT_EQ(cast.at("SS4").voice, "Theary"); // every leading S goes
    EXPECT_EQ(cast.at("Sx").voice, "Arun");    // no number: male
}

TEST(DefaultCast, TheUsersEntriesStayOtherEnginesVoicesGo) {
    Draft draft;
    draft.cast["S1"] = {"Arun", 3, 2.0f};                // a Kiri voice on Azure: recast
    draft.cast["S2"] = {"km-KH-SreymomNeural", 40, 3.0f};  // out of range, but the user's: kept
    draft.cast["S9"] = {"km-KH-PisethNeural", 0, 1.0f};    // no such speaker any more: dropped
    const auto cast = cast_of(draft, {"S1", "S2", "S3"}, {}, core::records::AzureVoice{"r"});
    EXPECT_EQ(cast, (std::map<std::string, CastEntry>{{"S1", {"km-KH-PisethNeural", 0, 1.0f}},
                                                      {"S2", {"km-KH-SreymomNeural", 40, 3.0f}},
                                                      {"S3", {"km-KH-PisethNeural", -4, 1.0f}}}));
}

TEST(SpeakersForCues, TheOwnFileElseOneOfTheSameFilm) {
    testing_support::TempDir tmp;
    const auto srt = tmp.path() / "Film.km.srt";
    EXPECT_TRUE(speakers_for_cues(srt).empty());
    testing_support::write_file(tmp.path() / "Other.en.speakers.json", R"({"S1": {"name": "Other"}})");
    testing_support::write_file(tmp.path() / "Film.en.speakers.txt", R"({"S1": {"name": "Not this"}})");
    testing_support::write_file(tmp.path() / "Film.zh.speakers.json", "not json");
    EXPECT_TRUE(speakers_for_cues(srt).empty());
    testing_support::write_file(tmp.path() / "Film.en.speakers.json", R"({"S1": {"name": "Dara", "gender": "male"}})");
    EXPECT_EQ(speakers_for_cues(srt).at("S1").name, "Dara");
    testing_support::write_file(tmp.path() / "Film.km.speakers.json", R"({"S2": {"name": "Own"}})");
    EXPECT_EQ(speakers_for_cues(srt).at("S2").name, "Own");
}

}  // namespace
