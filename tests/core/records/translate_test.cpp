/*
 * Checks how the translation records are read from JSON and written back: a translator's lines,
 * batch results, edit state, glossaries, speech rates and the settings of a translate job. Most
 * tests pair accepted texts with a table of refused ones, whose messages are compared word for
 * word. Records parsed straight from text report a line and column; settings are parsed to a JSON
 * value first and then read from it, so their messages carry no position. Settings text comes from
 * one builder that can drop or replace a key, and the last settings test sends the record through
 * a job file as well.
 */
#include "core/records/translate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/job_resume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::from_json_value;
using core::json::json_value_from_str;
using core::json::to_compact_json;

struct TranslateCase {
    std::string input;
    std::string message;
};

// T appears in no parameter and must be given at the call, where it only names the record under
// test. The ASSERT leaves just this helper: a text that is wrongly accepted ends its table, while
// the calling test goes on. A wrong message does not stop the remaining cases.
template <class T, class Parse>
void expect_errors(Parse parse, const std::vector<TranslateCase>& cases) {
    for (const auto& c : cases) {
        auto r = parse(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }
}

TEST(LinesRecord, TranslatorsAnswer) {
    EXPECT_TRUE(parse_lines_json_text(R"({"lines":[]})")->lines.empty());
    // Accepts one line as an object and one as an array, with unknown keys at both levels and a
    // newline at the end. Only whitespace may follow the object; the table below refuses further
    // text.
    auto lines = parse_lines_json_text(
        "{\"lines\":[{\"n\":3,\"km\":\"សួស្តី\",\"note\":\"greeting\"},[4,\"បាទ\"]],\"model\":\"x\"}\n");
    ASSERT_TRUE(lines.ok()) << lines.error().text();
    EXPECT_EQ(lines->lines, (std::vector<LineOut>{{3, "សួស្តី"}, {4, "បាទ"}}));
    // Read from the outside in, the brackets are the record, its single field holding the list,
    // and one line given by position.
    EXPECT_EQ(parse_lines_json_text(R"([[[1,"a"]]])")->lines, (std::vector<LineOut>{{1, "a"}}));
    // The column is where the reader stood when it noticed the mistake. For `{}` that is the
    // closing brace at column 2, since a key can only be called missing once the object ends; for
    // `"n":"3"` it is the end of the string at column 18.
    expect_errors<Lines>(
        parse_lines_json_text,
        {
            {R"({})", "missing field `lines` at line 1 column 2"},
            {R"({"lines":[]} and more)", "trailing characters at line 1 column 14"},
            {R"({"lines":[{"n":"3","km":"a"}])",
             "invalid type: string \"3\", expected u32 at line 1 column 18"},
            {R"({"lines":[{"km":"a"}]})", "missing field `n` at line 1 column 20"},
            {R"({"lines":[{}]})", "missing field `n` at line 1 column 12"},
            {R"({"lines":[{"n":1}]})", "missing field `km` at line 1 column 17"},
            {R"([])", "invalid length 0, expected struct Lines with 1 element at line 1 column 2"},
            {R"({"lines":[[1]]})",
             "invalid length 1, expected struct LineOut with 2 elements at line 1 column 13"},
            {R"(Here you go: {"lines":[]})", "expected value at line 1 column 1"},
        });
}

TEST(CueTextMaps, NumericOrderAndKeyRules) {
    // The keys are numbers, so 9 is written before 10; sorted as text, "10" would come first.
    CueTexts map = {{10, "ten"}, {9, "nine"}};
    EXPECT_EQ(serialize_proposals(map), R"({"9":"nine","10":"ten"})");
    // A cue number given twice keeps its later text. The other key, 4294967295, is the largest a
    // u32 can hold.
    EXPECT_EQ(*parse_proposals_json(R"({"9":"a","9":"b","4294967295":"c"})"),
              (CueTexts{{9, "b"}, {4294967295u, "c"}}));
    // Keys are read as numbers inside quotes. In "12a" the digits end at column 5, where a closing
    // quote was due, while "x" has no digit to begin with and gets a different message.
    expect_errors<CueTexts>(
        parse_proposals_json,
        {
            {R"({9:"a"})", "key must be a string at line 1 column 2"},
            {R"({"12a":"a"})", "expected `\"` at line 1 column 5"},
            {R"({"x":"a"})", "invalid value: expected key to be a number in quotes at line 1 column 2"},
            {R"({"-1":"a"})", "invalid value: integer `-1`, expected u32 at line 1 column 4"},
            {R"({"4294967296":"a"})",
             "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
            {R"({"1":2})", "invalid type: integer `2`, expected a string at line 1 column 6"},
            {R"({"1":"a"}])", "trailing characters at line 1 column 10"},
        });
}

TEST(BatchResultRecord, DefaultsNullAndFileName) {
    EXPECT_EQ(*parse_batch_json("{}"), BatchResult{});
    // A null is accepted for "failed" and means empty, but the table below shows it refused for
    // "lines".
    EXPECT_EQ(*parse_batch_json(R"({"lines":{"2":"b"},"failed":null})"), (BatchResult{{{2, "b"}}, {}}));
    // In array form the second element may be left off, which leaves no failures.
    EXPECT_EQ(*parse_batch_json(R"([{"1":"a"}])"), (BatchResult{{{1, "a"}}, {}}));
    EXPECT_EQ(*parse_batch_json(R"([{},{"3":"too long"}])"), (BatchResult{{}, {{3, "too long"}}}));
    EXPECT_EQ(serialize_batch_result({}), R"({"lines":{},"failed":{}})");
    EXPECT_EQ(serialize_batch_result({{{12, "a"}, {3, "b"}}, {{7, "no answer"}}}),
              R"({"lines":{"3":"b","12":"a"},"failed":{"7":"no answer"}})");
    // A field named twice is refused here, unlike a repeated cue number inside a map, where the
    // last one wins.
    expect_errors<BatchResult>(
        parse_batch_json, {
                              {R"({"lines":null})", "invalid type: null, expected a map at line 1 column 13"},
                              {R"({"lines":{},"lines":{}})", "duplicate field `lines` at line 1 column 19"},
                              {R"([{},{},{}])", "trailing characters at line 1 column 8"},
                          });
    // The number is padded to at least three digits and never cut, so from 1000 on the names grow
    // longer and no longer sort by text: "batch-1234.json" comes before "batch-999.json".
    EXPECT_EQ(batch_file_name(0), "batch-000.json");
    EXPECT_EQ(batch_file_name(7), "batch-007.json");
    EXPECT_EQ(batch_file_name(123), "batch-123.json");
    EXPECT_EQ(batch_file_name(1234), "batch-1234.json");
}

TEST(EditStateRecord, KeysDefaultsAndTheEditedSet) {
    EXPECT_EQ(*parse_edit_state_json("{}"), EditState{});
    EXPECT_EQ(*serialize_edit_state({}), R"({"source":"","snapshot":{},"failed":{},"edited":[]})");
    // Cues and edited numbers are given out of order on purpose; the expected text has 9 before 10
    // and 2 before 5.
    EditState state{"/f/film.en.srt",
                    {{10, {10, 0, 900, std::nullopt, "Hi"}}, {9, {9, 0, 500, 1, "Yo"}}},
                    {{4, "refused"}},
                    {5, 2}};
    const std::string text = *serialize_edit_state(state);
    EXPECT_EQ(
        text,
        R"({"source":"/f/film.en.srt","snapshot":{"9":{"n":9,"start_ms":0,"end_ms":500,"speaker":1,"text":"Yo"},)"
        R"("10":{"n":10,"start_ms":0,"end_ms":900,"speaker":null,"text":"Hi"}},"failed":{"4":"refused"},)"
        R"("edited":[2,5]})");
    EXPECT_EQ(*parse_edit_state_json(text), state);
    // The edited numbers form a set, so the second 5 disappears on reading and does not return
    // when the state is written again.
    EXPECT_EQ(parse_edit_state_json(R"({"edited":[5,2,5]})")->edited, (std::set<std::uint32_t>{2, 5}));
    EXPECT_EQ(*serialize_edit_state(*parse_edit_state_json(R"({"edited":[5,2,5]})")),
              R"({"source":"","snapshot":{},"failed":{},"edited":[2,5]})");
    // A shorter array is accepted, with the fields after the source left at their defaults.
    EXPECT_EQ(parse_edit_state_json(R"(["/s.srt"])")->source, fs::path("/s.srt"));
    // Defaults cover the fields of the state itself but not the cues inside it: a snapshot entry
    // with only "n" is refused for lacking `start_ms`.
    expect_errors<EditState>(
        parse_edit_state_json,
        {
            {R"({"edited":[-1]})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
            {R"({"edited":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
            {R"({"snapshot":{"1":{"n":1}}})", "missing field `start_ms` at line 1 column 24"},
            {R"(["/s.srt",{},{},[],1])", "trailing characters at line 1 column 20"},
        });
    // Writing the state can fail, because a path that is not valid UTF-8 cannot become a JSON
    // string.
    state.source = fs::path("/f/\xFF.srt");
    EXPECT_EQ(serialize_edit_state(state).error().text(), "path contains invalid UTF-8 characters");
}

TEST(TranslateFiles, RecordAndProposalsPaths) {
    // Both files go under .work/translate beside the subtitle file and keep its whole name,
    // extension included, so outputs in one folder that differ only in language do not share a
    // record.
    EXPECT_EQ(edit_state_file_path("/f/film.km.srt"), fs::path("/f/.work/translate/film.km.srt.json"));
    EXPECT_EQ(proposals_file_path("/f/film.km.srt"),
              fs::path("/f/.work/translate/film.km.srt.proposals.json"));
}

TEST(GlossaryRecord, PrettyInByteOrderAndLastRepeatWins) {
    Glossary g = {{"uncle", "ពូ"}, {"Bangkok", "បាងកក"}, {"aunt", "មីង"}};
    // Byte order puts "Bangkok" before "aunt", as capitals sort before small letters. The layout
    // indents by two spaces, and an empty glossary stays on one line as `{}`.
    EXPECT_EQ(glossary_to_pretty_json(g),
              "{\n  \"Bangkok\": \"បាងកក\",\n  \"aunt\": \"មីង\",\n  \"uncle\": \"ពូ\"\n}");
    EXPECT_EQ(glossary_to_pretty_json({}), "{}");
    EXPECT_EQ(*parse_string_map_json(R"({"a":"1","a":"2"})"), (Glossary{{"a", "2"}}));
    // The wrong outer type is noticed before the array is entered, hence column 0.
    expect_errors<Glossary>(
        parse_string_map_json,
        {
            {R"({"a":1})", "invalid type: integer `1`, expected a string at line 1 column 6"},
            {R"(["a"])", "invalid type: sequence, expected a map at line 1 column 0"},
            {R"({"a":"1"} {)", "trailing characters at line 1 column 11"},
        });
    EXPECT_EQ(*to_compact_json(string_map_to_value({{"b", "2"}, {"a", "1"}})), R"({"a":"1","b":"2"})");
}

TEST(MergeCueTexts, IncomingWinsAndIsTakenOver) {
    CueTexts target = {{1, "one"}, {2, "old two"}};
    CueTexts incoming = {{3, "three"}, {2, "new two"}};
    // Cue 2 is in both maps and takes the incoming text. The source map is left empty, the
    // clashing entry included, so callers must not expect to read it afterwards.
    merge_cue_texts(target, incoming);
    EXPECT_EQ(target, (CueTexts{{1, "one"}, {2, "new two"}, {3, "three"}}));
    EXPECT_TRUE(incoming.empty());
    CueTexts none;
    // Merging an empty map leaves the target as it was.
    merge_cue_texts(target, none);
    EXPECT_EQ(target.size(), 3u);
}

constexpr std::string_view options =
    R"({"from":"en","register":"formal","fit_length":true,"whole_scene":false})";

// Builds settings text from a full set of keys, minus the one named by `leave_out`, plus whatever
// `more` holds. To replace a key, pass its new form and also leave out the old one, as in
// `"task":"longer"` with "task". The key "only" is not in the set, so it can simply be added.
std::string translate_text(std::string_view more = "", std::string_view leave_out = "") {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"engine", R"({"gemini":{"model":"gemini-2.5-pro"}})"},
        {"out", R"("/f/film.km.srt")"},
        {"task", R"("translate")"},
        {"options", std::string(options)},
        {"glossary", R"({"uncle":"ពូ"})"},
        {"rates", R"({"default":14.5,"speakers":{"S1":13.0}})"},
        {"speakers", R"({"S1":"Dara"})"},
        {"input_hash", R"("abc")"},
    };
    std::string text = "{";
    for (const auto& [k, v] : keys) {
        if (k == leave_out) continue;
        // The length is above 1 once a key has been written after the opening brace. Testing that,
        // and not the position in the list, keeps the comma right when the first key, "engine", is
        // the one left out.
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + v;
    }
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
}

// The text must be valid JSON, since this tests how a parsed value is read and not the parser.
// Errors come from the second step, after the text and its positions are gone.
core::Expected<TranslateSettings, core::json::Error> read_translate(std::string_view text) {
    auto v = json_value_from_str(text);
    EXPECT_TRUE(v.ok()) << text;
    return translate_settings_from_value(*v);
}

TEST(TranslateSettingsRecord, ValueInByteOrderAndBack) {
    auto s = read_translate(translate_text());
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->engine, TranslatorChoice(GeminiTranslator{"gemini-2.5-pro"}));
    EXPECT_EQ(s->options.register_, Register::formal);
    EXPECT_FALSE(s->only);
    auto value = translate_settings_to_value(*s);
    ASSERT_TRUE(value.ok());
    // Keys are in byte order at each level, so "fit_length" precedes "from" inside the options.
    // The settings text had no "only", yet it is written, as null.
    EXPECT_EQ(
        *to_compact_json(*value),
        R"({"engine":{"gemini":{"model":"gemini-2.5-pro"}},"glossary":{"uncle":"ពូ"},"input_hash":"abc",)"
        R"("only":null,"options":{"fit_length":true,"from":"en","register":"formal","whole_scene":false},)"
        R"("out":"/f/film.km.srt","rates":{"default":14.5,"speakers":{"S1":13.0}},"speakers":{"S1":"Dara"},)"
        R"("task":"translate"})");
    EXPECT_EQ(*translate_settings_from_value(*value), *s);

    TranslateSettings other = *s;
    other.engine = FixtureTranslator{"/t/replay.json"};
    other.task = Task::closer;
    other.only = std::vector<std::uint32_t>{4, 2};
    // JSON has no form for NaN or infinity, so both are written as null. Only the default could be
    // read back from that, as no rate; a speaker's null is refused on reading.
    other.rates.default_rate = std::nan("");
    other.rates.speakers["S2"] = INFINITY;
    auto other_value = *translate_settings_to_value(other);
    EXPECT_EQ(*to_compact_json(*other_value.find("engine")), R"({"fixture":"/t/replay.json"})");
    EXPECT_EQ(*to_compact_json(*other_value.find("only")), "[4,2]");
    EXPECT_EQ(*to_compact_json(*other_value.find("rates")),
              R"({"default":null,"speakers":{"S1":13.0,"S2":null}})");
    EXPECT_EQ(*to_compact_json(*other_value.find("task")), R"("closer")");
    other.engine = ClaudeTranslator{"sonnet"};
    EXPECT_EQ(*to_compact_json(*translate_settings_to_value(other)->find("engine")),
              R"({"claude":{"model":"sonnet"}})");

    other.out = fs::path("/f/\xFF.srt");
    EXPECT_EQ(translate_settings_to_value(other).error().text(), "path contains invalid UTF-8 characters");
    // The output path is made valid again so that the second error can only come from the replay
    // path, which shows that each path is checked.
    other.out = "/f/film.km.srt";
    other.engine = FixtureTranslator{fs::path("/t/\xFF")};
    EXPECT_EQ(translate_settings_to_value(other).error().text(), "path contains invalid UTF-8 characters");
}

TEST(TranslateSettingsRecord, ReadingRules) {
    EXPECT_FALSE(read_translate(translate_text(R"("only":null)"))->only);
    // As with a plan, an empty list is not the same as null: the optional is set and the list has
    // no entries.
    EXPECT_EQ(read_translate(translate_text(R"("only":[])"))->only, std::vector<std::uint32_t>{});
    // The key "rates" is required, but everything inside it is optional, so an empty object or an
    // empty array gives default rates.
    EXPECT_EQ(read_translate(translate_text(R"("rates":{})", "rates"))->rates, SpeechRates{});
    EXPECT_EQ(read_translate(translate_text(R"("rates":{"default":8})", "rates"))->rates.default_rate, 8.0);
    EXPECT_EQ(read_translate(translate_text(R"("rates":[])", "rates"))->rates, SpeechRates{});
    EXPECT_EQ(read_translate(translate_text(R"("task":{"shorter":null})", "task"))->task, Task::shorter);
    // An unknown key inside the engine's own object is ignored too.
    EXPECT_EQ(read_translate(translate_text(R"("engine":{"gemini":{"model":"m","temperature":1}})", "engine"))
                  ->engine,
              TranslatorChoice(GeminiTranslator{"m"}));
    EXPECT_EQ(read_translate(translate_text(R"("engine":{"fixture":"/t/r.json"})", "engine"))->engine,
              TranslatorChoice(FixtureTranslator{"/t/r.json"}));

    // In array form all nine elements are needed, with null holding the place of `only`, and the
    // options may be an array as well. The table reuses this text: cutting at the last comma drops
    // "h" and leaves eight elements, and replacing the closing bracket with `,1]` makes ten.
    const std::string nine =
        R"([{"claude":{"model":"m"}},"/o.srt","shorter",null,["zh","spoken",false,true],{},{},{},"h"])";
    auto from_array = read_translate(nine);
    ASSERT_TRUE(from_array.ok()) << from_array.error().text();
    EXPECT_EQ(from_array->options, (TranslateOptions{"zh", Register::spoken, false, true}));

    // A bare engine name is refused because each engine carries content, and the message tells
    // which kind: fields for `gemini`, a single value for `fixture`. An array is refused for an
    // engine's fields, though the settings and the options accept one. A bad value is reported
    // ahead of missing keys, so `casual` is named even though `from` is absent as well.
    const std::vector<TranslateCase> cases = {
        {translate_text("", "rates"), "missing field `rates`"},
        {translate_text("", "engine"), "missing field `engine`"},
        {"{}", "missing field `engine`"},
        {translate_text(R"("engine":"gemini")", "engine"),
         "invalid type: unit variant, expected struct variant"},
        {translate_text(R"("engine":"fixture")", "engine"),
         "invalid type: unit variant, expected newtype variant"},
        {translate_text(R"("engine":{"gemini":{}})", "engine"), "missing field `model`"},
        {translate_text(R"("engine":{"gemini":["m"]})", "engine"),
         "invalid type: sequence, expected struct variant"},
        {translate_text(R"("engine":{"gemini":{"model":"a"},"claude":{"model":"b"}})", "engine"),
         "invalid value: map, expected map with a single key"},
        {translate_text(R"("engine":{})", "engine"), "invalid value: map, expected map with a single key"},
        {translate_text(R"("engine":{"openai":{}})", "engine"),
         "unknown variant `openai`, expected one of `gemini`, `claude`, `fixture`"},
        {translate_text(R"("engine":5)", "engine"), "invalid type: integer `5`, expected string or map"},
        {translate_text(R"("engine":{"fixture":5})", "engine"),
         "invalid type: integer `5`, expected path string"},
        {translate_text(R"("task":{"shorter":1})", "task"), "invalid type: integer `1`, expected unit"},
        {translate_text(R"("task":"longer")", "task"),
         "unknown variant `longer`, expected one of `translate`, `shorter`, `closer`"},
        {translate_text(R"("task":3)", "task"), "invalid type: integer `3`, expected string or map"},
        {translate_text(R"("only":[-1])"), "invalid value: integer `-1`, expected u32"},
        {translate_text(R"("only":[1.5])"), "invalid type: floating point `1.5`, expected u32"},
        {translate_text(R"("only":"all")"), "invalid type: string \"all\", expected a sequence"},
        {translate_text(R"("out":1)", "out"), "invalid type: integer `1`, expected path string"},
        {translate_text(R"("glossary":{"a":1})", "glossary"), "invalid type: integer `1`, expected a string"},
        {translate_text(R"("speakers":[])", "speakers"), "invalid type: sequence, expected a map"},
        {translate_text(R"("rates":{"speakers":{"S1":null}})", "rates"), "invalid type: null, expected f64"},
        {translate_text(R"("rates":{"default":"fast"})", "rates"),
         "invalid type: string \"fast\", expected f64"},
        {translate_text(R"("rates":[1,{},3])", "rates"),
         "invalid length 3, expected fewer elements in array"},
        {translate_text(R"("options":{"from":"en","register":"formal","fit_length":true})", "options"),
         "missing field `whole_scene`"},
        {translate_text(R"("options":{"register":"casual"})", "options"),
         "unknown variant `casual`, expected one of `spoken`, `formal`, `literal`"},
        {translate_text(R"("options":["en","formal",true])", "options"),
         "invalid length 3, expected struct Options with 4 elements"},
        {translate_text(R"("options":{"from":"en","register":"formal","fit_length":1,"whole_scene":false})",
                        "options"),
         "invalid type: integer `1`, expected a boolean"},
        {nine.substr(0, nine.rfind(',')) + "]", "invalid length 8, expected struct Settings with 9 elements"},
        {nine.substr(0, nine.size() - 1) + ",1]", "invalid length 10, expected fewer elements in array"},
    };
    // Reading the error needs a failed result, so a text that is wrongly accepted ends the test
    // here, while a wrong message lets the loop go on.
    for (const auto& c : cases) {
        auto r = read_translate(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error().text(), c.message) << c.input;
    }
}

TEST(TranslateSettingsRecord, ReadBackFromTheJobFile) {
    // Unwraps the result, so the settings used here must have paths that are valid UTF-8.
    auto to_value = [](const TranslateSettings& s) { return *translate_settings_to_value(s); };
    TranslateSettings s = *read_translate(translate_text());
    testing_support::expect_job_resumes(s, JobTool::translate, to_value, translate_settings_from_value);
    s.engine = FixtureTranslator{"/t/replay.json"};
    s.task = Task::shorter;
    // A list that is set but empty has to come back as such, not as null.
    s.only = std::vector<std::uint32_t>{};
    s.options = {"zh", Register::literal, true, true};
    // These rates test precision: 0.1 + 0.2 is not exactly 0.3 as a double and needs 17
    // significant digits to come back equal, and 1e-7 is small enough to call for an exponent or
    // many zeros.
    s.rates = {0.1 + 0.2, {{"all", 7}, {"S10", 1e-7}, {"S2", 12.25}}};
    // The terms cover a capital, a small letter and a letter outside ASCII, which stand in this
    // order when sorted by bytes.
    s.glossary = {{"Ba", "x"}, {"a", "y"}, {"ä", "z"}};
    testing_support::expect_job_resumes(s, JobTool::translate, to_value, translate_settings_from_value);
    // The largest u32 comes before 0, so both ends of the range are covered and a list sorted
    // along the way would not compare equal.
    s.only = std::vector<std::uint32_t>{4294967295u, 0};
    s.engine = ClaudeTranslator{"sonnet"};
    testing_support::expect_job_resumes(s, JobTool::translate, to_value, translate_settings_from_value);
}

TEST(TranslateValues, EnumsAndTheEngineAsValues) {
    // The enum conversions return a value directly, as they have no way to fail. The engine's
    // conversion below returns a result to unwrap, because a fixture holds a path that may not be
    // valid UTF-8.
    EXPECT_EQ(*to_compact_json(task_to_value(Task::translate)), R"("translate")");
    EXPECT_EQ(*to_compact_json(task_to_value(Task::shorter)), R"("shorter")");
    EXPECT_EQ(*to_compact_json(task_to_value(Task::closer)), R"("closer")");
    EXPECT_EQ(*to_compact_json(register_to_value(Register::spoken)), R"("spoken")");
    EXPECT_EQ(*to_compact_json(register_to_value(Register::formal)), R"("formal")");
    EXPECT_EQ(*to_compact_json(register_to_value(Register::literal)), R"("literal")");
    // The engine's name is the single key around its content: an object for the two that have a
    // model, the bare path for a fixture.
    EXPECT_EQ(*to_compact_json(*translator_choice_to_value(GeminiTranslator{"gemini-3.8-flash"})),
              R"({"gemini":{"model":"gemini-3.8-flash"}})");
    EXPECT_EQ(*to_compact_json(*translator_choice_to_value(ClaudeTranslator{"sonnet"})),
              R"({"claude":{"model":"sonnet"}})");
    EXPECT_EQ(*to_compact_json(*translator_choice_to_value(FixtureTranslator{"/t/r.json"})),
              R"({"fixture":"/t/r.json"})");
    EXPECT_EQ(translator_choice_to_value(FixtureTranslator{fs::path("/t/\xFF")}).error().text(),
              "path contains invalid UTF-8 characters");
}

TEST(RequestLineRecord, AbsentValuesAreLeftOut) {
    // Absent fields vanish from a request line, whereas the settings and speech rates write null
    // for them.
    EXPECT_EQ(*to_compact_json(request_line_to_value(
                  RequestLine{7, std::nullopt, "Go home.", std::nullopt, std::nullopt})),
              R"({"n":7,"text":"Go home."})");
    // Built as a value, the keys stand in byte order.
    EXPECT_EQ(*to_compact_json(request_line_to_value(RequestLine{12, "S2", "Wait.", "ចាំ។", 9})),
              R"({"km":"ចាំ។","max_units":9,"n":12,"speaker":"S2","text":"Wait."})");
    // What counts is whether a value is set, not whether it is zero or empty: a limit of 0 and an
    // empty text are both written.
    EXPECT_EQ(*to_compact_json(request_line_to_value(RequestLine{1, "S1", "", std::nullopt, 0})),
              R"({"max_units":0,"n":1,"speaker":"S1","text":""})");
}

TEST(SpeechRatesRecord, TimingFileForm) {
    // The names show byte order again, with "all" after the capitals, and the whole number 11 is
    // written as 11.0.
    SpeechRates rates{14.5, {{"all", 12.0}, {"S1", 13.25}, {"S10", 11}}};
    const std::string pretty = write_speech_rates_pretty(rates);
    EXPECT_EQ(pretty,
              "{\n  \"default\": 14.5,\n  \"speakers\": {\n    \"S1\": 13.25,\n    \"S10\": 11.0,\n"
              "    \"all\": 12.0\n  }\n}");
    EXPECT_EQ(*read_speech_rates(pretty), rates);
    EXPECT_EQ(write_speech_rates_pretty(SpeechRates{}), "{\n  \"default\": null,\n  \"speakers\": {}\n}");
    // Minus infinity becomes null, just like NaN.
    EXPECT_EQ(*to_compact_json(speech_rates_to_value(SpeechRates{std::nan(""), {{"S1", -INFINITY}}})),
              R"({"default":null,"speakers":{"S1":null}})");

    EXPECT_EQ(*read_speech_rates("{}"), SpeechRates{});
    EXPECT_EQ(*read_speech_rates(R"({"speakers":{}})"), SpeechRates{});
    EXPECT_EQ(*read_speech_rates(R"({"default":null})"), SpeechRates{});
    EXPECT_EQ(*read_speech_rates("[]"), SpeechRates{});
    // A one-element array sets only the default rate and leaves the speakers empty.
    EXPECT_EQ(*read_speech_rates("[8]"), (SpeechRates{8.0, {}}));
    // The null holds the place of the default. The rate of -1 is accepted, so reading does not
    // check that rates are positive.
    EXPECT_EQ(*read_speech_rates(R"([null,{"S1":-1}])"), (SpeechRates{std::nullopt, {{"S1", -1.0}}}));
    // A speaker named twice keeps the rate given last; the map is held in byte order.
    auto twice = read_speech_rates(R"({"speakers":{"S2":1,"S10":2,"S2":3}})");
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice->speakers, (std::map<std::string, double>{{"S10", 2.0}, {"S2", 3.0}}));
    // The unknown key "unit" is ignored and has no effect on the rate.
    EXPECT_EQ(read_speech_rates(R"({"default":1,"speakers":{},"unit":"chars"})")->default_rate, 1.0);

    // A repeated field is refused, though a repeated speaker is not. An array that is too long is
    // reported here as trailing characters at its third element, column 7, while the same mistake
    // inside a settings value is reported as an invalid length.
    expect_errors<SpeechRates>(
        read_speech_rates,
        {
            {R"({"default":1,"default":2})", "duplicate field `default` at line 1 column 22"},
            {R"({"speakers":null})", "invalid type: null, expected a map at line 1 column 16"},
            {R"({"speakers":{"S1":null}})", "invalid type: null, expected f64 at line 1 column 22"},
            {R"({"default":"14"})", "invalid type: string \"14\", expected f64 at line 1 column 15"},
            {R"([1,{},2])", "trailing characters at line 1 column 7"},
            {R"({"default":1} x)", "trailing characters at line 1 column 15"},
            {R"("fast")", "invalid type: string \"fast\", expected struct SpeechRates at line 1 column 6"},
        });
}

}  // namespace
