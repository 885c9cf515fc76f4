/*
 * Checks the JSON side of the translate commands in both directions: argument text read into
 * plans, edits and glossaries, and answers written out as compact JSON. The reading tests splice
 * extra keys onto one valid set of plan keys, or list malformed values, and compare the result
 * with a hand-built record or an exact refusal message. The answer tests start from one sample
 * document and compare whole strings, so key order and number format count as much as the values.
 * The shared key strings and the records they stand for must be changed together, because several
 * tests lean on each pair.
 */
#include "core/records/translate_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/arguments.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using testing_support::arg_error;
using testing_support::compact;
using testing_support::read_arg;
using testing_support::value_ok;

// Holds the keys a plan cannot do without, and leaves out the braces so that callers can append
// more keys before closing the object.
constexpr std::string_view plan_keys =
    R"("dir":"/lib/rain","kind":"translate","from":"en","register":"spoken","fit_length":true,"whole_scene":false)";

// Because the addition comes after the shared keys, a key named again in it occurs twice in the
// text, and the tests count on the later one winning: a second "kind" replaces "translate". The
// addition must not be empty, or a comma would stand before the closing brace.
std::string plan_with(std::string_view more) {
    return "{" + std::string(plan_keys) + "," + std::string(more) + "}";
}

// This is what plan_keys reads as. The two empty optionals are `only`, third, and `confirmed_usd`,
// last; the array form of a plan follows the same positions.
const Plan least_plan{"/lib/rain", PlanKind::translate, std::nullopt, "en", Register::spoken, true,
                      false,       std::nullopt};

TEST(PlanRecord, OptionalKeysAndTheArrayForm) {
    EXPECT_EQ(value_ok<Plan>("{" + std::string(plan_keys) + "}"), least_plan);
    // An explicit null reads the same as an absent key, and an unknown key is skipped along with
    // its nested value.
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("only":null,"confirmed_usd":null,"note":{"x":[1]})")), least_plan);
    Plan some = least_plan;
    // An empty list must stay apart from no list at all: the optional is set and holds nothing, so
    // this plan differs from least_plan.
    some.only = std::vector<std::uint32_t>{};
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("only":[])")), some);
    // Order and repeats are kept as given, so 3 stays in twice. The whole number 3 is accepted for
    // the amount and becomes 3.0.
    some.only = std::vector<std::uint32_t>{12, 3, 3};
    some.confirmed_usd = 3.0;
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("only":[12,3,3],"confirmed_usd":3)")), some);
    // A kind may also be written as an object with one key, the variant's name, and null as its
    // content.
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("kind":{"shorter":null})")).kind, PlanKind::shorter);
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("kind":{"alternatives":null})")).kind, PlanKind::alternatives);
    EXPECT_EQ(value_ok<Plan>(plan_with(R"("register":"literal","from":"km-x")")).register_,
              Register::literal);

    // In array form only the trailing amount may be left off. `only` sits in the middle and needs
    // a null to hold its place, so seven elements are enough while six are refused in the next
    // test.
    EXPECT_EQ(value_ok<Plan>(R"(["/lib/rain","translate",null,"en","spoken",true,false])"), least_plan);
    EXPECT_EQ(value_ok<Plan>(R"(["/lib/rain","translate",null,"en","spoken",true,false,null])"), least_plan);
    EXPECT_EQ(value_ok<Plan>(R"(["/lib/rain","shorter",[4],"zh","formal",false,true,0.25])"),
              (Plan{"/lib/rain", PlanKind::shorter, std::vector<std::uint32_t>{4}, "zh", Register::formal,
                    false, true, 0.25}));

    // The plan is picked out of a larger argument object by its name; the "n" beside it does not
    // disturb the read.
    auto read = read_arg<Plan>("translate_alternatives", "plan",
                               R"({"n":4,"plan":)" + plan_with(R"("kind":"alternatives","only":[4])") + "}");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->only, std::vector<std::uint32_t>{4});
}

TEST(PlanRecord, Refusals) {
    const std::string three_kinds = "expected one of `translate`, `shorter`, `alternatives`";
    // Each pair holds a plan value and the end of its message; the loop adds the part naming the
    // argument and command. When several keys are missing, the first in field order is named: `{}`
    // lacks six required keys but reports `dir`. Whole-valued floats such as 1.0 are still refused
    // for u32.
    const std::vector<testing_support::Refusal> cases = {
        {R"({"dir":"/d","kind":"translate","register":"spoken","fit_length":true,"whole_scene":false})",
         "missing field `from`"},
        {plan_with(R"("from":null)"), "invalid type: null, expected a string"},
        {"{}", "missing field `dir`"},
        {R"({"dir":"/d","from":"en"})", "missing field `kind`"},
        {R"({"dir":"/d","kind":"shorter","from":"en"})", "missing field `register`"},
        {R"({"dir":"/d","kind":"shorter","from":"en","register":"formal"})", "missing field `fit_length`"},
        {R"({"dir":"/d","kind":"shorter","from":"en","register":"formal","fit_length":false})",
         "missing field `whole_scene`"},
        {plan_with(R"("kind":"Translate")"), "unknown variant `Translate`, " + three_kinds},
        {plan_with(R"("kind":{"translate":null,"shorter":null})"),
         "invalid value: map, expected map with a single key"},
        {plan_with(R"("kind":{"shorter":{}})"), "invalid type: map, expected unit"},
        {plan_with(R"("kind":1)"), "invalid type: integer `1`, expected string or map"},
        {plan_with(R"("register":"Formal")"),
         "unknown variant `Formal`, expected one of `spoken`, `formal`, `literal`"},
        {plan_with(R"("dir":7)"), "invalid type: integer `7`, expected path string"},
        {plan_with(R"("fit_length":"yes")"), "invalid type: string \"yes\", expected a boolean"},
        {plan_with(R"("confirmed_usd":"2")"), "invalid type: string \"2\", expected f64"},
        {plan_with(R"("only":"all")"), "invalid type: string \"all\", expected a sequence"},
        {plan_with(R"("only":[1,-1])"), "invalid value: integer `-1`, expected u32"},
        {plan_with(R"("only":[1.0])"), "invalid type: floating point `1.0`, expected u32"},
        // Keys are met in byte order: from comes before kind.
        {plan_with(R"("kind":"x","from":1)"), "invalid type: integer `1`, expected a string"},
        {R"(["/d","translate",null,"en","spoken",true])",
         "invalid length 6, expected struct Plan with 8 elements"},
        {R"(["/d","translate"])", "invalid length 2, expected struct Plan with 8 elements"},
        {R"(["/d","translate",null,"en","spoken",true,false,null,1])",
         "invalid length 9, expected fewer elements in array"},
        {R"("/d")", "invalid type: string \"/d\", expected struct Plan"},
    };
    for (const auto& [plan, message] : cases)
        EXPECT_EQ(arg_error<Plan>("start_translate", "plan", R"({"plan":)" + plan + "}"),
                  "invalid args `plan` for command `start_translate`: " + message)
            << plan;
}

TEST(EditRecord, EditsArgumentOfTranslateSave) {
    using Edits = std::vector<Edit>;
    // One list mixes both forms of an edit: an object, whose unknown key "x" is ignored, and an
    // array giving n, text and edited by position.
    auto edits =
        read_arg<Edits>("translate_save", "edits",
                        R"({"path":"/f/film.km.srt","edits":[{"n":3,"text":"សួស្តី","edited":true,"x":1},)"
                        R"([1,"",false]]})");
    ASSERT_TRUE(edits.ok()) << edits.error();
    EXPECT_EQ(*edits, (Edits{{3, "សួស្តី", true}, {1, "", false}}));

    // No field of an edit is optional, and null does not stand in for text. The number 4294967296
    // is 2^32, one past the largest u32, so it is refused for its value, while 1.0 and 1.5 are
    // refused for their type.
    const std::vector<testing_support::Refusal> cases = {
        {R"([{"n":-1,"text":"a","edited":true}])", "invalid value: integer `-1`, expected u32"},
        {R"([{"n":4294967296,"text":"a","edited":true}])",
         "invalid value: integer `4294967296`, expected u32"},
        {R"([{"n":1.0,"text":"a","edited":true}])", "invalid type: floating point `1.0`, expected u32"},
        {R"([{"n":1.5,"text":"a","edited":true}])", "invalid type: floating point `1.5`, expected u32"},
        {R"([{"text":"a"}])", "missing field `n`"},
        {R"([{"n":1,"edited":true}])", "missing field `text`"},
        {R"([{"n":1,"text":"a"}])", "missing field `edited`"},
        {R"([{"n":1,"text":null,"edited":true}])", "invalid type: null, expected a string"},
        {R"([{"n":1,"text":"a","edited":1}])", "invalid type: integer `1`, expected a boolean"},
        {R"([[1,"a"]])", "invalid length 2, expected struct Edit with 3 elements"},
        {R"([[1,"a",true,4]])", "invalid length 4, expected fewer elements in array"},
        {R"([{"n":1,"text":"a","edited":true},"b"])", "invalid type: string \"b\", expected struct Edit"},
        {R"({"n":1,"text":"a","edited":true})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [edits_value, message] : cases)
        EXPECT_EQ(arg_error<Edits>("translate_save", "edits", R"({"edits":)" + edits_value + "}"),
                  "invalid args `edits` for command `translate_save`: " + message)
            << edits_value;

    // "river" is given twice and the later word wins. On output "Rain" comes first, since keys go
    // in byte order and capitals sort before small letters.
    auto glossary = read_arg<Glossary>("translate_save_glossary", "glossary",
                                       R"({"glossary":{"river":"ទន្លេ","Rain":"ភ្លៀង","river":"ស្ទឹង"}})");
    ASSERT_TRUE(glossary.ok()) << glossary.error();
    EXPECT_EQ(compact(*glossary), R"({"Rain":"ភ្លៀង","river":"ស្ទឹង"})");
    EXPECT_EQ(arg_error<Glossary>("translate_save_glossary", "glossary", R"({"glossary":{"river":1}})"),
              "invalid args `glossary` for command `translate_save_glossary`: invalid type: integer `1`, "
              "expected a string");
    // A number in quotes is not converted, even though its text is a valid number.
    EXPECT_EQ(
        arg_error<std::uint32_t>("translate_alternatives", "n", R"({"n":"4"})"),
        "invalid args `n` for command `translate_alternatives`: invalid type: string \"4\", expected u32");
}

// The two lines are opposites, so each optional and each flag is written once in both states. The
// base rate and the too-long limit are left untouched, which lets the expected text show their
// defaults, 8.0 and 1.1.
TranslationDoc sample_doc() {
    TranslationDoc doc;
    doc.lines = {{{1, 0, 1500, std::nullopt, "សួស្តី"}, "Hello", std::nullopt, false, false},
                 {{2, 1500, 3000, 4, "ទេ"}, std::nullopt, "too long", true, true}};
    doc.source = fs::path("/lib/rain/rain.en.srt");
    doc.stale = {2};
    doc.removed = {9};
    // Given as 12 then 3 and expected as "3" then "12": these keys sort as numbers, whereas text
    // order would put "12" first.
    doc.proposals = {{12, "ខ្លី"}, {3, "បី"}};
    doc.rates.default_rate = 7.5;
    // Speaker names sort as text, so "S10" precedes "S2".
    doc.rates.speakers = {{"S10", 6.0}, {"S2", 9.25}};
    return doc;
}

// This is the written form of sample_doc without braces, so that it can stand inside a view's
// "doc" or be followed by further keys in a progress answer.
constexpr std::string_view sample_doc_keys =
    R"("lines":[{"n":1,"start_ms":0,"end_ms":1500,"speaker":null,"text":"សួស្តី","source":"Hello","failed":null,)"
    R"("edited":false,"stale":false},{"n":2,"start_ms":1500,"end_ms":3000,"speaker":4,"text":"ទេ","source":null,)"
    R"("failed":"too long","edited":true,"stale":true}],"source":"/lib/rain/rain.en.srt","stale":[2],"removed":[9],)"
    R"("proposals":{"3":"បី","12":"ខ្លី"},"rates":{"default":7.5,"speakers":{"S10":6.0,"S2":9.25}},)"
    R"("base_rate":8.0,"too_long":1.1)";

TEST(TranslateAnswers, ViewWithItsDocumentOrNull) {
    TranslateView view;
    view.out = "/lib/rain/rain.km.srt";
    view.engine = "Gemini · gemini-3.8-flash";
    // Unset parts are written as null or as empty containers; no key is dropped from a view.
    EXPECT_EQ(compact(view),
              R"({"source":null,"from":null,"source_cues":0,"has_tags":false,"out":"/lib/rain/rain.km.srt",)"
              R"("doc":null,"glossary":{},"engine":"Gemini · gemini-3.8-flash"})");

    view.source = fs::path("/lib/rain/rain.en.srt");
    view.from = "en";
    view.source_cues = 2;
    view.has_tags = true;
    view.doc = sample_doc();
    view.glossary = {{"river", "ទន្លេ"}};
    EXPECT_EQ(compact(view),
              R"({"source":"/lib/rain/rain.en.srt","from":"en","source_cues":2,"has_tags":true,)"
              R"("out":"/lib/rain/rain.km.srt","doc":{)" +
                  std::string(sample_doc_keys) +
                  R"(},"glossary":{"river":"ទន្លេ"},"engine":"Gemini · gemini-3.8-flash"})");

    EXPECT_EQ(compact(TranslationDoc{}),
              R"({"lines":[],"source":null,"stale":[],"removed":[],"proposals":{},)"
              R"("rates":{"default":null,"speakers":{}},"base_rate":8.0,"too_long":1.1})");
    // The byte 0xFF cannot occur in UTF-8, so this path has no JSON string form and the whole
    // write fails with an error.
    view.out = fs::path("/lib/\xff/rain.km.srt");
    EXPECT_EQ(core::json::to_compact_json(view).error().text(), "path contains invalid UTF-8 characters");
}

TEST(TranslateAnswers, ProgressQuoteAndAlternatives) {
    // The document's keys lie at the top level beside "working", not nested under "doc" as they
    // are in a view.
    EXPECT_EQ(compact(TranslateProgress{sample_doc(), {3, 4}}),
              "{" + std::string(sample_doc_keys) + R"(,"working":[3,4]})");
    EXPECT_EQ(compact(TranslateProgress{}),
              R"({"lines":[],"source":null,"stale":[],"removed":[],"proposals":{},)"
              R"("rates":{"default":null,"speakers":{}},"base_rate":8.0,"too_long":1.1,"working":[]})");

    // The figures agree with the quote below: 10000 characters are 0.01 million, and 0.01 times
    // 0.3 is 0.003. They are set by hand, as the test covers only how they are written.
    const core::prices::Estimate estimate{
        0.003, 0.01, {"gemini", core::prices::RateUnit::million_chars, 0.3, std::nullopt}, true};
    EXPECT_EQ(
        compact(TranslateQuote{40, 10000, "Gemini · gemini-3.8-flash", estimate}),
        R"({"cues":40,"chars":10000,"engine":"Gemini · gemini-3.8-flash","estimate":{"usd":0.003,)"
        R"("quantity":0.01,"rate":{"engine":"gemini","unit":"million_chars","usd":0.3,"listed_on":null},)"
        R"("under_dont_ask":true}})");
    // A quote without an estimate still carries the key, with null.
    EXPECT_EQ(compact(TranslateQuote{1, 84, "Claude · sonnet · subscription", std::nullopt}),
              R"({"cues":1,"chars":84,"engine":"Claude · sonnet · subscription","estimate":null})");
    EXPECT_EQ(compact(Alternatives{"ខ្លី", "ជិត"}), R"({"shorter":"ខ្លី","closer":"ជិត"})");
}

}  // namespace
