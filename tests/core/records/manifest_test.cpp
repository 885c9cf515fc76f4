// film.json and the answers built from it: films, their files and search hits.

#include "core/records/manifest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace core::records;
using core::json::from_json_bytes;
using core::json::json_value_from_str;
using core::json::to_compact_json;
using core::json::to_pretty_json;

std::string message_of_manifest(std::string_view text) {
    auto read = from_json_bytes<Manifest>(text);
    EXPECT_FALSE(read.ok()) << text;
    return read.ok() ? "<read>" : read.error().message;
}

const char* minimal = R"({"version":1,"title":"Rain","stem":"rain","created_at":1700000000})";

TEST(Manifest, TheFourRequiredKeysMakeAFilm) {
    auto m = from_json_bytes<Manifest>(minimal);
    ASSERT_TRUE(m.ok()) << m.error().text();
    EXPECT_FALSE(m->source);
    EXPECT_FALSE(m->facts);
    EXPECT_TRUE(m->files.empty());
    EXPECT_EQ(*to_pretty_json(*m), R"({
  "version": 1,
  "title": "Rain",
  "stem": "rain",
  "source": null,
  "facts": null,
  "created_at": 1700000000,
  "files": {}
})");
}

TEST(Manifest, TheSourceOfTheFactsIsWrittenLastAndOnlyWhenKnown) {
    auto m = from_json_bytes<Manifest>(minimal);
    ASSERT_TRUE(m.ok());
    EXPECT_FALSE(m->facts_from);  // a film.json from before the facts kept their source
    m->facts_from = "rain.mp4|3|1700000000000000000";
    const std::string written = *to_compact_json(*m);
    EXPECT_EQ(written,
              R"({"version":1,"title":"Rain","stem":"rain","source":null,"facts":null,)"
              R"("created_at":1700000000,"files":{},"facts_from":"rain.mp4|3|1700000000000000000"})");
    EXPECT_EQ(*from_json_bytes<Manifest>(written), *m);
    // The array form of an older film.json, without it, still reads.
    EXPECT_TRUE(from_json_bytes<Manifest>(R"([1,"T","t",null,null,0,{}])").ok());
}

TEST(Manifest, WritesFilesAndInputsInByteOrderWithSortedSettings) {
    Manifest m;
    m.title = "Rain";
    m.stem = "rain";
    m.source = "rain.mp4";
    m.facts =
        MediaFacts{5400.5, 123456789, "mov,mp4,m4a,3gp,3g2,mj2", 1920, 1080, "h264", 23.976, "aac", 2, 48000};
    m.created_at = 1700000000;
    // Recorded in the order b.km.srt, a.en.srt, A.mp4.
    m.files["b.km.srt"] = {JobTool::translate,
                           1700000300,
                           *json_value_from_str(R"({"video":"x","lufs":-16})"),
                           {{"rain.mp4", "aa"}, {"a.en.srt", "bb"}}};
    m.files["a.en.srt"] = {JobTool::transcribe, 1700000200, nullptr, {}};
    m.files["A.mp4"] = {JobTool::imported, 1700000000, nullptr, {}};
    EXPECT_EQ(*to_pretty_json(m), R"({
  "version": 1,
  "title": "Rain",
  "stem": "rain",
  "source": "rain.mp4",
  "facts": {
    "duration_s": 5400.5,
    "size_bytes": 123456789,
    "container": "mov,mp4,m4a,3gp,3g2,mj2",
    "width": 1920,
    "height": 1080,
    "video_codec": "h264",
    "fps": 23.976,
    "audio_codec": "aac",
    "audio_channels": 2,
    "audio_sample_rate": 48000
  },
  "created_at": 1700000000,
  "files": {
    "A.mp4": {
      "tool": "imported",
      "made_at": 1700000000,
      "settings": null,
      "inputs": {}
    },
    "a.en.srt": {
      "tool": "transcribe",
      "made_at": 1700000200,
      "settings": null,
      "inputs": {}
    },
    "b.km.srt": {
      "tool": "translate",
      "made_at": 1700000300,
      "settings": {
        "lufs": -16,
        "video": "x"
      },
      "inputs": {
        "a.en.srt": "bb",
        "rain.mp4": "aa"
      }
    }
  }
})");
    auto back = from_json_bytes<Manifest>(*to_pretty_json(m));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, m);
    auto value = core::json::from_json_value<Manifest>(*core::json::to_json_value(m));
    ASSERT_TRUE(value.ok()) << value.error().text();
    EXPECT_EQ(*value, m);
}

TEST(Manifest, ReadingRules) {
    // A dir key is the folder's business, never film.json's: it is skipped like any unknown key.
    auto with_dir =
        from_json_bytes<Manifest>(R"({"dir":"/elsewhere","version":1,"title":"T","stem":"t",)"
                                  R"("created_at":0,"files":{"a":{"tool":"imported","made_at":1},)"
                                  R"("a":{"tool":"voice","made_at":2}}})");
    ASSERT_TRUE(with_dir.ok()) << with_dir.error().text();
    ASSERT_EQ(with_dir->files.size(), 1u);
    EXPECT_EQ(with_dir->files.at("a").tool, JobTool::voice);
    EXPECT_EQ(with_dir->files.at("a").made_at, 2u);
    EXPECT_EQ(to_compact_json(*with_dir)->find("dir"), std::string::npos);

    auto six = from_json_bytes<Manifest>(R"([1,"T","t",null,null,5])");
    ASSERT_TRUE(six.ok()) << six.error().text();
    EXPECT_TRUE(six->files.empty());
    auto seven = from_json_bytes<Manifest>(R"([1,"T","t","t.mp4",null,5,{"t.mp4":["imported",5]}])");
    ASSERT_TRUE(seven.ok()) << seven.error().text();
    EXPECT_EQ(seven->files.at("t.mp4").made_at, 5u);

    EXPECT_TRUE(from_json_bytes<Manifest>(std::string(minimal) + "\n\n  \r\n").ok());
}

TEST(Manifest, ReadingMessages) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "missing field `version`"},
        {R"({"version":1,"stem":"t","created_at":0})", "missing field `title`"},
        {R"({"version":1,"title":"T","created_at":0})", "missing field `stem`"},
        {R"({"version":1,"title":"T","stem":"t"})", "missing field `created_at`"},
        {R"({"version":1,"title":"T","title":"U","stem":"t","created_at":0})", "duplicate field `title`"},
        {R"({"version":4294967296,"title":"T","stem":"t","created_at":0})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"version":1,"title":"T","stem":"t","created_at":-1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":{"tool":"dub","made_at":0}}})",
         "unknown variant `dub`, expected one of `imported`, `download`, `transcribe`, `translate`, `voice`, "
         "`combine`, `split`, `publish`"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":{"tool":"imported"}}})",
         "missing field `made_at`"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":{"made_at":0}}})",
         "missing field `tool`"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":["imported"]}})",
         "invalid length 1, expected struct FileRecord with 4 elements"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":["imported",0,null,{},1]}})",
         "trailing characters"},
        {R"({"version":1,"title":"T","stem":"t","created_at":0,"files":{"a":{"tool":"imported","made_at":0,"inputs":{"x":1}}}})",
         "invalid type: integer `1`, expected a string"},
        {R"([1,"T","t",null,null])", "invalid length 5, expected struct Manifest with 8 elements"},
        {R"([1,"T","t"])", "invalid length 3, expected struct Manifest with 8 elements"},
        {R"([1,"T","t",null,null,0,{},1])", "invalid type: integer `1`, expected a string"},
        {R"([1,"T","t",null,null,0,{},null,1])", "trailing characters"},
        {std::string(minimal) + " {}", "trailing characters"},
        {std::string(minimal) + "x", "trailing characters"},
        {R"("film")", "invalid type: string \"film\", expected struct Manifest"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(message_of_manifest(text), message) << text;
}

TEST(Manifest, FileRecordDefaults) {
    auto r = from_json_bytes<FileRecord>(R"({"tool":"imported","made_at":0})");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->settings.is_null());
    EXPECT_TRUE(r->inputs.empty());
    EXPECT_EQ(*to_compact_json(*r), R"({"tool":"imported","made_at":0,"settings":null,"inputs":{}})");
    auto two = from_json_bytes<FileRecord>(R"(["voice",3])");
    ASSERT_TRUE(two.ok()) << two.error().text();
    EXPECT_EQ(*two, (FileRecord{JobTool::voice, 3, nullptr, {}}));
    auto three = from_json_bytes<FileRecord>(R"(["voice",3,{"b":1,"a":2}])");
    ASSERT_TRUE(three.ok()) << three.error().text();
    EXPECT_TRUE(three->inputs.empty());

    // An export's settings hold the report beside the step's settings; report comes first.
    FileRecord export_record{
        JobTool::combine, 9, *json_value_from_str(R"({"settings":{"crf":18},"report":{"peaks":[]}})"), {}};
    EXPECT_EQ(
        *to_compact_json(export_record),
        R"({"tool":"combine","made_at":9,"settings":{"report":{"peaks":[]},"settings":{"crf":18}},"inputs":{}})");
}

TEST(Manifest, MediaFactsForms) {
    auto f = from_json_bytes<MediaFacts>(R"({"duration_s":60,"size_bytes":100,"container":"wav"})");
    ASSERT_TRUE(f.ok()) << f.error().text();
    EXPECT_EQ(f->duration_s, 60.0);
    EXPECT_FALSE(f->width || f->height || f->video_codec || f->fps || f->audio_codec || f->audio_channels ||
                 f->audio_sample_rate);
    EXPECT_EQ(
        *to_compact_json(*f),
        R"({"duration_s":60.0,"size_bytes":100,"container":"wav","width":null,"height":null,)"
        R"("video_codec":null,"fps":null,"audio_codec":null,"audio_channels":null,"audio_sample_rate":null})");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([60.0,100,"wav",null,null,null,null,null,null])",
         "invalid length 9, expected struct MediaFacts with 10 elements"},
        {R"({"size_bytes":100,"container":"wav"})", "missing field `duration_s`"},
        {R"({"duration_s":1,"container":"wav"})", "missing field `size_bytes`"},
        {R"({"duration_s":1,"size_bytes":100})", "missing field `container`"},
        {R"({"duration_s":1,"size_bytes":1,"container":"a","width":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"duration_s":null,"size_bytes":1,"container":"a"})", "invalid type: null, expected f64"},
    };
    for (const auto& [text, message] : cases) {
        auto read = from_json_bytes<MediaFacts>(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.error().message, message) << text;
    }
    auto ten = from_json_bytes<MediaFacts>(R"([60.0,100,"wav",null,null,null,null,"pcm_s16le",1,48000])");
    ASSERT_TRUE(ten.ok()) << ten.error().text();
    EXPECT_EQ(ten->audio_sample_rate, 48000u);

    // Facts reach film.json as an object, an array or null.
    auto as_array = from_json_bytes<Manifest>(
        R"({"version":1,"title":"T","stem":"t","created_at":0,"facts":[1.5,2,"mp3",null,null,null,null,"mp3",2,44100]})");
    ASSERT_TRUE(as_array.ok()) << as_array.error().text();
    EXPECT_EQ(as_array->facts->container, "mp3");

    MediaFacts broken{std::nan(""), 1, "x", std::nullopt, std::nullopt, std::nullopt, 1.0 / 0.0};
    EXPECT_TRUE(
        to_compact_json(broken)->starts_with(R"({"duration_s":null,"size_bytes":1,"container":"x",)"));
    EXPECT_NE(to_compact_json(broken)->find(R"("fps":null)"), std::string::npos);
}

TEST(Manifest, FilmViewAnswer) {
    FilmView view;
    view.dir = "/lib/rain";
    view.title = "Rain";
    view.stem = "rain";
    view.created_at = 7;
    view.files = {FileView{"rain.en.srt",
                           120,
                           FileRecord{JobTool::transcribe, 8, nullptr, {{"rain.mp4", "ab"}}},
                           {"rain.mp4"}},
                  FileView{"notes.txt", 3, std::nullopt, {}}};
    EXPECT_EQ(
        *to_compact_json(view),
        R"({"dir":"/lib/rain","version":1,"title":"Rain","stem":"rain","source":null,"facts":null,)"
        R"("created_at":7,"files":[{"name":"rain.en.srt","size_bytes":120,"record":{"tool":"transcribe",)"
        R"("made_at":8,"settings":null,"inputs":{"rain.mp4":"ab"}},"stale_inputs":["rain.mp4"]},)"
        R"({"name":"notes.txt","size_bytes":3,"record":null,"stale_inputs":[]}],"chain":null,)"
        R"("dub_in_another_window":false,"dub_on_another_computer":""})");

    view.files.clear();
    view.chain = Chain{ChainDone{}, true, {}, 9};
    EXPECT_NE(
        to_compact_json(view)->find(
            R"("files":[],"chain":{"state":{"state":"done"},"speakers_checked":true,"confirmed_usd":{},"updated_at":9},)"
            R"("dub_in_another_window":false,"dub_on_another_computer":""})"),
        std::string::npos);

    view.dir = std::string("/lib/\xff");
    auto bad = to_compact_json(view);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

TEST(Manifest, SearchHits) {
    const CueHit title{"/lib/pedro", "Pedro's Island", std::nullopt,
                       std::nullopt, std::nullopt,     "Pedro's Island"};
    EXPECT_EQ(
        *to_compact_json(title),
        R"({"dir":"/lib/pedro","title":"Pedro's Island","file":null,"n":null,"start_ms":null,"text":"Pedro's Island"})");
    const CueHit cue{"/lib/pedro", "Pedro's Island", "pedro.en.srt", 12, 61500, "Training day"};
    EXPECT_EQ(
        *to_compact_json(std::vector<CueHit>{cue}),
        R"([{"dir":"/lib/pedro","title":"Pedro's Island","file":"pedro.en.srt","n":12,"start_ms":61500,"text":"Training day"}])");
    CueHit bad = cue;
    bad.dir = std::string("/lib/\xC0\xAF");
    EXPECT_FALSE(to_compact_json(bad).ok());
}

}  // namespace
