// The voice code's lists over speakers.

#include "core/voice/speakers.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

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

}  // namespace
