// Runs of the offline add-on: a fake Python (a shell script at the add-on's interpreter path)
// for the protocol's edges, and the real script on a real Python over stand-in libraries.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/addon/install.hpp"
#include "core/addon/runs.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_addon.hpp"
#include "tests/support/fake_addon_modules.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::addon;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// One progress report as the callback saw it, copied at that moment. Tests compare whole lists of
// these, so they check the number and order of reports as well as their values.
struct RunSeen {
    float fraction;
    std::string note;
    // Fractions are compared exactly, with no tolerance, so expectations are written as float
    // literals such as 0.05f; the double 0.05 would not be the same value.
    friend bool operator==(const RunSeen&, const RunSeen&) = default;
};

// Gives each test a fake add-on, a job to report into and a control to pause it with. Tests choose
// what the interpreter answers, start a run through hook() and control.subscribe(), then look at
// the result, the reports in seen and the files the interpreter left beside log.
class AddonRuns : public ::testing::Test {
protected:
    AddonRuns() {
        env.unset("MORV_TEST_STEMS");
        // The film the job works on: a separation writes inside its folder.
        job.dir = tmp.path();
        // A known starting note, so a report made before the run changes the note can be told from
        // one made after.
        job.note = "before";
        // Runs on every report and copies the two values, because the same job object is changed
        // again by later reports. The list has no lock: a second thread may read only the atomic
        // flag below.
        progress = [this](const records::Job& j) {
            seen.push_back({j.part_fraction, j.note});
            reported = true;
        };
    }
    // A fake Python: keeps its input and arguments, then runs the given answer.
    void python_answers(const std::string& answer) { addon.answer(answer); }
    // The real script on a real Python, over the stand-in libraries.
    bool real_python() {
        // An empty path means no usable Python was found; callers assert on the false returned
        // here, so the test fails instead of passing unrun.
        auto python = testing_support::test_python();
        if (python.empty()) return false;
        testing_support::write_fake_addon_modules(tmp.path() / "modules");
        env.set("PYTHONPATH", (tmp.path() / "modules").string());
        // Replaces the fake interpreter with a wrapper that passes its arguments through
        // unchanged. With exec the real Python takes over the shell's process, so no extra shell
        // stands between the run and Python.
        write_program(addon_python(), "exec '" + python.string() + "' \"$@\"\n");
        return true;
    }
    // The hook works on the fixture's own job, not a copy: a test can read job.note after a run
    // and find the last note reported.
    JobHook hook() { return JobHook{job, progress}; }
    // Transcribes the fixture's audio with defaults that suit most tests: no saved key, English,
    // and no speaker count.
    Result<json::JsonValue> transcribe(std::optional<std::string> key = std::nullopt,
                                       std::optional<std::string> language = "en",
                                       std::optional<std::uint8_t> speakers = std::nullopt) {
        // The key is captured by value, so the reader owns its copy. An absent key is still a
        // successful read, unlike a key store that fails.
        ReadKey read = [key] { return Result<std::optional<std::string>>(key); };
        return addon_transcribe(audio, language, speakers, hook(), control.subscribe(), read);
    }
    std::string stdin_text() const { return addon.request_line(); }

    // Members are built in this order: the fake add-on needs both the folder and the environment,
    // and log and audio are derived from what stands above them. Moving one up would use an object
    // not yet built.
    TempDir tmp;
    ScopedEnv env;
    testing_support::FakeAddon addon{env, tmp.path()};
    fs::path log = addon.log();
    fs::path audio = tmp.path() / "audio.wav";
    records::Job job;
    jobs::Progress progress;
    std::vector<RunSeen> seen;
    std::atomic<bool> reported{false};  // for a thread that waits for the first report
    jobs::JobControl control;
};

TEST_F(AddonRuns, WithoutTheMarkerNothingStarts) {
    python_answers("echo '{\"type\": \"result\", \"value\": 1}'\n");
    // Only the marker goes. The interpreter is still in place and would give a valid result, so
    // the failure below can come only from the missing marker.
    fs::remove(addon_marker_path());
    auto value = transcribe();
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message(),
              "The offline add-on is not installed. Install it in Settings, or choose another engine.");
    // The fake Python stores its input in this file, so its absence shows that no process got as
    // far as reading a request.
    EXPECT_FALSE(fs::exists(log.string() + ".stdin"));
}

TEST_F(AddonRuns, TheRequestLineHasSortedKeysAndTheRunItsCaches) {
    python_answers("echo '{\"type\": \"result\", \"value\": {\"language\": \"en\", \"segments\": []}}'\n");
    auto value = transcribe(std::nullopt, "km", 2);
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(*json::to_compact_json(*value), "{\"language\":\"en\",\"segments\":[]}");
    // Keys are in alphabetical order at both levels, and a missing value is sent as null instead
    // of being left out, so the script finds all four parameters every time.
    EXPECT_EQ(stdin_text(), "{\"method\":\"transcribe\",\"params\":{\"audio\":\"" + audio.string() +
                                "\",\"hf_token\":null,\"language\":\"km\",\"speakers\":2},\"type\":\"request\"}\n");
    // The script's path comes first, then the two cache folders inside the add-on's own folder, so
    // models are not fetched into the user's general caches.
    EXPECT_EQ(read_text(log.string() + ".args"),
              (addon_dir() / "addons.py").string() + " " + (addon_dir() / "hf").string() + " " +
                  (addon_dir() / "torch").string() + "\n");

    // A saved key goes along; a key store that cannot be read counts as no key.
    ASSERT_TRUE(transcribe("hf_abc", std::nullopt).ok());
    EXPECT_EQ(stdin_text(), "{\"method\":\"transcribe\",\"params\":{\"audio\":\"" + audio.string() +
                                "\",\"hf_token\":\"hf_abc\",\"language\":null,\"speakers\":null},\"type\":\"request\"}\n");
    // A read that fails outright, as opposed to one that finds no key. The run still goes ahead,
    // with null for the token.
    ReadKey broken = [] { return Result<std::optional<std::string>>(fail(CoreError::keychain("locked"))); };
    ASSERT_TRUE(addon_transcribe(audio, std::nullopt, std::nullopt, hook(), control.subscribe(), broken).ok());
    EXPECT_NE(stdin_text().find("\"hf_token\":null"), std::string::npos);

    auto out = tmp.path() / "sep";
    // The empty answer names no stem files, so the outcome is dropped; only the request that was
    // sent matters here.
    python_answers("echo '{\"type\": \"result\", \"value\": {}}'\n");
    (void)addon_separate(tmp.path() / "film.wav", out, hook(), control.subscribe());
    EXPECT_EQ(stdin_text(), "{\"method\":\"separate\",\"params\":{\"input\":\"" + (tmp.path() / "film.wav").string() +
                                "\",\"out\":\"" + out.string() + "\"},\"type\":\"request\"}\n");
}

TEST_F(AddonRuns, LinesThatAreNoAnswerAreSkipped) {
    // In turn: plain text, an unknown type, progress without a fraction, and an error without a
    // message. The result ends in a carriage return and a newline, which must not keep it from
    // being read.
    python_answers(
        "echo 'Lightning automatically upgraded your loaded checkpoint'\n"
        "echo '{\"type\": \"warning\", \"message\": \"x\"}'\n"
        "echo '{\"type\": \"progress\", \"note\": \"no fraction\"}'\n"
        "echo '{\"type\": \"error\"}'\n"
        "printf '{\"type\": \"result\", \"value\": [1, 2]}\\r\\n'\n");
    auto value = transcribe();
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(*json::to_compact_json(*value), "[1,2]");
    // The progress line did carry a note, but without a fraction the whole line is dropped, note
    // included.
    EXPECT_TRUE(seen.empty());
}

TEST_F(AddonRuns, ProgressIsClampedAndOnlyTranscriptionKeepsNotes) {
    const std::string lines =
        "echo '{\"type\": \"progress\", \"fraction\": 1.5, \"note\": \"Loading WhisperX\"}'\n"
        "echo '{\"type\": \"progress\", \"fraction\": -0.2, \"note\": \"\"}'\n"
        "echo '{\"note\": \"Halfway\", \"fraction\": 0.5, \"type\": \"progress\"}'\n"
        "echo '{\"type\": \"result\", \"value\": {\"vocals\": \"" +
        (tmp.path() / "v.wav").string() + "\", \"rest\": \"" + (tmp.path() / "r.wav").string() + "\"}}'\n";
    python_answers(lines);
    ASSERT_TRUE(transcribe().ok());
    // Three lines give five reports, because the fraction is reported first and a new note gets a
    // report of its own. 1.5 becomes 1.0 and is seen with the old note, then again with the new
    // one; -0.2 becomes 0.0 and its empty note adds nothing.
    EXPECT_EQ(seen, (std::vector<RunSeen>{{1.0f, "before"},
                                          {1.0f, "Loading WhisperX"},
                                          {0.0f, "Loading WhisperX"},  // an empty note leaves the note
                                          {0.5f, "Loading WhisperX"},
                                          {0.5f, "Halfway"}}));
    EXPECT_EQ(job.note, "Halfway");

    // The callback only appends, so the reports of the transcription would otherwise be counted
    // with those of the separation.
    seen.clear();
    job.note = "separating";
    // Both named files must exist for the separation to succeed; empty ones are enough, as their
    // content is not looked at.
    write_file(tmp.path() / "v.wav", "");
    write_file(tmp.path() / "r.wav", "");
    auto stems = addon_separate_for_combine(audio, tmp.path() / "out", hook(), control.subscribe());
    ASSERT_TRUE(stems.ok()) << stems.error().message();
    // The same three lines now give one report each: separation takes over the fractions and
    // leaves the job's note alone.
    EXPECT_EQ(seen, (std::vector<RunSeen>{{1.0f, "separating"}, {0.0f, "separating"}, {0.5f, "separating"}}));
}

TEST_F(AddonRuns, AnErrorLineIsTheAddonsFailure) {
    // The result after the error must not rescue the run: the first line that is a full answer
    // decides.
    python_answers("echo '{\"type\": \"error\", \"message\": \"RuntimeError: CUDA out of memory\"}'\n"
                   "echo '{\"type\": \"result\", \"value\": 1}'\n");
    auto value = transcribe();
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().kind, CoreError::Kind::Failed);
    EXPECT_EQ(value.error().message(), "The offline add-on failed: RuntimeError: CUDA out of memory");
}

TEST_F(AddonRuns, EndingWithoutAnAnswerSaysHowItStopped) {
    struct Case {
        std::string answer, message;
    };
    // The reason is the last line on stderr that is not blank, trimmed. Stdout is not used: the
    // second case prints there and still gets "no message". In the third, byte 0xFF cannot occur
    // in UTF-8, so the line is not quoted.
    const Case cases[] = {
        {"echo 'Traceback (most recent call last):' >&2\necho 'MemoryError: out of memory  ' >&2\necho >&2\nexit 1\n",
         "The offline add-on failed: it stopped (exit code: 1) without an answer: MemoryError: out of memory"},
        {"echo '{\"type\": \"error\"}'\n", "The offline add-on failed: it stopped (exit code: 0) without an answer: no message"},
        {"printf 'bad \\377 byte\\n' >&2; exit 2\n",
         "The offline add-on failed: it stopped (exit code: 2) without an answer: no message"},
        {"kill -9 $$\n", "The offline add-on failed: it stopped (signal: 9 (SIGKILL)) without an answer: no message"},
    };
    for (const auto& c : cases) {
        python_answers(c.answer);
        auto value = transcribe();
        ASSERT_FALSE(value.ok()) << c.answer;
        EXPECT_EQ(value.error().message(), c.message);
    }
}

TEST(AddonExitStatus, CodesAsTheFailureMessageWritesThem) {
    // Builds the exit record by hand, so codes that a process on this system cannot return are
    // covered too.
    auto text = [](int code, int signal = 0) {
        process::ChildExit exit;
        exit.code = code;
        exit.signal = signal;
        return exit_status_text(exit);
    };
    EXPECT_EQ(text(0), "exit code: 0");
    EXPECT_EQ(text(137), "exit code: 137");
    // The largest value an int holds is still written in decimal; only negative codes change to
    // hexadecimal.
    EXPECT_EQ(text(0x7FFFFFFF), "exit code: 2147483647");
    // As an int this is -1073741819. It is written as the unsigned 32-bit value in hexadecimal,
    // the form in which Windows status codes are known.
    EXPECT_EQ(text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
    // A signal takes precedence over the code, so the -1 does not show up.
    EXPECT_EQ(text(-1, SIGSEGV), "signal: 11 (SIGSEGV)");
}

TEST_F(AddonRuns, AResultEndsTheRunWithoutWaitingForTheProcess) {
    // With exec the process lives on for 30 seconds with its output open, so a run that waited for
    // the end of the output or for the exit would miss the 5 second limit below.
    python_answers("echo '{\"type\": \"result\", \"value\": true}'\nexec sleep 30\n");
    auto started = std::chrono::steady_clock::now();
    auto value = transcribe();
    ASSERT_TRUE(value.ok()) << value.error().message();
    EXPECT_EQ(*value, json::JsonValue(true));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(AddonRuns, APauseKillsPythonAndWhatItStarted) {
    // The add-on starts a worker of its own, as Demucs and PyTorch do, and reports both ids.
    python_answers("sleep 30 &\necho $$ $! > \"$MORV_TEST_LOG.pids\"\n"
                   "echo '{\"type\": \"progress\", \"fraction\": 0.05, \"note\": \"Separating\"}'\nwait\n");
    // Pauses after the first report, which the script prints only once it has written both process
    // ids. The wait ends after 500 rounds of 10 ms, about 5 seconds, so a script that never
    // reports cannot hang the test.
    std::thread pauser([&] {
        for (int i = 0; i < 500 && !reported; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        control.set(1);
    });
    auto started = std::chrono::steady_clock::now();
    auto stems = addon_separate(audio, tmp.path() / "out", hook(), control.subscribe());
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    pauser.join();
    ASSERT_FALSE(stems.ok());
    EXPECT_TRUE(stems.error().is_paused());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // The shell's own id comes first, then that of the sleep it put in the background.
    std::istringstream pids(read_text(log.string() + ".pids"));
    pid_t python = 0, worker = 0;
    pids >> python >> worker;
    // An id that could not be read stays 0, and the checks below would then say nothing about the
    // worker.
    ASSERT_GT(worker, 0);
    // A killed process can take a moment to vanish, so both get up to 100 rounds of 10 ms before
    // the final checks.
    for (int i = 0; i < 100 && (testing_support::process_alive(python) || testing_support::process_alive(worker)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(testing_support::process_alive(python));
    EXPECT_FALSE(testing_support::process_alive(worker));
}

// An answer line is held until it ends: one that never ends stops the add-on and what it started.
TEST_F(AddonRuns, AnAnswerLineWithoutEndStopsTheAddon) {
    // The string in the result is opened and never closed, and tr removes each newline, so the
    // output grows as one line until the size limit stops it.
    python_answers(testing_support::starts_a_child(log.string() + ".pids") +
                   "printf '{\"type\": \"result\", \"value\": \"'\nyes ក | tr -d '\\n'\n");
    auto value = transcribe();
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().message(),
              "The output of the offline add-on was larger than 100 MB, so the offline add-on was stopped.");
    // The child started before the flood has to be gone as well, not just the shell that printed
    // it.
    EXPECT_EQ(testing_support::left_of(log.string() + ".pids"), "");
}

TEST_F(AddonRuns, AJobPausedAlreadyStartsNothing) {
    python_answers("echo '{\"type\": \"result\", \"value\": {}}'\n");
    // Set before anything subscribes, so a new subscription has to see a pause that is already in
    // force and not only later changes.
    control.set(1);
    auto out = tmp.path() / "out";
    auto stems = addon_separate(audio, out, hook(), control.subscribe());
    EXPECT_TRUE(stems.error().is_paused());
    // The pause is noticed before the output folder is made, so no empty folder is left behind.
    EXPECT_FALSE(fs::exists(out));
    // Records whether the key was read: a paused job should not reach into the key store for a run
    // that will not start.
    bool asked = false;
    ReadKey read = [&] {
        asked = true;
        return Result<std::optional<std::string>>(std::nullopt);
    };
    auto value = addon_transcribe(audio, std::nullopt, std::nullopt, hook(), control.subscribe(), read);
    EXPECT_TRUE(value.error().is_paused());
    EXPECT_FALSE(asked);
    EXPECT_FALSE(fs::exists(log.string() + ".stdin"));
}

TEST_F(AddonRuns, SeparationAnswersItsStemsWhenBothAreThere) {
    ASSERT_TRUE(real_python()) << "no python3 here";
    // Neither level of this folder exists yet; the run must cope with that.
    auto out = tmp.path() / "x" / "y";
    auto input = tmp.path() / "film.wav";
    write_file(input, "");
    auto stems = addon_separate(input, out, hook(), control.subscribe());
    ASSERT_TRUE(stems.ok()) << stems.error().message();
    EXPECT_EQ(stems->vocals, out / "htdemucs" / "film" / "vocals.wav");
    EXPECT_EQ(stems->rest, out / "htdemucs" / "film" / "no_vocals.wav");
    EXPECT_EQ(read_text(log), "[\"separate\", [\"--two-stems=vocals\", \"-n\", \"htdemucs\", \"-d\", \"cpu\", \"-o\", \"" +
                                  out.string() + "\", \"" + input.string() + "\"]]\n");
    // Only the fraction arrives; the note keeps its starting value, as separation does not touch
    // it.
    EXPECT_EQ(seen, (std::vector<RunSeen>{{0.05f, "before"}}));

    // The transcribe step hands over its audio while still named .part: the folder keeps ".wav".
    auto part = tmp.path() / "audio.wav.part";
    auto from_part = addon_separate(part, out, hook(), control.subscribe());
    ASSERT_TRUE(from_part.ok()) << from_part.error().message();
    EXPECT_EQ(from_part->vocals, out / "htdemucs" / "audio.wav" / "vocals.wav");

    // The stems of the runs above would still be found here and hide the missing one.
    fs::remove_all(out);
    env.set("MORV_TEST_STEMS", "vocals");
    // The vocals are there and the rest is not. With "none" below both are missing, and the
    // message names the vocals because they are checked first.
    EXPECT_EQ(addon_separate(input, out, hook(), control.subscribe()).error().message(),
              "Demucs did not write its rest file.");
    fs::remove_all(out);
    env.set("MORV_TEST_STEMS", "none");
    EXPECT_EQ(addon_separate(input, out, hook(), control.subscribe()).error().message(),
              "Demucs did not write its vocals file.");
}

TEST_F(AddonRuns, TranscriptionTellsSpeakersApartOnlyWithAKey) {
    ASSERT_TRUE(real_python()) << "no python3 here";
    write_file(audio, "");
    // A speaker count without a key: the run succeeds, the count has no effect and no word gets a
    // speaker.
    auto plain = transcribe(std::nullopt, std::nullopt, 2);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_EQ(*json::to_compact_json(*plain),
              "{\"language\":\"en\",\"segments\":[{\"end\":1.0,\"start\":0.0,\"text\":\"hi there\",\"words\":["
              "{\"end\":0.4,\"start\":0.25,\"word\":\"hi\"},{\"end\":1.0,\"start\":0.5,\"word\":\"there\"}]}]}");
    // Three progress lines from the script, each seen twice: once when the fraction moves and once
    // when the note follows.
    EXPECT_EQ(seen, (std::vector<RunSeen>{{0.02f, "before"},
                                          {0.02f, "Loading WhisperX"},
                                          {0.1f, "Loading WhisperX"},
                                          {0.1f, "Transcribing on this computer"},
                                          {0.6f, "Transcribing on this computer"},
                                          {0.6f, "Lining up each word with the sound"}}));
    std::string calls = read_text(log);
    // The null is the language that was not given. The model then finds "en" itself, and the
    // alignment calls below use that.
    EXPECT_NE(calls.find("[\"load_model\", \"large-v3-turbo\", \"cpu\", \"int8\", null]"), std::string::npos) << calls;
    EXPECT_NE(calls.find("[\"transcribe\", \"AUDIO\", 8]"), std::string::npos) << calls;
    EXPECT_NE(calls.find("[\"load_align_model\", \"en\", \"cpu\"]"), std::string::npos) << calls;
    EXPECT_NE(calls.find("\"ALIGN\", {\"language\": \"en\"}, \"AUDIO\", \"cpu\", false]"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Diarization"), std::string::npos);

    fs::remove(log);
    seen.clear();
    auto diarized = transcribe("hf_abc", "km", 2);
    ASSERT_TRUE(diarized.ok()) << diarized.error().message();
    EXPECT_NE(json::to_compact_json(*diarized)->find("\"speaker\":\"SPEAKER_00\""), std::string::npos);
    calls = read_text(log);
    EXPECT_NE(calls.find("[\"load_model\", \"large-v3-turbo\", \"cpu\", \"int8\", \"km\"]"), std::string::npos) << calls;
    // Searched as one string, so the three calls must follow each other directly. The speaker
    // count of 2 is handed over twice, and the key goes to the pipeline only.
    EXPECT_NE(calls.find("[\"DiarizationPipeline\", \"hf_abc\", \"cpu\"]\n[\"diarize\", \"AUDIO\", 2, 2]\n"
                         "[\"assign_word_speakers\", \"TURNS\", true]"),
              std::string::npos)
        << calls;
    EXPECT_EQ(seen.back(), (RunSeen{0.75f, "Telling the speakers apart"}));

    // An exception in the libraries is the add-on's failure, in its class name and text.
    fs::remove(audio);
    EXPECT_EQ(transcribe().error().message(),
              "The offline add-on failed: FileNotFoundError: no such file: " + audio.string());
}

}  // namespace
