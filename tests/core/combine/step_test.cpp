// Whole combine jobs through the job runner. A fake ffprobe and a fake ffmpeg (whose loudnorm
// writes its stats file) show the command lines, the log and what a resumed, paused or failed run
// does again; the real ffmpeg runs the mixes, and the offline add-on's real script over stand-in
// libraries splits the music.

#include "core/combine/step.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/addon/install.hpp"
#include "core/combine/job.hpp"
#include "core/combine/mix_graph.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/records/combine.hpp"
#include "core/records/srt.hpp"
#include "core/text/numbers.hpp"
#include "tests/support/fake_addon_modules.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using records::CombineSettings;
using records::Job;
using records::JobStatus;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

constexpr std::string_view measurement =
    R"({"input_i":"-23.5","input_tp":"-4.2","input_lra":"7.1","input_thresh":"-34.1","output_i":"-16.02",)"
    R"("output_tp":"-1.61","target_offset":"0.4","normalization_type":"linear"})";

using testing_support::lines_of;

using testing_support::log_texts;

// Runs jobs and lets a test wait for a state the job reports.
class JobWatch {
public:
    // Called on the thread that runs the job, so the record is copied under the lock before the
    // waiting test is woken.
    jobs::Progress progress = [this](const Job& j) {
        std::lock_guard lock(mutex_);
        seen_.push_back(j);
        changed_.notify_all();
    };
    // Each run subscribes anew to the same control, so the value last set there is what the run
    // begins with.
    Job run(Job job) { return jobs::run_job(std::move(job), control_.subscribe(), progress); }
    /// Runs the job on a thread, pauses it once `when` holds of a reported record, and answers the
    /// record the runner ends with.
    Job run_and_pause_when(Job job, const std::function<bool(const Job&)>& when) {
        Job ended;
        std::thread runner([&] { ended = run(std::move(job)); });
        {
            std::unique_lock lock(mutex_);
            // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable,
            // which ends the program. The second condition stops the wait as soon as the job ends
            // without reaching the awaited record.
            EXPECT_TRUE(testing_support::wait_until(changed_, lock, [&] {
                return std::any_of(seen_.begin(), seen_.end(), when) ||
                       std::any_of(seen_.begin(), seen_.end(),
                                   [](const Job& j) { return j.state != JobStatus::running; });
            })) << "the job never reported the record to pause at, nor ended";
        }
        // Set after the lock is released. The runner needs the same mutex to report its last
        // records, so holding it through join would block both threads for good.
        control_.set(1);
        runner.join();
        // Back to the running value, else the resume that follows on this control would pause at
        // once.
        control_.set(0);
        return ended;
    }
    // A note is reported again with each step of progress, so repeats in a row count once. A note
    // that returns after another one is listed again.
    std::vector<std::string> notes() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> notes;
        for (const Job& j : seen_)
            if (!j.note.empty() && (notes.empty() || notes.back() != j.note)) notes.push_back(j.note);
        return notes;
    }
    // Records pile up over the runs of one JobWatch. Clear them before checking a later run's
    // notes, or those of the earlier run come first.
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Job> seen_;
    jobs::JobControl control_;
};

// A film of 5400.5 s as the fake ffprobe tells it, and a fake ffmpeg that notes each run.
class CombineWithFakes : public ::testing::Test {
protected:
    CombineWithFakes() {
        // The two switches are cleared so that values inherited from the environment cannot hold
        // or fail a run.
        env.set("MORV_BIN_DIR", bin.string()).unset("MORV_TEST_HOLD").unset("MORV_TEST_FAIL");
        fs::create_directories(film);
        // There is no cue file beside the voice, so by default a job has nothing to check for
        // overruns.
        for (const char* name : {"Film.mp4", "Film.km.wav", "Film.music.wav"}) write_file(film / name, name);
        records::Film f;
        f.dir = film;
        f.manifest.title = "Film";
        f.manifest.stem = "Film";
        EXPECT_TRUE(library::save_film(f).ok());
        probe_gives("h264", "aac", 5400.5);
        // Questions about what ffmpeg can do (the loudnorm help, anullsrc) are answered first and
        // not noted, so runs_file lists the job's own runs. The rest goes in this order: note the
        // arguments, fail if they hold MORV_TEST_FAIL, write the measurement to the file named by
        // stats_file=, then hang if they hold MORV_TEST_HOLD. The pid is written before any
        // progress, and exec keeps that pid for the sleep. A run that gets to the end creates its
        // .mp4 as an empty file.
        write_program(bin / "ffmpeg",
                      "case \"$*\" in\n"
                      "  *filter=loudnorm*) echo '  stats_file        <string>     ..F.A...... set stats "
                      "file'; exit 0;;\n"
                      "  *anullsrc*) exit 0;;\n"
                      "esac\n"
                      "printf '%s\\n' \"$*\" >> '" +
                          runs_file.string() +
                          "'\n"
                          "if [ -n \"$MORV_TEST_FAIL\" ]; then case \"$*\" in *\"$MORV_TEST_FAIL\"*)\n"
                          "  echo 'Invalid argument' >&2; exit 1;; esac; fi\n"
                          "stats=$(printf '%s' \"$*\" | sed -n 's/.*stats_file=\\([^,]*\\),.*/\\1/p')\n"
                          "[ -n \"$stats\" ] && printf '%s' '" +
                          std::string(measurement) +
                          "' > \"$stats\"\n"
                          "if [ -n \"$MORV_TEST_HOLD\" ]; then case \"$*\" in *\"$MORV_TEST_HOLD\"*)\n"
                          "  echo $$ > '" +
                          pid_file.string() +
                          "'; echo out_time_us=1000000; exec sleep 30;; esac; fi\n"
                          "echo out_time_us=1000000\n"
                          "for last in \"$@\"; do :; done\n"
                          "case \"$last\" in *.mp4) : > \"$last\";; esac\n");
        s.video = film / "Film.mp4";
        s.voice = film / "Film.km.wav";
        s.music = film / "Film.music.wav";
        s.mix.voice = {0, false};
        s.mix.music = {-3, false};
        s.mix.original = {-8, false};
        s.mix.duck = true;
        s.offset_ms = 250;
        s.lufs = -16;
        s.out = film / "Film.km.mp4";
    }
    // The script looks at the seventh argument for the file's name, so it depends on the order in
    // which the prober passes its arguments. An empty picture leaves out the video stream; a .wav
    // has one sound stream of the same length.
    void probe_gives(const std::string& picture, const std::string& sound, double seconds) {
        const std::string d = std::to_string(seconds);
        write_program(
            bin / "ffprobe",
            "case \"$7\" in\n"
            "  *.wav) echo '{\"format\":{\"duration\":\"" +
                d +
                "\"},\"streams\":[{\"codec_type\":\"audio\","
                "\"codec_name\":\"pcm_s16le\"}]}';;\n"
                "  *) echo '{\"format\":{\"duration\":\"" +
                d + "\"},\"streams\":[" +
                (picture.empty() ? "" : "{\"codec_type\":\"video\",\"codec_name\":\"" + picture + "\"},") +
                "{\"codec_type\":\"audio\",\"codec_name\":\"" + sound +
                "\"}]}';;\n"
                "esac\n");
    }
    // If the job cannot be opened the test fails here and goes on with an empty job, so the result
    // is not dereferenced.
    Job open() {
        auto job = combine::combine_open_job(s);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return job.ok() ? *job : Job{};
    }
    // Reads the job back from its file, so a resume starts from what was saved and not from the
    // record in memory.
    Job saved(const Job& job) {
        auto read = jobs::read_job(jobs::job_path(job.dir, job.id));
        EXPECT_TRUE(read.ok());
        return read.ok() ? *read : Job{};
    }
    // The folder follows from s.out as it is now: after a test changes s.out, this names the new
    // job's folder.
    fs::path work() const { return jobs::job_work_dir(film, combine::combine_job_id(s.out)); }
    std::vector<std::string> runs() const { return lines_of(read_text(runs_file)); }
    // Runs a new job that splits the music from the film's sound, its extraction failing, so that
    // the runs noted are that extraction's alone.
    Job split_that_fails() {
        fs::remove(runs_file);
        s.music.reset();
        s.split_music = true;
        // Another output means another job id and work folder, so nothing left by an earlier
        // export is picked up. The music file is removed because a split that finds it would not
        // extract anything.
        s.out = film / "Film.split.km.mp4";
        fs::remove(film / "Film.music.wav");
        env.set("MORV_TEST_FAIL", "pcm_s16le");
        return watch.run(open());
    }
    // Options common to the two export passes. The extraction for a split has a shorter set,
    // without progress.
    static std::string fixed() { return "-y -nostdin -hide_banner -v error -progress pipe:1 -nostats "; }
    pid_t held_pid() const { return static_cast<pid_t>(std::atoi(read_text(pid_file).c_str())); }
    // A fraction above 0 means ffmpeg has reported progress. The script writes its pid before
    // that, so held_pid() can be read once this is true.
    static bool in_part(const Job& j, std::string_view note) { return j.note == note && j.part_fraction > 0; }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path film = tmp.path() / "Film";
    fs::path runs_file = tmp.path() / "runs";
    fs::path pid_file = tmp.path() / "pid";
    CombineSettings s;
    JobWatch watch;
};

TEST_F(CombineWithFakes, AFreshExportMeasuresThenRendersAsTheLogSays) {
    Job done = watch.run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(
        log_texts(done),
        (std::vector<std::string>{
            "Started", "Mix measured at -23.5 LUFS, peak -4.2 dBTP", "Part 1 of 2 finished",
            "Wrote Film.km.mp4: -16.0 LUFS, peak -1.6 dBTP (linear)", "Part 2 of 2 finished", "Finished"}));
    EXPECT_EQ(watch.notes(), (std::vector<std::string>{"Measuring the loudness of the mix",
                                                       "Rendering the export", "Finished"}));

    // The graph comes from the production code and is covered elsewhere by its own terms; what
    // counts here is that both passes use the same one, with the loudness filter put after it.
    auto graph = combine::combine_mix_graph(s, true);
    ASSERT_TRUE(graph.ok());
    const std::string inputs =
        "-i " + s.video.string() + " -i " + s.voice.string() + " -i " + s.music->string();
    // These are the values of the first pass. The offset is its target_offset, and linear=true
    // asks for one constant gain.
    const std::string measured =
        ":measured_I=-23.5:measured_TP=-4.2:measured_LRA=7.1:measured_thresh=-34.1:offset=0.4:linear=true";
    // The stats files are named without a folder, so ffmpeg has to run with the work folder as its
    // current directory. The first pass writes to a .part name and the render to export.part.mp4,
    // so neither final name exists before its run has finished.
    EXPECT_EQ(
        runs(),
        (std::vector<std::string>{
            fixed() + inputs + " -filter_complex " + *graph +
                ";[mix]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json:stats_file=measure.json.part,"
                "aresample=48000[out] -map [out] -t 5400.500 -f null " +
                (work() / "measure").string(),
            fixed() + inputs + " -filter_complex " + *graph + ";[mix]loudnorm=I=-16:TP=-1.5:LRA=20" +
                measured +
                ":print_format=json:stats_file=render-stats.json,aresample=48000[out] -map 0:v:0 -c:v copy "
                "-map [out] -c:a:0 aac -b:a:0 192k -metadata:s:a:0 language=khm -metadata:s:a:0 title=Khmer "
                "-metadata:s:a:0 handler_name=Khmer -disposition:a:0 default -map 0:a:0 -c:a:1 copy -b:a:1 "
                "256k -metadata:s:a:1 title=Original -metadata:s:a:1 handler_name=Original "
                "-disposition:a:1 0 -t 5400.500 -movflags +faststart -write_tmcd 0 -f mp4 " +
                (work() / "export.part.mp4").string(),
        }));
    EXPECT_TRUE(fs::exists(s.out));
    // The render was moved to s.out and the measurement lost its .part ending, which leaves no
    // half-finished names in the work folder.
    EXPECT_FALSE(fs::exists(work() / "export.part.mp4"));
    EXPECT_TRUE(fs::exists(work() / "measure.json"));
    EXPECT_FALSE(fs::exists(work() / "measure.json.part"));
    EXPECT_EQ(done.output, s.out);
    EXPECT_EQ(done.problems, 0u);
    auto recorded = library::load_film(film);
    ASSERT_TRUE(recorded.ok());
    // The entry is asserted first because at() throws when it is missing.
    ASSERT_EQ(recorded->manifest.files.count("Film.km.mp4"), 1u);
    const auto& inputs_map = recorded->manifest.files.at("Film.km.mp4").inputs;
    EXPECT_EQ(inputs_map.size(), 3u);  // the video, the voice and the music; no cue file beside the voice
}

TEST_F(CombineWithFakes, ASampleMeasuresAndRendersOnlyItsWindow) {
    struct Case {
        double from;
        std::string t;
    };
    // A sample lasts 120 s or what is left of the film. From 5370.5 that is 5400.5 - 5370.5 = 30
    // s; from 4800.5 there are 600 s left, cut to 120. A start at the end gives 0, and one past it
    // is held at 0 instead of going to -99.5.
    for (const Case& c :
         std::vector<Case>{{5370.5, "30.000"}, {5400.5, "0.000"}, {5500, "0.000"}, {4800.5, "120.000"}}) {
        // The script appends to this file, so it is removed before each case to count that case's
        // runs alone.
        fs::remove(runs_file);
        watch.forget();
        s.sample_from = c.from;
        // Each case has its own output and so its own work folder; a shared one would let a later
        // case use the loudness measured for an earlier window.
        s.out = film / ("Film.km.sample" + std::to_string(static_cast<int>(c.from)) + ".mp4");
        Job done = watch.run(open());
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        // The seek stands before each of the three inputs, so they all start at the same moment of
        // the film.
        const std::string seek = "-ss " + text::fixed_decimals(c.from, 3) + " -i ";
        for (const std::string& run : runs()) {
            EXPECT_NE(run.find(seek + s.video.string() + " " + seek + s.voice.string() + " " + seek +
                               s.music->string()),
                      std::string::npos)
                << run;
            EXPECT_NE(run.find(" -t " + c.t + " "), std::string::npos) << run;
        }
        ASSERT_EQ(runs().size(), 2u);
        // The sample's picture is encoded anew, as a copied one could begin only at a keyframe and
        // not at the chosen moment.
        EXPECT_NE(runs()[1].find("-map [vout] -c:v libx264 -preset veryfast -crf 20"), std::string::npos);
        // min(1080,ih) shrinks a tall picture but does not enlarge a small one, and -2 keeps the
        // width even, which yuv420p needs.
        EXPECT_NE(runs()[1].find(";[0:v:0]scale=-2:'min(1080,ih)',format=yuv420p[vout] "), std::string::npos);
        // The note speaks of two minutes even where the window is shorter.
        EXPECT_EQ(watch.notes()[1], "Rendering the 2-minute sample");
    }
}

TEST_F(CombineWithFakes, APauseInPassOneKillsFfmpegAndTheResumeMeasuresAgain) {
    // Matches the first pass alone, because the render writes with -f mp4.
    env.set("MORV_TEST_HOLD", "-f null");
    Job paused = watch.run_and_pause_when(
        open(), [](const Job& j) { return in_part(j, "Measuring the loudness of the mix"); });
    ASSERT_EQ(paused.state, JobStatus::paused);
    EXPECT_EQ(paused.log.back().text, "Paused during part 1");
    EXPECT_EQ(paused.note, "Paused");
    // The paused job must not leave its ffmpeg running, so the process that was held has to be
    // gone.
    EXPECT_TRUE(testing_support::comes_to_be_reaped(held_pid()));
    // The script had already written the whole stats file when it was held. It still must not
    // count as a measurement, because the pass did not finish.
    EXPECT_FALSE(fs::exists(work() / "measure.json"));

    env.unset("MORV_TEST_HOLD");
    // The resume starts from the job file on disk. Having no measure.json it does the first pass
    // again.
    Job done = watch.run(saved(paused));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(runs().size(), 3u);  // pass 1 held and killed, pass 1 again, the render
    EXPECT_NE(runs()[1].find(" -f null "), std::string::npos);
}

TEST_F(CombineWithFakes, APauseInTheRenderResumesAtPartTwo) {
    env.set("MORV_TEST_HOLD", "-f mp4");
    Job paused =
        watch.run_and_pause_when(open(), [](const Job& j) { return in_part(j, "Rendering the export"); });
    ASSERT_EQ(paused.state, JobStatus::paused);
    EXPECT_EQ(paused.log.back().text, "Paused during part 2");
    // Part 1 is done and stays done, which is what lets the resume begin with the render.
    EXPECT_EQ(paused.parts_done, 1u);
    EXPECT_TRUE(testing_support::comes_to_be_reaped(held_pid()));
    EXPECT_FALSE(fs::exists(s.out));
    EXPECT_FALSE(fs::exists(work() / "rendered.txt"));  // nothing says the render finished

    env.unset("MORV_TEST_HOLD");
    Job done = watch.run(saved(paused));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    // The resumed log continues the paused one, so the index of its first new entry is the paused
    // log's length.
    EXPECT_EQ(log_texts(done)[log_texts(paused).size()], "Resumed at part 2 of 2");
    // The first pass, the render that was held and the render of the resume.
    ASSERT_EQ(runs().size(), 3u);  // no second pass 1
    EXPECT_NE(runs()[2].find(" -f mp4 "), std::string::npos);
}

TEST_F(CombineWithFakes, AFailedRenderResumesWithoutMeasuringAgain) {
    env.set("MORV_TEST_FAIL", "-f mp4");
    Job failed = watch.run(open());
    ASSERT_EQ(failed.state, JobStatus::failed);
    // The reason is what ffmpeg printed on stderr, put after the words "ffmpeg failed: ".
    EXPECT_EQ(failed.error, "ffmpeg failed: Invalid argument");
    EXPECT_EQ(failed.log.back().text, "Failed: ffmpeg failed: Invalid argument");

    env.unset("MORV_TEST_FAIL");
    Job done = watch.run(saved(failed));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(log_texts(done)[log_texts(failed).size()], "Resumed at part 2 of 2");
    // Measurement, failed render, second render: measure.json outlives the failure.
    EXPECT_EQ(runs().size(), 3u);
}

TEST_F(CombineWithFakes, AMeasurementFromBeforeIsUsedAndAWrittenExportIsNotRenderedAgain) {
    Job job = open();
    // The job has not run yet, so its work folder has to be made by hand to hold the earlier
    // measurement.
    fs::create_directories(work());
    write_file(work() / "measure.json", std::string(measurement));
    // film.json cannot be read: the report is written, then the record fails the part.
    write_file(film / "film.json", "{");
    Job failed = watch.run(job);
    ASSERT_EQ(failed.state, JobStatus::failed);
    // Entry 0 is "Started"; the first part then takes measure.json as it is and starts no ffmpeg.
    EXPECT_EQ(log_texts(failed)[1], "Using the loudness measured earlier.");
    EXPECT_EQ(runs().size(), 1u);  // the render only
    // The render and its report are finished although the part failed, since just the film's
    // record was missing. The resume relies on this file.
    EXPECT_TRUE(fs::exists(work() / "report.json"));

    records::Film f;
    f.dir = film;
    f.manifest.title = "Film";
    f.manifest.stem = "film";
    // With a readable film.json again, the second run can make up for the record that failed.
    ASSERT_TRUE(library::save_film(f).ok());
    Job done = watch.run(saved(failed));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    const std::vector<std::string> texts = log_texts(done);
    // The last four entries belong to the resume: it closes the job from the report on disk, so
    // the loudness line appears without a render.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 4, texts.end()),
              (std::vector<std::string>{"The export was already written.",
                                        "Wrote Film.km.mp4: -16.0 LUFS, peak -1.6 dBTP (linear)",
                                        "Part 2 of 2 finished", "Finished"}));
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(done.output, s.out);
    EXPECT_EQ(library::load_film(film)->manifest.files.count("Film.km.mp4"), 1u);  // the record it lacked

    // A report.json that is not a report fails the part and renders nothing.
    Job again = saved(done);
    // Turns the finished job back to a point where part 1 is done and part 2 has to run again.
    again.state = JobStatus::paused;
    again.parts_done = 1;
    // Valid JSON but an array, so reading it as a report fails. That must stop the part and not
    // lead to a new render over the export.
    write_file(work() / "report.json", "[1]");
    Job broken = watch.run(again);
    ASSERT_EQ(broken.state, JobStatus::failed);
    EXPECT_EQ(broken.error->substr(0, 21), "could not read JSON: ");
    EXPECT_EQ(runs().size(), 1u);
}

// Killed at each moment after the render finished, before the job was saved as done: the resume
// finishes what the kill left (the move into place, the report, the film's record) and renders
// nothing again.
TEST_F(CombineWithFakes, AKillAfterTheRenderIsFinishedByTheResumeWithoutRenderingAgain) {
    using testing_support::KilledAt;
    // The steps after a render in the order they happen; each value names the last one that was
    // finished when the kill came.
    enum class Left { rendered, moved, reported, recorded };
    for (Left left : {Left::rendered, Left::moved, Left::reported, Left::recorded}) {
        SCOPED_TRACE(static_cast<int>(left));
        const Job done = watch.run(open());
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        // Counted after the complete run, so the comparison below covers the resume alone,
        // whatever earlier rounds of the loop ran.
        const std::size_t ran = runs().size();
        const std::string report = read_text(work() / "report.json");
        // Undoes the move into place: the finished render lies in the work folder again and s.out
        // is gone.
        if (left == Left::rendered) fs::rename(s.out, work() / "export.part.mp4");
        if (left == Left::rendered || left == Left::moved) fs::remove(work() / "report.json");
        // For the first three moments the film's record is missing as well; for the last one it is
        // there and the job file alone was not saved as done.
        const Job killed = testing_support::as_killed_in_last_part(
            done, film, left == Left::recorded ? KilledAt::before_the_save : KilledAt::before_the_record);

        const Job resumed = watch.run(killed);
        ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
        EXPECT_EQ(runs().size(), ran);
        EXPECT_TRUE(fs::exists(s.out));
        EXPECT_FALSE(fs::exists(work() / "export.part.mp4"));
        // After the first two moments the report is written anew, and it must equal the one from
        // the uninterrupted run byte for byte, the seconds it took included.
        EXPECT_EQ(read_text(work() / "report.json"), report);
        EXPECT_EQ(library::load_film(film)->manifest.files.count("Film.km.mp4"), 1u);
        EXPECT_EQ(resumed.output, s.out);
    }
}

TEST_F(CombineWithFakes, TheOverrunCheckRunsBesideTheRender) {
    write_file(film / "Film.km.srt",
               "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:04,000 --> 00:00:05,000\nB\n");
    // The check and the render each wait a while for the other to have started; run one after
    // the other, the first finds the other missing and says so.
    const fs::path check_on = tmp.path() / "check-on", render_on = tmp.path() / "render-on";
    // Looks for the other run's file up to 200 times at 0.05 s, about ten seconds, and creates the
    // "alone" file if it did not appear. The limit keeps the test from hanging if the two are run
    // one after the other.
    const auto wait_for = [&](const fs::path& other, const fs::path& alone) {
        return "i=0; while [ ! -e '" + other.string() + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n" +
               "[ -e '" + other.string() + "' ] || : > '" + alone.string() + "'\n";
    };
    // The usual script is kept under another name and takes over after the waiting, so the
    // measurement and the render still write their files.
    fs::rename(bin / "ffmpeg", bin / "ffmpeg.fake");
    // Each branch makes its own mark before it waits for the other's; the other way round both
    // would wait until the time ran out. The check appends a line to its mark, which lets the test
    // count how often it ran, and it exits without being noted in runs_file.
    write_program(bin / "ffmpeg", "case \"$*\" in\n"
                                  "  *silencedetect*) echo run >> '" + check_on.string() + "'\n" +
                                      wait_for(render_on, tmp.path() / "check-alone") +
                                      "    echo '[silencedetect @ 0x1] silence_start: 3' >&2\n"
                                      "    echo '[silencedetect @ 0x1] silence_end: 6 | silence_duration: 3' >&2\n"
                                      "    exit 0;;\n"
                                      "  *'-f mp4'*) : > '" + render_on.string() + "'\n" +
                                      wait_for(check_on, tmp.path() / "render-alone") + ";;\n"
                                      "esac\n"
                                      "exec '" + (bin / "ffmpeg.fake").string() + "' \"$@\"\n");
    Job done = watch.run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_FALSE(fs::exists(tmp.path() / "render-alone"));
    EXPECT_FALSE(fs::exists(tmp.path() / "check-alone"));
    EXPECT_EQ(lines_of(read_text(check_on)).size(), 1u);  // not again after the render
    auto report = json::from_json_bytes<records::Report>(read_text(work() / "report.json"));
    ASSERT_TRUE(report.ok());
    // Sound lasts from 0 to 3 s and the first cue ends at 2 s. The second cue ends at 5 s, inside
    // the silence from 3 to 6 s, and gives nothing.
    EXPECT_EQ(report->overruns, 1u);  // the first line sounds on for a second past its end
    // The overrun alone is counted. The offset of 250 ms makes the voice end 0.25 s after the
    // picture, which is within the half second allowed.
    EXPECT_EQ(done.problems, 1u);
}

TEST_F(CombineWithFakes, WhatCannotBeRenderedFailsBeforeFfmpeg) {
    // runs is the number of ffmpeg runs noted before the job fails.
    struct Case {
        std::function<void()> change;
        std::string error;
        std::size_t runs;
    };
    const std::string backwards =
        "Cue 12 (0:01:40) ends before it starts. Correct its times in the transcript, then export again.";
    // The changes act on the fixture itself, so the loop below has to undo them. The prores
    // picture is refused after one noted run, the other cases before there is one.
    const std::vector<Case> cases = {
        {[this] { s.mix.voice.mute = s.mix.music.mute = s.mix.original.mute = true; },
         "Every channel is muted, so the export would be silent. Unmute the Khmer voices.", 0},
        {[this] { probe_gives("prores", "pcm_s24le", 60); },
         "The picture is prores, which an .mp4 cannot hold as it is. Choose Re-encode under Picture.", 1},
        {[this] { probe_gives("", "aac", 60); }, "Film.mp4 has no picture. Choose the film's video file.", 0},
        // One cue that ends before it starts, as a track or drawn, else ffmpeg's muxer refuses
        // the export in its own words once the mix has been measured.
        {[this] { s.subs = records::TrackSubs{film / "Film.km.srt"}; }, backwards, 0},
        {[this] { s.subs = records::BurnSubs{film / "Film.km.srt"}; }, backwards, 0},
    };
    std::vector<records::Cue> cues;
    // Cues of two seconds, eight seconds apart, numbered from 1. There are cues on both sides of
    // the bad one, so the error has to name the right number.
    for (std::uint32_t n = 1; n <= 14; ++n)
        cues.push_back({n, n * 8000ull, n * 8000ull + 2000, std::nullopt, "line"});
    // Index 11 is cue 12. It starts at 100.25 s, shown as 0:01:40, and ends at 99 s. Cue 11 ends
    // at 90 s and cue 13 starts at 104 s, so the starts stay in order and the end is the one thing
    // wrong.
    cues[11].start_ms = 100'250;
    cues[11].end_ms = 99'000;
    const std::string subtitles = records::srt_write(cues);
    write_file(film / "Film.km.srt", subtitles);
    for (const Case& c : cases) {
        fs::remove(runs_file);
        // Kept to restore the settings after the case; the probe's answer is set back separately
        // at the loop's end.
        CombineSettings before = s;
        c.change();
        Job failed = watch.run(open());
        EXPECT_EQ(failed.state, JobStatus::failed);
        // Compares as many characters as the expected text has, so a message may go on after it.
        EXPECT_EQ(failed.error.value_or("").substr(0, c.error.size()), c.error);
        EXPECT_EQ(runs().size(), c.runs) << c.error;
        EXPECT_FALSE(fs::exists(s.out)) << c.error;
        s = before;
        probe_gives("h264", "aac", 5400.5);
    }
    // The job refuses the cue file but does not correct or rewrite it.
    EXPECT_EQ(read_text(film / "Film.km.srt"), subtitles);
}

TEST_F(CombineWithFakes, TheSoundExtractionOfASplitFailsWithFfmpegsWords) {
    // Three things together lead to an extraction: no music chosen, a split asked for, and no
    // music file left from earlier.
    s.music.reset();
    s.split_music = true;
    fs::remove(film / "Film.music.wav");
    env.set("MORV_TEST_FAIL", "pcm_s16le");
    Job failed = watch.run(open());
    ASSERT_EQ(failed.state, JobStatus::failed);
    EXPECT_EQ(failed.error, "ffmpeg failed: Invalid argument");
    // The extraction is the one run: no separation and no measurement follow when it fails. It
    // writes stereo at 44100 Hz into the work folder, not beside the film.
    EXPECT_EQ(runs(), (std::vector<std::string>{"-y -nostdin -v error -i " + s.video.string() +
                                                " -vn -ac 2 -ar 44100 -c:a pcm_s16le " +
                                                (work() / "original.wav").string()}));
    EXPECT_EQ(watch.notes(), (std::vector<std::string>{"Taking the sound out of the video"}));
}

TEST_F(CombineWithFakes, AFilmWithACommentaryIsMixedSplitAndKeptByItsOwnSound) {
    // The commentary first, the film's sound (ac3, which is copied) second and marked default.
    write_program(bin / "ffprobe",
                  "case \"$7\" in\n"
                  "  *.wav) echo '{\"format\":{\"duration\":\"60\"},\"streams\":[{\"codec_type\":\"audio\","
                  "\"codec_name\":\"pcm_s16le\"}]}';;\n"
                  "  *) echo '{\"format\":{\"duration\":\"60\"},\"streams\":["
                  "{\"codec_type\":\"video\",\"codec_name\":\"h264\"},"
                  "{\"codec_type\":\"audio\",\"codec_name\":\"opus\",\"disposition\":{\"default\":0}},"
                  "{\"codec_type\":\"audio\",\"codec_name\":\"ac3\",\"disposition\":{\"default\":1}}]}';;\n"
                  "esac\n");
    Job done = watch.run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(runs().size(), 2u);
    for (const std::string& run : runs()) {
        // Streams count from 0, so 0:a:1 is the second sound, the one marked default. The
        // commentary at 0:a:0 must not turn up in either pass.
        EXPECT_NE(run.find("[0:a:1]aformat="), std::string::npos) << run;
        EXPECT_EQ(run.find("0:a:0"), std::string::npos) << run;
    }
    // The two numbers differ in meaning: 0:a:1 picks the stream of the input, while the a:1 in the
    // codec and title options is the second sound of the export, after the Khmer one.
    EXPECT_NE(runs()[1].find(" -map 0:a:1 -c:a:1 copy -b:a:1 256k -metadata:s:a:1 title=Original "),
              std::string::npos)
        << runs()[1];

    // The music is split from that sound too.
    ASSERT_EQ(split_that_fails().state, JobStatus::failed);
    // Here the extraction names the stream with -map. For a film with a single sound it is left to
    // ffmpeg, as the test before this one shows.
    EXPECT_EQ(runs(), (std::vector<std::string>{"-y -nostdin -v error -i " + s.video.string() +
                                                " -map 0:a:1 -vn -ac 2 -ar 44100 -c:a pcm_s16le " +
                                                (work() / "original.wav").string()}));
}

TEST_F(CombineWithFakes, ALateSoundInATransportStreamIsReadBesideItsPicture) {
    // The sound starts 5 s after the picture: the runs that read it without the picture read the
    // picture beside it, for as long as they read the sound; the render reads both as before.
    write_program(
        bin / "ffprobe",
        "case \"$7\" in\n"
        "  *.wav) echo '{\"format\":{\"duration\":\"5400.5\"},\"streams\":[{\"codec_type\":\"audio\","
        "\"codec_name\":\"pcm_s16le\"}]}';;\n"
        "  *) echo '{\"format\":{\"duration\":\"5400.5\",\"format_name\":\"mpegts\","
        "\"start_time\":\"1.400000\"},\"streams\":["
        "{\"codec_type\":\"video\",\"codec_name\":\"h264\",\"start_time\":\"1.400000\"},"
        "{\"codec_type\":\"audio\",\"codec_name\":\"mp2\",\"start_time\":\"6.378667\"}]}';;\n"
        "esac\n");
    // Leaves 600 s of film and so a window of 120 s, which should limit both outputs of the first
    // pass.
    s.sample_from = 4800.5;
    Job done = watch.run(open());
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(runs().size(), 2u);
    // The second output reads the picture and throws it away. Its own -t matters: without one it
    // would read on to the end of the film after the sound was done.
    EXPECT_TRUE(runs()[0].ends_with(" -map [out] -t 120.000 -f null " + (work() / "measure").string() +
                                    " -map 0:v:0 -c copy -t 120.000 -f null -"))
        << runs()[0];
    // The render maps the picture already, so it has no extra output and its command ends with the
    // export.
    EXPECT_TRUE(runs()[1].ends_with(" -f mp4 " + (work() / "export.part.mp4").string())) << runs()[1];
    for (const std::string& run : runs())
        EXPECT_NE(run.find("[0:a:0]aresample=async=1:first_pts=0,aformat="), std::string::npos) << run;

    // With the sample taken away, the whole sound is extracted and neither output carries a -t.
    s.sample_from.reset();
    ASSERT_EQ(split_that_fails().state, JobStatus::failed);
    EXPECT_EQ(runs(), (std::vector<std::string>{"-y -nostdin -v error -i " + s.video.string() +
                                                " -af aresample=async=1:first_pts=0 -vn -ac 2 -ar 44100 -c:a "
                                                "pcm_s16le " +
                                                (work() / "original.wav").string() +
                                                " -map 0:v:0 -c copy -f null -"}));
}

// Small real media, the real ffmpeg and ffprobe, and the add-on's real script over stand-ins.
class CombineWithFfmpeg : public ::testing::Test {
protected:
    CombineWithFfmpeg() {
        // The add-on is looked up under the home folder, so HOME is moved into the test's own
        // folder to keep an installed add-on out. MORV_BIN_DIR is cleared so that the real ffmpeg
        // is found.
        env.set("HOME", (tmp.path() / "home").string())
            .unset("USERPROFILE")
            .unset("MORV_BIN_DIR")
            .set("MORV_TEST_LOG", (tmp.path() / "addon.log").string())
            .set("MORV_TEST_STEMS", "ffmpeg")
            .unset("MORV_TEST_SEPARATE_HOLD");
        fs::create_directories(film);
        EXPECT_EQ(testing_support::make_film(film / "Film.mp4", 3), "");
        // The voice sounds from 0.3 to 2.8 s of its 3 s.
        EXPECT_EQ(testing_support::make_voice(film / "Film.km.wav", 3, "between(t,0.3,2.8)"), "");
        s.video = film / "Film.mp4";
        s.voice = film / "Film.km.wav";
        s.mix.voice = {0, false};
        s.mix.music = {-6, false};
        // Muted from the start, so without music the voice is the whole mix; tests that want a bed
        // unmute it or add music.
        s.mix.original = {-18, true};
        s.mix.duck = true;
        s.lufs = -16;
        s.tracks = records::Tracks::khmer_only;
        s.out = film / "Film.km.mp4";
    }
    // The offline add-on as installed, its Python the real one reading the stand-in libraries.
    bool install_addon() {
        auto python = testing_support::test_python();
        if (python.empty()) return false;
        testing_support::write_fake_addon_modules(tmp.path() / "modules");
        // Python searches this folder before its installed packages, so the small modules are
        // imported even where real ones exist.
        env.set("PYTHONPATH", (tmp.path() / "modules").string());
        write_program(addon::addon_python(), "exec '" + python.string() + "' \"$@\"\n");
        write_file(addon::addon_marker_path(), "whisperx==3.8.6\ndemucs==4.1.0");
        return true;
    }
    Job run(const CombineSettings& settings) {
        auto job = combine::combine_open_job(settings);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return watch.run(job.ok() ? *job : Job{});
    }
    // Takes the settings as an argument because some tests run a copy with its own output path.
    fs::path work(const CombineSettings& settings) const {
        return jobs::job_work_dir(settings.out.parent_path(), combine::combine_job_id(settings.out));
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path film = tmp.path() / "Film";
    CombineSettings s;
    JobWatch watch;
};

TEST_F(CombineWithFfmpeg, EveryMixWithoutDuckingRunsBothPasses) {
    ASSERT_EQ(testing_support::make_music(film / "Film.music.wav", 3), "");
    struct Case {
        const char* name;
        std::function<void(CombineSettings&)> change;
    };
    // Each row changes a fresh copy of the base settings, in which the voice is heard, the film's
    // sound is muted and there is no music.
    const std::vector<Case> cases = {
        {"the voice alone", [](CombineSettings&) {}},
        {"the film's sound as the bed, duck off",
         [](CombineSettings& c) {
             c.mix.original.mute = false;
             c.mix.duck = false;
         }},
        {"music and the film's sound, duck off",
         [&](CombineSettings& c) {
             c.music = film / "Film.music.wav";
             c.mix.original.mute = false;
             c.mix.duck = false;
         }},
        {"the voice muted over music",
         [&](CombineSettings& c) {
             c.music = film / "Film.music.wav";
             c.mix.voice.mute = true;
         }},
        {"an earlier voice without ducking",
         [](CombineSettings& c) {
             c.offset_ms = -1500;
             c.mix.duck = false;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        CombineSettings settings = s;
        c.change(settings);
        // A separate output gives each row its own work folder, so both passes really run instead
        // of using the last row's measurement.
        settings.out = film / ("mix" + std::to_string(++n) + ".mp4");
        Job done = run(settings);
        EXPECT_EQ(done.state, JobStatus::done) << c.name << ": " << done.error.value_or("");
        auto facts = media::probe_media(settings.out);
        ASSERT_TRUE(facts.ok()) << c.name;
        // loudnorm works at 192 kHz inside when it adjusts dynamically, so the rate shows that the
        // resampling after it took effect.
        EXPECT_EQ(facts->audio_sample_rate, 48000u) << c.name;
        EXPECT_EQ(facts->audio_channels, 2u) << c.name;
        // Output values are there once the filter has run to its end, which shows that the second
        // pass measured its own result.
        EXPECT_NE(read_text(work(settings) / "render-stats.json").find("\"output_i\""), std::string::npos)
            << c.name;
    }
}

TEST_F(CombineWithFfmpeg, PlayersFindEachTrackByItsTitle) {
    write_file(film / "Film.km.srt", "1\n00:00:00,500 --> 00:00:02,000\nសួស្តី\n");
    // The base settings keep just the Khmer track; with both tracks and a subtitle there are four
    // streams to tell apart.
    s.tracks = records::Tracks::khmer_and_original;
    s.subs = records::TrackSubs{film / "Film.km.srt"};
    Job done = run(s);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    core::process::ChildRun probe;
    // ffprobe is run directly because the test needs the tags as they stand in the file.
    probe.program = "/usr/bin/ffprobe";
    probe.args = {"-v", "error", "-show_entries", "stream=codec_type:stream_tags=language,handler_name",
                  "-of", "csv=p=0", s.out.string()};
    auto streams = core::process::run_child(probe);
    ASSERT_TRUE(streams.ok() && streams->success());
    // Each row is type, language, handler name. The export sets a language for the Khmer tracks
    // and none for the original, which MP4 then gives as "und".
    EXPECT_EQ(streams->stdout_bytes, "video,und,VideoHandler\naudio,khm,Khmer\naudio,und,Original\n"
                                     "subtitle,khm,Khmer\n");
}

TEST_F(CombineWithFfmpeg, TheMusicSplitLeavesItsTrackBesideTheVideo) {
    ASSERT_TRUE(install_addon()) << "no python3 here";
    s.split_music = true;
    s.mix.original.mute = true;
    Job done = run(s);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    const std::vector<std::string> notes = watch.notes();
    ASSERT_GE(notes.size(), 3u);
    // The order matters: the mix cannot be measured before the music it contains has been made.
    EXPECT_EQ(std::vector<std::string>(notes.begin(), notes.begin() + 3),
              (std::vector<std::string>{"Taking the sound out of the video",
                                        "Splitting music and effects from the speech",
                                        "Measuring the loudness of the mix"}));
    EXPECT_EQ(log_texts(done)[1], "Music split from the video's sound: Film.music.wav");
    auto music = media::probe_media(film / "Film.music.wav");
    ASSERT_TRUE(music.ok()) << music.error().message();
    EXPECT_NEAR(music->duration_s, 3, 0.1);
    // The extracted sound and the separation folder are large leftovers of the split and go once
    // the music file is in place.
    EXPECT_FALSE(fs::exists(work(s) / "original.wav"));
    EXPECT_FALSE(fs::exists(work(s) / "separate"));
    // The job keeps asking for a split; the next job finds the music and splits nothing.
    EXPECT_TRUE(done.settings.find("music")->is_null());
    watch.forget();
    // A start of 0 is a value, unlike an absent one, so this is a sample from the film's
    // beginning.
    s.sample_from = 0;
    s.out = film / "Film.km.sample.mp4";
    Job sample = run(s);
    ASSERT_EQ(sample.state, JobStatus::done) << sample.error.value_or("");
    // The music file beside the video already exists, so no extraction or separation comes before
    // the measurement.
    EXPECT_EQ(watch.notes().front(), "Measuring the loudness of the mix");
}

TEST_F(CombineWithFfmpeg, AFilmSoundThatStartsLateIsSplitAndMeasuredOnTheFilmsClock) {
    // The film's sound starts late and is loud from 6.0 to 7.5 s of the film, where the voice
    // speaks: the music split from it is as long as the film and loud there too, and the mix is
    // measured with the film's sound ducked under the voice, as an MP4 film made alike is.
    ASSERT_TRUE(install_addon()) << "no python3 here";
    // Replaces the 3 s voice with one of 12 s that speaks exactly while the film's sound is loud,
    // so ducking has something to act on.
    ASSERT_EQ(testing_support::make_voice(s.voice, 12, "between(t,6,7.5)"), "");
    s.split_music = true;
    s.mix.original = {0, false};
    // Filled by the first film of the list and the yardstick for the others, so the list has to
    // begin with the MP4.
    std::optional<double> measured;  // the MP4 film's loudness
    for (const testing_support::LateSoundFilm& c : testing_support::late_sound_films()) {
        SCOPED_TRACE(c.name);
        s.video = film / c.name;
        s.out = film / (c.name + ".km.mp4");
        ASSERT_EQ(c.make(film), "");
        Job done = run(s);
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        const fs::path music = combine::music_wav_path(s.video);
        auto facts = media::probe_media(music);
        ASSERT_TRUE(facts.ok()) << facts.error().message();
        EXPECT_NEAR(facts->duration_s, 12, 0.1);
        const auto [from, to] = testing_support::loud_span(music);
        // Music taken without regard to the late start would be loud earlier than 6.0 s and
        // shorter than the film.
        EXPECT_NEAR(from, 6.0, 0.05);
        EXPECT_NEAR(to, 7.5, 0.05);
        auto loudness = combine::parse_loudnorm_json(read_text(work(s) / "measure.json"));
        ASSERT_TRUE(loudness.ok()) << loudness.error().message();
        if (!measured) measured = loudness->input_i;
        // If the sound slipped against the voice it would no longer be ducked while the voice
        // speaks, and the measured loudness would move away from the MP4's.
        EXPECT_NEAR(loudness->input_i, *measured, 0.3);
    }
}

TEST_F(CombineWithFfmpeg, AcrossFileSystemsTheMusicIsCopiedWhole) {
    ASSERT_TRUE(install_addon()) << "no python3 here";
    // A pointer, so that the folder can be created inside the block below and still outlive it.
    std::unique_ptr<testing_support::TempDir> shm;
    {
        testing_support::ScopedEnv on_tmpfs;
        // Set just while the folder is created, so temporary files made later go where they
        // usually do.
        on_tmpfs.set("TMPDIR", "/dev/shm");
        shm = std::make_unique<testing_support::TempDir>();
    }
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm->path().c_str(), &a), 0);
    ASSERT_EQ(::stat(film.c_str(), &b), 0);
    // A rename fails between two file systems, and that is the path under test; on a single one
    // the move would succeed without copying.
    ASSERT_NE(a.st_dev, b.st_dev) << "/dev/shm is not a file system of its own here";
    // The film's work folders there, the film's files here.
    fs::create_directory_symlink(shm->path(), film / ".work");
    s.split_music = true;
    Job done = run(s);
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_TRUE(media::probe_media(film / "Film.music.wav").ok());
    // The copy is written under a temporary name beside its target first, and that name must be
    // gone once the copy has taken its final one.
    EXPECT_FALSE(fs::exists(library::temp_sibling(film / "Film.music.wav")));
    EXPECT_FALSE(fs::exists(work(s) / "separate"));
    EXPECT_TRUE(fs::exists(s.out));
}

TEST_F(CombineWithFfmpeg, AFailedCopyLeavesNoMusicFile) {
    ASSERT_TRUE(install_addon()) << "no python3 here";
    fs::create_directories(film / "Film.music.wav");  // a folder counts as missing, and cannot be replaced
    s.split_music = true;
    Job failed = run(s);
    ASSERT_EQ(failed.state, JobStatus::failed);
    // The failure is the one the system gives for putting a file in a directory's place, passed on
    // as the job's error.
    EXPECT_EQ(failed.error, CoreError::io(std::error_code(EISDIR, std::system_category())).message());
    EXPECT_TRUE(fs::is_directory(film / "Film.music.wav"));
    // The folder in the way is untouched and the temporary copy has been removed, so a failed try
    // leaves nothing new beside the film.
    EXPECT_FALSE(fs::exists(library::temp_sibling(film / "Film.music.wav")));
    // What the split made stays for the next try.
    EXPECT_TRUE(fs::exists(work(s) / "original.wav"));
}

TEST_F(CombineWithFfmpeg, APauseDuringTheSplitStopsIt) {
    ASSERT_TRUE(install_addon()) << "no python3 here";
    // Makes the separation wait, which gives the pause time to arrive while the script is running.
    env.set("MORV_TEST_SEPARATE_HOLD", "30");
    s.split_music = true;
    auto job = combine::combine_open_job(s);
    ASSERT_TRUE(job.ok());
    // The note alone may be reported before the script does anything; a fraction above 0 shows
    // that the separation is under way.
    Job paused = watch.run_and_pause_when(*job, [](const Job& j) {
        return j.note == "Splitting music and effects from the speech" && j.part_fraction > 0;
    });
    ASSERT_EQ(paused.state, JobStatus::paused) << paused.error.value_or("");
    EXPECT_EQ(paused.log.back().text, "Paused during part 1");
    // The stopped split must not leave a music file, because the next job would take it for a
    // finished one.
    EXPECT_FALSE(fs::exists(film / "Film.music.wav"));
}

}  // namespace
