/*
 * Pins down how the download records are read from JSON and written back, with exact output text
 * and exact refusal messages. The settings tests build an object text with download_text, pass it
 * through read_download, and look at the outcome through download_ok or download_error, which both
 * hand back a value even when the expectation fails. The later tests take Info, its parts and
 * StartDownload through the shared helpers in testing_support, and wrap command arguments in an
 * object under the argument's name. Refusals sit in tables of input and message, so a change of
 * wording, of field order or of which fault is found first shows up as a mismatch.
 */
#include "core/records/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/arguments.hpp"
#include "tests/support/job_resume.hpp"

namespace {

using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;

// One refused input and the exact message it must give. In most tables input is the whole text
// handed to download_error; in QualityForms it is just the JSON value of `quality`, which the loop
// there wraps in a record.
struct DownloadCase {
    std::string input;
    std::string message;
};

// Parses the text, then reads the settings from the value. Text that isn't JSON fails the
// expectation, and a default JsonValue is read in its place, so the error of the parse is never
// dereferenced as a value and the caller still gets a result.
core::Expected<DownloadSettings, core::json::Error> read_download(std::string_view text) {
    auto value = json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return download_settings_from_object(value.ok() ? *value : core::json::JsonValue());
}

// For input that must be accepted. The expectation is not fatal: on a refusal the test carries on
// with default settings, so the comparisons after it may fail as well, and the first failure is
// the one that holds the reader's message.
DownloadSettings download_ok(std::string_view text) {
    auto s = read_download(text);
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : DownloadSettings{};
}

// For input that must be refused. If it is accepted, "<read>" comes back, which equals none of the
// expected messages, so the caller's comparison fails too instead of calling error() on a good
// result.
std::string download_error(std::string_view text) {
    auto s = read_download(text);
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

// The required keys, each once, then `more`; `leave_out` drops the named ones.
std::string download_text(std::string_view more = "", std::vector<std::string> leave_out = {}) {
    // The values are raw JSON, so strings carry their own quotes while the booleans are bare
    // words. `duration_s` and `section` are absent because a record may omit them; a test that
    // needs them adds them through `more`.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"url", R"("https://v.example/w?v=1")"},
        {"title", R"("Rain on the River")"},
        {"quality", R"("720")"},
        {"audio_too", "false"},
        {"captions", "false"},
        {"rights", "true"},
    };
    std::string text = "{";
    for (const auto& [k, v] : keys) {
        if (std::find(leave_out.begin(), leave_out.end(), k) != leave_out.end()) continue;
        // The text starts as "{", one character long, so a size above 1 means a key has already
        // been written and a comma is due.
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + v;
    }
    // `more` is pasted in as it stands, with no look at which keys are already there. To change a
    // required key, name it in leave_out as well: `"captions":true` with {"captions"} gives one
    // captions key at the end, while without leave_out the text would hold it twice.
    if (!more.empty()) text += (text.size() > 1 ? "," : "") + std::string(more);
    return text + "}";
}

TEST(DownloadSettingsRecord, AllEightKeysInByteOrder) {
    // The shortest accepted record: the two omitted keys read as empty optionals, and both are
    // written out again as null rather than left out.
    DownloadSettings least = download_ok(download_text());
    EXPECT_EQ(least.url, "https://v.example/w?v=1");
    EXPECT_EQ(least.title, "Rain on the River");
    EXPECT_FALSE(least.duration_s);
    EXPECT_EQ(least.choices, (Choices{DownloadQuality::p720, false, false, std::nullopt, true}));
    EXPECT_EQ(*to_compact_json(download_settings_to_value(least)),
              R"({"audio_too":false,"captions":false,"duration_s":null,"quality":"720","rights":true,)"
              R"("section":null,"title":"Rain on the River","url":"https://v.example/w?v=1"})");

    // The inner braces fill Choices by position: quality, audio_too, captions, section, rights.
    // The whole number 391 is held as a double, which is why it is written as 391.0.
    DownloadSettings video{
        "https://v.example/w?v=2", "Two", 391, {DownloadQuality::p720, false, true, {}, true}};
    EXPECT_EQ(*to_compact_json(download_settings_to_value(video)),
              R"({"audio_too":false,"captions":true,"duration_s":391.0,"quality":"720","rights":true,)"
              R"("section":null,"title":"Two","url":"https://v.example/w?v=2"})");
    // Written as a record the choices follow the own keys, in field order.
    EXPECT_EQ(*to_compact_json(video),
              R"({"url":"https://v.example/w?v=2","title":"Two","duration_s":391.0,"quality":"720",)"
              R"("audio_too":false,"captions":true,"section":null,"rights":true})");

    // JSON has no form for NaN, so the writer gives null, the same text as for an unknown
    // duration.
    video.duration_s = std::nan("");
    video.choices.section = Section{30, 90.5};
    video.choices.quality = DownloadQuality::audio;
    auto value = download_settings_to_value(video);
    EXPECT_TRUE(value.find("duration_s")->is_null());
    EXPECT_EQ(*to_compact_json(*value.find("section")), R"({"from_s":30.0,"to_s":90.5})");
    EXPECT_EQ(*to_compact_json(*value.find("quality")), R"("audio")");
    // audio_too and captions hold different values here, so swapping the two keys in the writer
    // would change the text and fail the comparison.
    EXPECT_EQ(*to_compact_json(download_settings_to_value(
                  DownloadSettings{"u", "t", 1.5, {DownloadQuality::p1080, true, false, {}, false}})),
              R"({"audio_too":true,"captions":false,"duration_s":1.5,"quality":"1080","rights":false,)"
              R"("section":null,"title":"t","url":"u"})");
}

TEST(DownloadSettingsRecord, OwnKeysAndChoices) {
    // The integer 391 is accepted for a floating-point field and compares equal to 391.0.
    EXPECT_EQ(download_ok(download_text(R"("duration_s":391)")).duration_s, 391.0);
    // An explicit null means the same as leaving the key out, for these two keys. The required
    // booleans differ: null is refused for them in the table below.
    EXPECT_FALSE(download_ok(download_text(R"("duration_s":null,"section":null)")).duration_s);
    EXPECT_TRUE(download_ok(download_text(R"("captions":true)", {"captions"})).choices.captions);
    // The record neither compares the times nor refuses a false statement of rights.
    EXPECT_EQ(download_ok(download_text(R"("section":{"from_s":90,"to_s":30})")).choices.section,
              (Section{90, 30}));
    EXPECT_FALSE(download_ok(download_text(R"("rights":false)", {"rights"})).choices.rights);
    // Keys the record doesn't know are skipped whatever their value is, here a string, an object
    // and an array, and the result equals the one read without them.
    EXPECT_EQ(download_ok(download_text(R"("format":"best","playlist":{"id":3},"entries":[1])")),
              download_ok(download_text()));

    // Where two keys are missing, the message names the one that comes first in field order:
    // without `url` and `quality` it is `url`, and without `audio_too` and `rights` it is
    // `audio_too`. The last rows show that the settings have no array form, even when the eight
    // elements are complete and in order.
    const std::vector<DownloadCase> cases = {
        {download_text("", {"url", "quality"}), "missing field `url`"},
        {download_text("", {"title"}), "missing field `title`"},
        {download_text("", {"quality", "rights"}), "missing field `quality`"},
        {download_text("", {"rights"}), "missing field `rights`"},
        {download_text("", {"audio_too", "rights"}), "missing field `audio_too`"},
        {download_text("", {"captions"}), "missing field `captions`"},
        // The flattened choices are read only after the own keys are settled.
        {download_text(R"("audio_too":5)", {"audio_too", "url"}), "missing field `url`"},
        {download_text(R"("title":5)", {"title"}), "invalid type: integer `5`, expected a string"},
        {download_text(R"("url":null)", {"url"}), "invalid type: null, expected a string"},
        {download_text(R"("duration_s":"6:31")"), "invalid type: string \"6:31\", expected f64"},
        {download_text(R"("captions":["en","zh"])", {"captions"}),
         "invalid type: sequence, expected a boolean"},
        {download_text(R"("captions":null)", {"captions"}), "invalid type: null, expected a boolean"},
        {download_text(R"("audio_too":1)", {"audio_too"}), "invalid type: integer `1`, expected a boolean"},
        {download_text(R"("rights":null)", {"rights"}), "invalid type: null, expected a boolean"},
        {"[]", "invalid type: sequence, expected struct Settings"},
        {R"(["u","t",null,"720",false,false,null,true])", "invalid type: sequence, expected struct Settings"},
        {R"("u")", "invalid type: string \"u\", expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_error(c.input), c.message) << c.input;
}

TEST(DownloadSettingsRecord, QualityForms) {
    // Takes the JSON text of the value, quotes included, and puts it in place of the default
    // quality.
    auto quality = [](std::string_view v) {
        return download_ok(download_text("\"quality\":" + std::string(v), {"quality"})).choices.quality;
    };
    EXPECT_EQ(quality(R"("1080")"), DownloadQuality::p1080);
    EXPECT_EQ(quality(R"("audio")"), DownloadQuality::audio);
    // Besides the plain string, a quality may be an object with its name as the single key. Null
    // and an empty object both count as no content in this record; a Choice refuses the empty
    // object.
    EXPECT_EQ(quality(R"({"720":null})"), DownloadQuality::p720);
    EXPECT_EQ(quality(R"({"720":{}})"), DownloadQuality::p720);
    EXPECT_EQ(quality(R"({"audio":null})"), DownloadQuality::audio);

    const std::string three = "expected one of `1080`, `720`, `audio`";
    // The names must match exactly, so a different case, a trailing letter or the enumerator's own
    // spelling is unknown. The object form needs exactly one key: none and two are refused with
    // the same message. A bare 720 fails on its type before any name is compared.
    const std::vector<DownloadCase> cases = {
        {"720", "invalid type: integer `720`, expected string or map"},
        {R"("720p")", "unknown variant `720p`, " + three},
        {R"("Audio")", "unknown variant `Audio`, " + three},
        {R"("P720")", "unknown variant `P720`, " + three},
        {R"({"720":1})", "invalid type: integer `1`, expected unit"},
        {R"({"720":{"a":1}})", "invalid type: map, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"720":null,"audio":null})", "invalid value: map, expected map with a single key"},
        {"null", "invalid type: null, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["720"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_error(download_text("\"quality\":" + c.input, {"quality"})), c.message) << c.input;
}

TEST(DownloadSettingsRecord, SectionForms) {
    // Returns the whole record text, not the value read, so it serves both download_ok and
    // download_error. Nothing has to be left out, as download_text writes no section by itself.
    auto section = [](std::string_view v) { return download_text("\"section\":" + std::string(v)); };
    // An array fills the section by position, from_s first and then to_s.
    DownloadSettings from_array = download_ok(section("[30,90.5]"));
    EXPECT_EQ(from_array.choices.section, (Section{30.0, 90.5}));
    // Written back it is an object, whatever form it was read from.
    EXPECT_EQ(*to_compact_json(*download_settings_to_value(from_array).find("section")),
              R"({"from_s":30.0,"to_s":90.5})");
    // The order of the keys doesn't matter, an unknown `label` is skipped, whole numbers are
    // widened to doubles, and a negative start is accepted as it stands.
    EXPECT_EQ(download_ok(section(R"({"to_s":2,"from_s":-1,"label":"x"})")).choices.section,
              (Section{-1, 2}));

    // Both times are required, and neither may be null or a clock string. A wrong array length has
    // two wordings: too few elements names the struct, too many names the sequence, so [30] and
    // [30,60,90] differ in more than the number.
    const std::vector<DownloadCase> cases = {
        {section(R"({"from_s":30})"), "missing field `to_s`"},
        {section(R"({"to_s":30})"), "missing field `from_s`"},
        {section(R"({"from_s":null,"to_s":30})"), "invalid type: null, expected f64"},
        {section(R"({"from_s":"0:30","to_s":30})"), "invalid type: string \"0:30\", expected f64"},
        {section("[]"), "invalid length 0, expected struct Section with 2 elements"},
        {section("[30]"), "invalid length 1, expected struct Section with 2 elements"},
        {section("[30,60,90]"), "invalid length 3, expected 2 elements in sequence"},
        {section(R"("0:30-1:30")"), "invalid type: string \"0:30-1:30\", expected struct Section"},
        {section("30"), "invalid type: integer `30`, expected struct Section"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_error(c.input), c.message) << c.input;
}

TEST(DownloadSettingsRecord, ReadBackFromTheJobFile) {
    auto from = [](const core::json::JsonValue& v) { return download_settings_from_object(v); };
    // The two records cover different ground: the first has a duration and no section, the second
    // has a title outside ASCII, no duration, a section with a fraction that binary floating point
    // can't hold exactly, and rights set to false.
    testing_support::expect_job_resumes(
        DownloadSettings{
            "https://v.example/w?v=3", "Three", 391, {DownloadQuality::p720, false, true, {}, true}},
        JobTool::download, download_settings_to_value, from);
    testing_support::expect_job_resumes(
        DownloadSettings{
            "u", "ខ្មែរ", std::nullopt, {DownloadQuality::audio, true, false, Section{0.1, 1e9}, false}},
        JobTool::download, download_settings_to_value, from);
}

// A single video's Info as download_info answers it.
Info single_video() {
    // license, language and entries stay unset, which gives null, null and an empty list in
    // single_video_text. The two describe the same value and must be changed together, since the
    // Info and StartDownload tests compare one with the other.
    Info info;
    info.url = "https://v.example/w?v=1";
    info.title = "Rain on the River";
    info.channel = "River Films";
    info.duration_s = 391;
    info.upload_date = "2026-03-01";
    info.thumbnail = "https://i.example/1.jpg";
    info.captions = {{"en", "English"}, {"zh-Hans", "Simplified Chinese"}};
    info.choices = {{DownloadQuality::p1080, "Up to 1080p video", ".mp4", 734003200},
                    {DownloadQuality::audio, "Sound only", ".m4a", std::nullopt}};
    return info;
}

// The keys stand in field order, as the Info writer puts them, not sorted as in
// download_settings_to_value. The text is compared character for character with the written
// record, so spacing and number forms such as 391.0 matter.
constexpr std::string_view single_video_text =
    R"({"url":"https://v.example/w?v=1","title":"Rain on the River","channel":"River Films",)"
    R"("duration_s":391.0,"upload_date":"2026-03-01","license":null,"language":null,)"
    R"("thumbnail":"https://i.example/1.jpg","captions":[{"code":"en","name":"English"},)"
    R"({"code":"zh-Hans","name":"Simplified Chinese"}],"choices":[{"quality":"1080",)"
    R"("label":"Up to 1080p video","ext":".mp4","size_bytes":734003200},{"quality":"audio",)"
    R"("label":"Sound only","ext":".m4a","size_bytes":null}],"entries":[]})";

TEST(InfoRecord, WritesEveryKeyAndReadsBackUnchanged) {
    EXPECT_EQ(testing_support::compact(single_video()), single_video_text);
    EXPECT_EQ(testing_support::value_ok<Info>(single_video_text), single_video());

    Info playlist;
    playlist.url = "https://v.example/list";
    playlist.title = "Season 1";
    playlist.entries = {{"https://v.example/w?v=2", "One", 60.5},
                        {"https://v.example/w?v=3", "Two", std::nullopt}};
    // Infinity has no JSON form either and is written as null, so this one field can't survive the
    // round trip.
    playlist.duration_s = std::numeric_limits<double>::infinity();
    const std::string text = testing_support::compact(playlist);
    EXPECT_EQ(
        text,
        R"({"url":"https://v.example/list","title":"Season 1","channel":null,"duration_s":null,)"
        R"("upload_date":null,"license":null,"language":null,"thumbnail":null,"captions":[],"choices":[],)"
        R"("entries":[{"url":"https://v.example/w?v=2","title":"One","duration_s":60.5},)"
        R"({"url":"https://v.example/w?v=3","title":"Two","duration_s":null}]})");
    // The null in the text reads back as an empty optional, not as infinity, so the expected
    // record has to be emptied before the comparison.
    playlist.duration_s.reset();
    EXPECT_EQ(testing_support::value_ok<Info>(text), playlist);
}

TEST(InfoRecord, ReadingRules) {
    using testing_support::value_ok;
    // The three lists must be present even when empty, while the six optional fields may be left
    // out and `x` is skipped.
    const Info least =
        value_ok<Info>(R"({"url":"u","title":"t","captions":[],"choices":[],"entries":[],"x":1})");
    EXPECT_EQ(least, (Info{"u", "t", {}, {}, {}, {}, {}, {}, {}, {}, {}}));
    // Unlike the settings, an Info can also be read from an array. Elements go by position, so the
    // optional fields can't be dropped there: six nulls hold the places between the title and the
    // three lists.
    EXPECT_EQ(value_ok<Info>(R"(["u","t",null,null,null,null,null,null,[],[],[]])"), least);
    EXPECT_EQ(value_ok<Caption>(R"(["en","English"])"), (Caption{"en", "English"}));
    // A missing size_bytes reads as an empty optional in the object form; the array form on the
    // next lines has to state it as null.
    EXPECT_EQ(value_ok<Choice>(R"({"quality":{"720":null},"label":"l","ext":".mp4"})"),
              (Choice{DownloadQuality::p720, "l", ".mp4", std::nullopt}));
    EXPECT_EQ(value_ok<Choice>(R"(["audio","l",".m4a",null])"),
              (Choice{DownloadQuality::audio, "l", ".m4a", {}}));
    EXPECT_EQ(value_ok<Entry>(R"(["u","t",null])"), (Entry{"u", "t", std::nullopt}));
    EXPECT_EQ(value_ok<Entry>(R"({"title":"t","url":"u","duration_s":12})"), (Entry{"u", "t", 12.0}));

    // Shared tail for the rows that test another field, so that the lists are valid and the fault
    // under test is the one reported.
    const std::string lists = R"("captions":[],"choices":[],"entries":[])";
    // An optional field may be null but still refuses a wrong type, as `license` does with 3. The
    // lists take neither an object nor null. For arrays, 10 elements is reported against the 11 of
    // the struct, while 12 is reported as too many.
    const std::vector<testing_support::Refusal> info = {
        {R"({"url":"u","title":"t","captions":[],"choices":[]})", "missing field `entries`"},
        {R"({"captions":[],"choices":[],"entries":[]})", "missing field `url`"},
        {R"({"url":"u","title":null,)" + lists + "}", "invalid type: null, expected a string"},
        {R"({"url":"u","title":"t","license":3,)" + lists + "}",
         "invalid type: integer `3`, expected a string"},
        {R"({"url":"u","title":"t","duration_s":"6:31",)" + lists + "}",
         "invalid type: string \"6:31\", expected f64"},
        {R"({"url":"u","title":"t","captions":{},"choices":[],"entries":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"url":"u","title":"t","captions":null,"choices":[],"entries":[]})",
         "invalid type: null, expected a sequence"},
        {R"(["u","t",null,null,null,null,null,null,[],[]])",
         "invalid length 10, expected struct Info with 11 elements"},
        {R"(["u","t",null,null,null,null,null,null,[],[],[],1])",
         "invalid length 12, expected fewer elements in array"},
        {R"("https://v.example")", "invalid type: string \"https://v.example\", expected struct Info"},
        // The first faulty element of a list ends the read with its own message.
        {R"({"url":"u","title":"t","captions":[{"code":"en","name":"E"},{"code":"zh"}],"choices":[],"entries":[]})",
         "missing field `name`"},
        {R"({"url":"u","title":"t","captions":["en"],"choices":[],"entries":[]})",
         "invalid type: string \"en\", expected struct Caption"},
        {R"({"url":"u","title":"t","captions":[["en"]],"choices":[],"entries":[]})",
         "invalid length 1, expected struct Caption with 2 elements"},
    };
    testing_support::expect_value_refusals<Info>(info);

    const std::string three = "expected one of `1080`, `720`, `audio`";
    // size_bytes must be written as an integer: 4.5e8 is refused as floating point although its
    // value is whole. A negative integer has an acceptable type but is out of range, so its
    // message says invalid value instead of invalid type.
    const std::vector<testing_support::Refusal> choice = {
        {R"({"quality":"720","label":"l","ext":".mp4","size_bytes":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"quality":"720","label":"l","ext":".mp4","size_bytes":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"quality":"720","label":"l","ext":".mp4","size_bytes":4.5e8})",
         "invalid type: floating point `450000000.0`, expected u64"},
        {R"({"quality":720,"label":"l","ext":".mp4"})",
         "invalid type: integer `720`, expected string or map"},
        {R"({"quality":"720p","label":"l","ext":".mp4"})", "unknown variant `720p`, " + three},
        // Read from a value, not from a flattened part: an empty object under the name is refused.
        {R"({"quality":{"720":{}},"label":"l","ext":".mp4"})", "invalid type: map, expected unit"},
        {R"({"quality":{},"label":"l","ext":".mp4"})", "invalid value: map, expected map with a single key"},
        {R"({"quality":"720","ext":".mp4"})", "missing field `label`"},
        {R"(["720","l",".mp4"])", "invalid length 3, expected struct Choice with 4 elements"},
    };
    testing_support::expect_value_refusals<Choice>(choice);

    // The array form needs its third element even though duration_s is optional, so two elements
    // are refused here while three ending in null are accepted above.
    const std::vector<testing_support::Refusal> entry = {
        {R"(["u","t"])", "invalid length 2, expected struct Entry with 3 elements"},
        {R"(["u","t",null,1])", "invalid length 4, expected fewer elements in array"},
        {R"({"url":"u"})", "missing field `title`"},
    };
    testing_support::expect_value_refusals<Entry>(entry);
}

// The req argument of download_start: the Info sent back whole with the choices beside it.
TEST(StartDownloadRecord, InfoAndTheChoicesBesideIt) {
    const std::string info = "\"info\":" + std::string(single_video_text);
    // The info is nested under its own key, while the five choices lie at the top level of the
    // request and are gathered into the `choices` member.
    const StartDownload request = testing_support::value_ok<StartDownload>(
        "{" + info + R"(,"quality":"1080","audio_too":true,"captions":true,"section":null,"rights":true})");
    EXPECT_EQ(request,
              (StartDownload{single_video(), {DownloadQuality::p1080, true, true, std::nullopt, true}}));

    // Unknown keys are skipped at both levels, `format` beside the info and `id` inside it. The
    // choices follow the flattened rules here, so the empty object under "audio" is accepted.
    const StartDownload extra = testing_support::value_ok<StartDownload>(
        R"({"format":"best","info":{"url":"u","title":"t","captions":[],"choices":[],"entries":[],"id":"x"},)"
        R"("quality":{"audio":{}},"audio_too":false,"captions":false,"rights":false,"section":[90,30]})");
    // Neither the refused rights nor the backward section stop the read: download_start refuses them.
    EXPECT_EQ(extra.choices, (Choices{DownloadQuality::audio, false, false, Section{90, 30}, false}));

    const std::string choices = R"("quality":"720","audio_too":false,"captions":false,"rights":true)";
    const std::string least_info =
        R"("info":{"url":"u","title":"t","captions":[],"choices":[],"entries":[]})";
    // The info is settled before the choices: an info without a title is reported even though
    // `quality` holds a bad value, and an empty request names `info` first. Like the settings, the
    // request has no array form.
    const std::vector<testing_support::Refusal> cases = {
        {"{" + choices + "}", "missing field `info`"},
        {"{}", "missing field `info`"},
        {R"({"info":{"url":"u"},"quality":1})", "missing field `title`"},
        {"{" + least_info + "}", "missing field `quality`"},
        {"{" + least_info + R"(,"quality":"720","captions":true,"rights":true})",
         "missing field `audio_too`"},
        {"{" + least_info + R"(,"quality":"720","audio_too":true,"rights":true})",
         "missing field `captions`"},
        {"{" + least_info + R"(,"quality":"720","audio_too":true,"captions":true})",
         "missing field `rights`"},
        {"{" + least_info + R"(,"quality":"720","audio_too":false,"captions":["en","zh"],"rights":true})",
         "invalid type: sequence, expected a boolean"},
        {"{" + least_info + R"(,"quality":"720","audio_too":false,"captions":false,"rights":null})",
         "invalid type: null, expected a boolean"},
        {"[" + std::string(single_video_text) + R"(,"720",false,false,null,true])",
         "invalid type: sequence, expected struct StartDownload"},
        {R"("720")", "invalid type: string \"720\", expected struct StartDownload"},
    };
    for (const auto& [req, message] : cases) {
        // The reader's message must come back behind a prefix naming the argument and the command,
        // so the tables hold just the part after the colon. The request is wrapped as {"req":...}
        // because arguments are looked up by name.
        EXPECT_EQ(
            testing_support::arg_error<StartDownload>("download_start", "req", R"({"req":)" + req + "}"),
            "invalid args `req` for command `download_start`: " + message)
            << req;
    }
}

// The jobs argument of download_clear: pairs of a film folder and a job id.
TEST(DownloadClearArgument, PairsOfFolderAndId) {
    using Jobs = std::vector<DownloadJobRef>;
    auto jobs = testing_support::read_arg<Jobs>(
        "download_clear", "jobs", R"({"jobs":[["/lib/rain","download-1a"],["/lib/sun","download-2b"]]})");
    // Fatal, unlike most checks here, because the next line dereferences the result and must not
    // run after a refusal.
    ASSERT_TRUE(jobs.ok()) << jobs.error();
    EXPECT_EQ(*jobs, (Jobs{{"/lib/rain", "download-1a"}, {"/lib/sun", "download-2b"}}));

    // Each pair is an array of exactly two, folder first and id second. The position decides the
    // wording: a wrong first element expected a "path string", a wrong second one "a string". An
    // object is refused both as a pair and as the outer list.
    const std::vector<testing_support::Refusal> cases = {
        {R"([["/lib/rain"]])", "invalid length 1, expected a tuple of size 2"},
        {R"([[]])", "invalid length 0, expected a tuple of size 2"},
        {R"([["/lib/rain","a","b"]])", "invalid length 3, expected fewer elements in array"},
        {R"([{"dir":"/lib/rain","id":"a"}])", "invalid type: map, expected a tuple of size 2"},
        {R"([[1,"a"]])", "invalid type: integer `1`, expected path string"},
        {R"([["/lib/rain",null]])", "invalid type: null, expected a string"},
        {R"({"/lib/rain":"a"})", "invalid type: map, expected a sequence"},
    };
    for (const auto& [value, message] : cases) {
        EXPECT_EQ(testing_support::arg_error<Jobs>("download_clear", "jobs", R"({"jobs":)" + value + "}"),
                  "invalid args `jobs` for command `download_clear`: " + message)
            << value;
    }
}

}  // namespace
