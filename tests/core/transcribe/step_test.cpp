// The transcribe step driven by the job runner: real ffmpeg (behind a wrapper that records each
// run and can hold or fail it) on a film made with ffmpeg, the recorded-answer engine, WhisperX
// and Demucs through a fake add-on, and the cue building of part 3 on replies written here.

#include "core/transcribe/step.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/records/srt.hpp"
#include "tests/support/fake_addon.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::transcribe;
using records::Job;
using records::JobStatus;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

using testing_support::scribe_reply;

// A snapshot of the job taken at one progress report, so that a test can check the course of a run
// after it has ended.
struct StepSeen {
    std::string note;
    float fraction;
    std::uint32_t parts_done;
    JobStatus state;
};

// Puts a recording wrapper in place of ffmpeg, a private credential store in place of the real
// one, and a film folder under a temporary directory. Tests steer the wrapper through environment
// variables and act in the middle of a run through `on_progress`.
class TranscribeStep : public ::testing::Test {
protected:
    void SetUp() override {
        MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
        // Points the program lookup at the wrapper and clears the switches, so that a value set in
        // the calling shell cannot hold, fail or delay a run.
        env.set("MORV_BIN_DIR", bin.string())
            .set("MORV_TEST_FFMPEG_LOG", ffmpeg_log.string())
            .unset("MORV_TEST_FFMPEG_HOLD")
            .unset("MORV_TEST_FFMPEG_FAIL")
            .unset("MORV_TEST_FFMPEG_LINES")
            .unset("MORV_FIXTURE_DELAY_MS");
        // Records its process id and arguments, then holds, fails or runs the real ffmpeg.
        write_program(bin / "ffmpeg",
                      "echo \"$$ $*\" >> \"$MORV_TEST_FFMPEG_LOG\"\n"
                      "if [ -n \"$MORV_TEST_FFMPEG_HOLD\" ]; then echo out_time_us=500000; exec sleep 30; fi\n"
                      "if [ -n \"$MORV_TEST_FFMPEG_FAIL\" ]; then printf '  Conversion failed!\\n\\n' >&2; exit 1; fi\n"
                      "if [ -n \"$MORV_TEST_FFMPEG_LINES\" ]; then printf \"$MORV_TEST_FFMPEG_LINES\"; fi\n"
                      "exec /usr/bin/ffmpeg \"$@\"\n");
        // The credential store is shared by the whole process, which is why TearDown puts an empty
        // one in its place: a token stored by one test must not be found by the next.
        keys::set_credential_store(store);
        fs::create_directories(film);
        write_file(recorded, scribe_reply);
    }
    void TearDown() override { keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>()); }

    // Lays the film and a manifest naming its title, stem and source. It may be called again
    // within a test: the copy overwrites, so a soundless film or a spoilt input is replaced by a
    // good one.
    void make_film(bool with_sound = true) {
        fs::copy_file(testing_support::two_second_film(with_sound), input, fs::copy_options::overwrite_existing);
        records::Film f{film, {}};
        f.manifest.title = f.manifest.stem = "film";
        f.manifest.source = "film.mp4";
        ASSERT_TRUE(library::save_film(f).ok());
    }

    // No language is set, so the name of the cue file follows the language in the reply. The stem
    // makes that Film/film.en.srt for an English one.
    records::TranscribeSettings settings(records::EngineChoice engine) const {
        records::TranscribeSettings s;
        s.engine = std::move(engine);
        s.rules = {42, 7000};
        s.out = records::OutStem{film / "film"};
        return s;
    }

    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // noted and an empty job is handed back.
    Job open(const records::TranscribeSettings& s) {
        auto job = open_transcribe_job(input, s);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return job.ok() ? *job : Job{};
    }

    // Runs the job with the application's steps and a fresh control, as a resume does.
    Job run(Job job) {
        // The control is a member so that `on_progress` can pause the job from inside the run. A
        // new one is made each time because a pause set on the old one would otherwise meet the
        // resumed job at once.
        control = std::make_unique<jobs::JobControl>();
        // The snapshot is stored before the test's callback is called, so the report that triggers
        // a pause is in `seen` as well.
        return jobs::run_job(std::move(job), control->subscribe(), [this](const Job& j) {
            seen.push_back({j.note, j.part_fraction, j.parts_done, j.state});
            if (on_progress) on_progress(j);
        });
    }

    fs::path work(const Job& job) const { return jobs::job_work_dir(film, job.id); }
    std::vector<std::string> log_texts(const Job& job) const {
        std::vector<std::string> texts;
        for (const auto& line : job.log) texts.push_back(line.text);
        return texts;
    }
    // Skips empty notes and folds neighbouring repeats into one, because a part reports the same
    // note many times while its fraction moves. The comparison then does not depend on how often
    // progress was reported.
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const StepSeen& s : seen)
            if (!s.note.empty() && (out.empty() || out.back() != s.note)) out.push_back(s.note);
        return out;
    }
    // The ffmpeg runs so far: process id and arguments of each.
    std::vector<std::pair<pid_t, std::string>> ffmpeg_runs() const {
        std::vector<std::pair<pid_t, std::string>> runs;
        std::istringstream lines(read_text(ffmpeg_log));
        std::string line;
        while (std::getline(lines, line)) {
            // The first space ends the process id; the arguments after it keep their own spaces.
            // "812 -y -i a.mp4" becomes 812 and "-y -i a.mp4".
            auto space = line.find(' ');
            runs.emplace_back(std::stoi(line.substr(0, space)), line.substr(space + 1));
        }
        return runs;
    }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store = std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path bin = tmp.path() / "bin";
    fs::path ffmpeg_log = tmp.path() / "ffmpeg.log";
    fs::path film = tmp.path() / "Film";
    fs::path input = film / "film.mp4";
    fs::path recorded = tmp.path() / "recorded.json";
    std::unique_ptr<jobs::JobControl> control;
    // Stays in force from one run to the next, so a test that paused a job has to replace or clear
    // it before the run that should finish.
    std::function<void(const Job&)> on_progress;
    // Grows over all runs of a test; clear it before a run whose notes are to be compared alone.
    std::vector<StepSeen> seen;
};

// One job goes through three runs: paused in part 1, paused in part 2, then finished. Each pause
// must leave the work folder in a state from which the next run can go on.
TEST_F(TranscribeStep, PausesKillFfmpegAndKeepNoHalfReplyThenResumeToTheEnd) {
    make_film();
    Job job = open(settings(records::FixtureEngine{recorded}));

    // Part 1 held inside ffmpeg: the pause kills it.
    env.set("MORV_TEST_FFMPEG_HOLD", "1");
    // The wrapper prints a position of 0.5 s before it goes to sleep, a quarter of the 2 s film.
    // Waiting for a fraction above zero therefore makes sure the pause comes while the process is
    // running, not before it has started.
    on_progress = [&](const Job& j) {
        if (j.note == "Extracting the sound" && j.part_fraction > 0) control->set(1);
    };
    job = run(job);
    EXPECT_EQ(job.state, JobStatus::paused);
    EXPECT_EQ(job.parts_done, 0u);
    EXPECT_EQ(job.log.back().text, "Paused during part 1");
    ASSERT_EQ(ffmpeg_runs().size(), 1u);
    // The wrapper logs its own process id and then replaces itself with `sleep` through exec, so
    // the logged id is that of the process being held.
    const pid_t held = ffmpeg_runs()[0].first;
    // Allows up to 200 waits of 10 ms, 2 s in all, for the process to disappear; a kill that did
    // not work would leave it asleep for 30 s.
    for (int i = 0; i < 200 && testing_support::process_alive(held); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(testing_support::process_alive(held));
    // The sound is written under a name ending in .part, so an interrupted extraction cannot be
    // mistaken for a finished one. As that ending tells ffmpeg nothing about the format, -f wav
    // has to state it.
    EXPECT_EQ(ffmpeg_runs()[0].second,
              "-y -nostdin -v error -i " + input.string() +
                  " -vn -sn -dn -ac 1 -ar 16000 -c:a pcm_s16le -f wav -progress pipe:1 -nostats " +
                  (work(job) / "audio.wav.part").string());

    // Part 2 waiting on the engine: the pause leaves no reply.
    env.unset("MORV_TEST_FFMPEG_HOLD").set("MORV_FIXTURE_DELAY_MS", "3600000");
    // The delay is an hour, so the run can end in reasonable time only if the pause breaks into
    // the wait itself.
    on_progress = [&](const Job& j) {
        if (j.note.starts_with("Sending")) control->set(1);
    };
    job = run(job);
    EXPECT_EQ(job.state, JobStatus::paused);
    EXPECT_EQ(job.parts_done, 1u);
    // Part 1 counts as done, so its sound must stand under the final name with no partial file
    // left, ready for part 2 to send.
    EXPECT_TRUE(fs::exists(work(job) / "audio.wav"));
    EXPECT_FALSE(fs::exists(work(job) / "audio.wav.part"));
    EXPECT_FALSE(fs::exists(work(job) / "reply.json"));

    env.unset("MORV_FIXTURE_DELAY_MS");
    on_progress = nullptr;
    // Drops the notes of the two paused runs. The list below then shows that the resume begins at
    // part 2 and does not extract the sound again.
    seen.clear();
    job = run(job);
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
    EXPECT_EQ(read_text(work(job) / "reply.json"), scribe_reply);
    EXPECT_EQ(notes(), (std::vector<std::string>{"Sending 0 MB of sound to the test engine and waiting for the transcript",
                                                 "Building cues", "Finished"}));
    const std::vector<std::string> texts = log_texts(job);
    ASSERT_GE(texts.size(), 6u);
    // The log is kept with the job and still holds the lines of the paused runs, so just the last
    // six, those of the final run, are compared.
    const std::vector<std::string> tail(texts.end() - 6, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Resumed at part 2 of 3", "Engine reply saved (0 KB)", "Part 2 of 3 finished",
                                              "3 cues, 2 speakers, 3 to check", "Part 3 of 3 finished", "Finished"}));
    EXPECT_EQ(job.problems, 3u);
    EXPECT_EQ(job.output, film / "film.en.srt");
}

TEST_F(TranscribeStep, ASavedReplyIsReusedAndABrokenOneWaitsToBeMended) {
    make_film();
    // The text breaks off after its 11th character, the opening bracket of the list, which is the
    // column the error below names.
    write_file(recorded, R"({"words": [)");
    Job job = run(open(settings(records::FixtureEngine{recorded})));
    ASSERT_EQ(job.state, JobStatus::failed);
    // The reply is saved as it came and is parsed in part 3. Part 2 therefore counts as done, and
    // the broken text stays on disk where it can be mended.
    EXPECT_EQ(job.parts_done, 2u);
    const fs::path reply = work(job) / "reply.json";
    EXPECT_EQ(*job.error, "The engine's reply could not be read (could not read JSON: EOF while parsing a list at line 1 "
                          "column 11). It is kept at " + reply.string() + ".");
    EXPECT_EQ(read_text(reply), R"({"words": [)");
    EXPECT_FALSE(fs::exists(film / "film.en.srt"));

    // Mended by hand, with the recording and the sound gone. The app also stopped before part 2
    // was noted as done, so part 2 runs again and must use the reply it finds.
    write_file(reply, scribe_reply);
    fs::remove(recorded);
    fs::remove(work(job) / "audio.wav");
    // Sets the job back to one finished part, both in hand and in its file, so that the next run
    // enters part 2 with a reply already in place.
    job.parts_done = 1;
    ASSERT_TRUE(jobs::save_job(job).ok());
    job = run(job);
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
    const auto texts = log_texts(job);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Using the engine reply saved earlier. Nothing was uploaded again."),
              texts.end());
    EXPECT_TRUE(fs::exists(film / "film.en.srt"));
}

// Killed after the cue file and the speakers were in place, before they were recorded or before
// the job was saved as done: the resume records both and ends done, asking the engine nothing.
TEST_F(TranscribeStep, AKillAfterTheCueFileIsInPlaceIsFinishedByTheResume) {
    using testing_support::KilledAt;
    for (KilledAt when : {KilledAt::before_the_record, KilledAt::before_the_save}) {
        SCOPED_TRACE(when == KilledAt::before_the_record ? "before the record" : "before the save");
        // Each round starts from a newly saved manifest. The recorded answer is written again as
        // well, because the round before removed it.
        make_film();
        write_file(recorded, scribe_reply);
        const Job done = run(open(settings(records::FixtureEngine{recorded})));
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        const auto made = testing_support::records_made_by(film, records::JobTool::transcribe);
        // The two records are the cue file and the speakers file beside it.
        ASSERT_EQ(made.size(), 2u);
        const std::string cues = read_text(film / "film.en.srt");

        // Takes the finished job and its folder back to the chosen moment. The resume must then
        // reach the same cue text and the same recorded inputs as the uninterrupted run did.
        Job killed = testing_support::as_killed_in_last_part(done, film, when);
        fs::remove(recorded);  // asking the engine again would fail the job
        const Job resumed = run(killed);
        ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
        EXPECT_EQ(resumed.output, film / "film.en.srt");
        EXPECT_EQ(read_text(film / "film.en.srt"), cues);
        EXPECT_EQ(testing_support::recorded_inputs(testing_support::records_made_by(film, records::JobTool::transcribe)),
                  testing_support::recorded_inputs(made));
        EXPECT_EQ(testing_support::records_made_by(film, records::JobTool::transcribe).count("film.en.speakers.json"), 1u);
    }
}

// The same job is run again after each failure, so this also shows that a failed job can be
// retried once its input has changed.
TEST_F(TranscribeStep, FailuresOfPartOne) {
    // No sound: refused before ffmpeg starts.
    make_film(false);
    Job job = run(open(settings(records::FixtureEngine{recorded})));
    EXPECT_EQ(job.state, JobStatus::failed);
    EXPECT_EQ(*job.error, "This file has no sound to transcribe. Choose a file with speech in it.");
    // The empty log shows that the missing sound was found by probing, without a run of ffmpeg.
    EXPECT_TRUE(ffmpeg_runs().empty());

    // ffmpeg's own complaint, trimmed.
    make_film();
    env.set("MORV_TEST_FFMPEG_FAIL", "1");
    job = run(job);
    // The wrapper writes the complaint with two leading spaces and two line ends, none of which
    // may reach the message.
    EXPECT_EQ(*job.error, "ffmpeg failed: Conversion failed!");

    // Not a media file at all: the probe's error.
    write_file(input, "not a film");
    // The wrapper is still set to fail, yet the error expected is ffprobe's, so the probe has to
    // come before the extraction.
    job = run(job);
    EXPECT_EQ(job.state, JobStatus::failed);
    EXPECT_NE(job.error->find("ffprobe"), std::string::npos) << *job.error;
}

TEST_F(TranscribeStep, ProgressFollowsFfmpegsPositions) {
    make_film();
    // A position that is no number moves nothing; 1 s of the 2 s film is half.
    env.set("MORV_TEST_FFMPEG_LINES", "out_time_us=N/A\\nout_time_us=1000000\\n");
    // The wrapper prints the two made-up positions first and then runs the real ffmpeg, whose own
    // positions follow on the same pipe.
    Job job = run(open(settings(records::FixtureEngine{recorded})));
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
    std::vector<float> fractions;
    for (const StepSeen& s : seen)
        if (s.parts_done == 0 && s.note == "Extracting the sound") fractions.push_back(s.fraction);
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions[0], 0.0f);  // the note itself
    // 1000000 of 2000000 microseconds is 0.5. It comes straight after the opening 0, so the N/A
    // line has produced no fraction of its own.
    EXPECT_EQ(fractions[1], 0.5f);
    // The positions of the real ffmpeg are in this list too, and their values are not fixed, so
    // they are held to the range alone.
    for (float f : fractions) EXPECT_TRUE(f >= 0 && f <= 1) << f;
    // The first log line is "Started", which puts the extraction's line second.
    EXPECT_EQ(log_texts(job)[1], "Sound extracted: 2 s");

    auto facts = media::probe_media(work(job) / "audio.wav");
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(facts->audio_sample_rate, 16000u);
    EXPECT_EQ(facts->audio_channels, 1u);
    EXPECT_EQ(facts->audio_codec, "pcm_s16le");
}

TEST_F(TranscribeStep, AFilmWithTwoSoundTracksIsHeardByTheOneMarkedDefault) {
    struct Case {
        const char* name;
        int first_channels, second_channels;
        bool both_default;
        double hz;  // the 440 Hz tone is the first track, the 1 kHz tone the second
    };
    // Each case gives more channels to the track that should not be chosen, so a choice by channel
    // count would fail in both. Where both tracks are marked default, the first one wins.
    const std::vector<Case> cases = {
        {"the second marked default, the first with more channels", 2, 1, false, 1000},
        // ffmpeg by itself would hear the track with more channels.
        {"both marked default, the second with more channels", 1, 2, true, 440},
    };
    records::Film f{film, {}};
    f.manifest.title = f.manifest.stem = "film";
    f.manifest.source = "film.mp4";
    ASSERT_TRUE(library::save_film(f).ok());
    for (const Case& c : cases) {
        // The helper returns its complaint as text, and an empty string means that the film was
        // made.
        ASSERT_EQ(testing_support::make_two_sound_film(input, 2, c.first_channels, c.second_channels,
                                                       c.both_default),
                  "");
        // Both cases use the same input path and out and so share one job id. The second can pass
        // only if its sound is extracted anew, since the first left a 1000 Hz tone where 440 Hz is
        // expected.
        Job job = run(open(settings(records::FixtureEngine{recorded})));
        ASSERT_EQ(job.state, JobStatus::done) << c.name << ": " << job.error.value_or("");
        // A margin of 20 Hz is ample to tell 440 from 1000 and leaves room for the error of the
        // measurement.
        EXPECT_NEAR(testing_support::tone_hz(work(job) / "audio.wav", "a:0"), c.hz, 20) << c.name;
    }
}

TEST_F(TranscribeStep, ASoundThatStartsLateIsExtractedOnTheFilmsClock) {
    // A 12 s film whose sound is silent but for a tone from 6.0 to 7.5 s of the film, its sound or
    // its picture starting late: the sound sent lasts as long as the film, with its loud moment
    // where the film's is, and the cue heard in it is timed there.
    testing_support::FakeAddon addon(env, tmp.path());
    // The token the WhisperX engine takes from the credential store and passes on in its request
    // to the add-on.
    store->put("com.morvell.app", "huggingface", "hf_test");
    // WhisperX as a listener: one word, from where the sound it is given turns loud to where it
    // falls silent again.
    addon.answer(R"sh(audio=$(sed -n 's/.*"audio":"\([^"]*\)".*/\1/p' "$MORV_TEST_LOG.stdin")
set -- $(/usr/bin/ffmpeg -nostdin -hide_banner -i "$audio" -af silencedetect=n=-30dB:d=0.5 -f null - 2>&1 |
         sed -n 's/.*silence_\(start\|end\): \([0-9.]*\).*/\2/p')
word='{"word": "Hello", "start": '$2', "end": '$3', "score": 0.9}'
segment='{"words": ['"$word"'], "start": '$2', "end": '$3'}'
echo '{"type": "result", "value": {"segments": ['"$segment"'], "language": "en"}}'
)sh");
    records::Film f{film, {}};
    f.manifest.title = f.manifest.stem = "film";
    f.manifest.source = "film.mp4";
    ASSERT_TRUE(library::save_film(f).ok());
    struct Case {
        const char* name;
        double sound_from_s, picture_from_s;
        std::optional<double> clock_s;
        bool beside;  // a transport stream's late sound is read beside its picture
    };
    // The same delay is tried in several containers because they are not read alike: the late
    // sound of a transport stream needs the picture read with it, while mp4 and mkv do not. The
    // last case turns the delay round, with the picture late and the sound on time.
    const std::vector<Case> cases = {
        {"late.mp4", 5, 0, std::nullopt, false},
        {"late.mkv", 5, 0, std::nullopt, false},
        {"half a second late.ts", 0.5, 0, std::nullopt, true},
        {"late.ts", 5, 0, std::nullopt, true},
        {"clock from 10 s.ts", 0.5, 0, 10.0, true},
        {"late picture.ts", 0, 0.5, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input path is part of the job id, so a new name for each case gives it a job and a
        // work folder of its own.
        input = film / c.name;
        ASSERT_EQ(testing_support::make_late_sound_film(input, 12, c.sound_from_s, 6, 7.5, c.picture_from_s,
                                                        c.clock_s),
                  "");
        Job job = run(open(settings(records::WhisperxEngine{})));
        ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
        const auto [from, to] = testing_support::loud_span(work(job) / "audio.wav");
        // Sound that starts 5 s late holds the tone only 1 s after its own beginning. If the gap
        // were not filled with silence, the tone would be found near 1.0 s here instead of 6.0 s.
        EXPECT_NEAR(from, 6.0, 0.05);
        EXPECT_NEAR(to, 7.5, 0.05);
        auto facts = media::probe_media(work(job) / "audio.wav");
        ASSERT_TRUE(facts.ok());
        EXPECT_NEAR(facts->duration_s, 12, 0.1);
        auto cues = records::read_srt_cues(film / "film.en.srt");
        ASSERT_TRUE(cues.ok());
        ASSERT_EQ(cues->size(), 1u);
        // In the add-on's script silencedetect reports the starts and ends of silence in turn,
        // about 0, 6.0, 7.5 and 12. The second and third values, $2 and $3, are thus the bounds of
        // the tone, and they must come through to the cue unshifted.
        EXPECT_NEAR(static_cast<double>(cues->front().start_ms), 6000, 50);
        EXPECT_NEAR(static_cast<double>(cues->front().end_ms), 7500, 50);
        const auto runs = ffmpeg_runs();
        ASSERT_FALSE(runs.empty());
        const bool late = c.sound_from_s > 0;
        // The log grows with every case, so the last run is the one to compare. Late sound gets
        // the aresample filter, whose first_pts=0 pads the start with silence. A late transport
        // stream also gets a second output that copies the picture to nowhere, which makes ffmpeg
        // read both streams together.
        EXPECT_EQ(runs.back().second, "-y -nostdin -v error -i " + input.string() + " -vn -sn -dn " +
                                          (late ? "-af aresample=async=1:first_pts=0 " : "") +
                                          "-ac 1 -ar 16000 -c:a pcm_s16le -f wav -progress pipe:1 -nostats " +
                                          (work(job) / "audio.wav.part").string() +
                                          (c.beside ? " -map 0:v:0 -c copy -f null -" : ""));
    }
}

TEST_F(TranscribeStep, ATransportStreamWhoseTimesJumpIsExtractedAsItPlays) {
    // Two recordings joined end to end, as a capture of a broadcast is: the first one's sound starts
    // half a second after its picture, and the second one's times start at 1000 s. The sound sent
    // is as long as the film and loud where it is when read with its picture, not 1000 s long.
    records::Film f{film, {}};
    f.manifest.title = f.manifest.stem = "film";
    f.manifest.source = "film.mp4";
    ASSERT_TRUE(library::save_film(f).ok());
    input = film / "joined.ts";
    const fs::path second = tmp.path() / "second.ts";
    // The tone lies at 6 to 7.5 s in the first recording and at 3 to 4 s in the second. Played one
    // after the other, the second tone ends near 12 + 4 = 16 s.
    ASSERT_EQ(testing_support::make_late_sound_film(input, 12, 0.5, 6, 7.5), "");
    ASSERT_EQ(testing_support::make_late_sound_film(second, 12, 0, 3, 4, 0, 1000.0), "");
    // A transport stream is a run of self-contained packets, so joining the bytes of two gives a
    // playable stream. Both texts are read before the call writes, so the first file can be its
    // own target.
    write_file(input, read_text(input) + read_text(second));
    const fs::path heard = tmp.path() / "heard with its picture.mkv";
    // The reference: the real ffmpeg decodes the sound together with the picture, and the job's
    // extraction is measured against the result.
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-i", input.string(), "-map", "0:v", "-map", "0:a", "-c:v", "copy",
                                                "-af", "aresample=async=1:first_pts=0", "-c:a", "pcm_s16le",
                                                heard.string()}),
              "");
    Job job = run(open(settings(records::FixtureEngine{recorded})));
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
    const auto [from, to] = testing_support::loud_span(work(job) / "audio.wav");
    const auto [heard_from, heard_to] = testing_support::loud_span(heard);
    EXPECT_NEAR(from, 6.0, 0.05);
    EXPECT_NEAR(heard_from, 6.0, 0.05);
    // The first tone ends at 7.5 s, so a loud span that reaches beyond 15 s shows that the second
    // recording's sound is there too.
    EXPECT_GT(to, 15.0);
    EXPECT_NEAR(to, heard_to, 0.05);
    auto facts = media::probe_media(work(job) / "audio.wav");
    auto heard_facts = media::probe_media(heard);
    ASSERT_TRUE(facts.ok() && heard_facts.ok());
    EXPECT_NEAR(facts->duration_s, heard_facts->duration_s, 0.1);
    // Two recordings of 12 s make about 24 s. Had the jump to 1000 s been filled with silence, the
    // sound would be many times longer.
    EXPECT_LT(facts->duration_s, 25);
}

TEST_F(TranscribeStep, WhisperxWithMusicRemovedThroughTheAddon) {
    make_film();
    testing_support::FakeAddon addon(env, tmp.path());
    store->put("com.morvell.app", "huggingface", "hf_test");
    // Handed to the fake add-on through the environment, so the script writes the vocals to the
    // very path that the ffmpeg arguments are compared with below.
    const fs::path vocals = tmp.path() / "stems" / "vocals.wav";
    env.set("MORV_TEST_VOCALS", vocals.string());
    // Separation writes a 1.5 s stereo tone as the vocals; transcription answers with unsorted keys.
    addon.answer(
        "if grep -q '\"method\":\"separate\"' \"$MORV_TEST_LOG.stdin\"; then\n"
        "  cp \"$MORV_TEST_LOG.stdin\" \"$MORV_TEST_LOG.separate\"\n"
        "  mkdir -p \"$(dirname \"$MORV_TEST_VOCALS\")\"\n"
        "  /usr/bin/ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=1.5:sample_rate=22050 -ac 2 "
        "\"$MORV_TEST_VOCALS\"\n"
        "  : > \"$MORV_TEST_VOCALS.rest.wav\"\n"
        "  echo '{\"type\": \"progress\", \"fraction\": 0.5, \"note\": \"Separating\"}'\n"
        "  echo \"{\\\"type\\\": \\\"result\\\", \\\"value\\\": {\\\"vocals\\\": \\\"$MORV_TEST_VOCALS\\\", "
        "\\\"rest\\\": \\\"$MORV_TEST_VOCALS.rest.wav\\\"}}\"\n"
        "else\n"
        "  echo '{\"type\": \"progress\", \"fraction\": 0.1, \"note\": \"Loading WhisperX\"}'\n"
        "  echo '{\"type\": \"progress\", \"fraction\": 0.6, \"note\": \"Lining up each word with the sound\"}'\n"
        "  echo '{\"type\": \"result\", \"value\": {\"segments\": [{\"words\": [{\"word\": \"Hello\", \"start\": 0.1, "
        "\"end\": 0.5, \"score\": 0.9}], \"start\": 0.0, \"end\": 1.0}], \"language\": \"en\"}}'\n"
        "fi\n");
    records::TranscribeSettings s = settings(records::WhisperxEngine{});
    s.strip_music = true;
    Job job = run(open(s));
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");

    // The add-on's own notes are passed on while it transcribes, but its "Separating" note is not
    // in the list: during separation the job keeps the note about removing music and effects.
    EXPECT_EQ(notes(), (std::vector<std::string>{"Extracting the sound", "Removing music and effects",
                                                 "Sending 0 MB of sound to WhisperX and waiting for the transcript",
                                                 "Transcribing on this computer with WhisperX", "Loading WhisperX",
                                                 "Lining up each word with the sound", "Building cues", "Finished"}));
    EXPECT_EQ(log_texts(job), (std::vector<std::string>{"Started", "Music and effects removed with Demucs",
                                                        "Sound extracted: 2 s", "Part 1 of 3 finished",
                                                        "Engine reply saved (0 KB)", "Part 2 of 3 finished",
                                                        "1 cues, 0 speakers, 1 to check", "Part 3 of 3 finished",
                                                        "Finished"}));
    // The add-on answered with its keys in another order; the saved reply has them sorted and
    // without spaces, while 0.0 and 1.0 keep their decimals.
    EXPECT_EQ(read_text(work(job) / "reply.json"),
              R"({"language":"en","segments":[{"end":1.0,"start":0.0,"words":[{"end":0.5,"score":0.9,"start":0.1,"word":"Hello"}]}]})");
    // Separation is given the sound while it still has its .part name, so audio.wav appears only
    // once the vocals have been converted. The script put this request aside because the
    // transcribe request follows it.
    EXPECT_EQ(read_text(tmp.path() / "log.separate"),
              "{\"method\":\"separate\",\"params\":{\"input\":\"" + (work(job) / "audio.wav.part").string() +
                  "\",\"out\":\"" + (work(job) / "separate").string() + "\"},\"type\":\"request\"}\n");
    EXPECT_EQ(addon.request_line(), "{\"method\":\"transcribe\",\"params\":{\"audio\":\"" + (work(job) / "audio.wav").string() +
                                        "\",\"hf_token\":\"hf_test\",\"language\":null,\"speakers\":null},\"type\":\"request\"}\n");

    // The sound sent is the vocals, converted: 1.5 s, one channel at 16 kHz.
    auto facts = media::probe_media(work(job) / "audio.wav");
    // The fake vocals are stereo at 22050 Hz and last 1.5 s, unlike the 2 s film, so these facts
    // show both that the vocals were used and that they were converted.
    ASSERT_TRUE(facts.ok());
    EXPECT_NEAR(facts->duration_s, 1.5, 0.05);
    EXPECT_EQ(facts->audio_sample_rate, 16000u);
    EXPECT_EQ(facts->audio_channels, 1u);
    EXPECT_FALSE(fs::exists(work(job) / "audio.wav.speech.wav"));
    // One run extracts the sound and the other converts the vocals. The add-on's script calls
    // /usr/bin/ffmpeg directly, past the wrapper, so its run is not in the log.
    ASSERT_EQ(ffmpeg_runs().size(), 2u);
    EXPECT_EQ(ffmpeg_runs()[1].second, "-y -nostdin -v error -i " + vocals.string() +
                                           " -ac 1 -ar 16000 -c:a pcm_s16le -f wav " +
                                           (work(job) / "audio.wav.speech.wav").string());
}

// Part 3 alone, on replies written here.
class BuildCues : public ::testing::Test {
protected:
    // The body runs after the member initialisers, so `film` already has its path although it is
    // declared further down.
    BuildCues() { fs::create_directories(film); }

    // Writes the reply where part 3 looks for it and calls that part directly, without the job
    // runner or an engine. `job` and the film folder carry over from one call to the next, so
    // later checks in a test see what earlier builds left.
    Result<void> build(const std::string& reply, const records::Out& out, std::optional<std::string> language = {}) {
        write_file(work / "reply.json", reply);
        step.settings.engine = records::FixtureEngine{"unused"};
        step.settings.language = std::move(language);
        step.settings.rules = {42, 7000};
        step.settings.out = out;
        return build_cues_from_reply(step, job, work, nullptr);
    }

    testing_support::TempDir tmp;
    fs::path film = tmp.path() / "Film";
    fs::path work = film / ".work" / "transcribe-0";
    // The input is just a path here; a test that needs the film's content to be recorded has to
    // write the file itself.
    StepSettings step{{}, film / "film.mp4"};
    Job job;
};

TEST_F(BuildCues, FileNamesLanguagesAndSpeakerNames) {
    // One word from 0 to 1 s by one speaker. The engine's own id "a" turns up as S1 in the cue
    // text.
    const std::string hello = R"({"words":[{"text":"Hi.","type":"word","start":0,"end":1,"speaker_id":"a"}]})";
    // No language asked and none reported: English.
    ASSERT_TRUE(build(hello, records::OutStem{film / "film"}).ok());
    EXPECT_TRUE(fs::exists(film / "film.en.srt"));
    EXPECT_EQ(job.output, film / "film.en.srt");
    // The language asked for names the file, before the one reported.
    ASSERT_TRUE(build(R"({"language_code":"fra","words":[]})", records::OutStem{film / "film"}, "zh").ok());
    EXPECT_TRUE(fs::exists(film / "film.zh.srt"));
    // The reply gives the three-letter code fra, and the file name takes the two-letter form fr.
    ASSERT_TRUE(build(R"({"language_code":"fra","words":[]})", records::OutStem{film / "film"}).ok());
    EXPECT_TRUE(fs::exists(film / "film.fr.srt"));
    // A file out is used as given.
    ASSERT_TRUE(build(hello, records::OutFile{film / "mine.srt"}, "zh").ok());
    EXPECT_EQ(read_text(film / "mine.srt"), "1\n00:00:00,000 --> 00:00:01,000\n[S1] Hi.\n\n");

    // Every run names the speakers afresh.
    write_file(film / "film.en.speakers.json", R"({"S1":{"name":"Dara","gender":"male"},"S2":{"name":"Old"}})");
    ASSERT_TRUE(build(hello, records::OutStem{film / "film"}).ok());
    // The run found a single speaker, so the given name, the gender and the whole S2 entry from
    // the earlier file are gone.
    EXPECT_EQ(read_text(film / "film.en.speakers.json"), "{\n  \"S1\": {\n    \"name\": \"Speaker 1\"\n  }\n}");

    // No words: an empty cue file, nothing to check.
    ASSERT_TRUE(build(R"({"words":[]})", records::OutStem{film / "film"}).ok());
    EXPECT_EQ(read_text(film / "film.en.srt"), "");
    EXPECT_EQ(job.problems, 0u);
    EXPECT_EQ(job.log.back().text, "0 cues, 0 speakers, 0 to check");
    EXPECT_FALSE(fs::exists(film / "film.json"));  // nothing recorded without a manifest
}

TEST_F(BuildCues, TheManifestRecordsBothFilesWithTheirInput) {
    records::Film f{film, {}};
    f.manifest.title = f.manifest.stem = "film";
    ASSERT_TRUE(library::save_film(f).ok());
    // Fixed content, so that the digest expected further down can be written out.
    write_file(film / "film.mp4", "the film");
    const std::string reply = R"({"words":[{"text":"Hi.","type":"word","start":0,"end":1}]})";
    ASSERT_TRUE(build(reply, records::OutStem{film / "film"}, "km").ok());
    auto loaded = library::load_film(film);
    ASSERT_TRUE(loaded.ok());
    const auto& files = loaded->manifest.files;
    ASSERT_EQ(files.size(), 2u);
    for (const char* name : {"film.km.srt", "film.km.speakers.json"}) {
        const records::FileRecord& record = files.at(name);
        EXPECT_EQ(record.tool, records::JobTool::transcribe);
        // The recorded settings name the engine without the path of its recording and leave out
        // where the cues were written.
        EXPECT_EQ(*json::to_compact_json(record.settings),
                  R"({"engine":"fixture","language":"km","rules":{"max_chars":42,"max_ms":7000},"speakers":null})");
        // The input is recorded by its name within the film folder, together with a digest of its
        // content.
        EXPECT_EQ(record.inputs, (std::map<std::string, std::string>{
                                     {"film.mp4", "ab1cd3e921afa9489212c03a0542f5cc2dfad945f206cdd8c96aceb772912ce4"}}));
    }

    // An input in another folder is recorded without inputs.
    step.input = tmp.path() / "elsewhere.mp4";
    ASSERT_TRUE(build(reply, records::OutStem{film / "film"}, "km").ok());
    // The manifest is loaded again because `loaded` still holds the state from before this build.
    // The same file name is used, so the new record has replaced the one that listed film.mp4.
    EXPECT_TRUE(library::load_film(film)->manifest.files.at("film.km.srt").inputs.empty());
}

}  // namespace
