// The voice step run through the job runner with a scripted engine: what it asks the engine,
// what it keeps in the cache, how it waits out a busy engine, pauses, fails and resumes, and
// the track and records a finished job leaves.

#include "core/voice/step.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/hold.hpp"
#include "core/jobs/hold_record.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/runner.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/records/srt.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/view.hpp"
#include "core/voice/wav.hpp"
#include "tests/core/engines/voice_server.hpp"
#include "tests/core/voice/audio.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using namespace core::voice;
using jobs::Job;
using jobs::JobControl;
using records::JobStatus;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
using voice_testing::level;
using voice_testing::wav_bytes;

// One scripted answer of the engine.
struct Answer {
    std::string audio;
    std::optional<SpeakError> error;
    bool pause = false;  // the user pauses while the request is out: the engine then waits for it
    std::function<void()> while_out;  // what happens elsewhere while the request is out
};

Answer audio(std::string bytes) { return {std::move(bytes), std::nullopt, false}; }
Answer busy(std::string text = "The service is busy right now") {
    return {{}, SpeakError::busy(std::move(text)), false};
}
Answer line_failed(std::string text) { return {{}, SpeakError::line_failed(std::move(text)), false}; }
Answer pause_here() { return {{}, std::nullopt, true}; }

// The engine: answers by line text from a queue per line (the last answer repeats), counting
// every request; the waiter notes each wait asked for and returns at once.
// An engine state for one test's job alone.
Speak own_speak() { return speak_with_state(std::make_shared<core::engines::VoiceEngineState>()); }

struct VoiceScript {
    JobControl* control = nullptr;
    std::map<std::string, std::deque<Answer>> answers;
    std::vector<SpeakRequest> asked;
    std::vector<std::uint64_t> waits_ms;
    bool pause_on_wait = false;
    std::mutex mutex;

    VoiceEngine engine() {
        VoiceEngine e;
        e.speak = [this](const SpeakRequest& request, const jobs::ControlReceiver& part_control,
                         const PauseWait&) -> SpeakResult {
            Answer answer;
            {
                std::lock_guard lock(mutex);
                asked.push_back(request);
                auto found = answers.find(request.text);
                if (found == answers.end() || found->second.empty())
                    return fail(SpeakError::core(
                        CoreError::message("Nothing is scripted for \"" + request.text + "\".")));
                answer = found->second.front();
                if (found->second.size() > 1) found->second.pop_front();
            }
            if (answer.while_out) answer.while_out();
            if (answer.pause) {
                control->set(1);
                // The part's own receiver must see it, or this call would hang the test.
                if (part_control.wait_for_pause(std::chrono::minutes(5)))
                    return fail(SpeakError::core(CoreError::paused()));
                return fail(SpeakError::core(CoreError::message("the pause never reached the engine")));
            }
            if (answer.error) return fail(*answer.error);
            return answer.audio;
        };
        e.wait = [this](const jobs::ControlReceiver&, std::chrono::milliseconds ms) {
            std::lock_guard lock(mutex);
            waits_ms.push_back(static_cast<std::uint64_t>(ms.count()));
            return pause_on_wait;
        };
        return e;
    }
    std::size_t requests_for(const std::string& text) {
        std::size_t n = 0;
        for (const auto& r : asked) n += r.text == text;
        return n;
    }
};

struct VoiceFilm {
    TempDir tmp;
    fs::path dir = tmp.path() / "film";
    fs::path srt = dir / "Film.km.srt";
    fs::path track = dir / "Film.km.wav";
    fs::path cache = dir / ".work" / "voice-cache";
    JobControl control;
    VoiceScript script;
    std::vector<std::string> notes;
    std::vector<Job> emitted;

    VoiceFilm() {
        script.control = &control;
        fs::create_directories(dir);
        records::Film film;
        film.dir = dir;
        film.manifest.title = "Film";
        film.manifest.stem = "Film";
        EXPECT_TRUE(library::save_film(film).ok());
    }

    void cues(const std::string& srt_text) { write_file(srt, srt_text); }

    records::VoiceSettings settings(records::Draft draft = {},
                                    std::optional<std::uint64_t> duration_ms = 8000) {
        return {std::move(draft), records::FixtureVoice{}, track, duration_ms, "hash"};
    }

    Job open(const records::VoiceSettings& s) {
        auto cues = records::read_srt_cues(srt);
        EXPECT_TRUE(cues.ok());
        auto value = records::serialize_voice_settings(s);
        EXPECT_TRUE(value.ok());
        auto job = jobs::open_job(dir, "voice-0123456789ab", records::JobTool::voice, {srt}, *value,
                                  static_cast<std::uint32_t>(cues->size() + 1));
        EXPECT_TRUE(job.ok()) << job.error().message();
        return *job;
    }

    Job run(Job job) {
        jobs::Progress progress = [this](const Job& j) {
            notes.push_back(j.note);
            emitted.push_back(j);
        };
        return jobs::run_job_with(std::move(job), control.subscribe(), progress,
                                  [this](const Job& j) { return prepare_voice_step(j, script.engine()); });
    }

    std::vector<ClipPlan> plans(const Job& job) {
        auto setup = voice_step_setup(job);
        EXPECT_TRUE(setup.ok()) << setup.error().message();
        return setup.ok() ? setup->plans : std::vector<ClipPlan>{};
    }
    fs::path cached(const std::string& key, const std::string& ending) {
        return voice_cache_file(cache, key, ending);
    }
};

using testing_support::log_texts;

bool logged(const Job& job, const std::string& text) {
    for (const auto& line : job.log)
        if (line.text == text) return true;
    return false;
}

std::string cue_block(std::uint32_t n, const std::string& start, const std::string& end,
                      const std::string& text) {
    return std::to_string(n) + "\n" + start + " --> " + end + "\n" + text + "\n\n";
}

// Two speakers, an overlap, a blank cue and a cue of no length, in the engine's three forms.
const std::string line1 = "\xE1\x9E\x80\xE1\x9E\x81\xE1\x9E\x82\xE1\x9E\x83";  // four consonants: 4 units
const std::string line2 = "\xE1\x9E\x80\xE1\x9F\x92\xE1\x9E\x81 ab";  // consonant, COENG, consonant: 2
const std::string line4 = "12";                                       // 3
const std::string line12 = "\xE1\x9E\x82\xE1\x9E\x83";                // 2

std::string film_cues() {
    return cue_block(1, "00:00:00,000", "00:00:01,500", "[S1] " + line1) +
           cue_block(2, "00:00:01,200", "00:00:02,200", "[S3] " + line2) +  // starts before cue 1 ends
           cue_block(3, "00:00:03,000", "00:00:04,000", "") +
           cue_block(4, "00:00:05,000", "00:00:05,000", "[S3] " + line4) +  // no length at all
           cue_block(12, "00:00:06,000", "00:00:07,000", "[S3] " + line12);
}

records::Draft cast_draft() {
    records::Draft draft;
    draft.cast["S1"] = {"km-KH-PisethNeural", 0, 1.0f};
    draft.cast["S3"] = {"km-KH-SreymomNeural", -4, 1.0f};
    draft.clips = true;
    return draft;
}

std::string rate_text(double units, double seconds) {
    const double rate = std::round(units / seconds * 100) / 100;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rate);
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

TEST(VoiceStep, AFilmVoicedToItsTrackAndRecords) {
    VoiceFilm f;
    f.cues(film_cues());
    f.script.answers[line1] = {audio(voice_testing::stereo_22k_wav(f.tmp.path(), 1.0))};
    f.script.answers[line2] = {audio(voice_testing::mp3_audio(f.tmp.path(), 0.6))};
    f.script.answers[line4] = {audio(voice_testing::mono_48k_wav(f.tmp.path(), 0.5))};
    f.script.answers[line12] = {audio(wav_bytes(level(48 * 1100)))};  // 1.1 s in a 1 s cue: sped up 1.10

    Job end = f.run(f.open(f.settings(cast_draft())));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.asked.size(), 4u);
    EXPECT_EQ(f.script.requests_for(""), 0u);  // the blank cue asks nothing
    // The limited pitch and pace of the cast go to the engine with the voice.
    EXPECT_EQ(f.script.asked[1].voice, "km-KH-SreymomNeural");
    EXPECT_EQ(f.script.asked[1].pitch_st, -4);

    // The track: exactly 8 s at 48 kHz, with the speakers' tracks and every laid clip beside it.
    auto track = read_wav(f.track);
    ASSERT_TRUE(track.ok()) << track.error().message();
    EXPECT_EQ(track->samples.size(), 8u * 48000);
    for (const char* name : {"Film.km.S1.wav", "Film.km.S3.wav"})
        EXPECT_EQ(fs::file_size(f.dir / name), fs::file_size(f.track)) << name;
    EXPECT_FALSE(fs::exists(f.dir / "Film.km.S0.wav"));
    for (const char* name : {"0001_S1.wav", "0002_S3.wav", "0004_S3.wav", "0012_S3.wav"})
        EXPECT_TRUE(read_wav(f.dir / "clips" / name).ok()) << name;
    EXPECT_FALSE(fs::exists(f.dir / "clips" / "0003.wav"));
    EXPECT_FALSE(fs::exists(fs::path(f.track.string() + ".tmp~")));

    // The cache holds every clip, and no raw or converted answer any more.
    const std::vector<ClipPlan> plans = f.plans(end);
    for (const ClipPlan& p : plans) {
        EXPECT_FALSE(fs::exists(f.cached(p.key, "raw.wav"))) << p.n;
        EXPECT_FALSE(fs::exists(f.cached(p.key, "conv.wav"))) << p.n;
        EXPECT_FALSE(fs::exists(f.cached(p.key, "err"))) << p.n;
    }
    EXPECT_EQ(voice_testing::probe_audio(f.cached(plans[0].key, "wav")), "pcm_s16le 48000 1");
    EXPECT_EQ(voice_testing::probe_audio(f.cached(plans[1].key, "wav")), "pcm_s16le 48000 1");
    // The cue of no length is sped up as far as allowed (1.15) and still runs on; cue 12 fits at 1.10.
    for (const fs::path& sped : {voice_cache_fitted_clip(f.cache, plans[3].key, 1.15f),
                                 voice_cache_fitted_clip(f.cache, plans[4].key, 1.1f)})
        EXPECT_EQ(voice_testing::probe_audio(sped), "pcm_s16le 48000 1") << sped;

    // The rates measured: units over the seconds of each clip as the engine spoke it.
    double s1 = 0, s3 = 0;
    for (const ClipPlan& p : plans) {
        auto meta = voice_cache_read_clip_info(f.cache, p.key);
        if (!meta) continue;
        (p.speaker == 1 ? s1 : s3) += static_cast<double>(meta->ms) / 1000;
    }
    EXPECT_NEAR(s1, 1.0, 0.01);
    EXPECT_EQ(read_text(f.dir / "Film.km.voice-timing.json"),
              "{\n  \"default\": " + rate_text(11, s1 + s3) + ",\n  \"speakers\": {\n    \"S1\": " +
                  rate_text(4, s1) + ",\n    \"S3\": " + rate_text(7, s3) + "\n  }\n}");

    // The cues the track was laid from, the blank one among them.
    EXPECT_EQ(read_text(f.dir / ".work" / "voice" / "Film.km.wav.cues.json"),
              R"([{"n":1,"start_ms":0,"end_ms":1500,"speaker":1,"text":")" + line1 +
                  R"("},{"n":2,"start_ms":1200,"end_ms":2200,"speaker":3,"text":")" + line2 +
                  R"("},{"n":3,"start_ms":3000,"end_ms":4000,"speaker":null,"text":""},)"
                  R"({"n":4,"start_ms":5000,"end_ms":5000,"speaker":3,"text":"12"},)"
                  R"({"n":12,"start_ms":6000,"end_ms":7000,"speaker":3,"text":")" +
                  line12 + R"("}])");

    // film.json: the track, the speakers' tracks and the rates, each made from the cue file.
    auto film = library::load_film(f.dir);
    ASSERT_TRUE(film.ok());
    const std::string srt_hash = library::sha256_hex(read_text(f.srt));
    for (const char* name :
         {"Film.km.wav", "Film.km.S1.wav", "Film.km.S3.wav", "Film.km.voice-timing.json"}) {
        auto record = film->manifest.files.find(name);
        ASSERT_NE(record, film->manifest.files.end()) << name;
        EXPECT_EQ(record->second.tool, records::JobTool::voice);
        EXPECT_EQ(record->second.inputs, (std::map<std::string, std::string>{{"Film.km.srt", srt_hash}}));
        EXPECT_EQ(*json::to_compact_json(record->second.settings),
                  R"({"cast":{"S1":{"pace":1.0,"pitch_st":0,"voice":"km-KH-PisethNeural"},)"
                  R"("S3":{"pace":1.0,"pitch_st":-4,"voice":"km-KH-SreymomNeural"}},)"
                  R"("engine":"fixture","max_speed":1.149999976158142,"overrun":"flag"})");
    }
    EXPECT_EQ(film->manifest.files.size(), 4u);

    // The log: each voiced cue, the two summary lines; one clip still too long, the only problem.
    const auto texts = log_texts(end);
    EXPECT_TRUE(logged(end, "Cue 12: voiced, 1.10 s"));
    EXPECT_TRUE(logged(end, "Cue 4: voiced, 0.50 s") || logged(end, "Cue 4: voiced, 0.49 s"));
    EXPECT_TRUE(logged(
        end,
        "Voiced since this job started: 4 cue(s) [1, 2, 4, 12]; the other 0 clip(s) came from the cache"));
    EXPECT_TRUE(logged(
        end, "Track assembled from 4 clips (8 s long): 1 too long, 0 cut at the cue end, 0 without a voice"));
    EXPECT_EQ(texts.back(), "Finished");
    EXPECT_EQ(end.problems, 1u);
    EXPECT_EQ(end.output, f.track);
    EXPECT_EQ(end.parts_done, 6u);
    EXPECT_TRUE(std::find(f.notes.begin(), f.notes.end(), "Voicing cue 12 (5 of 5)") != f.notes.end());
    EXPECT_TRUE(std::find(f.notes.begin(), f.notes.end(), "Laying every clip into one track") !=
                f.notes.end());

    // Voicing the same file again asks the engine nothing: every clip comes from the cache.
    f.script.asked.clear();
    Job again = f.run(f.open(f.settings(cast_draft())));
    ASSERT_EQ(again.state, JobStatus::done) << again.error.value_or("");
    EXPECT_TRUE(f.script.asked.empty());
    EXPECT_TRUE(
        logged(again, "Voiced since this job started: 0 cue(s) []; the other 4 clip(s) came from the cache"));
    auto again_track = read_wav(f.track);
    ASSERT_TRUE(again_track.ok());
    EXPECT_EQ(again_track->samples, track->samples);
}

TEST(VoiceStep, AnAnswerLeftOnDiskIsUsedWithoutAskingAgain) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:02,000", "one") +
           cue_block(2, "00:00:02,000", "00:00:04,000", "two"));
    f.script.answers["two"] = {audio(wav_bytes(level(4800)))};
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);
    write_file(f.cached(plans[0].key, "raw.wav"), wav_bytes(level(48000, -2000)));

    Job end = f.run(job);
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.requests_for("one"), 0u);
    EXPECT_EQ(f.script.requests_for("two"), 1u);
    EXPECT_FALSE(fs::exists(f.cached(plans[0].key, "raw.wav")));
    EXPECT_EQ(voice_cache_read_clip_info(f.cache, plans[0].key)->ms, 1000u);
    EXPECT_TRUE(logged(end, "Cue 1: voiced, 1.00 s"));
    EXPECT_TRUE(logged(end, "Cue 2: voiced, 0.10 s"));
}

// Killed after the track and its companions were in place, before they were recorded or before
// the job was saved as done: the resume lays the track again from the clips, records every
// output and asks the engine nothing.
TEST(VoiceStep, AKillAfterTheTrackIsInPlaceIsFinishedByTheResume) {
    using testing_support::KilledAt;
    for (KilledAt when : {KilledAt::before_the_record, KilledAt::before_the_save}) {
        SCOPED_TRACE(when == KilledAt::before_the_record ? "before the record" : "before the save");
        VoiceFilm f;
        f.cues(cue_block(1, "00:00:00,000", "00:00:02,000", "one") +
               cue_block(2, "00:00:02,000", "00:00:04,000", "two"));
        f.script.answers["one"] = {audio(wav_bytes(level(48000, -2000)))};
        f.script.answers["two"] = {audio(wav_bytes(level(4800)))};
        const Job done = f.run(f.open(f.settings()));
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        const auto made = testing_support::records_made_by(f.dir, records::JobTool::voice);
        ASSERT_EQ(made.count("Film.km.wav"), 1u);
        const std::string track = read_text(f.track);

        const Job resumed = f.run(testing_support::as_killed_in_last_part(done, f.dir, when));
        ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
        EXPECT_EQ(f.script.asked.size(), 2u);
        EXPECT_EQ(resumed.output, f.track);
        EXPECT_EQ(read_text(f.track), track);
        EXPECT_EQ(testing_support::recorded_inputs(testing_support::records_made_by(f.dir, records::JobTool::voice)),
                  testing_support::recorded_inputs(made));
    }
}

TEST(VoiceStep, PausedDuringAnEngineCallThenResumed) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one") +
           cue_block(2, "00:00:01,000", "00:00:02,000", "two"));
    f.script.answers["one"] = {audio(wav_bytes(level(480)))};
    f.script.answers["two"] = {pause_here(), audio(wav_bytes(level(960)))};
    Job paused = f.run(f.open(f.settings()));
    EXPECT_EQ(paused.state, JobStatus::paused);
    EXPECT_EQ(paused.parts_done, 1u);
    EXPECT_EQ(paused.note, "Paused");
    EXPECT_EQ(log_texts(paused).back(), "Paused during part 2");

    f.control.set(0);
    Job end = f.run(f.open(f.settings()));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.requests_for("one"), 1u);
    EXPECT_EQ(f.script.requests_for("two"), 2u);  // asked again: nothing had come back
    EXPECT_TRUE(logged(end, "Resumed at part 2 of 3"));
}

// A copy on another computer takes the job over while a cue's request is out here: the answer
// that comes back is not kept (that copy voices the cue itself), no further cue is asked for, and
// nothing more of the job is saved.
TEST(VoiceStep, ACueAnsweredAfterTheJobWasTakenOverIsNotKeptAndNoOtherIsAsked) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one") +
           cue_block(2, "00:00:01,000", "00:00:02,000", "two") +
           cue_block(3, "00:00:02,000", "00:00:03,000", "three"));
    Job job = f.open(f.settings());
    auto hold = jobs::take_hold(f.dir, job.id);
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    const fs::path record = jobs::hold_record_path(jobs::hold_path(f.dir, job.id));
    f.script.answers["one"] = {audio(wav_bytes(level(480)))};
    Answer taken = audio(wav_bytes(level(960)));
    taken.while_out = [&] {
        ASSERT_TRUE(jobs::write_hold_record(record, {"studio-b", "machine-b", "boot-b", 77, 1, 0}).ok());
    };
    f.script.answers["two"] = {taken};
    f.script.answers["three"] = {audio(wav_bytes(level(480)))};
    const auto plans = f.plans(job);

    Job end = f.run(job);
    EXPECT_EQ(end.note, "Taken over by studio-b while this computer was away.");
    EXPECT_EQ(f.script.requests_for("two"), 1u);
    EXPECT_EQ(f.script.requests_for("three"), 0u);
    EXPECT_TRUE(voice_cache_read_clip_info(f.cache, plans[0].key));
    EXPECT_FALSE(fs::exists(f.cached(plans[1].key, "raw.wav")));
    EXPECT_FALSE(voice_cache_read_clip_info(f.cache, plans[1].key));
    // Saved as it stood after cue 1: part 2 never counted here.
    const auto saved = jobs::read_trusted_job(f.dir, job.id);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->parts_done, 1u);
    EXPECT_EQ(saved->state, JobStatus::running);
}

TEST(VoiceStep, AControlAlreadyAtPauseSendsNothing) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    f.script.answers["one"] = {audio(wav_bytes(level(480)))};
    Job job = f.open(f.settings());
    VoiceStepSetup setup = *voice_step_setup(job);
    f.control.set(1);
    auto part = voice_cue_part(setup, f.script.engine(), job, f.control.subscribe(), {}, 0);
    ASSERT_FALSE(part.ok());
    EXPECT_TRUE(part.error().is_paused());
    EXPECT_TRUE(f.script.asked.empty());
}

fs::path fake_bin(const fs::path& root, const std::string& body) {
    const fs::path bin = root / "fake-bin";
    write_program(bin / "ffmpeg", body);
    return bin;
}

TEST(VoiceStep, PausedDuringAConversionLeavesNoChildAndKeepsTheAnswer) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:02,000", "one"));
    f.script.answers["one"] = {audio(voice_testing::stereo_22k_wav(f.tmp.path()))};
    const fs::path pid_file = f.tmp.path() / "ffmpeg.pid";
    ScopedEnv env;
    env.set("MORV_BIN_DIR",
            fake_bin(f.tmp.path(), "echo $$ > \"" + pid_file.string() + ".part\"\nmv \"" + pid_file.string() +
                                       ".part\" \"" + pid_file.string() + "\"\nexec sleep 600\n")
                .string());
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);

    Job paused;
    std::thread runner([&] { paused = f.run(job); });
    // The fake ffmpeg says it runs by naming its process; then the user pauses.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    f.control.set(1);
    runner.join();
    ASSERT_TRUE(fs::exists(pid_file)) << "ffmpeg was never started";
    EXPECT_EQ(paused.state, JobStatus::paused);
    EXPECT_EQ(log_texts(paused).back(), "Paused during part 1");
    const int pid = std::stoi(read_text(pid_file));
    EXPECT_TRUE(testing_support::comes_to_be_reaped(pid)) << "ffmpeg " << pid << " is still there";
    EXPECT_TRUE(fs::exists(f.cached(plans[0].key, "raw.wav")));
    EXPECT_FALSE(fs::exists(f.cached(plans[0].key, "err")));

    // Resumed with the real ffmpeg: the answer on disk is converted, the engine not asked again.
    env.unset("MORV_BIN_DIR");
    f.control.set(0);
    Job end = f.run(f.open(f.settings()));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.asked.size(), 1u);
    EXPECT_TRUE(voice_cache_read_clip_info(f.cache, plans[0].key));
}

TEST(VoiceStep, AConversionThatCannotRunKeepsThePaidAnswer) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:02,000", "one") +
           cue_block(2, "00:00:02,000", "00:00:04,000", "two"));
    f.script.answers["one"] = {audio(voice_testing::stereo_22k_wav(f.tmp.path()))};
    f.script.answers["two"] = {audio(wav_bytes(level(480)))};
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);
    {
        ScopedEnv hidden;
        hidden.set("MORV_BIN_DIR", (f.tmp.path() / "empty").string())
            .set("PATH", (f.tmp.path() / "empty").string())
            .set("HOME", f.tmp.path().string());
        Job failed = f.run(job);
        EXPECT_EQ(failed.state, JobStatus::failed);
        EXPECT_EQ(failed.error, "ffmpeg was not found. Install it or put it on PATH.");
        EXPECT_EQ(failed.parts_done, 0u);
        EXPECT_EQ(failed.problems, 0u);
        EXPECT_TRUE(fs::exists(f.cached(plans[0].key, "raw.wav")));
        EXPECT_FALSE(fs::exists(f.cached(plans[0].key, "err")));
    }
    // With ffmpeg back, a resume stores the clip from the answer on disk.
    Job end = f.run(f.open(f.settings()));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.requests_for("one"), 1u);
    EXPECT_FALSE(fs::exists(f.cached(plans[0].key, "raw.wav")));
    EXPECT_TRUE(voice_cache_read_clip_info(f.cache, plans[0].key));
    EXPECT_EQ(end.problems, 0u);
}

TEST(VoiceStep, AudioFfmpegCannotReadFailsTheCueOnly) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:02,000", "one") +
           cue_block(2, "00:00:02,000", "00:00:04,000", "two"));
    f.script.answers["one"] = {audio("this is no audio at all")};
    f.script.answers["two"] = {audio(wav_bytes(level(480)))};
    ScopedEnv env;
    env.set("MORV_BIN_DIR",
            fake_bin(f.tmp.path(), "echo 'pipe:0: Invalid data found' >&2\nexit 1\n").string());
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);
    Job end = f.run(job);
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    // The user is told whose answer it was, not what ffmpeg said of a file in the cache.
    EXPECT_TRUE(logged(end, "Cue 1: failed. The test engine answered with something that is not audio."));
    EXPECT_EQ(read_text(f.cached(plans[0].key, "err")),
              "The test engine answered with something that is not audio.");
    EXPECT_FALSE(fs::exists(f.cached(plans[0].key, "raw.wav")));
    // The failed cue has no clip, so the track counts it without a voice.
    EXPECT_EQ(end.problems, 1u);
    EXPECT_TRUE(logged(
        end, "Track assembled from 1 clips (8 s long): 0 too long, 0 cut at the cue end, 1 without a voice"));
}

TEST(VoiceStep, FailedAndSilentLinesAreCountedAndNotRetriedOnResume) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "refused") +
           cue_block(2, "00:00:01,000", "00:00:02,000", "quiet") +
           cue_block(3, "00:00:02,000", "00:00:03,000", "   ") +
           cue_block(4, "00:00:03,000", "00:00:04,000", "voiced"));
    f.script.answers["refused"] = {line_failed("The engine refused the line")};
    f.script.answers["voiced"] = {audio(wav_bytes(level(480)))};
    std::vector<std::int16_t> quiet(4800, 330);
    quiet[100] = -330;
    f.script.answers["quiet"] = {audio(wav_bytes(quiet))};
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);
    Job end = f.run(job);
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_TRUE(logged(end, "Cue 1: failed. The engine refused the line"));
    EXPECT_TRUE(logged(end, "Cue 2: failed. The engine returned only silence for this line."));
    EXPECT_EQ(read_text(f.cached(plans[0].key, "err")), "The engine refused the line");
    EXPECT_EQ(read_text(f.cached(plans[1].key, "err")), "The engine returned only silence for this line.");
    // The silent answer stays: voicing again reads it instead of paying for it again.
    EXPECT_TRUE(fs::exists(f.cached(plans[1].key, "raw.wav")));
    EXPECT_FALSE(fs::exists(f.cached(plans[2].key, "err")));
    EXPECT_EQ(end.problems, 2u);  // the two cues without a voice; the blank cue counts nowhere

    Job again = f.run(f.open(f.settings()));
    EXPECT_EQ(f.script.requests_for("refused"), 2u);  // a fresh start tries a failed line again
    EXPECT_EQ(f.script.requests_for("quiet"), 1u);
    EXPECT_EQ(again.problems, 2u);
}

TEST(VoiceStep, ABusyEngineIsWaitedOutWithGrowingWaits) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one") +
           cue_block(2, "00:00:01,000", "00:00:02,000", "two"));
    f.script.answers["one"] = {busy(), busy(), busy(), audio(wav_bytes(level(480)))};
    f.script.answers["two"] = {busy("Still busy"), audio(wav_bytes(level(480)))};
    Job end = f.run(f.open(f.settings()));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.waits_ms, (std::vector<std::uint64_t>{15000, 30000, 45000, 15000}));
    std::size_t waiting_lines = 0;
    for (const auto& text : log_texts(end)) waiting_lines += text.ends_with("Waiting and trying again");
    EXPECT_EQ(waiting_lines, 2u);
    EXPECT_TRUE(logged(end, "Cue 1: The service is busy right now. Waiting and trying again"));
    EXPECT_TRUE(logged(end, "Cue 2: Still busy. Waiting and trying again"));
    std::vector<std::string> waits;
    for (const auto& note : f.notes)
        if (note.starts_with("Waiting on ")) waits.push_back(note);
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0],
              "Waiting on the test engine: The service is busy right now. Cue 1 is tried again in 15 s "
              "(waited 0 min so far, up to 65). Voiced lines are kept.");
    EXPECT_NE(waits[1].find("tried again in 30 s (waited 0 min"), std::string::npos);
    EXPECT_NE(waits[2].find("tried again in 45 s (waited 0 min"), std::string::npos);
    EXPECT_EQ(waits[3],
              "Waiting on the test engine: Still busy. Cue 2 is tried again in 15 s "
              "(waited 0 min so far, up to 65). Voiced lines are kept.");
}

TEST(VoiceStep, AnEngineThatStaysBusyIsGivenUpAfterSixtyFiveMinutes) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    f.script.answers["one"] = {busy("Kiri's rate limit is reached (429)")};
    Job end = f.run(f.open(f.settings()));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.error,
              "Kiri's rate limit is reached (429), and it did not clear in 65 minutes. Resume later; "
              "voiced cues are kept.");
    ASSERT_EQ(f.script.waits_ms.size(), 67u);
    std::uint64_t waited = 0;
    for (std::uint64_t ms : f.script.waits_ms) waited += ms;
    EXPECT_EQ(waited, 3930000u);
    EXPECT_EQ(f.script.waits_ms.back(), 60000u);
    EXPECT_EQ(f.script.asked.size(), 68u);
    std::string last_wait;
    for (const auto& note : f.notes)
        if (note.starts_with("Waiting on ")) last_wait = note;
    EXPECT_NE(last_wait.find("tried again in 60 s (waited 64 min so far, up to 65)"), std::string::npos)
        << last_wait;
}

TEST(VoiceStep, PausedDuringABusyWaitAsksAgainOnResume) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    f.script.answers["one"] = {busy(), audio(wav_bytes(level(480)))};
    f.script.pause_on_wait = true;
    Job paused = f.run(f.open(f.settings()));
    EXPECT_EQ(paused.state, JobStatus::paused);
    EXPECT_EQ(log_texts(paused).back(), "Paused during part 1");
    f.script.pause_on_wait = false;
    Job end = f.run(f.open(f.settings()));
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(f.script.asked.size(), 2u);
}

TEST(VoiceStep, AnEngineErrorStopsTheJob) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    f.script.answers["one"] = {
        {{}, SpeakError::core(CoreError::message("No Kiri TTS key is saved.")), false}};
    Job end = f.run(f.open(f.settings()));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.error, "No Kiri TTS key is saved.");
    EXPECT_EQ(log_texts(end).back(), "Failed: No Kiri TTS key is saved.");
}

TEST(VoiceStep, SetUpRefusals) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    struct Case {
        std::string name;
        std::function<void(Job&)> change;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no input", [](Job& j) { j.inputs.clear(); }, "The job has no input file."},
        {"settings not an object", [](Job& j) { j.settings = json::Array{}; }, "could not read JSON: "},
        {"a cue more than planned", [](Job& j) { j.parts_total = 3; },
         (f.dir / "Film.km.srt").string() + " now has 1 cues, not 2. Start the voicing again."},
        {"a track no WAV can hold",
         [&](Job& j) {
             j.settings = *records::serialize_voice_settings(f.settings({}, 13ull * 3600 * 1000));
         },
         "The voice track would be 13:00:00 long, but a WAV file holds at most 12:25:39. Check the film's "
         "length "
         "and the cue times, then start the voicing again."},
        {"a missing cue file", [&](Job& j) { j.inputs = {f.dir / "gone.km.srt"}; },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        fs::remove_all(f.dir / ".work" / "jobs");
        Job job = f.open(f.settings());
        c.change(job);
        Job end = f.run(job);
        EXPECT_EQ(end.state, JobStatus::failed) << c.name;
        EXPECT_EQ(end.error.value_or("").rfind(c.error, 0), 0u) << c.name << ": " << end.error.value_or("");
        // Refused before it starts: no "Started", nothing laid.
        EXPECT_FALSE(logged(end, "Started")) << c.name;
        EXPECT_FALSE(fs::exists(f.track)) << c.name;
    }
    EXPECT_TRUE(f.script.asked.empty());

    // The cache folder cannot be made where a file stands in its way.
    write_file(f.dir / ".work" / "voice-cache", "in the way");
    Job end = f.run(f.open(f.settings()));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_FALSE(logged(end, "Started"));
}

// A cue that ends before it starts is named, by number and start, before a line is asked for:
// when the voicing is started, and in a job opened for the file all the same. The file is left
// as it is for the user to correct.
TEST(VoiceStep, ACueEndingBeforeItStartsIsNamedBeforeAnythingIsVoiced) {
    VoiceFilm f;
    std::string text;
    for (std::uint32_t n = 1; n <= 11; ++n)
        text += cue_block(n, "00:00:0" + std::to_string(n % 10) + ",000",
                          "00:00:0" + std::to_string(n % 10) + ",500", "line");
    text += cue_block(12, "00:01:40,250", "00:01:39,000", "backwards") +
            cue_block(13, "00:01:50,000", "00:01:49,000", "backwards too");
    f.cues(text);
    const std::string named =
        "Cue 12 (0:01:40) ends before it starts. Correct its times in the transcript, then start the voicing "
        "again.";

    auto refused = voice_open_job(f.srt, f.settings());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), named);
    EXPECT_FALSE(fs::exists(f.dir / ".work" / "jobs"));

    Job end = f.run(f.open(f.settings()));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.error, named);
    EXPECT_FALSE(logged(end, "Started"));
    EXPECT_TRUE(f.script.asked.empty());
    EXPECT_FALSE(fs::exists(f.track));
    EXPECT_FALSE(fs::exists(f.cache));
    EXPECT_EQ(read_text(f.srt), text);
}

TEST(VoiceStep, TheApplicationsStepTableVoicesAFilmWithTheTestTone) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", " ") +
           cue_block(2, "00:00:01,000", "00:00:02,000", "two") +
           cue_block(3, "00:00:02,000", "00:00:03,000", "three #fail"));
    Job job = f.open(f.settings());
    const auto plans = f.plans(job);
    Job end = jobs::run_job(job, f.control.subscribe(), {});
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_EQ(end.problems, 1u);  // only the cue that asked to fail
    EXPECT_TRUE(logged(end, "Cue 3: failed. The test engine was told to fail this line."));
    auto clip = voice_cache_read_clip_info(f.cache, plans[1].key);
    ASSERT_TRUE(clip);
    auto track = read_wav(f.track);
    ASSERT_TRUE(track) << track.error().message();
    // The tone of cue 2 sounds inside its second, the failed cue's second stays silent.
    auto loudest = [&](std::size_t from_ms, std::size_t to_ms) {
        int most = 0;
        for (std::size_t i = from_ms * 48; i < to_ms * 48 && i < track->samples.size(); ++i)
            most = std::max(most, std::abs(static_cast<int>(track->samples[i])));
        return most;
    };
    EXPECT_GT(loudest(1000, 1200), 1000);
    EXPECT_EQ(loudest(2000, 3000), 0);
}

TEST(VoiceStep, AKiriJobWaitsOutTheRateLimitAndStopsWhenTheCreditsAreUsedUp) {
    testing_support::VoiceServer kiri;
    ScopedEnv env;
    env.set("MORV_KIRI_URL", kiri.url());
    std::mutex mutex;
    std::vector<std::int64_t> waits;
    VoiceEngine engine{own_speak(), [&](const jobs::ControlReceiver&, std::chrono::milliseconds ms) {
                           std::lock_guard lock(mutex);
                           waits.push_back(ms.count());
                           return false;
                       }};
    auto run = [&](VoiceFilm& f) {
        auto s = f.settings();
        s.engine = records::KiriVoice{};
        Job job = f.open(s);
        return std::pair{f.plans(job), jobs::run_job_with(job, f.control.subscribe(), {}, [&](const Job& j) {
                             return prepare_voice_step(j, engine);
                         })};
    };
    const std::string cues = cue_block(1, "00:00:00,000", "00:00:01,000", "one") +
                             cue_block(2, "00:00:01,000", "00:00:02,000", "two");
    {
        VoiceFilm f;
        f.cues(cues);
        kiri.answer({{429, "{\"detail\":\"slow down\"}"}, {200, wav_bytes(level(480))}});
        auto [plans, end] = run(f);
        ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
        EXPECT_EQ(waits, (std::vector<std::int64_t>{15000}));
        EXPECT_EQ(kiri.requests().size(), 3u);
        EXPECT_EQ(end.problems, 0u);
    }
    {
        VoiceFilm f;
        f.cues(cues);
        kiri.forget();
        kiri.answer({{200, wav_bytes(level(480))}, {429, "{\"detail\":\"Credit limit reached\"}"}});
        auto [plans, end] = run(f);
        EXPECT_EQ(end.state, JobStatus::failed);
        EXPECT_EQ(end.error, "Your Kiri plan's monthly credits are used up. Voiced cues are kept; resume once the "
                             "credits reset or the plan is raised.");
        EXPECT_EQ(end.parts_done, 1u);
        EXPECT_TRUE(voice_cache_read_clip_info(f.cache, plans[0].key));
        EXPECT_EQ(kiri.requests().size(), 2u);
    }
}

TEST(VoiceStep, AKiriAnswerThatIsNoAudioFailsItsLineAndAJobWhoseEveryLineFailedFails) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg");
    using Answer = testing_support::LoopbackServer::Answer;
    const Answer wav = testing_support::answer(200, wav_bytes(level(480)), "audio/wav");
    const Answer portal = testing_support::answer(
        200, "<html><body>Sign in to the hotel's network</body></html>", "text/html; charset=utf-8");
    const Answer unreadable = testing_support::answer(200, "RIFF....WAVEnot audio at all", "audio/wav");
    const std::string not_audio = "Kiri TTS answered with something that is not audio.";
    struct Case {
        std::string name;
        Answer one, two;    // what the service answers for each line
        std::string error;  // the job's error; empty when it ends done
    };
    const std::vector<Case> cases = {
        {"one line answered with a portal's page", wav, portal, ""},
        {"every line answered with a portal's page", portal, portal, "No line could be voiced: " + not_audio},
        {"every line answered with audio ffmpeg cannot read", unreadable, unreadable,
         "No line could be voiced: " + not_audio},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LoopbackServer kiri;
        ScopedEnv env;
        env.set("MORV_KIRI_URL", kiri.url());
        kiri.script([&](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
            return seen.body.find(R"("input":"one")") != std::string::npos ? c.one : c.two;
        });
        VoiceEngine engine{own_speak(),
                           [](const jobs::ControlReceiver&, std::chrono::milliseconds) { return false; }};
        VoiceFilm f;
        f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one") +
               cue_block(2, "00:00:01,000", "00:00:02,000", "two"));
        write_file(f.track, "the track of an earlier voicing");
        auto s = f.settings();
        s.engine = records::KiriVoice{};
        auto run = [&] {
            return jobs::run_job_with(f.open(s), f.control.subscribe(), {},
                                      [&](const Job& j) { return prepare_voice_step(j, engine); });
        };
        Job end = run();
        const auto plans = f.plans(end);
        ASSERT_EQ(plans.size(), 2u);

        // Each line that got no audio failed with the engine's name, and nothing of its answer is kept.
        for (std::size_t i = 0; i < plans.size(); ++i) {
            const bool failed = (i == 0 ? c.one : c.two).body != wav.body;
            EXPECT_EQ(logged(end, "Cue " + std::to_string(i + 1) + ": failed. " + not_audio), failed) << i;
            EXPECT_EQ(
                fs::exists(f.cached(plans[i].key, "err")) ? read_text(f.cached(plans[i].key, "err")) : "",
                failed ? not_audio : "")
                << i;
            EXPECT_FALSE(fs::exists(f.cached(plans[i].key, "raw.wav"))) << i;
            EXPECT_FALSE(fs::exists(f.cached(plans[i].key, "conv.wav"))) << i;
        }
        EXPECT_EQ(kiri.requests().size(), 2u);  // a line that is no audio is not asked for again
        if (c.error.empty()) {
            ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
            EXPECT_EQ(end.problems, 1u);
            EXPECT_TRUE(read_wav(f.track));
            continue;
        }
        EXPECT_EQ(end.state, JobStatus::failed);
        EXPECT_EQ(end.error, c.error);
        // The earlier track and the film's records stay as they were.
        EXPECT_EQ(read_text(f.track), "the track of an earlier voicing");
        EXPECT_FALSE(fs::exists(f.dir / "Film.km.voice-timing.json"));
        EXPECT_EQ(library::load_film(f.dir)->manifest.files.count("Film.km.wav"), 0u);

        // Try again asks for every line once more.
        kiri.script([&](const testing_support::LoopbackServer::Seen&, std::size_t) { return wav; });
        Job again = run();
        ASSERT_EQ(again.state, JobStatus::done) << again.error.value_or("");
        EXPECT_EQ(kiri.requests().size(), 4u);
        EXPECT_EQ(again.problems, 0u);
        EXPECT_TRUE(read_wav(f.track));
        for (const ClipPlan& plan : plans) EXPECT_FALSE(fs::exists(f.cached(plan.key, "err")));
    }
}

TEST(VoiceStep, APauseDuringTheTestTonesDelayEndsThePartAndResumes) {
    VoiceFilm f;
    f.cues(cue_block(1, "00:00:00,000", "00:00:01,000", "one"));
    ScopedEnv env;
    env.set("MORV_FIXTURE_DELAY_MS", "600000");
    std::atomic<int> waiting{0};
    std::atomic<std::int64_t> asked_ms{-1};
    VoiceEngine engine{own_speak(), [&](const jobs::ControlReceiver& control, std::chrono::milliseconds ms) {
                           asked_ms = ms.count();
                           ++waiting;
                           return wait_or_pause(control, ms);
                       }};
    auto prepare = [&](const Job& j) { return prepare_voice_step(j, engine); };
    Job job = f.open(f.settings());
    Job paused;
    std::thread runner([&] { paused = jobs::run_job_with(job, f.control.subscribe(), {}, prepare); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waiting == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    f.control.set(1);
    runner.join();
    EXPECT_EQ(asked_ms, 600000);
    EXPECT_EQ(paused.state, JobStatus::paused);

    env.set("MORV_FIXTURE_DELAY_MS", "0");
    f.control.set(0);
    Job end = jobs::run_job_with(f.open(f.settings()), f.control.subscribe(), {}, prepare);
    ASSERT_EQ(end.state, JobStatus::done) << end.error.value_or("");
    EXPECT_TRUE(fs::exists(f.track));
}

}  // namespace
