/*
 * Checks the JSON shape of the records around splitting a film: the settings, the list of chunks
 * and the facts about the source. Settings pass through a JSON value in both directions, so their
 * errors carry no position, while the chunk list is read straight from text and its errors give
 * line and column. The source record is only written. A path that is not UTF-8 stops the writing
 * of all three. The tests share no state, and each can run alone.
 */
#include "core/records/split.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "tests/support/job_resume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;

// Reads in two steps, text to value and value to settings. The text must be valid JSON, so that
// the error returned comes from the second step; if the first fails, that is reported and a
// default JsonValue goes on in its place.
core::Expected<SplitSettings, core::json::Error> read_split(std::string_view text) {
    auto value = json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return split_settings_from_value(value.ok() ? *value : core::json::JsonValue());
}

TEST(SplitSettingsRecord, ValueAndReading) {
    SplitSettings s{"/f/film.mp4", 10, "/f/parts"};
    auto value = split_settings_to_value(s);
    ASSERT_TRUE(value.ok());
    // The value gives its keys in byte order, not in the order of the fields, and the whole number
    // 10 is written as 10.0.
    EXPECT_EQ(*to_compact_json(*value), R"({"minutes":10.0,"out_dir":"/f/parts","video":"/f/film.mp4"})");
    EXPECT_EQ(*split_settings_from_value(*value), s);

    EXPECT_EQ(*read_split(R"({"video":"/v.mp4","minutes":10,"out_dir":"/o","title":"x"})"),
              (SplitSettings{"/v.mp4", 10.0, "/o"}));
    // The array form follows the field order: video, minutes, out_dir. The reader checks types and
    // not ranges, so -2.5 passes here and 0 below.
    EXPECT_EQ(*read_split(R"(["/v.mp4",-2.5,"/o"])"), (SplitSettings{"/v.mp4", -2.5, "/o"}));
    EXPECT_EQ(read_split(R"({"video":"/v.mp4","minutes":0,"out_dir":"/o"})")->minutes, 0.0);

    // No field has a default. When several are absent, the first in field order is named: minutes
    // alone gives video, not out_dir. The array must have exactly three values.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"video":"/v.mp4","minutes":10})", "missing field `out_dir`"},
        {R"({"minutes":10})", "missing field `video`"},
        {R"({"video":"/v.mp4","out_dir":"/o"})", "missing field `minutes`"},
        {R"({"video":"/v.mp4","minutes":null,"out_dir":"/o"})", "invalid type: null, expected f64"},
        {R"({"video":"/v.mp4","minutes":"10","out_dir":"/o"})", "invalid type: string \"10\", expected f64"},
        {R"({"video":null,"minutes":1,"out_dir":"/o"})", "invalid type: null, expected path string"},
        {R"(["/v.mp4",10])", "invalid length 2, expected struct Settings with 3 elements"},
        {R"(["/v.mp4",10,"/o",1])", "invalid length 4, expected fewer elements in array"},
        {R"("/v.mp4")", "invalid type: string \"/v.mp4\", expected struct Settings"},
    };
    for (const auto& [text, message] : cases) {
        auto r = read_split(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), message) << text;
    }
}

TEST(SplitSettingsRecord, ALengthThatIsNotFiniteIsWrittenNullAndDoesNotReadBack) {
    auto value = split_settings_to_value(SplitSettings{"/v.mp4", std::nan(""), "/o"});
    ASSERT_TRUE(value.ok());
    // JSON has no NaN, so the writing succeeds with null in its place and the loss shows only on
    // reading back.
    EXPECT_TRUE(value->find("minutes")->is_null());
    auto back = split_settings_from_value(*value);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(core::CoreError::json(back.error()).message(),
              "could not read JSON: invalid type: null, expected f64");

    // The byte FF cannot occur in UTF-8, so unlike the NaN this fails at once, on writing.
    EXPECT_EQ(split_settings_to_value(SplitSettings{"/v.mp4", 1, fs::path("/\xFF")}).error().text(),
              "path contains invalid UTF-8 characters");
}

TEST(SplitSettingsRecord, ReadBackFromTheJobFile) {
    auto to_value = [](const SplitSettings& s) { return *split_settings_to_value(s); };
    testing_support::expect_job_resumes(SplitSettings{"/f/film.mp4", 12.5, "/f/parts"}, JobTool::split,
                                        to_value, split_settings_from_value);
    // The same again with a very small number and a folder name outside ASCII.
    testing_support::expect_job_resumes(SplitSettings{"/f/film.mp4", 1e-7, "/f/ខ្មែរ"}, JobTool::split,
                                        to_value, split_settings_from_value);
}

TEST(ChunksRecord, PrettyFileAndCompactAnswer) {
    // Each chunk is a path, a start and a length in seconds; the second starts where the first
    // ends, at 0 + 600.04.
    Chunks chunks{
        "/f/film.mp4", 10.0, {{"/f/film.part01.mp4", 0.0, 600.04}, {"/f/film.part02.mp4", 600.04, 12.5}}};
    const std::string pretty = *chunks_to_pretty_json(chunks);
    // Here the keys follow the field order, unlike those of the settings value above, and no
    // newline ends the text.
    EXPECT_EQ(pretty,
              "{\n  \"source\": \"/f/film.mp4\",\n  \"minutes\": 10.0,\n  \"chunks\": [\n    {\n"
              "      \"path\": \"/f/film.part01.mp4\",\n      \"start_s\": 0.0,\n      \"duration_s\": "
              "600.04\n    },\n"
              "    {\n      \"path\": \"/f/film.part02.mp4\",\n      \"start_s\": 600.04,\n      "
              "\"duration_s\": 12.5\n"
              "    }\n  ]\n}");
    EXPECT_EQ(*parse_chunks_json(pretty), chunks);
    EXPECT_EQ(
        *chunks_to_compact_json(chunks),
        R"({"source":"/f/film.mp4","minutes":10.0,"chunks":[{"path":"/f/film.part01.mp4","start_s":0.0,)"
        R"("duration_s":600.04},{"path":"/f/film.part02.mp4","start_s":600.04,"duration_s":12.5}]})");

    Chunks none{"/f/short.mp4", 2.5, {}};
    // With no chunks the key stays, as an empty array, because the reader requires it.
    EXPECT_EQ(*chunks_to_compact_json(none), R"({"source":"/f/short.mp4","minutes":2.5,"chunks":[]})");
    EXPECT_EQ(*parse_chunks_json(*chunks_to_pretty_json(none)), none);

    none.source = fs::path("/f/\xFF.mp4");
    EXPECT_EQ(chunks_to_pretty_json(none).error().text(), "path contains invalid UTF-8 characters");
}

TEST(ChunksRecord, EveryFieldIsRequired) {
    EXPECT_EQ(*parse_chunks_json(R"(["/s.mp4",1,[["/a.mp4",0,60]]])"),
              (Chunks{"/s.mp4", 1, {{"/a.mp4", 0, 60}}}));
    EXPECT_EQ(
        parse_chunks_json("{\"source\":\"/s.mp4\",\"notes\":1,\"minutes\":5,\"chunks\":[]}\n\n")->minutes,
        5.0);
    // A missing field is reported at the closing brace: the first text has 31 characters and the
    // message says column 31. A wrong type points at the end of the value, and trailing characters
    // at the first one too many, the bracket in column 45.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"source":"/s.mp4","chunks":[]})", "missing field `minutes` at line 1 column 31"},
        {R"({"minutes":1,"chunks":[]})", "missing field `source` at line 1 column 25"},
        {R"({"source":"/s.mp4","minutes":1})", "missing field `chunks` at line 1 column 31"},
        {R"({"source":"/s.mp4","minutes":1,"chunks":[{"path":"/a","start_s":0}]})",
         "missing field `duration_s` at line 1 column 66"},
        {R"(["/s.mp4",1])", "invalid length 2, expected struct Chunks with 3 elements at line 1 column 12"},
        {R"(["/s.mp4",1,[["/a.mp4",0]]])",
         "invalid length 2, expected struct Chunk with 3 elements at line 1 column 25"},
        {R"({"source":"/s.mp4","minutes":"10","chunks":[]})",
         "invalid type: string \"10\", expected f64 at line 1 column 33"},
        {R"({"source":"/s.mp4","minutes":1,"chunks":[]} [])", "trailing characters at line 1 column 45"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_chunks_json(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), message) << text;
    }
}

TEST(SplitSourceRecord, FactsAlwaysAnObjectAndTheProposedFolder) {
    SplitSource source;
    source.facts.duration_s = 3600;
    source.facts.size_bytes = 10;
    source.facts.container = "matroska,webm";
    source.default_out = "/f/film chunks";
    // Facts that were not set are written as null and not left out.
    EXPECT_EQ(*to_compact_json(source),
              R"({"facts":{"duration_s":3600.0,"size_bytes":10,"container":"matroska,webm","width":null,)"
              R"("height":null,"video_codec":null,"fps":null,"audio_codec":null,"audio_channels":null,)"
              R"("audio_sample_rate":null},"default_out":"/f/film chunks"})");
    // The space ends the hex escape; without it the c of chunks would be read as a further digit.
    source.default_out = fs::path("/f/\xff chunks");
    EXPECT_EQ(to_compact_json(source).error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
