// A transcribe job: its id, opening it in the film folder, and reading its settings back; and the
// download job's settings reader beside it.

#include "core/transcribe/job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/jobs/job_file.hpp"
#include "core/library/hashes.hpp"
#include "core/json/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::transcribe;
using core::json::JsonValue;
using core::records::Job;
using core::records::OutFile;
using core::records::OutStem;
using core::records::TranscribeSettings;
using testing_support::read_text;
using testing_support::write_file;
namespace fs = std::filesystem;

// Gives the settings a stem out, so a test that wants a file out replaces `out` afterwards.
// Speakers and music removal keep their defaults.
TranscribeSettings settings_for(const fs::path& stem, core::records::EngineChoice engine = core::records::ScribeEngine{}) {
    TranscribeSettings s;
    s.engine = std::move(engine);
    s.language = "en";
    s.rules = {42, 7000};
    s.out = OutStem{stem};
    return s;
}

TEST(TranscribeJob, IdsFromTheInputAndTheOut) {
    // The digests were computed with sha256sum over the texts in the comments.
    struct Case {
        fs::path input;
        core::records::Out out;
        const char* id;
    };
    const Case cases[] = {
        // /films/A film/a.mp4|Stem("/films/A film/a")
        {"/films/A film/a.mp4", OutStem{"/films/A film/a"}, "transcribe-4d6fb2e95933"},
        // /films/A film/a.mp4|File("/films/A film/a")
        {"/films/A film/a.mp4", OutFile{"/films/A film/a"}, "transcribe-8285d8fa6ab4"},
        // /x/q"t\b.mp4|File("/x/q\"t\\b.en.srt")
        {"/x/q\"t\\b.mp4", OutFile{"/x/q\"t\\b.en.srt"}, "transcribe-373da745bab6"},
        // in.wav|Stem("tab\there\u{1b}")
        {"in.wav", OutStem{"tab\there\x1b"}, "transcribe-5f01e7ce6c62"},
    };
    // The id a job had before, which an unfinished one saved under it is taken up from.
    for (const Case& c : cases) EXPECT_EQ(earlier_transcribe_temp_name(c.input, c.out), c.id) << c.input;
}

TEST(TranscribeJob, IdsFromTheInputAndTheOutAsTheyStandInTheOutsFolder) {
    struct Case {
        fs::path input;
        core::records::Out out;
        const char* hashed;
    };
    // Both paths are taken relative to the folder that holds the out. With the out in /films/A
    // film, an input in its source folder becomes source/a.mp4; with the out in /films/A
    // film/subs, the film one level up becomes ../a.mp4.
    const Case cases[] = {
        {"/films/A film/a.mp4", OutStem{"/films/A film/a"}, R"(a.mp4|Stem("a"))"},
        {"/films/A film/a.mp4", OutFile{"/films/A film/a.en.srt"}, R"(a.mp4|File("a.en.srt"))"},
        {"/films/A film/source/a.mp4", OutStem{"/films/A film/a"}, R"(source/a.mp4|Stem("a"))"},
        {"/films/A film/a.mp4", OutFile{"/films/A film/subs/a.en.srt"}, R"(../a.mp4|File("a.en.srt"))"},
        {"/x/q\"t\\b.mp4", OutFile{"/x/q\"t\\b.en.srt"}, R"(q"t\b.mp4|File("q\"t\\b.en.srt"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string());
        // The digest is computed here rather than written out, so what the cases pin down is the
        // exact text that is hashed. The id keeps the first 12 hex digits of it.
        EXPECT_EQ(transcribe_temp_name(c.input, c.out),
                  "transcribe-" + core::library::sha256_hex(c.hashed).substr(0, 12));
    }
    // One film reached from two computers by two paths is one job.
    EXPECT_EQ(transcribe_temp_name("/films/A film/a.mp4", OutStem{"/films/A film/a"}),
              transcribe_temp_name("/mnt/share/A film/a.mp4", OutStem{"/mnt/share/A film/a"}));
}

// The id comes from the input and the out alone, so a change of engine finds the same job. The
// stored settings then decide whether its progress is kept or dropped.
TEST(TranscribeJob, AnotherEngineReopensTheSameJobAndStartsItOver) {
    testing_support::TempDir tmp;
    const fs::path film = tmp.path() / "Film";
    fs::create_directories(film);
    const fs::path input = film / "a.mp4";
    auto first = open_transcribe_job(input, settings_for(film / "a"));
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->tool, core::records::JobTool::transcribe);
    EXPECT_EQ(first->dir, film);
    EXPECT_EQ(first->inputs, std::vector<fs::path>{input});
    EXPECT_EQ(first->parts_total, 3u);
    EXPECT_EQ(first->settings, *core::records::transcribe_settings_to_value(settings_for(film / "a")));

    // Halfway through, with a saved reply.
    first->state = core::records::JobStatus::paused;
    // The progress has to be on disk, because the next open is given the input and the settings
    // but not this object.
    first->parts_done = 2;
    ASSERT_TRUE(core::jobs::save_job(*first).ok());
    const fs::path reply = core::jobs::job_work_dir(film, first->id) / "reply.json";
    write_file(reply, "{}");

    // Equal settings take the saved job up where it stood, with its reply kept.
    auto same = open_transcribe_job(input, settings_for(film / "a"));
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->parts_done, 2u);
    EXPECT_TRUE(fs::exists(reply));

    auto other = open_transcribe_job(input, settings_for(film / "a", core::records::WhisperxEngine{}));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->id, first->id);
    // The saved reply came from the other engine, so the part count and the reply must go
    // together; a reply left behind could be taken for the new engine's.
    EXPECT_EQ(other->parts_done, 0u);
    EXPECT_FALSE(fs::exists(reply));

    // Another out is another job, with its own work folder.
    TranscribeSettings as_file = settings_for(film / "a");
    // The hashed text changes from a.mp4|Stem("a") to a.mp4|File("a.en.srt"), which gives another
    // id although the input is the same.
    as_file.out = OutFile{film / "a.en.srt"};
    auto apart = open_transcribe_job(input, as_file);
    ASSERT_TRUE(apart.ok());
    EXPECT_NE(apart->id, first->id);
    EXPECT_TRUE(fs::exists(core::jobs::job_path(film, first->id)));
}

TEST(TranscribeJob, AnOutWithoutAFolderOpensInTheWorkingFolder) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // The out "a" has no parent folder, so the job's folder is the empty path and its files
    // resolve against the working folder. Moving into the temporary folder keeps them out of
    // wherever the tests were started.
    env.chdir(tmp.path());
    auto job = open_transcribe_job("a.mp4", settings_for("a"));
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->dir, fs::path());
    EXPECT_TRUE(fs::exists(tmp.path() / ".work" / "jobs" / (job->id + ".json")));
}

TEST(TranscribeJob, SettingsReadBackFromTheJob) {
    Job job;
    job.dir = "/f";
    job.settings = *core::records::transcribe_settings_to_value(settings_for("/f/a"));
    // The settings are valid at this point, so the refusal can come only from the empty list of
    // inputs.
    EXPECT_EQ(transcribe_settings_from_job(job).error().message(), "The job has no input file.");

    // With two inputs listed, the first one is the film to transcribe.
    job.inputs = {"/f/a.mp4", "/f/other.mp4"};
    auto read = transcribe_settings_from_job(job);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->settings, settings_for("/f/a"));
    EXPECT_EQ(read->input, fs::path("/f/a.mp4"));

    // Settings are also read from an array, by position: engine, language, speakers, music
    // removal, rules, out. Here the language is null, the speakers are 2 and music removal is on.
    job.settings = *core::json::json_value_from_str(R"([{"fixture":"/r.json"},null,2,true,{"max_chars":10,"max_ms":1000},{"file":"/f/a.srt"}])");
    read = transcribe_settings_from_job(job);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->settings.engine, core::records::EngineChoice(core::records::FixtureEngine{"/r.json"}));
    EXPECT_EQ(read->settings.speakers, 2);
    EXPECT_TRUE(read->settings.strip_music);

    // Language and speakers are absent too, yet the error names `out`, the field that cannot be
    // left unset.
    job.settings = *core::json::json_value_from_str(R"({"engine":"scribe","rules":{"max_chars":10,"max_ms":1}})");
    EXPECT_EQ(transcribe_settings_from_job(job).error().message(), "could not read JSON: missing field `out`");
}

TEST(TranscribeJob, DownloadSettingsOnlyFromAnObject) {
    Job job;
    // The job is given neither a folder nor inputs, since this reader works from the settings
    // value alone.
    job.settings = *core::json::json_value_from_str(
        R"({"url":"https://v.example/w","title":"Rain","duration_s":null,"quality":"720","audio_too":false,"captions":true,"rights":true})");
    auto read = download_choices_from_job(job);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->title, "Rain");
    EXPECT_TRUE(read->choices.captions);

    // An array is refused here, unlike in the transcribe settings, even though it carries the same
    // values in order; null and a bare string are refused the same way.
    for (const char* value : {R"(["https://v.example/w","Rain",null,"720",false,true,null,true])", "null", "\"x\""}) {
        job.settings = *core::json::json_value_from_str(value);
        auto refused = download_choices_from_job(job);
        ASSERT_FALSE(refused.ok()) << value;
        EXPECT_EQ(refused.error().kind, core::CoreError::Kind::Json) << value;
        EXPECT_TRUE(refused.error().message().starts_with("could not read JSON: invalid type")) << refused.error().message();
    }
}

}  // namespace
