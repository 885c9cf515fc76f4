// The download step against a fake yt-dlp (a script in MORV_BIN_DIR) with the real ffmpeg and
// ffprobe: its command line, notes and log, the side files and their records, the sound copy,
// the captions kept beside the film's own cue files, and its refusals and failures.

#include "core/download/step.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/download/command_line.hpp"
#include "core/download/requests.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "tests/support/fake_ytdlp.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::download;
using records::Choices;
using records::DownloadQuality;
using records::JobTool;
namespace fs = std::filesystem;
using testing_support::fake_ytdlp_runs;
using testing_support::media_file;
using testing_support::read_text;
using testing_support::write_fake_ytdlp;
using testing_support::write_file;
using testing_support::write_program;

// Goes into the scripts as a single-quoted printf format, so its line ends reach the shell as real
// newlines. A percent sign or an apostrophe added here would change or break those scripts.
const std::string srt_hello = "1\n00:00:00,000 --> 00:00:01,000\nHello\n";

using testing_support::log_texts;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A test writes a fake yt-dlp into bin, opens a film and its job with open, and runs the job with
// run, which gathers the notes and fractions reported on the way. It then reads the program logs,
// the film folder and the film's manifest. The notes, the fractions and the ffmpeg log grow from
// run to run, so a test with several runs clears what it compares or looks at the newest entry.
class DownloadStep : public ::testing::Test {
protected:
    // PATH is cut down to the system folders, and HOME points into the temporary folder. bin
    // starts empty: a program not put there is looked for on PATH.
    DownloadStep() {
        fs::create_directories(bin);
        fs::create_directories(no_programs);
        env.set("MORV_BIN_DIR", bin.string()).set("PATH", "/usr/bin:/bin").set("HOME", (tmp.path() / "home").string());
    }

    // A film and its download job as download_start leaves them.
    jobs::Job open(Choices choices, const std::string& title = "Rain") {
        // Overrides the caller's choice, so a test of the refusal without rights has to call
        // open_with.
        choices.rights = true;
        return open_with(choices, title);
    }
    jobs::Job open_with(const Choices& choices, const std::string& title) {
        auto film = create_video_film(library, title);
        EXPECT_TRUE(film.ok());
        settings = {site.url("/watch"), title, std::nullopt, choices};
        auto job = jobs::open_job(film->dir, download_job_id(settings), JobTool::download, {},
                                  records::download_settings_to_value(settings), 1);
        EXPECT_TRUE(job.ok());
        return job.ok() ? *job : jobs::Job{};
    }

    // Runs the job's one part as the runner does, noting every report.
    Result<void> run(jobs::Job& job) {
        // Preparing gives back a callable, which is then run with the job. A failed preparation is
        // already a test failure here, so the errors that tests expect have to come from the run
        // of the part itself.
        auto part = prepare_download_step(job);
        EXPECT_TRUE(part.ok()) << (part.ok() ? "" : part.error().message());
        if (!part.ok()) return fail(part.error());
        return (*part)(job, jobs::ControlReceiver(), [this](const jobs::Job& j) {
            notes.push_back(j.note);
            fractions.push_back(j.part_fraction);
        }, 0);
    }

    // A run that succeeds against expectation gives a marker text, so the comparison in the test
    // fails and shows it, and no error is read from a good result.
    std::string run_error(jobs::Job& job) {
        auto ran = run(job);
        return ran.ok() ? std::string("<succeeded>") : ran.error().message();
    }

    // What a download of the stem leaves: the media (a copy of a made file), its information,
    // its thumbnail.
    static std::string leaves(const std::string& kind, const std::string& ext = "mp4") {
        // The shell of the fake script expands $FILM and $STEM, while the source paths are pasted
        // in between single quotes. The ending given in ext changes the name alone: the content
        // stays that of the made file.
        return "cp '" + media_file(kind).string() + "' \"$FILM/$STEM." + ext + "\"\n"
               "echo '{\"id\":\"x\"}' > \"$FILM/$STEM.info.json\"\n"
               "cp '" + media_file("poster.jpg").string() + "' \"$FILM/$STEM.source-thumbnail.jpg\"\n";
    }

    // An ffmpeg in MORV_BIN_DIR that writes its arguments to a log and runs the real one.
    void log_ffmpeg() {
        // One argument goes on each line and END closes a run, the form that fake_ytdlp_runs
        // reads. The exec puts the real ffmpeg in the shell's place, so the caller gets its exit
        // status.
        write_program(bin / "ffmpeg", "printf '%s\\n' \"$@\" >> '" + ffmpeg_log.string() + "'\necho END >> '" +
                                          ffmpeg_log.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    }

    // The runs of the logging ffmpeg other than the read of the download to its end (a copy
    // to the null muxer), which every download has.
    std::vector<std::vector<std::string>> ffmpeg_runs_besides_the_check() const {
        std::vector<std::vector<std::string>> runs;
        // The check's command ends in the format name null and then its output, so the word is
        // looked for one place before the last. The size is tested first because it is unsigned,
        // and size() - 2 would wrap for a run of one argument.
        for (auto& args : fake_ytdlp_runs(ffmpeg_log))
            if (!(args.size() >= 2 && args[args.size() - 2] == "null")) runs.push_back(std::move(args));
        return runs;
    }

    // Stands first because the paths below are built from it by their initialisers, which run in
    // the order of declaration. Members are destroyed in the opposite order, so the folder
    // outlives env and site.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // The links lead to a site on 127.0.0.1 that has nothing there: the media at a link declares no length.
    testing_support::MediaSite site;
    fs::path bin = tmp.path() / "bin";
    fs::path no_programs = tmp.path() / "empty";
    fs::path library = tmp.path() / "library";
    fs::path ytdlp_log = tmp.path() / "yt-dlp.log";
    fs::path ffmpeg_log = tmp.path() / "ffmpeg.log";
    records::DownloadSettings settings;
    std::vector<std::string> notes;
    std::vector<float> fractions;
};

TEST_F(DownloadStep, SavesTheVideoAndItsSideFilesAndRecordsEachOne) {
    // The lines that start with MORV carry progress. The first number is what has arrived; the
    // total is the second or, when that is NA, the third, as the two lines here show. The last two
    // fields name the video and sound codecs, with none for the one that is absent.
    write_fake_ytdlp(bin, ytdlp_log,
                     "echo '[info] Downloading 1 format(s): 0'\n"
                     "echo '   '\n"
                     "echo 'MORV 1048576 NA 52428800 NA NA avc1.640028 none'\n"
                     "echo '  [download] Destination: kept as it came  '\n"
                     "echo 'MORV 2000000 4000000 NA 150000.5 9 none mp4a.40.2'\n"
                     "echo 'to the error stream' >&2\n" +
                         leaves("h264_opus.mp4") +
                         "printf '" + srt_hello + "' > \"$SUBS/$STEM.en.srt\"\n"
                         "printf '1\\n00:00:00,000 --> 00:00:01,000\\nHello from Britain\\n' > \"$SUBS/$STEM.en-GB.srt\"\n"
                         "printf '" + srt_hello + "' > \"$SUBS/$STEM.zh.srt\"\n"
                         "printf '" + srt_hello + "' > \"$SUBS/$STEM.fr.srt\"\n");
    // In this list the two flags after the quality ask for the sound copy and for the captions,
    // and the last one is the rights tick.
    jobs::Job job = open({DownloadQuality::p720, true, true, std::nullopt, true});
    const fs::path dir = job.dir;
    ASSERT_TRUE(run(job).ok()) << job.error.value_or("");

    // The line with both newer options, run in the work folder, where every file is written.
    const auto runs = fake_ytdlp_runs(ytdlp_log);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path work = jobs::job_work_dir(dir, job.id);
    EXPECT_EQ(runs[0], ytdlp_download_args(settings, {"rain", "/usr/bin"}, {true, true}));
    EXPECT_EQ(testing_support::fake_ytdlp_folders(ytdlp_log), std::vector<std::string>{work.string()});

    // The first two notes come before any progress. Sizes are in millions of bytes: 1048576 shows
    // as 1.0 and 52428800 as 52.
    EXPECT_EQ(notes, (std::vector<std::string>{"Waiting for the download before it", "Starting the download",
                                               "1.0 of 52 MB", "Sound: 2.0 of 4.0 MB \u00b7 about 9 seconds left",
                                               "Saving the sound by itself"}));
    // The video stream fills the first nine tenths and the sound the last one: 1048576 of 52428800
    // is 0.02, and 0.02 * 0.9 gives 0.018; half of the sound gives 0.9 + 0.5 * 0.1 = 0.95. The
    // indexes skip the two notes sent before any progress.
    EXPECT_FLOAT_EQ(fractions[2], 0.018f);
    EXPECT_FLOAT_EQ(fractions[3], 0.95f);

    const std::vector<std::string> saved = {"rain.mp4", "rain.info.json", "rain.source-thumbnail.jpg",
                                            "rain.m4a", "rain.en.srt", "rain.zh.srt"};
    const std::vector<std::string> log = log_texts(job);
    EXPECT_EQ(log.back(), "Saved rain.mp4, rain.info.json, rain.source-thumbnail.jpg, rain.m4a, rain.en.srt, rain.zh.srt");
    EXPECT_TRUE(contains(log, "[info] Downloading 1 format(s): 0"));
    EXPECT_TRUE(contains(log, "  [download] Destination: kept as it came  "));
    EXPECT_FALSE(contains(log, "   "));
    EXPECT_FALSE(contains(log, "to the error stream"));
    for (const auto& line : log) EXPECT_FALSE(line.starts_with("MORV")) << line;
    EXPECT_EQ(job.output, dir / "rain.mp4");

    // The first English track by name wins; the other languages stay out of the film.
    EXPECT_EQ(read_text(dir / "rain.en.srt"), "1\n00:00:00,000 --> 00:00:01,000\nHello from Britain\n");
    EXPECT_FALSE(fs::exists(dir / "rain.fr.srt"));
    EXPECT_FALSE(fs::exists(dir / "rain.en-GB.srt"));

    auto film = library::load_film(dir);
    ASSERT_TRUE(film.ok());
    EXPECT_EQ(film->manifest.source, "rain.mp4");
    ASSERT_TRUE(film->manifest.facts);
    EXPECT_EQ(film->manifest.facts->video_codec, "h264");
    EXPECT_EQ(film->manifest.facts->audio_codec, "opus");
    ASSERT_EQ(film->manifest.files.size(), saved.size());
    for (const std::string& name : saved) {
        const auto& record = film->manifest.files.at(name);
        EXPECT_EQ(record.tool, JobTool::download) << name;
        EXPECT_EQ(record.settings, job.settings) << name;
        EXPECT_TRUE(record.inputs.empty()) << name;
    }
    auto sound = media::probe_media(dir / "rain.m4a");
    ASSERT_TRUE(sound.ok());
    EXPECT_EQ(sound->audio_codec, "aac");
    EXPECT_FALSE(sound->video_codec);
    EXPECT_FALSE(fs::exists(dir / "rain.m4a.part"));
}

TEST_F(DownloadStep, AFilmFolderGivenRelativeReachesYtdlpAbsoluteAndARelativeBinFolderIsRefused) {
    // yt-dlp runs in the work folder, where a relative path names something else.
    write_fake_ytdlp(bin, ytdlp_log, leaves("h264_aac.mp4"));
    // The link leads to /usr/bin, yet the folder expected below is bin: yt-dlp is told where the
    // program was found, not where the link points.
    fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
    env.chdir(tmp.path());
    library = "relative-library";
    jobs::Job job = open({DownloadQuality::p720, false, true, std::nullopt, true});
    // The new film is named under the films folder as the system names it.
    const fs::path film = fs::canonical(tmp.path()) / "relative-library" / "Rain";
    ASSERT_EQ(job.dir, film);
    // A bin folder named from wherever the application was started is not looked in.
    env.set("MORV_BIN_DIR", "bin");
    auto refused = run(job);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error().message(),
        "MORV_BIN_DIR is set to \"bin\", which is not a full path, so no helper program was looked for. Set "
        "it to a full path, or unset it.");
    EXPECT_FALSE(fs::exists(ytdlp_log));

    env.set("MORV_BIN_DIR", bin.string());
    ASSERT_TRUE(run(job).ok()) << job.error.value_or("");
    const auto runs = fake_ytdlp_runs(ytdlp_log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(testing_support::fake_ytdlp_folders(ytdlp_log),
              std::vector<std::string>{jobs::job_work_dir(film, job.id).string()});
    const auto ffmpeg_dir = std::find(runs[0].begin(), runs[0].end(), "--ffmpeg-location");
    ASSERT_NE(ffmpeg_dir, runs[0].end());
    EXPECT_EQ(ffmpeg_dir[1], bin.string());
    EXPECT_TRUE(fs::exists(film / "rain.mp4"));
}

TEST_F(DownloadStep, EachOptionTheProgramLacksIsReplacedOnItsOwn) {
    struct Case {
        testing_support::FakeYtdlpOptions knows;
        bool delta;
        bool preset;
    };
    // The first flag of knows stands for --progress-delta and the second for the -t preset. They
    // are varied independently: with {true, false} the run must keep --progress-delta and take
    // --remux-video in place of -t.
    const std::vector<Case> cases = {{{true, true}, true, true},
                                     {{true, false}, true, false},
                                     {{false, true}, false, true},
                                     {{false, false}, false, false}};
    int n = 0;
    for (const auto& [knows, delta, preset] : cases) {
        // A program file of its own each time: what a program knows is remembered per file.
        const fs::path own_bin = tmp.path() / ("bin" + std::to_string(++n));
        const fs::path own_log = tmp.path() / ("log" + std::to_string(n));
        env.set("MORV_BIN_DIR", own_bin.string());
        write_fake_ytdlp(own_bin, own_log, leaves("h264_aac.mp4"), knows);
        jobs::Job job = open({DownloadQuality::p1080, false, false, std::nullopt, true}, "Rain " + std::to_string(n));
        ASSERT_TRUE(run(job).ok()) << job.error.value_or("") << " case " << n;
        const auto runs = fake_ytdlp_runs(own_log);
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<std::string>& args = runs[0];
        EXPECT_EQ(contains(args, "--progress-delta"), delta) << n;
        EXPECT_EQ(contains(args, "-t"), preset) << n;
        EXPECT_EQ(contains(args, "--remux-video"), !preset) << n;
        EXPECT_EQ(contains(args, "res:1080"), true) << n;
    }
}

TEST_F(DownloadStep, ProgressIsReportedAsThePaceOfTheProgramAllowsAndTheLogKeepsTheNewestLines) {
    int n = 0;
    for (bool paced : {true, false}) {
        const fs::path own_bin = tmp.path() / ("paced" + std::to_string(++n));
        env.set("MORV_BIN_DIR", own_bin.string());
        // The script prints 300 progress lines, each followed by a log line. With paced true the
        // program knows --progress-delta and each report goes out; otherwise how many get through
        // is not fixed, so the test does not count them.
        write_fake_ytdlp(own_bin, ytdlp_log,
                         "i=1; while [ $i -le 300 ]; do echo \"MORV $i 300 NA NA NA h264 aac\"; echo \"log $i\"; "
                         "i=$((i+1)); done\n" + leaves("h264_aac.mp4"),
                         {paced, true});
        notes.clear();
        jobs::Job job = open({DownloadQuality::p720, false, false, std::nullopt, true}, "Take " + std::to_string(n));
        ASSERT_TRUE(run(job).ok()) << job.error.value_or("");
        // A program that paces its lines has each one reported; the first always goes out.
        if (paced) {
            EXPECT_EQ(notes.size(), 2u + 300u);
        }
        EXPECT_EQ(notes[2], "0.0 of 0.0 MB");
        // What the runner saves and reports after the part is the last line's.
        EXPECT_EQ(job.note, "0.0 of 0.0 MB");
        // The line names both codecs, so one stream fills the whole range and 300 of 300 gives
        // 1.0, with no share kept back for separate sound.
        EXPECT_FLOAT_EQ(job.part_fraction, 1.0f);
        const auto log = log_texts(job);
        // The 300 printed lines and the closing Saved line make 301 entries, of which the newest
        // 200 stay. Entries 1 to 101 fall out, so index 0 holds log 102, index 198 log 300 and
        // index 199 the Saved line.
        ASSERT_EQ(log.size(), 200u);
        EXPECT_EQ(log[0], "log 102");
        EXPECT_EQ(log[198], "log 300");
        EXPECT_TRUE(log[199].starts_with("Saved ")) << log[199];
        EXPECT_EQ(job.updated_at, job.log.back().at);
    }
}

TEST_F(DownloadStep, RefusalsBeforeYtdlpRuns) {
    write_fake_ytdlp(bin, ytdlp_log, leaves("h264_aac.mp4"));

    // The three refusals come in the order in which the step checks: the rights before any note,
    // ffmpeg after the waiting note, and yt-dlp after the starting note. The last note seen
    // therefore tells how far a run got.
    jobs::Job unticked = open_with({DownloadQuality::p720, false, false, std::nullopt, false}, "Unticked");
    EXPECT_EQ(run_error(unticked), rights_refused);
    EXPECT_TRUE(notes.empty());

    env.set("PATH", no_programs.string());
    jobs::Job no_ffmpeg = open({DownloadQuality::p720, false, false, std::nullopt, true}, "No ffmpeg");
    EXPECT_EQ(run_error(no_ffmpeg), "ffmpeg was not found. Install it or put it on PATH.");
    EXPECT_EQ(notes.back(), "Waiting for the download before it");

    fs::remove(bin / "yt-dlp");
    fs::create_symlink("/usr/bin/ffmpeg", bin / "ffmpeg");
    jobs::Job no_ytdlp = open({DownloadQuality::p720, false, false, std::nullopt, true}, "No yt-dlp");
    EXPECT_EQ(run_error(no_ytdlp), "yt-dlp was not found. Install it or put it on PATH.");
    EXPECT_EQ(notes.back(), "Starting the download");
    EXPECT_TRUE(fake_ytdlp_runs(ytdlp_log).empty());
}

TEST_F(DownloadStep, FailuresOfTheRunLeaveTheFilmAsItWas) {
    struct Case {
        std::string body;
        std::string message;
    };
    // A known ERROR line is put in plain words even when warnings follow it. The octal byte 377
    // cannot occur in UTF-8: on the error stream it costs the line, so the second case has no
    // reason to give; on standard output it ends the run, as in the last case. A death by signal
    // names the signal and adds the ERROR line if there was one. A normal exit still needs the
    // .mp4 to be there.
    const std::vector<Case> cases = {
        {"echo 'WARNING: [generic] Falling back' >&2\necho 'ERROR: [generic] None: Unable to download webpage: HTTP "
         "Error 404: Not Found' >&2\necho 'WARNING: afterwards' >&2\nexit 1\n",
         "Nothing was found at this link. Check that it opens in a browser."},
        {"printf 'ERROR: odd \\377 bytes\\n' >&2\nexit 1\n", "yt-dlp stopped without saying why. Retry."},
        {"kill -9 $$\n", "yt-dlp was ended by signal 9 (Killed)."},
        {"echo 'ERROR: [generic] Got a bad answer' >&2\nkill -SEGV $$\n",
         "yt-dlp was ended by signal 11 (Segmentation fault). ERROR: [generic] Got a bad answer"},
        {"echo 'ERROR: unable to download video data: HTTP Error 403: Forbidden' >&2\nexit 1\n",
         "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. Update yt-dlp "
         "in Settings (Helper programs), then retry."},
        {"cp '" + media_file("h264_aac.mp4").string() + "' \"$FILM/$STEM.webm\"\n",
         "yt-dlp finished, but {}.mp4 is not in the film folder. Retry."},
        {"echo '[download] fine so far'\nprintf 'MORV \\377\\n'\necho 'never read'\n" + leaves("h264_aac.mp4"),
         "Invalid or incomplete multibyte or wide character (os error 84)"},
    };
    int n = 0;
    for (const auto& [body, message] : cases) {
        write_fake_ytdlp(bin, ytdlp_log, body);
        jobs::Job job = open({DownloadQuality::p720, true, true, std::nullopt, true}, "Film " + std::to_string(++n));
        const std::string film_json = read_text(job.dir / "film.json");
        std::string expected = message;
        if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, "film-" + std::to_string(n));
        EXPECT_EQ(run_error(job), expected) << body;
        EXPECT_EQ(read_text(job.dir / "film.json"), film_json) << body;
        // The seventh case prints a good line, then the bad byte, then more. What came before the
        // byte stays in the log and nothing after it is logged, though the script goes on to leave
        // a whole video.
        if (n == 7) {
            EXPECT_TRUE(contains(log_texts(job), "[download] fine so far"));
            EXPECT_FALSE(contains(log_texts(job), "never read"));
        }
    }
}

TEST_F(DownloadStep, TheSoundAloneHasNoCopyAndMissingSideFilesAreNoFailure) {
    // Leaves the sound and nothing else. The missing thumbnail and captions cost a log line each,
    // not the run, and no copy is made because the download itself is the .m4a.
    write_fake_ytdlp(bin, ytdlp_log, "cp '" + media_file("aac.m4a").string() + "' \"$FILM/$STEM.m4a\"\n");
    log_ffmpeg();
    jobs::Job job = open({DownloadQuality::audio, true, true, std::nullopt, true});
    ASSERT_TRUE(run(job).ok()) << job.error.value_or("");
    const auto runs = fake_ytdlp_runs(ytdlp_log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(contains(runs[0], "-x"));
    EXPECT_TRUE(contains(runs[0], bin.string()));  // the folder of the ffmpeg found
    EXPECT_TRUE(ffmpeg_runs_besides_the_check().empty());
    const auto log = log_texts(job);
    EXPECT_TRUE(contains(log, "The video has no thumbnail to save."));
    EXPECT_TRUE(contains(log, "The uploader gave no English or Chinese captions."));
    EXPECT_EQ(log.back(), "Saved rain.m4a");
    EXPECT_EQ(job.output, job.dir / "rain.m4a");
    auto film = library::load_film(job.dir);
    ASSERT_TRUE(film.ok());
    EXPECT_EQ(film->manifest.files.size(), 1u);
    EXPECT_EQ(film->manifest.facts->audio_codec, "aac");
}

TEST_F(DownloadStep, TheSoundCopyIsCopiedWhenAacEncodedOtherwiseAndReusedWhenThere) {
    struct Case {
        std::string media;
        bool sound_there;
        std::string codec;  // the -c:a ffmpeg was given; empty when ffmpeg did not run
        std::string log_line;
    };
    // AAC sound goes into the copy as it is, and Opus is encoded to AAC. A silent video gives a
    // log line in place of a file, and a file already under the name is kept.
    const std::vector<Case> cases = {
        {"h264_aac.mp4", false, "copy", ""},
        {"h264_opus.mp4", false, "aac", ""},
        {"h264_silent.mp4", false, "", "The video has no sound, so no .m4a was saved."},
        {"h264_opus.mp4", true, "", ""},
    };
    log_ffmpeg();
    int n = 0;
    for (const auto& [media, sound_there, codec, log_line] : cases) {
        write_fake_ytdlp(bin, ytdlp_log, leaves(media));
        fs::remove(ffmpeg_log);
        notes.clear();
        jobs::Job job = open({DownloadQuality::p1080, true, false, std::nullopt, true}, "Take " + std::to_string(++n));
        const std::string stem = "take-" + std::to_string(n);
        if (sound_there) write_file(job.dir / (stem + ".m4a"), "an earlier run's sound");
        ASSERT_TRUE(run(job).ok()) << media << ": " << job.error.value_or("");
        const auto ffmpeg_runs = ffmpeg_runs_besides_the_check();
        if (codec.empty()) {
            EXPECT_TRUE(ffmpeg_runs.empty()) << media;
            EXPECT_FALSE(contains(notes, "Saving the sound by itself")) << media;
        } else {
            ASSERT_EQ(ffmpeg_runs.size(), 1u) << media;
            // Made in the work folder beside the video, it reaches the film folder when whole.
            const fs::path work = jobs::job_work_dir(job.dir, job.id);
            // With -vn, -sn and -dn the video, subtitle and data streams are left out. The format
            // is named with -f because ffmpeg otherwise chooses it by the file ending, and .part
            // tells it nothing.
            EXPECT_EQ(ffmpeg_runs[0], (std::vector<std::string>{"-y", "-nostdin", "-v", "error", "-i",
                                                                (work / (stem + ".mp4")).string(), "-vn", "-sn", "-dn",
                                                                "-c:a", codec, "-f", "mp4",
                                                                (work / (stem + ".m4a.part")).string()}));
            EXPECT_FALSE(fs::exists(work / (stem + ".m4a.part"))) << media;
        }
        if (!log_line.empty()) {
            EXPECT_TRUE(contains(log_texts(job), log_line)) << media;
        }
        if (sound_there) {
            // The file there is plain text and no sound at all, yet it stays byte for byte: that
            // the name is taken is enough to skip the copy.
            EXPECT_EQ(read_text(job.dir / (stem + ".m4a")), "an earlier run's sound");
        }
        auto film = library::load_film(job.dir);
        ASSERT_TRUE(film.ok());
        EXPECT_EQ(film->manifest.files.count(stem + ".m4a"), media == "h264_silent.mp4" ? 0u : 1u) << media;
    }
}

TEST_F(DownloadStep, ADownloadBesideTheFilmsOwnCueFilesLeavesThemAlone) {
    // What stands under the English name before the download: a transcript with its record, the
    // user's own file without one, and an earlier download's caption edited since.
    struct Case {
        std::string what;
        std::optional<JobTool> recorded_by;
    };
    const std::vector<Case> cases = {{"a transcript", JobTool::transcribe},
                                     {"the user's own captions", std::nullopt},
                                     {"an edited caption", JobTool::download}};
    write_fake_ytdlp(bin, ytdlp_log,
                     leaves("h264_aac.mp4") + "printf 'new english' > \"$SUBS/$STEM.en.srt\"\n"
                                              "printf 'new chinese' > \"$SUBS/$STEM.zh-Hans.srt\"\n");
    int n = 0;
    for (const auto& [what, recorded_by] : cases) {
        jobs::Job job = open({DownloadQuality::p720, false, true, std::nullopt, true}, "Take " + std::to_string(++n));
        const fs::path dir = job.dir;
        const std::string stem = "take-" + std::to_string(n);
        write_file(dir / (stem + ".en.srt"), what);
        // Has the form of a downloaded track but stands in the film folder, not in the work
        // folder, so it must be neither taken as a caption nor recorded.
        write_file(dir / (stem + ".en-US.srt"), "a regional file of the user's");
        auto film = library::load_film(dir);
        ASSERT_TRUE(film.ok());
        if (recorded_by) {
            // The settings value is the case's own text, so a record rewritten by the download
            // would differ from this one in the comparison at the end.
            ASSERT_TRUE(library::record_output(*film, stem + ".en.srt", *recorded_by, json::JsonValue(what), {}).ok());
        }
        const auto before = film->manifest.files;

        ASSERT_TRUE(run(job).ok()) << what << ": " << job.error.value_or("");
        EXPECT_EQ(read_text(dir / (stem + ".en.srt")), what);
        EXPECT_EQ(read_text(dir / (stem + ".en-US.srt")), "a regional file of the user's");
        EXPECT_EQ(read_text(dir / (stem + ".en.downloaded.srt")), "new english") << what;
        EXPECT_EQ(read_text(dir / (stem + ".zh.srt")), "new chinese") << what;
        const auto log = log_texts(job);
        EXPECT_TRUE(contains(log, stem + ".en.srt was already there, so the downloaded captions were kept as " + stem +
                                      ".en.downloaded.srt."))
            << what;
        EXPECT_TRUE(log.back().ends_with(", " + stem + ".en.downloaded.srt, " + stem + ".zh.srt")) << log.back();

        auto after = library::load_film(dir);
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(after->manifest.files.count(stem + ".en.srt"), before.count(stem + ".en.srt")) << what;
        if (recorded_by) {
            EXPECT_EQ(after->manifest.files.at(stem + ".en.srt"), before.at(stem + ".en.srt")) << what;
        }
        EXPECT_EQ(after->manifest.files.at(stem + ".en.downloaded.srt").tool, JobTool::download);
        EXPECT_EQ(after->manifest.files.count(stem + ".en-US.srt"), 0u);
    }
}

// Calls keep_caption_files directly, without a job or a yt-dlp. A test puts tracks into work,
// calls keep, and compares the names returned, the folders and the log. The fixture does not make
// the folders, which the last test relies on.
class KeepCaptions : public ::testing::Test {
protected:
    std::vector<std::string> keep() {
        auto kept = keep_caption_files(film, work, "Film", [this](std::string line) { log.push_back(std::move(line)); });
        EXPECT_TRUE(kept.ok()) << (kept.ok() ? "" : kept.error().message());
        return kept.ok() ? *kept : std::vector<std::string>{};
    }
    // Sorted because a directory iterator gives no fixed order. It does not go into subfolders, so
    // the work folder shows up as the one entry .work.
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    testing_support::TempDir tmp;
    fs::path film = tmp.path() / "film";
    fs::path work = tmp.path() / "film" / ".work" / "download-1";
    std::vector<std::string> log;
};

TEST_F(KeepCaptions, TheFirstTrackOfEachLanguageByNameIsKept) {
    // Each file holds its own name, so the text found in the film later tells which track it came
    // from. Besides the real candidates there are near misses: no language, enx, which merely
    // begins with en, another stem and another ending.
    for (const char* name : {"Film.en-GB.srt", "Film.en.srt", "Film.zh-Hans.srt", "Film.zh-Hant.srt", "Film.fr.srt",
                             "Film.srt", "Film.enx.srt", "Other.en.srt", "Film.en.vtt"})
        write_file(work / name, name);
    EXPECT_EQ(keep(), (std::vector<std::string>{"Film.en.srt", "Film.zh.srt"}));
    // The hyphen sorts before the dot, so Film.en-GB.srt comes before Film.en.srt and wins,
    // although the other has the plain name. In the same way Hans comes before Hant.
    EXPECT_EQ(read_text(film / "Film.en.srt"), "Film.en-GB.srt");
    EXPECT_EQ(read_text(film / "Film.zh.srt"), "Film.zh-Hans.srt");
    // Four of the nine files belong to the two languages kept. Two of them now stand in the film,
    // and the two that lost are gone from the work folder as well, as the next list shows.
    EXPECT_EQ(names(film), (std::vector<std::string>{".work", "Film.en.srt", "Film.zh.srt"}));
    // Other languages and other files stay where yt-dlp left them, out of the film.
    EXPECT_EQ(names(work),
              (std::vector<std::string>{"Film.en.vtt", "Film.enx.srt", "Film.fr.srt", "Film.srt", "Other.en.srt"}));
    EXPECT_TRUE(log.empty());
}

TEST_F(KeepCaptions, ARegionalTrackAloneBecomesTheLanguagesFile) {
    write_file(work / "Film.en-US.srt", "us");
    EXPECT_EQ(keep(), std::vector<std::string>{"Film.en.srt"});
    EXPECT_EQ(read_text(film / "Film.en.srt"), "us");
    // The folder is made again because an empty one gives a good result with no names, while a
    // missing one is an error.
    fs::remove_all(work);
    fs::create_directories(work);
    EXPECT_TRUE(keep().empty());
}

TEST_F(KeepCaptions, ANameTakenInTheFilmIsNeverReplaced) {
    write_file(film / "Film.zh.srt", "mine");
    fs::create_symlink("nowhere", film / "Film.zh.downloaded.srt");  // a dangling link takes its name too
    write_file(work / "Film.zh-TW.srt", "new");
    EXPECT_EQ(keep(), std::vector<std::string>{"Film.zh.downloaded 2.srt"});
    EXPECT_EQ(read_text(film / "Film.zh.srt"), "mine");
    EXPECT_EQ(read_text(film / "Film.zh.downloaded 2.srt"), "new");
    EXPECT_EQ(log, std::vector<std::string>{
                       "Film.zh.srt was already there, so the downloaded captions were kept as Film.zh.downloaded 2.srt."});
}

TEST_F(KeepCaptions, AWorkFolderThatCannotBeListedIsAnIoError) {
    // work was not created in this test. The null log does no harm because the listing fails
    // before there is a line to report.
    auto kept = keep_caption_files(film, work, "Film", nullptr);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().kind, CoreError::Kind::Io);
}

}  // namespace
