/*
 * Checks the settings, the report and the cached levels of a combine job, both from JSON to record
 * and back. Settings text is built by combine_text, parsed to a JSON value and turned into a
 * record by read_settings, which combine_ok and combine_error wrap for accepted and refused input.
 * Two written forms are told apart: a record written directly keeps its field order, while one
 * turned into a value first has its keys in byte order. Levels files are read straight from text,
 * so their errors also carry a line and column.
 */
#include "core/records/combine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/job_resume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;
using core::json::to_pretty_json;

// A refused input with its complete error text. Settings errors have no position, while those of
// levels files end in line and column.
struct CombineCase {
    std::string input;
    std::string message;
};

// These levels, such as -3.5, are exact in a 32-bit float, so tests can compare them with plain
// literals.
constexpr std::string_view mix =
    R"({"voice":{"db":0,"mute":false},"music":{"db":-6,"mute":false},"original":{"db":-3.5,"mute":true},"duck":true})";

// The required keys of the settings, each given once; `more` adds or overrides keys.
std::string combine_text(std::string_view more = "", std::string_view leave_out = "") {
    // A vector keeps the keys in this order. The settings keys music, split_music and sample_from
    // are not listed because they may be absent.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"video", R"("/f/film.mp4")"},  {"voice", R"("/f/film.km.wav")"},
        {"mix", std::string(mix)},      {"lufs", "-16"},
        {"offset_ms", "-250"},          {"picture", R"("copy")"},
        {"tracks", R"("khmer_only")"},  {"subs", R"("none")"},
        {"out", R"("/f/film.km.mp4")"},
    };
    std::string text = "{";
    for (const auto& [k, v] : keys) {
        if (k == leave_out) continue;
        // The text is longer than the opening brace once a key is in it, so the first key gets no
        // comma even when `video` is left out.
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + v;
    }
    // To replace a key, the caller also names it in `leave_out`; otherwise it would stand twice in
    // the object. The comma is right because at most one key is left out, so others come before
    // it.
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
}

// Goes through a parsed value, so the errors returned have no position. The text must be valid
// JSON; only the step from value to record is expected to fail.
core::Expected<CombineSettings, core::json::Error> read_settings(std::string_view text) {
    auto value = json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return combine_settings_from_value(*value);
}

// After a refusal the test is marked as failed with the reason, and default settings are returned
// so that it can go on.
CombineSettings combine_ok(std::string_view text) {
    auto s = read_settings(text);
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : CombineSettings{};
}

// Returns `<read>` when the text was accepted. No expected message equals that, so the caller's
// comparison fails too.
std::string combine_error(std::string_view text) {
    auto s = read_settings(text);
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

TEST(CombineSettingsRecord, OptionalKeysAndTheValueInByteOrder) {
    CombineSettings s = combine_ok(combine_text());
    EXPECT_FALSE(s.music);
    EXPECT_FALSE(s.split_music);
    EXPECT_FALSE(s.sample_from);
    EXPECT_EQ(s.offset_ms, -250);
    EXPECT_EQ(s.mix.original, (Channel{-3.5f, true}));
    EXPECT_EQ(s.subs, Subs(NoSubs{}));
    // Absent optional keys are spelled out as null or false, and levels are written as floats: the
    // -16 that was read comes back as -16.0.
    EXPECT_EQ(
        *to_compact_json(*combine_settings_to_value(s)),
        R"({"lufs":-16.0,"mix":{"duck":true,"music":{"db":-6.0,"mute":false},"original":{"db":-3.5,"mute":true},)"
        R"("voice":{"db":0.0,"mute":false}},"music":null,"offset_ms":-250,"out":"/f/film.km.mp4","picture":"copy",)"
        R"("sample_from":null,"split_music":false,"subs":"none","tracks":"khmer_only","video":"/f/film.mp4",)"
        R"("voice":"/f/film.km.wav"})");

    // 0.8 has no exact 32-bit form. The stored value, widened to a double, prints as
    // 0.800000011920929.
    s.mix.voice.db = 0.8f;
    s.lufs = std::nanf("");
    s.music = fs::path("/f/music.wav");
    s.sample_from = 600.5;
    s.subs = BurnSubs{"/f/film.km.srt"};
    auto value = *combine_settings_to_value(s);
    EXPECT_EQ(*to_compact_json(*value.find("mix")->find("voice")),
              R"({"db":0.800000011920929,"mute":false})");
    EXPECT_TRUE(value.find("lufs")->is_null());
    // A choice that carries a path is an object with one key, while the one without data is the
    // plain string "none".
    EXPECT_EQ(*to_compact_json(*value.find("subs")), R"({"burn":"/f/film.km.srt"})");
    EXPECT_EQ(value.find("sample_from")->as_float(), 600.5);

    // NaN was written as null, which a required level refuses when read, and NaN never equals
    // itself. A finite value is needed for the round trip.
    s.lufs = -14;
    auto back = combine_settings_from_value(*combine_settings_to_value(s));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, s);

    // The byte 0xFF never occurs in UTF-8. One bad path makes the whole conversion fail.
    s.out = fs::path("/f/\xFF.mp4");
    EXPECT_EQ(combine_settings_to_value(s).error().text(), "path contains invalid UTF-8 characters");
}

TEST(CombineSettingsRecord, ChoicesOfPictureTracksAndSubtitles) {
    // A choice without data may be given as its name or as an object that holds null under that
    // name.
    EXPECT_EQ(combine_ok(combine_text(R"("picture":{"copy":null})", "picture")).picture, Picture::copy);
    EXPECT_EQ(combine_ok(combine_text(R"("picture":"reencode")", "picture")).picture, Picture::reencode);
    EXPECT_EQ(combine_ok(combine_text(R"("tracks":"khmer_and_original")", "tracks")).tracks,
              Tracks::khmer_and_original);
    EXPECT_EQ(combine_ok(combine_text(R"("subs":{"track":"/f/a.srt"})", "subs")).subs,
              Subs(TrackSubs{"/f/a.srt"}));
    EXPECT_EQ(combine_ok(combine_text(R"("subs":{"burn":"/f/b.srt"})", "subs")).subs,
              Subs(BurnSubs{"/f/b.srt"}));
    EXPECT_EQ(combine_ok(combine_text(R"("subs":{"none":null})", "subs")).subs, Subs(NoSubs{}));
    // music and sample_from take an explicit null, but split_music does not: its null is refused
    // below.
    EXPECT_EQ(combine_ok(combine_text(R"("music":null,"sample_from":null,"split_music":true)")).split_music,
              true);

    // A choice can fail through a bare name that needs a path, an unknown name, a wrong payload or
    // two names at once. 2147483648 is one more than the largest i32. In the second mix case the
    // channel [0,true] is accepted as an array, so the error that remains is the missing `duck`.
    const std::vector<CombineCase> cases = {
        {combine_text(R"("subs":"track")", "subs"), "invalid type: unit variant, expected newtype variant"},
        {combine_text(R"("subs":"burn")", "subs"), "invalid type: unit variant, expected newtype variant"},
        {combine_text(R"("subs":"hard")", "subs"),
         "unknown variant `hard`, expected one of `none`, `track`, `burn`"},
        {combine_text(R"("subs":{"burn":5})", "subs"), "invalid type: integer `5`, expected path string"},
        {combine_text(R"("subs":{"none":1})", "subs"), "invalid type: integer `1`, expected unit"},
        {combine_text(R"("subs":{"track":"a","burn":"b"})", "subs"),
         "invalid value: map, expected map with a single key"},
        {combine_text(R"("picture":"Copy")", "picture"),
         "unknown variant `Copy`, expected `copy` or `reencode`"},
        {combine_text(R"("tracks":"both")", "tracks"),
         "unknown variant `both`, expected `khmer_and_original` or `khmer_only`"},
        {combine_text(R"("offset_ms":2147483648)", "offset_ms"),
         "invalid value: integer `2147483648`, expected i32"},
        {combine_text(R"("offset_ms":1.5)", "offset_ms"), "invalid type: floating point `1.5`, expected i32"},
        {combine_text(
             R"("mix":{"voice":{"db":0,"mute":false},"music":{"db":0,"mute":false},"original":{"db":0}})",
             "mix"),
         "missing field `mute`"},
        {combine_text(
             R"("mix":{"voice":{"db":0,"mute":false},"music":{"db":0,"mute":false},"original":[0,true]})",
             "mix"),
         "missing field `duck`"},
        {combine_text(R"("sample_from":"start")"), "invalid type: string \"start\", expected f64"},
        {combine_text(R"("split_music":null)"), "invalid type: null, expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(combine_error(c.input), c.message) << c.input;
}

TEST(CombineSettingsRecord, MissingKeysAndTheArrayForm) {
    EXPECT_EQ(combine_error("{}"), "missing field `video`");
    // Leaving out one key at a time shows that each of the nine is required on its own.
    const std::vector<std::string> required = {"video",   "voice",  "mix",  "lufs", "offset_ms",
                                               "picture", "tracks", "subs", "out"};
    for (const auto& key : required)
        EXPECT_EQ(combine_error(combine_text("", key)), "missing field `" + key + "`");

    // Without names every place must be filled, optional ones included. The order is video, voice,
    // music, split_music, mix, lufs, offset_ms, picture, tracks, subs, sample_from, out.
    const std::string values = std::string(R"("/v.mp4","/v.wav",null,false,)") + std::string(mix) +
                               R"(,-16,0,"reencode","khmer_only",{"track":"/s.srt"},12.5,"/o.mp4")";
    CombineSettings s = combine_ok("[" + values + "]");
    EXPECT_EQ(s.sample_from, 12.5);
    EXPECT_EQ(s.subs, Subs(TrackSubs{"/s.srt"}));
    // Cutting at the last comma drops the `out` path and leaves 11 of the 12 values.
    EXPECT_EQ(combine_error("[" + values.substr(0, values.rfind(',')) + "]"),
              "invalid length 11, expected struct Settings with 12 elements");
    EXPECT_EQ(combine_error("[" + values + ",1]"), "invalid length 13, expected fewer elements in array");
    EXPECT_EQ(combine_error(R"("settings")"), "invalid type: string \"settings\", expected struct Settings");
}

TEST(CombineSettingsRecord, UnknownKeysAtEveryLevelAndTheMixAsArrays) {
    // The unknown `title` stands in the settings, in the mix and in a channel, as a string, a
    // number and an array. All three are skipped.
    const std::string with_titles = combine_text(
        R"("title":"x","mix":{"title":1,"voice":{"db":0,"mute":false,"title":[]},"music":{"db":-6,"mute":false},)"
        R"("original":{"db":-3.5,"mute":true},"duck":true})",
        "mix");
    EXPECT_EQ(combine_ok(with_titles), combine_ok(combine_text()));
    const CombineSettings arrays =
        combine_ok(combine_text(R"("mix":[[0,false],[-6,false],[-3.5,true],true])", "mix"));
    EXPECT_EQ(arrays, combine_ok(combine_text()));
    // The short channel is reported against Channel and its 2 elements, not against the mix that
    // holds it.
    EXPECT_EQ(combine_error(combine_text(R"("mix":[[0],[-6,false],[-3.5,true],true])", "mix")),
              "invalid length 1, expected struct Channel with 2 elements");
    EXPECT_EQ(combine_error(combine_text(R"("mix":[[0,false],[-6,false],[-3.5,true]])", "mix")),
              "invalid length 3, expected struct Mix with 4 elements");
    EXPECT_EQ(combine_error(combine_text(R"("lufs":null)", "lufs")), "invalid type: null, expected f32");
}

TEST(CombineSettingsRecord, ThirtyTwoBitLevelsReadBackFromTheJobFile) {
    CombineSettings s = combine_ok(combine_text());
    s.lufs = -14.7f;
    s.mix.voice.db = 1.2f;
    s.mix.music = {-0.1f, true};
    // The smallest positive float, so a level flushed to zero on the way would be noticed.
    s.mix.original.db = std::numeric_limits<float>::denorm_min();
    s.music = fs::path("/f/music.wav");
    // The sum is the double 0.30000000000000004, not 0.3, so sample_from has to keep full double
    // precision.
    s.sample_from = 0.1 + 0.2;
    s.subs = TrackSubs{"/f/film.km.srt"};
    // Each level is the 32-bit value widened exactly, not the decimal the user typed.
    auto value = *combine_settings_to_value(s);
    EXPECT_EQ(*to_compact_json(*value.find("lufs")), "-14.699999809265137");
    EXPECT_EQ(*to_compact_json(*value.find("mix")->find("voice")->find("db")), "1.2000000476837158");
    // Unwraps the result to give the helper a plain value. The paths in this test are valid UTF-8,
    // so the conversion has no bad path to refuse.
    auto to_value = [](const CombineSettings& c) { return *combine_settings_to_value(c); };
    testing_support::expect_job_resumes(s, JobTool::combine, to_value, combine_settings_from_value);

    // The second round uses the edges of the ranges, with no sample and no subtitles.
    s.lufs = std::numeric_limits<float>::max();
    s.mix.voice.db = -std::numeric_limits<float>::min();
    // 16777217 is 2^24 + 1, which a 32-bit float cannot hold. The literal is already rounded to
    // 16777216, and that value has to come back.
    s.mix.music.db = 16777217.0f;
    s.offset_ms = INT32_MIN;
    s.sample_from.reset();
    s.subs = NoSubs{};
    testing_support::expect_job_resumes(s, JobTool::combine, to_value, combine_settings_from_value);
}

// The fractions used here, such as -23.5 and 0.25, are exact in binary, so the expected texts need
// no rounding.
Report sample_report() {
    Report r;
    r.took_s = 95;
    // Values are given by position. A number added in the middle of the record would shift them
    // without a compile error as long as the types still fit.
    r.loudness = {-23.5, -4.25, 7.5, -34.0, -16.0, -1.5, 0.25, "dynamic"};
    r.length = {5400.5, 5399.25, 1.25, true};
    r.cues = 812;
    r.speakers = 3;
    r.overruns = 2;
    r.look = {{61000, "Line 12 runs 300 ms into the next"}};
    return r;
}

TEST(ReportRecord, FileFormAndValue) {
    Report r = sample_report();
    EXPECT_EQ(
        *to_compact_json(r),
        R"({"took_s":95,"loudness":{"input_i":-23.5,"input_tp":-4.25,"input_lra":7.5,"input_thresh":-34.0,)"
        R"("output_i":-16.0,"output_tp":-1.5,"target_offset":0.25,"normalization_type":"dynamic"},)"
        R"("length":{"video_s":5400.5,"voice_s":5399.25,"diff_s":1.25,"matches":true},"cues":812,"speakers":3,)"
        R"("overruns":2,"look":[{"at_ms":61000,"note":"Line 12 runs 300 ms into the next"}]})");
    // As a value the report has sorted keys at each level: `cues` comes first instead of `took_s`,
    // and `input_lra` stands before `input_tp`.
    EXPECT_EQ(
        *to_compact_json(*report_to_value(r)),
        R"({"cues":812,"length":{"diff_s":1.25,"matches":true,"video_s":5400.5,"voice_s":5399.25},)"
        R"("look":[{"at_ms":61000,"note":"Line 12 runs 300 ms into the next"}],"loudness":{"input_i":-23.5,)"
        R"("input_lra":7.5,"input_thresh":-34.0,"input_tp":-4.25,"normalization_type":"dynamic",)"
        R"("output_i":-16.0,"output_tp":-1.5,"target_offset":0.25},"overruns":2,"speakers":3,"took_s":95})");
    r.cues.reset();
    r.speakers.reset();
    r.look.clear();
    // Infinity is no JSON number either and must be written as null.
    r.loudness.input_i = -INFINITY;
    const std::string pretty = *to_pretty_json(r);
    // Looks at the end of the pretty form: absent counts keep their keys with null, and an empty
    // list stays on one line.
    EXPECT_NE(
        pretty.find("\n  \"cues\": null,\n  \"speakers\": null,\n  \"overruns\": 2,\n  \"look\": []\n}"),
        std::string::npos)
        << pretty;
    EXPECT_NE(pretty.find("\"input_i\": null"), std::string::npos);
}

TEST(ReportRecord, ExportFileRecordHoldsReportBeforeSettings) {
    CombineSettings s = combine_ok(combine_text());
    auto value = export_record_settings(sample_report(), s);
    ASSERT_TRUE(value.ok());
    ASSERT_TRUE(value->is_object());
    ASSERT_EQ(value->as_object().size(), 2u);
    EXPECT_EQ(value->as_object().entries()[0].first, "report");
    EXPECT_EQ(value->as_object().entries()[1].first, "settings");
    EXPECT_EQ(*value->find("settings"), *combine_settings_to_value(s));
    EXPECT_EQ(*value->find("report"), *report_to_value(sample_report()));
    // 0xC3 opens a two-byte UTF-8 sequence that is not finished here. A bad path in the settings
    // fails the whole record, report included.
    s.voice = fs::path("/\xC3");
    EXPECT_EQ(export_record_settings(sample_report(), s).error().text(),
              "path contains invalid UTF-8 characters");
}

TEST(LevelsCache, KeyedFileForm) {
    // 127 and -128 are the ends of the i8 range; 200 and -129 are refused below.
    Levels levels{100, {-60, -3, 0, 127, -128}};
    const std::string text = keyed_levels_json("1234:5678", levels);
    EXPECT_EQ(text, R"(["1234:5678",{"step_ms":100,"db":[-60,-3,0,127,-128]}])");
    auto back = parse_keyed_levels_json(text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->first, "1234:5678");
    EXPECT_EQ(back->second, levels);
    // White space is allowed around the parts, the levels may be an array of step and list, and
    // the list may be empty.
    EXPECT_EQ(parse_keyed_levels_json(R"( ["s", [100, []]] )")->second, (Levels{100, {}}));

    // Columns count from 1 and show how far the reader had come. In `["s"]` it is the closing
    // bracket, column 5, and for 200 it is the last digit, column 29. Column 0 means that the map
    // was refused before its first character was taken. Too few values give a length error, while
    // one too many counts as trailing characters.
    const std::vector<CombineCase> cases = {
        {R"(["s",{"step_ms":100,"db":[]},3])", "trailing characters at line 1 column 30"},
        {R"(["s"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
        {R"([])", "invalid length 0, expected a tuple of size 2 at line 1 column 2"},
        {R"(["s",{"step_ms":100,"db":[200]}])",
         "invalid value: integer `200`, expected i8 at line 1 column 29"},
        {R"(["s",{"step_ms":100,"db":[-129]}])",
         "invalid value: integer `-129`, expected i8 at line 1 column 30"},
        {R"(["s",{"step_ms":100,"db":[1.5]}])",
         "invalid type: floating point `1.5`, expected i8 at line 1 column 29"},
        {R"(["s",{"db":[]}])", "missing field `step_ms` at line 1 column 14"},
        {R"(["s",[100]])", "invalid length 1, expected struct Levels with 2 elements at line 1 column 10"},
        {R"(["s",[100,[],1]])", "trailing characters at line 1 column 14"},
        {R"(["s",{"step_ms":100,"db":[]}] x)", "trailing characters at line 1 column 31"},
        {R"({"s":1})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
        {R"([1,{"step_ms":100,"db":[]}])", "invalid type: integer `1`, expected a string at line 1 column 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_keyed_levels_json(c.input).error().text(), c.message) << c.input;
}

}  // namespace
