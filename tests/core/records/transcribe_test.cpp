/*
 * Checks how transcription settings are stored in and restored from a job's JSON, how the
 * start_transcribe argument is read, and how a price quote is written. Settings text is first
 * parsed into a JSON value and only then read as a record, so these errors carry no line or
 * column, repeated keys are already settled, and object keys are met in byte order. Small helpers
 * build a valid settings object with one key swapped out, which lets each table row hold a single
 * fault. Other tests take the settings through a job file and compare what comes back.
 */
#include "core/records/transcribe.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;

struct TranscribeCase {
    std::string input;
    std::string message;
};

// Takes the same two steps as a stored job: text to value, then value to settings. The text must
// be valid JSON, since a syntax error fails the test here instead of becoming the error under
// study.
core::Expected<TranscribeSettings, core::json::Error> read_transcribe(std::string_view text) {
    auto value = json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return transcribe_settings_from_job_value(value.ok() ? *value : core::json::JsonValue());
}

// After a failed read the default settings are returned, so the test reports the failure and goes
// on without touching an empty result.
TranscribeSettings transcribe_ok(std::string_view text) {
    auto s = read_transcribe(text);
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : TranscribeSettings{};
}

// The "<read>" text stands in when the input is wrongly accepted. It matches no expected message,
// so the comparison in the caller fails as well and shows which row it was.
std::string transcribe_error(std::string_view text) {
    auto s = read_transcribe(text);
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

// Shared by the builder below and the array tests, so expected records that use it must hold
// CueRules{42, 7000}.
constexpr std::string_view rules = R"({"max_chars":42,"max_ms":7000})";

// The required keys, each once, then `more`; `leave_out` drops one of them.
std::string transcribe_text(std::string_view more = "", std::string_view leave_out = "") {
    // A list of pairs keeps the keys in this order in the text. To replace a required key, pass
    // its name as leave_out and the new pair in more; otherwise the object would hold the key
    // twice.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"engine", R"("scribe")"}, {"rules", std::string(rules)}, {"out", R"({"file":"/f/film.en.srt"})"}};
    std::string text = "{";
    for (const auto& [k, v] : keys) {
        if (k == leave_out) continue;
        // A length above 1 means something already follows the opening brace. Testing that, not
        // the loop position, keeps the text valid when engine, the first key, is left out.
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + v;
    }
    if (!more.empty()) text += (text.size() > 1 ? "," : "") + std::string(more);
    return text + "}";
}

// Uses an engine without data, no language and a stem output; the fixture value in the next test
// covers the other forms.
TranscribeSettings sample() {
    return TranscribeSettings{GeminiEngine{}, std::nullopt, 2, false, CueRules{42, 7000}, OutStem{"/f/film"}};
}

TEST(TranscribeSettingsRecord, ValueListsKeysInByteOrder) {
    // Set in field order; the value holds them sorted, at every depth.
    auto value = transcribe_settings_to_value(sample());
    ASSERT_TRUE(value.ok());
    // Fields without a value are written as null, not dropped, so all six keys are present. An
    // engine without data becomes a plain string, while out becomes an object whose one key names
    // the form.
    EXPECT_EQ(*to_compact_json(*value),
              R"({"engine":"gemini","language":null,"out":{"stem":"/f/film"},)"
              R"("rules":{"max_chars":42,"max_ms":7000},"speakers":2,"strip_music":false})");

    // FixtureEngine carries a path and is therefore written as an object with one key, unlike the
    // four engines in the loop below.
    TranscribeSettings fixture{FixtureEngine{"/fx/replies"}, "zh", std::nullopt, true, {1, 2},
                               OutFile{"/f/a.srt"}};
    EXPECT_EQ(*to_compact_json(*transcribe_settings_to_value(fixture)),
              R"({"engine":{"fixture":"/fx/replies"},"language":"zh","out":{"file":"/f/a.srt"},)"
              R"("rules":{"max_chars":1,"max_ms":2},"speakers":null,"strip_music":true})");
    // Written as a record (not a value), the keys keep field order.
    EXPECT_EQ(*to_compact_json(fixture),
              R"({"engine":{"fixture":"/fx/replies"},"language":"zh","speakers":null,"strip_music":true,)"
              R"("rules":{"max_chars":1,"max_ms":2},"out":{"file":"/f/a.srt"}})");

    // These four hold no data, so only the written name tells them apart. Reading each one back
    // shows that writer and reader agree on the names.
    for (const EngineChoice& e : {EngineChoice(ScribeEngine{}), EngineChoice(AssemblyaiEngine{}),
                                  EngineChoice(GeminiEngine{}), EngineChoice(WhisperxEngine{})}) {
        TranscribeSettings s = sample();
        s.engine = e;
        auto back = transcribe_settings_from_job_value(*transcribe_settings_to_value(s));
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(*back, s);
    }
}

TEST(TranscribeSettingsRecord, PathsThatAreNotUtf8CannotBeWritten) {
    TranscribeSettings s = sample();
    // The byte 0xFF cannot occur in UTF-8. A JSON string has no way to hold it, so the writer must
    // return an error and not an altered path.
    s.out = OutFile{fs::path("/f/\xFF.srt")};
    auto bad_out = transcribe_settings_to_value(s);
    ASSERT_FALSE(bad_out.ok());
    EXPECT_EQ(bad_out.error().text(), "path contains invalid UTF-8 characters");
    // The step reports it as the job's error.
    EXPECT_EQ(core::CoreError::json(bad_out.error()).message(),
              "could not read JSON: path contains invalid UTF-8 characters");

    s = sample();
    // 0xC3 opens a two-byte sequence, but the path ends there. Paths in engine must be checked
    // just as those in out are.
    s.engine = FixtureEngine{fs::path("/fx/\xC3")};
    EXPECT_EQ(transcribe_settings_to_value(s).error().text(), "path contains invalid UTF-8 characters");
}

TEST(TranscribeSettingsRecord, AbsentAndNullKeys) {
    // Only engine, rules and out are required. The values checked here are the defaults for the
    // other three: no language, no speakers and strip_music false.
    TranscribeSettings least = transcribe_ok(transcribe_text());
    EXPECT_EQ(least.engine, EngineChoice(ScribeEngine{}));
    EXPECT_FALSE(least.language);
    EXPECT_FALSE(least.speakers);
    EXPECT_FALSE(least.strip_music);
    EXPECT_EQ(least.rules, (CueRules{42, 7000}));
    EXPECT_EQ(least.out, Out(OutFile{"/f/film.en.srt"}));

    // For the two optional fields null means the same as absent. strip_music differs: it may be
    // absent, but null is refused in the table below.
    EXPECT_EQ(transcribe_ok(transcribe_text(R"("language":null,"speakers":null)")), least);
    // 255 is the largest count that speakers, a u8, can hold; 256 is refused below. The unknown
    // key note is ignored.
    TranscribeSettings given =
        transcribe_ok(transcribe_text(R"("language":"en","speakers":255,"strip_music":true,"note":[1])"));
    EXPECT_EQ(given.language, "en");
    EXPECT_EQ(given.speakers, 255);
    EXPECT_TRUE(given.strip_music);
    // Zero is kept as a given value and must not collapse into the empty state.
    EXPECT_EQ(transcribe_ok(transcribe_text(R"("speakers":0)")).speakers, 0);

    // Missing keys are reported in field order, so an object holding only out names engine, and
    // one holding only engine names rules before out. The number rows show two kinds of refusal:
    // 256 and -1 are whole numbers outside the range, an invalid value, while 2.0 is a fraction
    // kind and so an invalid type, although it equals 2. With two wrong values the first key in
    // byte order is reported: speakers comes before strip_music, and out before strip_music.
    const std::vector<TranscribeCase> cases = {
        {transcribe_text("", "out"), "missing field `out`"},
        {transcribe_text("", "rules"), "missing field `rules`"},
        {R"({"rules":{"max_chars":1,"max_ms":2}})", "missing field `engine`"},
        {R"({"out":{"file":"a"}})", "missing field `engine`"},
        {R"({"engine":"scribe"})", "missing field `rules`"},
        {"{}", "missing field `engine`"},
        // A required key present with null is a wrong kind, not a missing key.
        {transcribe_text(R"("engine":null)", "engine"), "invalid type: null, expected string or map"},
        {transcribe_text(R"("strip_music":null)"), "invalid type: null, expected a boolean"},
        {transcribe_text(R"("strip_music":"yes")"), "invalid type: string \"yes\", expected a boolean"},
        {transcribe_text(R"("language":5)"), "invalid type: integer `5`, expected a string"},
        {transcribe_text(R"("speakers":256)"), "invalid value: integer `256`, expected u8"},
        {transcribe_text(R"("speakers":-1)"), "invalid value: integer `-1`, expected u8"},
        {transcribe_text(R"("speakers":2.0)"), "invalid type: floating point `2.0`, expected u8"},
        {transcribe_text(R"("speakers":true)"), "invalid type: boolean `true`, expected u8"},
        // Values are read in byte order of their keys and a wrong kind beats a missing key.
        {R"({"strip_music":1,"speakers":"2"})", "invalid type: string \"2\", expected u8"},
        {R"({"strip_music":1,"out":5})", "invalid type: integer `5`, expected string or map"},
        {R"("gemini")", "invalid type: string \"gemini\", expected struct Settings"},
        {"null", "invalid type: null, expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcribe_error(c.input), c.message) << c.input;
}

TEST(TranscribeSettingsRecord, EngineChoiceForms) {
    // Drops the usual engine key and puts v in its place, then returns just the engine that was
    // read.
    auto engine = [](std::string_view v) {
        return transcribe_ok(transcribe_text("\"engine\":" + std::string(v), "engine")).engine;
    };
    EXPECT_EQ(engine(R"("assemblyai")"), EngineChoice(AssemblyaiEngine{}));
    EXPECT_EQ(engine(R"("whisperx")"), EngineChoice(WhisperxEngine{}));
    // An engine without data can also be written as an object with one key, provided its value is
    // null.
    EXPECT_EQ(engine(R"({"scribe":null})"), EngineChoice(ScribeEngine{}));
    EXPECT_EQ(engine(R"({"gemini":null})"), EngineChoice(GeminiEngine{}));
    EXPECT_EQ(engine(R"({"fixture":"/fx/r.json"})"), EngineChoice(FixtureEngine{"/fx/r.json"}));

    // The message lists the names in a fixed order, so adding or renaming an engine changes each
    // expectation built on this text.
    const std::string five = "expected one of `scribe`, `assemblyai`, `gemini`, `whisperx`, `fixture`";
    // Names are matched by exact case. fixture needs a path, so the bare string is refused, and
    // the other engines refuse any value but null, even an empty object. An object must have
    // exactly one key: none and two give the same message.
    const std::vector<TranscribeCase> cases = {
        {R"("Scribe")", "unknown variant `Scribe`, " + five},
        {R"("WhisperX")", "unknown variant `WhisperX`, " + five},
        {R"({"elevenlabs":null})", "unknown variant `elevenlabs`, " + five},
        {R"("fixture")", "invalid type: unit variant, expected newtype variant"},
        {R"({"fixture":5})", "invalid type: integer `5`, expected path string"},
        {R"({"fixture":null})", "invalid type: null, expected path string"},
        {R"({"scribe":1})", "invalid type: integer `1`, expected unit"},
        {R"({"scribe":{}})", "invalid type: map, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"scribe":null,"gemini":null})", "invalid value: map, expected map with a single key"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"[\"scribe\"]", "invalid type: sequence, expected string or map"},
        {"false", "invalid type: boolean `false`, expected string or map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcribe_error(transcribe_text("\"engine\":" + c.input, "engine")), c.message) << c.input;
}

TEST(TranscribeSettingsRecord, OutAndCueRules) {
    // These two lambdas only build text, so the same input can go to transcribe_ok or
    // transcribe_error.
    auto read_out = [](std::string_view v) { return transcribe_text("\"out\":" + std::string(v), "out"); };
    auto read_rules = [](std::string_view v) {
        return transcribe_text("\"rules\":" + std::string(v), "rules");
    };
    EXPECT_EQ(transcribe_ok(read_out(R"({"stem":"/f/film"})")).out, Out(OutStem{"/f/film"}));
    // In an array the first number is max_chars and the second max_ms. The next line gives the
    // keys in the opposite order to show that names, not places, decide in an object.
    EXPECT_EQ(transcribe_ok(read_rules("[84,3000]")).rules, (CueRules{84, 3000}));
    EXPECT_EQ(transcribe_ok(read_rules(R"({"max_ms":1,"max_chars":2,"min_ms":0})")).rules, (CueRules{2, 1}));
    // This is 2^64 - 1, the largest value that fits, and it must come back exact; a detour through
    // a double would round it.
    EXPECT_EQ(transcribe_ok(read_rules(R"({"max_chars":18446744073709551615,"max_ms":0})")).rules.max_chars,
              18446744073709551615u);

    // One more than the largest u64 no longer fits a whole number, so the parser holds it as a
    // floating point value and the refusal speaks of a wrong type, not a wrong value. 1e3 is
    // refused likewise, as 1000.0. The -1 rows stay whole numbers and fail on range, with usize or
    // u64 naming the field's width. Surplus array elements give the full length found, here 3.
    const std::vector<TranscribeCase> cases = {
        {read_out(R"("file")"), "invalid type: unit variant, expected newtype variant"},
        {read_out(R"("stem")"), "invalid type: unit variant, expected newtype variant"},
        {read_out(R"({"file":7})"), "invalid type: integer `7`, expected path string"},
        {read_out(R"({"dir":"/f"})"), "unknown variant `dir`, expected `file` or `stem`"},
        {read_out(R"({"file":"a","stem":"b"})"), "invalid value: map, expected map with a single key"},
        {read_out("null"), "invalid type: null, expected string or map"},
        {read_rules(R"({"max_ms":1})"), "missing field `max_chars`"},
        {read_rules(R"({"max_chars":1})"), "missing field `max_ms`"},
        {read_rules("{}"), "missing field `max_chars`"},
        {read_rules(R"({"max_chars":1.0,"max_ms":1})"), "invalid type: floating point `1.0`, expected usize"},
        {read_rules(R"({"max_chars":-1,"max_ms":1})"), "invalid value: integer `-1`, expected usize"},
        {read_rules(R"({"max_chars":1,"max_ms":-1})"), "invalid value: integer `-1`, expected u64"},
        {read_rules(R"({"max_chars":1,"max_ms":1e3})"),
         "invalid type: floating point `1000.0`, expected u64"},
        {read_rules(R"({"max_chars":1,"max_ms":18446744073709551616})"),
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {read_rules("[42]"), "invalid length 1, expected struct CueRules with 2 elements"},
        {read_rules("[42,1,0]"), "invalid length 3, expected fewer elements in array"},
        {read_rules(R"("42/7000")"), "invalid type: string \"42/7000\", expected struct CueRules"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcribe_error(c.input), c.message) << c.input;
}

TEST(TranscribeSettingsRecord, ArrayForm) {
    const std::string rules_text(rules);
    TranscribeSettings keyed = transcribe_ok(transcribe_text());
    // The places are engine, language, speakers, strip_music, rules, out. Empty optional places
    // have to be filled with null, since a later value can only be reached by position.
    EXPECT_EQ(transcribe_ok(R"(["scribe",null,null,false,)" + rules_text + R"(,{"file":"/f/film.en.srt"}])"),
              keyed);
    EXPECT_EQ(transcribe_ok(R"([{"fixture":"/r"},"en",3,true,[1,2],{"stem":"/s"}])"),
              (TranscribeSettings{FixtureEngine{"/r"}, "en", 3, true, {1, 2}, OutStem{"/s"}}));

    // The length in these messages is the place where reading stopped, which is not always the
    // array's size. With three values strip_music takes its default, so place 3 is passed and
    // rules fails at place 4. With one value language is already missing, which gives 1: being
    // optional does not let a place be left out.
    const std::vector<TranscribeCase> cases = {
        {R"(["scribe",null,null,false,)" + rules_text + "]",
         "invalid length 5, expected struct Settings with 6 elements"},
        {R"(["scribe",null,null,false,)" + rules_text + R"(,{"file":"a"},1])",
         "invalid length 7, expected fewer elements in array"},
        // strip_music has a default, so an array ending before it fails only at rules.
        {R"(["scribe",null,null])", "invalid length 4, expected struct Settings with 6 elements"},
        {R"(["scribe"])", "invalid length 1, expected struct Settings with 6 elements"},
        {"[]", "invalid length 0, expected struct Settings with 6 elements"},
        {R"(["scribe",null,null,null,)" + rules_text + R"(,{"file":"a"}])",
         "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(transcribe_error(c.input), c.message) << c.input;
}

TEST(TranscribeSettingsRecord, ReadBackFromTheJobFile) {
    using core::json::JsonValue;
    // The result is dereferenced unchecked, so it may only be given settings whose paths are valid
    // UTF-8.
    auto to_value = [](const TranscribeSettings& s) { return *transcribe_settings_to_value(s); };
    testing_support::expect_job_resumes(sample(), JobTool::transcribe, to_value,
                                        transcribe_settings_from_job_value);
    // Edge values on purpose: zero speakers, the largest max_chars, a max_ms of zero and a space
    // in the path all have to survive the job file.
    testing_support::expect_job_resumes(
        TranscribeSettings{
            FixtureEngine{"/fx/r"}, "km", 0, true, {18446744073709551615u, 0}, OutFile{"/f/a b.srt"}},
        JobTool::transcribe, to_value, transcribe_settings_from_job_value);
}

// The engine reply readers refuse a repeated key, but settings pass through a JSON value, which
// holds each key once.
TEST(TranscribeSettingsRecord, JobFileWithARepeatedKeyKeepsTheLastValue) {
    testing_support::TempDir dir;
    const fs::path file = core::jobs::job_path(dir.path(), "t-1");
    // The job file's folder has to exist before the file is written, and the new temporary
    // directory starts without it.
    fs::create_directories(file.parent_path());
    // Written by hand because the settings writer cannot produce a key twice. speakers appears
    // first as 1 and, after other keys, as 3.
    const std::string text =
        R"({"id":"t-1","tool":"transcribe","dir":")" + dir.path().string() +
        R"(","inputs":[],"output":null,"settings":{"engine":"scribe","speakers":1,)"
        R"("rules":{"max_chars":1,"max_ms":2},"out":{"file":"/a.srt"},"speakers":3},)"
        R"("state":"paused","parts_done":0,"parts_total":1,"note":"","part_fraction":0.0,)"
        R"("problems":0,"error":null,"log":[],"created_at":1,"updated_at":1})";
    ASSERT_TRUE(core::library::write_atomic(file, text).ok());
    auto job = core::jobs::read_job(file);
    ASSERT_TRUE(job.ok()) << job.error().message();
    // By now the job holds its settings as a value, so the repeat was resolved while the file was
    // parsed and the settings reader meets one speakers key.
    auto s = transcribe_settings_from_job_value(job->settings);
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->speakers, 3);
}

TEST(TranscribeSettingsRecord, AFailedReadIsTheJobsJsonError) {
    auto s = read_transcribe(R"("scribe")");
    ASSERT_FALSE(s.ok());
    // The same wrapper is used for failed writes, so a job shows both under the one "could not
    // read JSON" prefix.
    EXPECT_EQ(core::CoreError::json(s.error()).message(),
              "could not read JSON: invalid type: string \"scribe\", expected struct Settings");
}

// The req argument of start_transcribe.
TEST(StartTranscribeRecord, ReadsTheLeastObjectAndEveryForm) {
    using testing_support::value_ok;
    // dir, max_chars and max_secs are the required keys. max_secs is an f64 and takes the whole
    // number 7 as 7.0.
    EXPECT_EQ(value_ok<StartTranscribe>(R"({"dir":"/lib/rain","max_chars":42,"max_secs":7})"),
              (StartTranscribe{"/lib/rain", std::nullopt, std::nullopt, 42, 7.0, std::nullopt, false,
                               std::nullopt}));
    // Compared with both the keyed and the array form. confirmed_usd is 0.0 here to show that a
    // confirmed price of zero is kept apart from no confirmation.
    const StartTranscribe full{"/lib/rain", "km", 3, 42, 6.5, "whisperx", true, 0.0};
    EXPECT_EQ(
        value_ok<StartTranscribe>(
            R"({"confirmed_usd":0,"strip_music":true,"engine":"whisperx","max_secs":6.5,"max_chars":42,)"
            R"("speakers":3,"language":"km","dir":"/lib/rain","note":{"any":[1]}})"),
        full);
    // The places follow the field order: dir, language, speakers, max_chars, max_secs, engine,
    // strip_music, confirmed_usd.
    EXPECT_EQ(value_ok<StartTranscribe>(R"(["/lib/rain","km",3,42,6.5,"whisperx",true,0])"), full);
    // The four optional keys may be null. strip_music is left out instead, because null is not
    // accepted for it.
    EXPECT_EQ(value_ok<StartTranscribe>(
                  R"({"dir":"/d","language":null,"speakers":null,"max_chars":1,"max_secs":1,"engine":null,)"
                  R"("confirmed_usd":null})"),
              (StartTranscribe{"/d", std::nullopt, std::nullopt, 1, 1.0, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(value_ok<StartTranscribe>(R"(["/d",null,null,1,1,null,false,null])"),
              (StartTranscribe{"/d", std::nullopt, std::nullopt, 1, 1.0, std::nullopt, false, std::nullopt}));
    // The engine text is kept as sent; telling engines apart is the start's.
    EXPECT_EQ(
        value_ok<StartTranscribe>(R"({"dir":"/d","max_chars":1,"max_secs":1,"engine":"WhisperX"})").engine,
        "WhisperX");

    // Reads through the command's argument object, where the record sits under the key req, and
    // not from a bare value as above.
    auto read = testing_support::read_arg<StartTranscribe>(
        "start_transcribe", "req", R"({"req":{"dir":"/d","max_chars":50,"max_secs":2.5}})");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->max_secs, 2.5);
}

TEST(StartTranscribeRecord, RefusalsAndTheirOrder) {
    // A valid set of required keys without braces, so a row can append one bad key. The row that
    // adds max_chars as 42.0 repeats a key from here; the later value wins, which is why it is
    // refused.
    const std::string head = R"("dir":"/d","max_chars":42,"max_secs":7)";
    // The array rows count like those for the settings. Five values stop at engine and give length
    // 5. Six pass over strip_music by its default and stop at confirmed_usd, giving 7, the same
    // number as an array that really has seven values. A ninth value is refused as one too many.
    // Among keyed rows, missing fields are named in field order: dir, then max_chars, then
    // max_secs.
    const std::vector<testing_support::Refusal> cases = {
        {"{}", "missing field `dir`"},
        {R"({"dir":"/d"})", "missing field `max_chars`"},
        {R"({"dir":"/d","max_chars":1})", "missing field `max_secs`"},
        {R"({"max_chars":1,"max_secs":1})", "missing field `dir`"},
        // A wrong value is reported before a missing key.
        {R"({"max_secs":"7"})", "invalid type: string \"7\", expected f64"},
        {R"({"dir":1,"max_chars":1,"max_secs":1})", "invalid type: integer `1`, expected path string"},
        {"{" + head + R"(,"max_chars":42.0})", "invalid type: floating point `42.0`, expected usize"},
        {R"({"dir":"/d","max_chars":-1,"max_secs":1})", "invalid value: integer `-1`, expected usize"},
        {R"({"dir":"/d","max_chars":null,"max_secs":1})", "invalid type: null, expected usize"},
        {"{" + head + R"(,"speakers":256})", "invalid value: integer `256`, expected u8"},
        {"{" + head + R"(,"speakers":-1})", "invalid value: integer `-1`, expected u8"},
        {"{" + head + R"(,"speakers":2.0})", "invalid type: floating point `2.0`, expected u8"},
        {"{" + head + R"(,"language":5})", "invalid type: integer `5`, expected a string"},
        {"{" + head + R"(,"engine":["scribe"]})", "invalid type: sequence, expected a string"},
        {"{" + head + R"(,"strip_music":null})", "invalid type: null, expected a boolean"},
        {"{" + head + R"(,"strip_music":1})", "invalid type: integer `1`, expected a boolean"},
        {"{" + head + R"(,"confirmed_usd":"0.5"})", "invalid type: string \"0.5\", expected f64"},
        // Keys are met in byte order: engine before speakers.
        {"{" + head + R"(,"speakers":300,"engine":1})", "invalid type: integer `1`, expected a string"},
        {R"("/d")", "invalid type: string \"/d\", expected struct StartTranscribe"},
        {R"(["/d",null,null,1,1])", "invalid length 5, expected struct StartTranscribe with 8 elements"},
        // Six values: strip_music takes its default, and the count is confirmed_usd's place.
        {R"(["/d",null,null,1,1,null])", "invalid length 7, expected struct StartTranscribe with 8 elements"},
        {R"(["/d",null,null,1,1,null,false])",
         "invalid length 7, expected struct StartTranscribe with 8 elements"},
        {R"(["/d",null,null,1,1,null,false,null,1])", "invalid length 9, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct StartTranscribe with 8 elements"},
    };
    testing_support::expect_value_refusals<StartTranscribe>(cases);
    // Errors in an argument gain a prefix naming the key and the command. The next check covers a
    // different case: the key req itself is absent, so the message comes from the lookup and not
    // from the record.
    EXPECT_EQ(
        testing_support::arg_error<StartTranscribe>("start_transcribe", "req", R"({"req":{"dir":"/d"}})"),
        "invalid args `req` for command `start_transcribe`: missing field `max_chars`");
    EXPECT_EQ(testing_support::arg_error<StartTranscribe>("start_transcribe", "req", R"({"request":{}})"),
              "invalid args `req` for command `start_transcribe`: command start_transcribe missing required "
              "key req");
}

TEST(TranscribeQuoteRecord, WritesEveryKeyCompact) {
    // The figures agree with each other: 3600 seconds are 1.0 audio_hour, and at 0.4 per hour that
    // costs 0.4.
    const core::prices::Estimate estimate{
        0.4, 1.0, {"scribe_v2", core::prices::RateUnit::audio_hour, 0.4, "2026-11-20"}, false};
    // Nested records are written in field order too, and the dot in the engine label stays as
    // plain UTF-8 instead of becoming an escape.
    EXPECT_EQ(
        testing_support::compact(
            TranscribeQuote{"rain.mp4", 3600.0, 115200044, "Scribe v2 · cloud", estimate}),
        R"({"file":"rain.mp4","duration_s":3600.0,"upload_bytes":115200044,"engine":"Scribe v2 · cloud",)"
        R"("estimate":{"usd":0.4,"quantity":1.0,"rate":{"engine":"scribe_v2","unit":"audio_hour","usd":0.4,)"
        R"("listed_on":"2026-11-20"},"under_dont_ask":false}})");
    // JSON has no NaN, so a duration that is not a number is written as null. A missing estimate
    // also keeps its key, which lets a reader of the quote count on all five keys being there.
    EXPECT_EQ(testing_support::compact(TranscribeQuote{"a.wav", std::numeric_limits<double>::quiet_NaN(), 44,
                                                       "WhisperX · this computer", std::nullopt}),
              R"({"file":"a.wav","duration_s":null,"upload_bytes":44,"engine":"WhisperX · this computer",)"
              R"("estimate":null})");
}

}  // namespace
