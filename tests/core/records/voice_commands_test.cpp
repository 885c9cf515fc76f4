/*
 * Pins how the voice commands' JSON arguments become records, and the words a bad argument is
 * refused with. Accepted forms go through read_arg and are compared with a record; refused forms
 * go through arg_error and are compared with the full message, which names the argument and the
 * command. The helpers wrap a fragment of JSON in an argument object, so the cases hold just the
 * part under test. The last test turns the other way and fixes the exact JSON of the answers,
 * along with the rule that picks a method for guessing sex.
 */
#include "core/records/voice_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/voice_view.hpp"
#include "tests/support/arguments.hpp"

namespace {

using namespace core::records;
using testing_support::arg_error;
using testing_support::compact;
using testing_support::read_arg;

// The req argument of start_voice.
StartVoice request_of(std::string_view req) {
    // The text is pasted in unescaped, so req has to be valid JSON on its own. A failed read is
    // recorded with EXPECT and a default record is returned, which lets the remaining checks of
    // the test run.
    auto read = read_arg<StartVoice>("start_voice", "req", R"({"req":)" + std::string(req) + "}");
    EXPECT_TRUE(read.ok()) << req << ": " << (read.ok() ? "" : read.error());
    return read.ok() ? *read : StartVoice{};
}

// The draft argument of voice_save, read by the same reader as the draft inside a request.
Draft draft_of(std::string_view draft) {
    auto read = read_arg<Draft>("voice_save", "draft",
                                R"({"dir":"/f","texts":{},"draft":)" + std::string(draft) + "}");
    EXPECT_TRUE(read.ok()) << draft << ": " << (read.ok() ? "" : read.error());
    return read.ok() ? *read : Draft{};
}

// Gives the whole refusal text for a draft. The command here is voice_quote, so that name, not
// voice_save, appears in the expected messages.
std::string draft_refusal(std::string_view draft) {
    return arg_error<Draft>("voice_quote", "draft", R"({"dir":"/f","draft":)" + std::string(draft) + "}");
}

TEST(StartVoiceRecord, DirDraftAndTheConfirmedCost) {
    EXPECT_EQ(request_of(R"({"dir":"/lib/rain","draft":{}})"),
              (StartVoice{"/lib/rain", Draft{}, std::nullopt}));
    // An empty array is as good as an empty object for the draft, and a null cost reads the same
    // as a missing one.
    EXPECT_EQ(request_of(R"({"dir":"/lib/rain","draft":[],"confirmed_usd":null})"),
              (StartVoice{"/lib/rain", Draft{}, std::nullopt}));
    // Keys may come in any order, and the integer 2 becomes 2.0. Naming clips changes that one
    // field; the other five keep their defaults, such as 1.15 for max_speed.
    EXPECT_EQ(request_of(R"({"confirmed_usd":2,"draft":{"clips":true},"dir":"/lib/rain"})"),
              (StartVoice{"/lib/rain", Draft{{}, 1.15f, Overrun::flag, {}, true, true}, 2.0}));
    // In array form the cost has to be present, if just as null: the two-element array among the
    // refusals below fails on its length.
    EXPECT_EQ(request_of(R"(["/lib/rain",{},null])"), (StartVoice{"/lib/rain", Draft{}, std::nullopt}));

    // When several fields are missing, dir is reported first, as the case that holds just
    // confirmed_usd shows. A draft may be empty but not null, unlike the cost.
    const std::vector<testing_support::Refusal> cases = {
        {R"({"dir":"/lib/rain"})", "missing field `draft`"},
        {R"({"confirmed_usd":1})", "missing field `dir`"},
        {R"({})", "missing field `dir`"},
        {R"({"dir":["/lib"],"draft":{}})", "invalid type: sequence, expected path string"},
        {R"({"dir":"/d","draft":{},"confirmed_usd":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"dir":"/d","draft":null})", "invalid type: null, expected struct Draft"},
        {R"({"dir":"/d","draft":"default"})", "invalid type: string \"default\", expected struct Draft"},
        {R"(["/lib/rain",{}])", "invalid length 2, expected struct StartVoice with 3 elements"},
        {R"(["/lib/rain",{},null,1])", "invalid length 4, expected fewer elements in array"},
        {R"("/lib/rain")", "invalid type: string \"/lib/rain\", expected struct StartVoice"},
    };
    for (const auto& [req, message] : cases)
        EXPECT_EQ(arg_error<StartVoice>("start_voice", "req", R"({"req":)" + req + "}"),
                  "invalid args `req` for command `start_voice`: " + message)
            << req;
}

TEST(DraftArgument, DefaultsAndForms) {
    EXPECT_EQ(draft_of("{}"), Draft{});
    EXPECT_EQ(draft_of("[]"), Draft{});
    // Values left off the end of a draft array take their defaults, so these two set cast and
    // max_speed.
    EXPECT_EQ(draft_of("[{},1.3]"), (Draft{{}, 1.3f, Overrun::flag, {}, true, false}));
    // Reading keeps the speed as given: 2 stays 2.0 here, and bringing it into range is left to
    // clip_max_speed.
    EXPECT_EQ(draft_of(R"({"max_speed":2})").max_speed, 2.0f);
    EXPECT_EQ(draft_of(R"({"overrun":{"gap":null}})").overrun, Overrun::gap);
    EXPECT_EQ(draft_of(R"({"cast":{"S1":{"voice":"v","pitch_st":-12,"pace":1}},"note":"x"})").cast.at("S1"),
              (CastEntry{"v", -12, 1.0f}));
    // Covers the forms of a fix: an empty object, null overrides, a rule in object form, and an
    // array without its last value. Null and absent overrides both read as no override, while an
    // absent take becomes 0.
    const Draft fixes =
        draft_of(R"({"fixes":{"12":{},"3":{"rule":null,"take":2},"4":{"rule":{"cut":null},"max_speed":null},)"
                 R"("5":[1.2,"gap"],"6":{"take":4294967295}}})");
    EXPECT_EQ(fixes.fixes.at(12), CueFix{});
    EXPECT_EQ(fixes.fixes.at(3), (CueFix{std::nullopt, std::nullopt, 2}));
    EXPECT_EQ(fixes.fixes.at(4), (CueFix{std::nullopt, Overrun::cut, 0}));
    EXPECT_EQ(fixes.fixes.at(5), (CueFix{1.2f, Overrun::gap, 0}));
    // 4294967295 is 2^32 - 1, the largest value take can hold; one more is refused in the next
    // test.
    EXPECT_EQ(fixes.fixes.at(6).take, 4294967295u);
    // Written and read back, the draft is unchanged; absent overrides are left out.
    const std::string written = compact(fixes);
    // Fixes are written by number, so 12 comes after 6, though as text "12" would sort before "3".
    // take is written even when it is 0.
    EXPECT_EQ(
        written,
        R"({"cast":{},"max_speed":1.15,"overrun":"flag","fixes":{"3":{"take":2},"4":{"rule":"cut","take":0},)"
        R"("5":{"max_speed":1.2,"rule":"gap","take":0},"6":{"take":4294967295},"12":{"take":0}},)"
        R"("per_speaker":true,"clips":false})");
    EXPECT_EQ(draft_of(written), fixes);
}

TEST(DraftArgument, Refusals) {
    // A key of fixes with characters that do not belong to a number gets a general message. A key
    // made of number characters that is still not a valid u32 gets the number reader's message,
    // whose column counts inside the key alone: "4294967296" has ten characters and fails at
    // column 10, "07" at column 2. The other messages carry no position.
    const std::vector<testing_support::Refusal> cases = {
        {R"({"max_speed":null})", "invalid type: null, expected f32"},
        {R"({"overrun":null})", "invalid type: null, expected string or map"},
        {R"({"per_speaker":null})", "invalid type: null, expected a boolean"},
        {R"({"clips":"no"})", "invalid type: string \"no\", expected a boolean"},
        {R"({"cast":null})", "invalid type: null, expected a map"},
        {R"({"fixes":[]})", "invalid type: sequence, expected a map"},
        {R"({"overrun":"Gap"})", "unknown variant `Gap`, expected one of `flag`, `gap`, `cut`"},
        {R"({"overrun":{"gap":null,"cut":null}})", "invalid value: map, expected map with a single key"},
        {R"({"cast":{"S1":{"voice":"v","pace":1}}})", "missing field `pitch_st`"},
        {R"({"cast":{"S1":{"pitch_st":0}}})", "missing field `voice`"},
        {R"({"cast":{"S1":{"voice":"v","pitch_st":0}}})", "missing field `pace`"},
        {R"({"cast":{"S1":{"voice":"v","pitch_st":128,"pace":1}}})",
         "invalid value: integer `128`, expected i8"},
        {R"({"cast":{"S1":{"voice":"v","pitch_st":1.5,"pace":1}}})",
         "invalid type: floating point `1.5`, expected i8"},
        {R"({"cast":{"S1":{"voice":7,"pitch_st":0,"pace":1}}})",
         "invalid type: integer `7`, expected a string"},
        {R"({"cast":{"S1":["v",0]}})", "invalid length 2, expected struct CastEntry with 3 elements"},
        {R"({"cast":{"S1":["v",0,1,1]}})", "invalid length 4, expected fewer elements in array"},
        {R"({"cast":{"S1":"v"}})", "invalid type: string \"v\", expected struct CastEntry"},
        {R"({"fixes":{"x":{}}})", "invalid value: expected key to be a number in quotes"},
        {R"({"fixes":{"all":{}}})", "invalid value: expected key to be a number in quotes"},
        {R"({"fixes":{"7x":{}}})", "invalid value: expected key to be a number in quotes"},
        {R"({"fixes":{" 7":{}}})", "invalid value: expected key to be a number in quotes"},
        {R"({"fixes":{"7 ":{}}})", "invalid value: expected key to be a number in quotes"},
        {R"({"fixes":{"-1":{}}})", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {R"({"fixes":{"4294967296":{}}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {R"({"fixes":{"1.5":{}}})", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
        {R"({"fixes":{"07":{}}})", "invalid number at line 1 column 2"},
        {R"({"fixes":{"1":{"rule":"stop"}}})",
         "unknown variant `stop`, expected one of `flag`, `gap`, `cut`"},
        {R"({"fixes":{"1":{"rule":{"cut":1}}}})", "invalid type: integer `1`, expected unit"},
        {R"({"fixes":{"1":{"take":null}}})", "invalid type: null, expected u32"},
        {R"({"fixes":{"1":{"take":4294967296}}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"fixes":{"1":{"take":1.5}}})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"fixes":{"1":{"max_speed":"fast"}}})", "invalid type: string \"fast\", expected f32"},
        {R"({"fixes":{"1":[1.1,"gap",0,1]}})", "invalid length 4, expected fewer elements in array"},
        {R"({"fixes":{"1":true}})", "invalid type: boolean `true`, expected struct CueFix"},
        {R"([{},1.1,"flag",{},true,false,1])", "invalid length 7, expected fewer elements in array"},
        {"1.15", "invalid type: floating point `1.15`, expected struct Draft"},
        // Keys are met in byte order: cast before max_speed.
        {R"({"max_speed":null,"cast":[]})", "invalid type: sequence, expected a map"},
    };
    for (const auto& [draft, message] : cases)
        EXPECT_EQ(draft_refusal(draft), "invalid args `draft` for command `voice_quote`: " + message)
            << draft;
}

TEST(VoiceTextsArgument, CueNumbersToTexts) {
    // Cue 12 is given twice and the later text wins; the empty text of cue 3 is kept as an entry,
    // not dropped.
    auto texts = read_arg<VoiceTexts>("voice_save", "texts", R"({"texts":{"12":"ភ្លៀង","3":"","12":"ទន្លេ"}})");
    ASSERT_TRUE(texts.ok()) << texts.error();
    EXPECT_EQ(*texts, (VoiceTexts{{3, ""}, {12, "ទន្លេ"}}));
    const std::vector<testing_support::Refusal> cases = {
        {R"({"12":5})", "invalid type: integer `5`, expected a string"},
        {R"({"3":null})", "invalid type: null, expected a string"},
        {R"({"three":"a"})", "invalid value: expected key to be a number in quotes"},
        {R"({"-3":"a"})", "invalid value: integer `-3`, expected u32 at line 1 column 2"},
        {R"(["a"])", "invalid type: sequence, expected a map"},
    };
    for (const auto& [value, message] : cases)
        EXPECT_EQ(arg_error<VoiceTexts>("voice_save", "texts", R"({"texts":)" + value + "}"),
                  "invalid args `texts` for command `voice_save`: " + message)
            << value;
}

TEST(VoiceAnswers, QuoteAndSexGuesses) {
    // The figures agree with each other: 100 characters are 0.0001 of a million, and at 16.0 per
    // million that makes 0.0016. The test supplies them all; nothing is calculated here.
    const core::prices::Estimate estimate{
        0.0016,
        0.0001,
        {"azure_tts_neural", core::prices::RateUnit::million_chars, 16.0, "2026-11-20"},
        true};
    EXPECT_EQ(compact(VoiceQuote{2, 100, "Azure neural voices · cloud", estimate}),
              R"({"cues":2,"chars":100,"engine":"Azure neural voices · cloud","estimate":{"usd":0.0016,)"
              R"("quantity":0.0001,"rate":{"engine":"azure_tts_neural","unit":"million_chars","usd":16.0,)"
              R"("listed_on":"2026-11-20"},"under_dont_ask":true}})");
    // A missing estimate is written as null, so the key is present either way; the overrides of a
    // fix are left out instead.
    EXPECT_EQ(compact(VoiceQuote{0, 0, "Test tones · nothing sent", std::nullopt}),
              R"({"cues":0,"chars":0,"engine":"Test tones · nothing sent","estimate":null})");
    // Speaker tags are ordered as text, which puts S10 before S2 because '1' sorts before '2'.
    EXPECT_EQ(compact(SexGuesses{{"S2", {"female", 212}}, {"S10", {"male", 0}}}),
              R"({"S10":{"gender":"male","hz":0},"S2":{"gender":"female","hz":212}})");

    // The exact lower-case word is needed to select gemini. A capital letter, a trailing space or
    // no value falls back to pitch without an error.
    EXPECT_EQ(sex_guess_method(std::string("gemini")), SexGuessMethod::gemini);
    EXPECT_EQ(sex_guess_method(std::string("Gemini")), SexGuessMethod::pitch);
    EXPECT_EQ(sex_guess_method(std::string("gemini ")), SexGuessMethod::pitch);
    EXPECT_EQ(sex_guess_method(std::nullopt), SexGuessMethod::pitch);
    // An explicit null is a valid argument for an optional string and arrives as nullopt, which
    // selects pitch; a number is still refused.
    auto with =
        read_arg<std::optional<std::string>>("voice_guess_sex", "with", R"({"dir":"/f","with":null})");
    ASSERT_TRUE(with.ok());
    EXPECT_EQ(sex_guess_method(*with), SexGuessMethod::pitch);
    EXPECT_EQ(
        arg_error<std::optional<std::string>>("voice_guess_sex", "with", R"({"with":1})"),
        "invalid args `with` for command `voice_guess_sex`: invalid type: integer `1`, expected a string");
}

}  // namespace
