// A combine job before its parts: the start checks, its id, folder and inputs, and what each run
// reads back and probes first.

#include "core/combine/job.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/addon/install.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/hashes.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::combine;
using records::CombineSettings;
using testing_support::write_file;
namespace fs = std::filesystem;

// Checks a combine job from plain path functions up to real media: how its names, id and folder
// follow from paths, when its settings may start, and how it is opened and prepared. The job tests
// share a fixture that gives each its own temporary film folder and the settings s. Those settings
// go to check_combine_start or combine_open_job, and the opened job goes on to combine_prepare.
// Steps within a test build on each other, as each changes files or settings that the next relies
// on.
TEST(MusicWavPath, TheLastExtensionGivesWay) {
    // Only a real extension of the last name is dropped. A leading dot starts a name, so .hidden
    // is kept whole, as is "..", which gives its two dots plus ".music.wav". The dot in the folder
    // /f.d does not count.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/f/Film.mkv", "/f/Film.music.wav"}, {"/f/Film.km.mp4", "/f/Film.km.music.wav"},
        {"/f/Film", "/f/Film.music.wav"},     {"/f/.hidden", "/f/.hidden.music.wav"},
        {"/f/..", "/f/...music.wav"},         {"Film.mp4", "Film.music.wav"},
        {"/f.d/Film", "/f.d/Film.music.wav"},
    };
    for (const auto& [video, music] : cases) EXPECT_EQ(music_wav_path(video), music) << video;
}

TEST(CombineJobId, OnlyTheOutputsNameInItsFolderNamesTheJob) {
    EXPECT_EQ(combine_job_id("/films/Film/Film.km.mp4"), "combine-" + library::sha256_hex("Film.km.mp4").substr(0, 12));
    // The same film reached from two computers by two paths.
    EXPECT_EQ(combine_job_id("/films/Film/Film.km.mp4"), combine_job_id("/mnt/studio/films/Film/Film.km.mp4"));
    // The whole file name is hashed, so two outputs beside each other get separate jobs.
    EXPECT_NE(combine_job_id("/films/Film/Film.km.mp4"), combine_job_id("/films/Film/Film.km.sample.mp4"));
    // A name that is not UTF-8 is hashed as its text with replacement characters.
    EXPECT_EQ(combine_job_id("/f/\xFF.mp4"), "combine-" + library::sha256_hex("\xEF\xBF\xBD.mp4").substr(0, 12));
    // The id a job had before, which an unfinished one saved under it is taken up from.
    EXPECT_EQ(earlier_combine_job_id("/films/Film/Film.km.mp4"),
              "combine-" + library::sha256_hex("/films/Film/Film.km.mp4").substr(0, 12));
    EXPECT_EQ(earlier_combine_job_id("/f/\xFF.mp4"),
              "combine-" + library::sha256_hex("/f/\xEF\xBF\xBD.mp4").substr(0, 12));
    EXPECT_EQ(combine_job_dir("/films/Film/Film.km.mp4"), fs::path("/films/Film"));
    // A bare name has no parent, so the folder is an empty path and not ".".
    EXPECT_EQ(combine_job_dir("Film.km.mp4"), fs::path());
}

TEST(FileNameText, TheLastNameAsText) {
    EXPECT_EQ(file_name_text("/f/Film.km.mp4"), "Film.km.mp4");
    // Unlike the job id, which replaces the bad byte, this gives no text at all for a name that is
    // not UTF-8.
    EXPECT_EQ(file_name_text("/f/\xFF.wav"), "");
    EXPECT_EQ(file_name_text(""), "");
}

class CombineJob : public ::testing::Test {
protected:
    CombineJob() {
        // Keeps code that looks up the home folder away from the real one of whoever runs the
        // tests.
        env.set("HOME", (tmp.path() / "home").string()).unset("USERPROFILE");
        fs::create_directories(film);
        // Plain text is enough while only a file's presence matters; the test that probes writes
        // real media over it.
        write_file(film / "Film.mp4", "video");
        write_file(film / "Film.km.wav", "voice");
        write_file(film / "Film.km.srt", "");
        s.video = film / "Film.mp4";
        s.voice = film / "Film.km.wav";
        s.out = film / "Film.km.mp4";
        s.lufs = -16;
    }
    // Folds success and failure into one string, so both can be compared the same way.
    std::string start_error(const CombineSettings& settings) {
        auto ready = check_combine_start(settings);
        return ready.ok() ? std::string("<ready>") : ready.error().message();
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // Must stay below tmp, since members are initialised in the order they are declared and this
    // one reads tmp.path().
    fs::path film = tmp.path() / "Film";
    CombineSettings s;
};

TEST_F(CombineJob, EachChosenFileMustStillBeThere) {
    EXPECT_EQ(start_error(s), "<ready>");
    CombineSettings missing = s;
    missing.music = film / "gone.wav";
    EXPECT_EQ(start_error(missing),
              (film / "gone.wav").string() + " is not there any more. Choose it again.");
    missing.voice = film;  // a folder counts as missing
    EXPECT_EQ(start_error(missing), film.string() + " is not there any more. Choose it again.");
    // The earlier gaps are left in place, so each message also shows the order of the checks:
    // video before voice before music.
    missing.video = film / "nothing.mp4";
    EXPECT_EQ(start_error(missing),
              (film / "nothing.mp4").string() + " is not there any more. Choose it again.");
}

TEST_F(CombineJob, ASplitNeedsTheAddOnOnlyWhileItsMusicIsMissing) {
    const std::string install =
        "Install the offline add-on in Settings first, to split the music from the video's sound.";
    s.split_music = true;
    EXPECT_EQ(start_error(s), install);
    // Text instead of sound will do: at the start the split's music only has to exist.
    write_file(film / "Film.music.wav", "split earlier");
    EXPECT_EQ(start_error(s), "<ready>");
    fs::remove(film / "Film.music.wav");
    write_file(film / "mine.wav", "chosen");
    s.music = film / "mine.wav";
    EXPECT_EQ(start_error(s), "<ready>");
    // mine.wav is still on disk but no longer chosen, so only the add-on's marker can make this
    // start ready.
    s.music.reset();
    write_file(addon::addon_marker_path(), "installed");
    EXPECT_EQ(start_error(s), "<ready>");
}

TEST_F(CombineJob, OpeningTakesItsInputsAndReplacesAJobAskedForDifferently) {
    s.subs = records::BurnSubs{film / "Film.km.srt"};
    s.split_music = true;
    auto job = combine_open_job(s);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->id, combine_job_id(s.out));
    EXPECT_EQ(job->dir, film);
    EXPECT_EQ(job->tool, records::JobTool::combine);
    EXPECT_EQ(job->parts_total, 2u);
    // The split's music is not among the inputs, just the video, the voice and the subtitles, in
    // that order.
    EXPECT_EQ(job->inputs, (std::vector<fs::path>{s.video, s.voice, film / "Film.km.srt"}));
    ASSERT_NE(job->settings.find("music"), nullptr);
    EXPECT_TRUE(job->settings.find("music")->is_null());  // the split's path is not kept in the job

    // Paused halfway, then asked for again alike: resumed. Asked for with another loudness: anew.
    job->state = records::JobStatus::paused;
    job->parts_done = 1;
    // The next opening is given settings alone, so it can learn of this progress only from the
    // saved job.
    ASSERT_TRUE(jobs::save_job(*job).ok());
    const fs::path work = jobs::job_work_dir(film, job->id);
    // Shows what became of the work folder: kept when the job resumes, gone when it is replaced.
    write_file(work / "measure.json", "{}");
    auto again = combine_open_job(s);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->parts_done, 1u);
    EXPECT_TRUE(fs::exists(work / "measure.json"));
    // The id comes from the output's name, so -14 instead of -16 finds the same job, whose
    // progress and work folder must then go.
    s.lufs = -14;
    auto other = combine_open_job(s);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->id, job->id);
    EXPECT_EQ(other->parts_done, 0u);
    EXPECT_FALSE(fs::exists(work));

    // The settings are kept as JSON, which needs UTF-8 text, so this path fails the opening.
    s.music = film / "\xFF.wav";
    auto unwritable = combine_open_job(s);
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error().message(), "could not read JSON: path contains invalid UTF-8 characters");
}

TEST_F(CombineJob, PreparingProbesTheVideoAndTheVoice) {
    ASSERT_EQ(testing_support::make_film(film / "Film.mp4", 1.0), "");
    // Longer than the film's 1.0 s, so the length checked below cannot be the film's.
    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 1.5, "1"), "");
    s.split_music = true;
    auto job = combine_open_job(s);
    ASSERT_TRUE(job.ok());
    auto prepared = combine_prepare(*job);
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    // The job holds null for the music; the path is worked out again from the video, though no
    // such file exists yet.
    EXPECT_EQ(prepared->settings.music, film / "Film.music.wav");
    EXPECT_EQ(prepared->video.video_codec, "h264");
    EXPECT_NEAR(prepared->voice_s, 1.5, 0.01);

    // Sound alone where the film should be: the job fails at its start.
    ASSERT_EQ(testing_support::run_real_ffmpeg(
                  {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", (film / "Film.mp4").string()}),
              "");
    auto no_picture = combine_prepare(*job);
    ASSERT_FALSE(no_picture.ok());
    EXPECT_EQ(no_picture.error().message(), "Film.mp4 has no picture. Choose the film's video file.");

    // Film.mp4 still has no picture, yet the error is about JSON: the settings are read before the
    // video is probed.
    job->settings = json::JsonValue("not settings");
    auto unreadable = combine_prepare(*job);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, CoreError::Kind::Json);
    EXPECT_NE(unreadable.error().message().find("Settings"), std::string::npos)
        << unreadable.error().message();
}

}  // namespace
