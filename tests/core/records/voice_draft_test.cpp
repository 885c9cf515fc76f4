/*
 * Pins the JSON forms of the voice draft, of the voice settings that hold it, and of the engine
 * choice inside them. There are two ways in: parse_draft_json reads text directly and its errors
 * end with a line and column, while voice_settings_from_value and deserialize_voice_choice read an
 * already parsed value and their errors have no position. The two ways differ in places on what
 * they accept and how they word a refusal, so many forms are tried on both. Writing is checked to
 * the exact text, and settings must come back equal after a trip through a value.
 */
#include "core/records/voice_draft.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/support/job_resume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::from_json_bytes;
using core::json::from_json_value;
using core::json::json_value_from_str;
using core::json::to_compact_json;
using core::json::to_json_value;

struct DraftCase {
    std::string input;
    std::string message;
};

// Parses the text first, so that readers of values can be tested with JSON literals. Broken JSON
// fails the test but yields a default value, and the test goes on.
core::json::JsonValue draft_value(std::string_view text) {
    auto v = json_value_from_str(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : core::json::JsonValue();
}

Draft draft_ok(std::string_view text) {
    auto d = parse_draft_json(text);
    EXPECT_TRUE(d.ok()) << text << ": " << (d.ok() ? "" : d.error().text());
    return d.ok() ? *d : Draft{};
}

// "<read>" stands in when a draft that should be refused is accepted, so the comparison with the
// expected message fails as well.
std::string draft_error(std::string_view text) {
    auto d = parse_draft_json(text);
    EXPECT_FALSE(d.ok()) << text;
    return d.ok() ? "<read>" : d.error().text();
}

VoiceSettings voice_ok(std::string_view text) {
    auto s = voice_settings_from_value(draft_value(text));
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : VoiceSettings{};
}

std::string voice_error(std::string_view text) {
    auto s = voice_settings_from_value(draft_value(text));
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

// These are the three fields that settings cannot do without, kept without braces so that
// with_base can add more.
constexpr std::string_view draft_base = R"("engine":{"kind":"kiri"},"out":"/f/film.km.wav","srt_hash":"ab")";

// The comma goes in just when something follows; otherwise the object would end in a comma, which
// is not valid JSON.
std::string with_base(std::string_view more) {
    return "{" + std::string(draft_base) + (more.empty() ? "" : ",") + std::string(more) + "}";
}

TEST(DraftRecord, EmptyObjectIsTheDefaultDraft) {
    Draft d = draft_ok("{}");
    EXPECT_EQ(d, Draft{});
    EXPECT_EQ(d.max_speed, 1.15f);
    EXPECT_TRUE(d.per_speaker);
    EXPECT_FALSE(d.clips);
    // The pretty form indents by two spaces and keeps empty maps as {} on one line. The speed is
    // written as a short 32-bit number, 1.15, not as its widened double.
    EXPECT_EQ(draft_to_pretty_json(d),
              "{\n  \"cast\": {},\n  \"max_speed\": 1.15,\n  \"overrun\": \"flag\",\n  \"fixes\": {},\n"
              "  \"per_speaker\": true,\n  \"clips\": false\n}");
    EXPECT_EQ(*to_compact_json(d),
              R"({"cast":{},"max_speed":1.15,"overrun":"flag","fixes":{},"per_speaker":true,"clips":false})");
}

TEST(DraftRecord, ArrayFormTakesUpToSixValues) {
    Draft d = draft_ok(R"([{"S1":{"voice":"v","pitch_st":-2,"pace":1.1}},1.2])");
    EXPECT_EQ(d.cast.at("S1"), (CastEntry{"v", -2, 1.1f}));
    EXPECT_EQ(d.max_speed, 1.2f);
    EXPECT_EQ(d.overrun, Overrun::flag);
    EXPECT_TRUE(d.fixes.empty());
    EXPECT_TRUE(d.per_speaker);
    EXPECT_FALSE(d.clips);
    EXPECT_EQ(draft_ok("[]"), Draft{});
    EXPECT_EQ(draft_ok(R"([{},1.0,"cut",{"3":{"take":1}},false,true])"),
              (Draft{{}, 1.0f, Overrun::cut, {{3, {std::nullopt, std::nullopt, 1}}}, false, true}));
    // Column 29 is where the seventh value stands: the text reader stops there once six are read,
    // whereas a draft in a command argument is refused for its length of 7.
    EXPECT_EQ(draft_error(R"([{},1.0,"cut",{},false,true,1])"), "trailing characters at line 1 column 29");
}

TEST(DraftRecord, RefusesNullAndWrongKinds) {
    // The column marks where reading stopped: the null of per_speaker is read whole, so column 19
    // is its last letter, while overrun stops on the first letter at column 12. A field of the
    // draft given twice is refused, though a repeated key inside cast or fixes is not.
    const std::vector<DraftCase> cases = {
        {R"({"per_speaker":null})", "invalid type: null, expected a boolean at line 1 column 19"},
        {R"({"clips":null})", "invalid type: null, expected a boolean at line 1 column 13"},
        {R"({"max_speed":null})", "invalid type: null, expected f32 at line 1 column 17"},
        {R"({"cast":null})", "invalid type: null, expected a map at line 1 column 12"},
        {R"({"fixes":null})", "invalid type: null, expected a map at line 1 column 13"},
        {R"({"overrun":null})", "expected value at line 1 column 12"},
        {R"({"overrun":"Gap"})",
         "unknown variant `Gap`, expected one of `flag`, `gap`, `cut` at line 1 column 16"},
        {R"({"overrun":{"gap":{}}})", "invalid type: map, expected unit at line 1 column 18"},
        {R"({"clips":true,"clips":false})", "duplicate field `clips` at line 1 column 21"},
        {R"({"cast":[]})", "invalid type: sequence, expected a map at line 1 column 8"},
        {R"("draft")", "invalid type: string \"draft\", expected struct Draft at line 1 column 7"},
        {R"({} {})", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(draft_error(c.input), c.message) << c.input;
    EXPECT_EQ(draft_ok(R"({"overrun":{"gap":null},"unknown":[1,2]})").overrun, Overrun::gap);
}

TEST(DraftRecord, CastEntries) {
    // pitch_st is an i8, from -128 to 127, so -129 misses by one. A cast entry has no defaults: an
    // array of two values fails, where a draft or a fix would fill in the rest.
    const std::vector<DraftCase> cases = {
        {R"({"cast":{"S1":{"voice":"v","pitch_st":0}}})", "missing field `pace` at line 1 column 40"},
        {R"({"cast":{"S1":{"pitch_st":0}}})", "missing field `voice` at line 1 column 28"},
        {R"({"cast":{"S1":{"voice":"v","pitch_st":200,"pace":1}}})",
         "invalid value: integer `200`, expected i8 at line 1 column 41"},
        {R"({"cast":{"S1":{"voice":"v","pitch_st":-129,"pace":1}}})",
         "invalid value: integer `-129`, expected i8 at line 1 column 42"},
        {R"({"cast":{"S1":["v",0]}})",
         "invalid length 2, expected struct CastEntry with 3 elements at line 1 column 21"},
        {R"({"cast":{"S1":["v",0,1,2]}})", "trailing characters at line 1 column 24"},
    };
    for (const auto& c : cases) EXPECT_EQ(draft_error(c.input), c.message) << c.input;

    // Object and array forms may be mixed in one map. The second S2 replaces the first as a whole,
    // so nothing of voice "a" remains.
    Draft d = draft_ok(
        R"({"cast":{"S2":{"voice":"a","pitch_st":-12,"pace":1},"S10":["b",3,0.9],"S2":["c",0,1.25]}})");
    EXPECT_EQ(d.cast.at("S2"), (CastEntry{"c", 0, 1.25f}));  // the entry given last
    EXPECT_EQ(d.cast.at("S10"), (CastEntry{"b", 3, 0.9f}));
    EXPECT_EQ(*to_compact_json(d.cast),
              R"({"S10":{"voice":"b","pitch_st":3,"pace":0.9},"S2":{"voice":"c","pitch_st":0,"pace":1.25}})");
}

TEST(DraftRecord, FixesLeaveOutAbsentOverrides) {
    Draft d = draft_ok(
        R"({"fixes":{"12":{"take":2},"9":{"max_speed":null,"rule":null},"10":{"max_speed":1.3,"rule":"cut","take":1}}})");
    EXPECT_EQ(d.fixes.at(12), (CueFix{std::nullopt, std::nullopt, 2}));
    EXPECT_EQ(d.fixes.at(9), (CueFix{}));
    // Written straight from the record, the keys run by number: 9, 10, 12. Cue 9 was given two
    // nulls and ends up with just its take.
    EXPECT_EQ(*to_compact_json(d.fixes),
              R"({"9":{"take":0},"10":{"max_speed":1.3,"rule":"cut","take":1},"12":{"take":2}})");
    // In a value too the absent overrides are left out, and the keys stand in byte order.
    EXPECT_EQ(
        *to_compact_json(*to_json_value(d.fixes)),
        R"({"10":{"max_speed":1.2999999523162842,"rule":"cut","take":1},"12":{"take":2},"9":{"take":0}})");
    EXPECT_EQ(draft_ok(R"({"fixes":{"4":[1.1,"gap"]}})").fixes.at(4), (CueFix{1.1f, Overrun::gap, 0}));
    EXPECT_EQ(draft_ok(R"({"fixes":{"4":{"take":1},"4":{"take":5}}})").fixes.at(4).take, 5u);

    // The text reader takes the digits of a key in place: "12a" reads 12 and then wants the
    // closing quote at column 14, while "a1" fails at its opening quote, column 11.
    const std::vector<DraftCase> cases = {
        {R"({"fixes":{"a1":{}}})",
         "invalid value: expected key to be a number in quotes at line 1 column 11"},
        {R"({"fixes":{"12a":{}}})", "expected `\"` at line 1 column 14"},
        {R"({"fixes":{"-1":{}}})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        {R"({"fixes":{"4294967296":{}}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"fixes":{"1":{"rule":"slow"}}})",
         "unknown variant `slow`, expected one of `flag`, `gap`, `cut` at line 1 column 28"},
        {R"({"fixes":{"1":{"take":-1}}})", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
        {R"({"fixes":{"1":[1.1,"gap",0,1]}})", "trailing characters at line 1 column 28"},
    };
    for (const auto& c : cases) EXPECT_EQ(draft_error(c.input), c.message) << c.input;
    EXPECT_TRUE(draft_ok(R"({"fixes":{"4294967295":{}}})").fixes.contains(4294967295u));
}

TEST(VoiceSettingsRecord, ValueFromTheDefaultDraft) {
    VoiceSettings s{Draft{}, AzureVoice{"southeastasia"}, "/f/film.km.wav", std::nullopt, "ab12"};
    auto value = serialize_voice_settings(s);
    ASSERT_TRUE(value.ok());
    // A value holds the speed as a double, so 1.15f shows up as 1.149999976158142. The draft's
    // fields stand beside engine and out with no object of their own, keys are in byte order, and
    // an absent duration is written as null.
    EXPECT_EQ(
        *to_compact_json(*value),
        R"({"cast":{},"clips":false,"duration_ms":null,"engine":{"kind":"azure","region":"southeastasia"},)"
        R"("fixes":{},"max_speed":1.149999976158142,"out":"/f/film.km.wav","overrun":"flag",)"
        R"("per_speaker":true,"srt_hash":"ab12"})");
    auto back = voice_settings_from_value(*value);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, s);
    // Narrowing the double gives back the same float, so writing the settings again makes an
    // identical value, as the next line checks.
    EXPECT_EQ(back->draft.max_speed, 1.15f);
    EXPECT_EQ(*serialize_voice_settings(*back), *value);

    s.draft.cast["S1"] = {"km-KH-PisethNeural", -3, 1.1f};
    s.draft.fixes[7] = {std::nullopt, Overrun::gap, 2};
    s.duration_ms = 5400000;
    s.engine = FixtureVoice{};
    // The fixture engine has just its kind and no region. Fix 7 has no max_speed, so that key is
    // missing, not null.
    EXPECT_EQ(
        *to_compact_json(*serialize_voice_settings(s)),
        R"({"cast":{"S1":{"pace":1.100000023841858,"pitch_st":-3,"voice":"km-KH-PisethNeural"}},"clips":false,)"
        R"("duration_ms":5400000,"engine":{"kind":"fixture"},"fixes":{"7":{"rule":"gap","take":2}},)"
        R"("max_speed":1.149999976158142,"out":"/f/film.km.wav","overrun":"flag","per_speaker":true,"srt_hash":"ab12"})");
    EXPECT_EQ(*voice_settings_from_value(*serialize_voice_settings(s)), s);

    // The byte FF cannot occur in UTF-8, so this path has no JSON string form. The writer returns
    // an error; replacing the byte would store the path of a different file.
    s.out = fs::path("/f/\xFF.wav");
    EXPECT_EQ(serialize_voice_settings(s).error().text(), "path contains invalid UTF-8 characters");
}

TEST(VoiceSettingsRecord, ReadingFromAJobsSettings) {
    VoiceSettings least = voice_ok(with_base(""));
    EXPECT_EQ(least.draft, Draft{});
    EXPECT_FALSE(least.duration_ms);
    EXPECT_EQ(least.engine, VoiceChoice(KiriVoice{}));
    EXPECT_EQ(least.out, fs::path("/f/film.km.wav"));
    // Zero is a real duration and stays distinct from null, which reads as no duration.
    EXPECT_EQ(voice_ok(with_base(R"("duration_ms":0)")).duration_ms, 0u);
    EXPECT_FALSE(voice_ok(with_base(R"("duration_ms":null)")).duration_ms);
    EXPECT_EQ(voice_ok(with_base(R"("note":{"a":1},"per_speaker":false)")).draft.per_speaker, false);
    EXPECT_EQ(voice_ok(with_base(R"("fixes":{"12":{}})")).draft.fixes.at(12), CueFix{});
    // Inside a job's settings an enumeration also takes {} under its name.
    VoiceSettings lenient = voice_ok(with_base(R"("overrun":{"gap":{}},"fixes":{"3":{"rule":{"cut":{}}}})"));
    // parse_draft_json refuses the same {} with "expected unit", so the two readers are not
    // interchangeable here.
    EXPECT_EQ(lenient.draft.overrun, Overrun::gap);
    EXPECT_EQ(lenient.draft.fixes.at(3).rule, Overrun::cut);

    // Missing fields are reported in the order engine, out, srt_hash. Arrays that are too long are
    // refused by their full length, and the settings themselves have no array form.
    const std::vector<DraftCase> cases = {
        {R"({"srt_hash":"a"})", "missing field `engine`"},
        {R"({"engine":{"kind":"kiri"}})", "missing field `out`"},
        {R"({"engine":{"kind":"kiri"},"out":"/o.wav"})", "missing field `srt_hash`"},
        {with_base(R"("duration_ms":-1)"), "invalid value: integer `-1`, expected u64"},
        {with_base(R"("duration_ms":1.5)"), "invalid type: floating point `1.5`, expected u64"},
        {with_base(R"("duration_ms":"1")"), "invalid type: string \"1\", expected u64"},
        {R"({"engine":{"kind":"kiri"},"out":5,"srt_hash":"a"})",
         "invalid type: integer `5`, expected path string"},
        {R"({"engine":{"kind":"kiri"},"out":"/o","srt_hash":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"engine":null,"out":"/o","srt_hash":"a"})",
         "invalid type: null, expected internally tagged enum VoiceChoice"},
        {R"({"engine":"azure","out":"/o","srt_hash":"a"})",
         "invalid type: string \"azure\", expected internally tagged enum VoiceChoice"},
        {with_base(R"("per_speaker":1)"), "invalid type: integer `1`, expected a boolean"},
        {with_base(R"("max_speed":null)"), "invalid type: null, expected f32"},
        {with_base(R"("cast":{"S1":["v",0,1,2]})"), "invalid length 4, expected 3 elements in sequence"},
        {with_base(R"("fixes":{"1":[1.1,"gap",0,1]})"), "invalid length 4, expected 3 elements in sequence"},
        {with_base(R"("cast":{"S1":{"voice":"v","pitch_st":200,"pace":1}})"),
         "invalid value: integer `200`, expected i8"},
        {with_base(R"("fixes":{"x":{}})"), "invalid value: expected key to be a number in quotes"},
        {R"(["kiri"])", "invalid type: sequence, expected struct Settings"},
        {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(voice_error(c.input), c.message) << c.input;
}

TEST(VoiceSettingsRecord, ThirtyTwoBitSpeedsReadBackFromTheJobFile) {
    // Unwraps the result without a check, so the settings passed in must have a path that is valid
    // UTF-8.
    auto to_value = [](const VoiceSettings& v) { return *serialize_voice_settings(v); };
    VoiceSettings s{Draft{}, AzureVoice{"southeastasia"}, "/f/film.km.wav", 5400000, "ab12"};
    testing_support::expect_job_resumes(s, JobTool::voice, to_value, voice_settings_from_value);

    s.draft.max_speed = 1.3f;
    s.draft.overrun = Overrun::cut;
    s.draft.cast = {{"S1", {"km-KH-PisethNeural", -12, 0.9f}}, {"all", {"v", 127, 1.1f}}};
    // 1.25 has an exact binary form, while the largest float tests the far end of the range, where
    // a value rounded upwards could overflow on the way back.
    s.draft.fixes = {{2, {1.25f, std::nullopt, 0}},
                     {10, {std::numeric_limits<float>::max(), Overrun::gap, 3}}};
    s.draft.per_speaker = false;
    s.draft.clips = true;
    s.engine = VoxcpmLocalVoice{};
    s.duration_ms = std::nullopt;
    testing_support::expect_job_resumes(s, JobTool::voice, to_value, voice_settings_from_value);

    // 2^64 - 1 cannot be held exactly by a double, so this value would change if the duration
    // passed through floating point.
    s.duration_ms = 18446744073709551615u;
    s.engine = FixtureVoice{};
    // Takes the other end of the float range, where a subnormal flushed to zero would be noticed,
    // with the largest u32 both as cue number and as take.
    s.draft.fixes[4294967295u] = {std::numeric_limits<float>::denorm_min(), Overrun::flag, 4294967295u};
    testing_support::expect_job_resumes(s, JobTool::voice, to_value, voice_settings_from_value);
}

TEST(VoiceChoiceRecord, ObjectAndArrayForms) {
    auto read = [](std::string_view text) { return deserialize_voice_choice(draft_value(text)); };
    EXPECT_EQ(*read(R"({"kind":"azure","region":"southeastasia","note":1})"),
              VoiceChoice(AzureVoice{"southeastasia"}));
    // kind need not come first, so the fields cannot be judged until the whole object has been
    // searched for it.
    EXPECT_EQ(*read(R"({"region":"westeurope","kind":"azure"})"), VoiceChoice(AzureVoice{"westeurope"}));
    // In an object, a region that kiri has no use for is ignored; in an array the same extra value
    // is refused, as a case below shows.
    EXPECT_EQ(*read(R"({"kind":"kiri","region":"southeastasia"})"), VoiceChoice(KiriVoice{}));
    EXPECT_EQ(*read(R"(["azure","southeastasia"])"), VoiceChoice(AzureVoice{"southeastasia"}));
    EXPECT_EQ(*read(R"(["kiri"])"), VoiceChoice(KiriVoice{}));
    EXPECT_EQ(*read(R"({"kind":"voxcpm"})"), VoiceChoice(VoxcpmVoice{}));
    EXPECT_EQ(*read(R"({"kind":"voxcpm_local"})"), VoiceChoice(VoxcpmLocalVoice{}));
    EXPECT_EQ(*read(R"({"kind":"fixture"})"), VoiceChoice(FixtureVoice{}));

    // Lengths are counted after the kind: ["azure"] has length 0 and ["azure","a","b"] has length
    // 2, against the one region that azure needs.
    const std::vector<DraftCase> cases = {
        {R"({"kind":"azure"})", "missing field `region`"},
        {R"({"kind":"azure","region":5})", "invalid type: integer `5`, expected a string"},
        {R"({"region":"x"})", "missing field `kind`"},
        {R"([])", "missing field `kind`"},
        {R"({"kind":"gemini"})",
         "unknown variant `gemini`, expected one of `azure`, `kiri`, `voxcpm`, `voxcpm_local`, `fixture`"},
        {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"(["kiri","southeastasia"])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["azure"])", "invalid length 0, expected struct variant VoiceChoice::Azure with 1 element"},
        {R"(["azure","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {"null", "invalid type: null, expected internally tagged enum VoiceChoice"},
        {"7", "invalid type: integer `7`, expected internally tagged enum VoiceChoice"},
    };
    for (const auto& c : cases) {
        auto r = read(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }

    EXPECT_EQ(*to_compact_json(VoiceChoice(AzureVoice{"eastasia"})),
              R"({"kind":"azure","region":"eastasia"})");
    EXPECT_EQ(*to_compact_json(VoiceChoice(VoxcpmLocalVoice{})), R"({"kind":"voxcpm_local"})");
}

}  // namespace
