// VoxCPM2 on this computer: the worker's life and its line protocol against a fake interpreter,
// the real worker script under Debian's python3 with a stand-in voxcpm package, the voice samples
// it designs, and the engine's install and update with a fake uv.

#include "core/engines/voxcpm_local.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/voice_state.hpp"
#include "core/engines/voxcpm.hpp"
#include "core/library/hashes.hpp"
#include "core/process/child.hpp"
#include "tests/core/engines/voxcpm_stub.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/fake_installers.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::engines;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
using voxcpm_testing::spoken_text;
namespace fs = std::filesystem;

const fs::path debian_python = "/usr/bin/python3";

// Turns a result into one string whose prefix names the kind of error, so a single comparison
// checks both kind and message. For example, a failed line gives "line: ..." and an engine error
// "core: ...". The core kind takes its text from the nested error, the other two from `text`.
std::string run_outcome(const Expected<void, voice::SpeakError>& said) {
    if (said) return "ok";
    const auto& e = said.error();
    switch (e.kind) {
        case voice::SpeakError::Kind::line_failed: return "line: " + e.text;
        case voice::SpeakError::Kind::busy: return "busy: " + e.text;
        case voice::SpeakError::Kind::core: return "core: " + e.error.message();
    }
    return "?";
}

// Drops the audio of a success, and wraps an error again as a void result so that the overload
// above gives it the same prefixes.
std::string run_outcome(const voice::SpeakResult& said) {
    if (said) return "ok";
    return run_outcome(Expected<void, voice::SpeakError>(fail(said.error())));
}

using testing_support::lines_of;

// A fake interpreter in Python: it ignores the worker script and plays the part the test names
// in MORV_TEST_MODE, logging its starts and every request line it reads.
constexpr std::string_view fake_worker = R"PY(#!/usr/bin/python3
import json, os, sys
log = os.environ["MORV_TEST_LOG"]
mode = os.environ.get("MORV_TEST_MODE", "serve")
def note(text):
    with open(log, "a") as f:
        f.write(text + "\n")
def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()
note("start " + " ".join(sys.argv[1:]) + " " + os.environ.get("HF_HOME", "") + " " + os.environ.get("HF_HUB_OFFLINE", ""))
if mode == "dies_loading":
    sys.stderr.write("loading\nCUDA is missing  \n\n")
    say('{"type":"loading"}')
    sys.exit(3)
if mode == "start_error":
    say('{"type":"error","message":"VoxCPM2 could not start: no GPU"}')
    sys.exit(1)
if mode == "start_error_bare":
    say('{"type":"error","message":7}')
    sys.exit(1)
if mode == "silent_start":
    note("waiting %d" % os.getpid())
    sys.stdin.readline()
    sys.exit(0)
say("not json")
say('{"type":"ready"}')
held = None
while True:
    line = sys.stdin.readline()
    if not line:
        break
    note("got " + line.rstrip("\n"))
    request = json.loads(line)
    rid, text = request["id"], request["text"]
    if held is not None:
        say(json.dumps({"type": "done", "id": held}))
        held = None
    if text == "hold":
        held = rid
    elif text == "noise":
        say("not json")
        say('{"type":"ready"}')
        say(json.dumps({"type": "error", "id": rid + 100, "message": "someone else's"}))
        say(json.dumps({"type": "done", "id": -1}))
        say(json.dumps({"type": "done", "id": str(rid)}))
        say('{"type":"done"}')
        say(json.dumps({"type": "done", "id": rid}))
    elif text == "bare":
        say(json.dumps({"id": rid}))
    elif text == "refuse":
        say(json.dumps({"type": "error", "id": rid, "message": "the text is too hard"}))
    elif text == "die":
        sys.stderr.write("out of memory\n")
        sys.exit(1)
    elif text == "endless":
        note("endless %d" % os.getpid())
        while True:
            sys.stdout.write("x" * 65536)
            sys.stdout.flush()
    elif text == "big clip":
        with open(request["out"], "wb") as f:
            f.truncate(64000001)
        say(json.dumps({"type": "done", "id": rid}))
    elif text == "die after":
        say(json.dumps({"type": "done", "id": rid}))
        sys.stderr.write("killed by the driver\n")
        sys.exit(1)
    else:
        say(json.dumps({"type": "done", "id": rid}))
)PY";

// Gives each test its own home, voices folder and log, so no test sees an engine, voice or worker
// left by another.
class VoxcpmLocalTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so `voices` and `log` already hold their
    // paths here. The two test switches are unset because a value from the surrounding environment
    // would change what the fakes do; without a mode the fake worker serves requests.
    VoxcpmLocalTest() {
        env.set("HOME", (tmp.path() / "home").string())
            .unset("USERPROFILE")
            .set("MORV_VOXCPM_VOICES", voices.string())
            .set("MORV_TEST_LOG", log.string())
            .unset("MORV_TEST_MODE")
            .unset("MORV_TEST_FAIL_LOAD");
    }

    // The marker is what makes the engine count as installed: with the interpreter in place but no
    // marker, a request is refused.
    void install_marker() { write_file(voxcpm_local_marker_path(), std::string(voxcpm_local_marker_text)); }

    // The engine's interpreter is the fake worker.
    void use_fake_worker(const std::string& mode = "serve") {
        // The worker reads its mode from the inherited environment when it starts, so a later
        // change of mode reaches only a worker started after it.
        env.set("MORV_TEST_MODE", mode);
        install_marker();
        write_file(voxcpm_local_python(), std::string(fake_worker));
        // The file is run through its own `#!` line, so it has to be executable.
        fs::permissions(voxcpm_local_python(), fs::perms::owner_all);
    }

    // The engine's interpreter is Debian's python3 with the stand-in voxcpm package on its path.
    void use_real_script() { voxcpm_testing::install_stub_engine(tmp.path()); }

    // Sends one line with both optional fields empty, which appear as null `clip` and
    // `description` in the request. It goes to the shared `state.local`, so a second call meets
    // the worker the first one left. The fake worker writes no audio for these requests; only the
    // outcome counts.
    Expected<void, voice::SpeakError> ask(const std::string& text, const jobs::ControlReceiver& control = {}) {
        return voxcpm_local_speak(state.local, VoxcpmLocalRequest{text, std::nullopt, std::nullopt, tmp.path() / "out.wav"},
                                  control);
    }

    std::vector<std::string> log_lines() const { return lines_of(read_text(log)); }

    // Builds the whole message expected when the worker process ends. `stopped("it stopped", "out
    // of memory")` gives "core: VoxCPM2 on this computer failed: it stopped: out of memory (the
    // whole log is ...)", where the middle part is the last line of the worker's log that is not
    // blank.
    std::string stopped(const std::string& reason, const std::string& last) const {
        return "core: VoxCPM2 on this computer failed: " + reason + ": " + last + " (the whole log is " +
               voxcpm_local_log_path().string() + ")";
    }

    // Declared first because `voices` and `log` are built from its path, and therefore destroyed
    // last, after the state that holds the worker.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path voices = tmp.path() / "voices";
    fs::path log = tmp.path() / "log";
    // Destroyed first, while the environment and the temporary directory still exist.
    VoiceEngineState state;
};

// ---- the worker's life and protocol, with the fake interpreter ----

TEST_F(VoxcpmLocalTest, NotInstalledStartsNothing) {
    // The interpreter is there and can run, so only the absent marker can explain the refusal.
    write_file(voxcpm_local_python(), std::string(fake_worker));
    fs::permissions(voxcpm_local_python(), fs::perms::owner_all);
    EXPECT_EQ(
        run_outcome(ask("a")),
        "core: VoxCPM2 is not installed on this computer. Install it in 4 Voice, or choose another engine.");
    // The fake worker writes to the log as soon as it starts, so no log means no process. The
    // script is not written out either.
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(voxcpm_local_dir() / "voxcpm_local.py"));
}

TEST_F(VoxcpmLocalTest, StartsWithTheScriptTheModelCacheAndOfflineHub) {
    use_fake_worker();
    // The old log and the stale script are planted so that the checks below prove both are
    // replaced, not merely created when absent.
    write_file(voxcpm_local_log_path(), "an old log\n");
    write_file(voxcpm_local_dir() / "voxcpm_local.py", "stale");
    EXPECT_EQ(run_outcome(ask("a")), "ok");
    const fs::path script = voxcpm_local_dir() / "voxcpm_local.py";
    EXPECT_EQ(read_text(script), std::string(voxcpm_local_script()));
    // The fake logs its arguments, then HF_HOME, then HF_HUB_OFFLINE. The line therefore proves
    // that the script is the only argument, that the model cache is the engine's own folder and
    // that the hub is set offline.
    EXPECT_EQ(log_lines().front(), "start " + script.string() + " " + voxcpm_local_hf_dir().string() + " 1");
    EXPECT_EQ(read_text(voxcpm_local_log_path()), "") << "the log is emptied at every start";
}

TEST_F(VoxcpmLocalTest, StartFailuresLeaveTheSlotEmpty) {
    struct Case {
        std::string mode;
        std::string expected;
    };
    // In the first case stderr holds "loading", then "CUDA is missing" with trailing spaces, then
    // a blank line; the message takes the last line with text, trimmed. In the second the worker's
    // own message is passed on. In the third the message is the number 7, not a string, so the
    // general text stands alone.
    for (const Case& c : {Case{"dies_loading", stopped("it stopped while loading", "CUDA is missing")},
                          Case{"start_error", "core: VoxCPM2 could not start: no GPU"},
                          Case{"start_error_bare", "core: VoxCPM2 could not start."}}) {
        SCOPED_TRACE(c.mode);
        use_fake_worker(c.mode);
        // Removing the log makes the count below cover this mode alone.
        fs::remove(log);
        EXPECT_EQ(run_outcome(ask("a")), c.expected);
        EXPECT_FALSE(state.local.worker.has_value());
        EXPECT_EQ(run_outcome(ask("a")), c.expected) << "the next request tries to start again";
        // Two start lines and nothing else: each request tried one start, and neither was sent to
        // a worker that had not become ready.
        EXPECT_EQ(log_lines().size(), 2u);
    }
}

TEST_F(VoxcpmLocalTest, RequestsAreNumberedFromOneAndOtherAnswersAreSkipped) {
    // Before it reports ready, this worker prints a line that is not JSON, so every test in this
    // mode also checks that the start skips such output.
    use_fake_worker();
    // The newline would break a protocol of one request per line; it reaches the worker as a
    // space, while the carriage return stays and is escaped by the JSON.
    EXPECT_EQ(run_outcome(ask("first\nline\rend")), "ok");
    // This is request 2. The worker first sends text that is not JSON, a second ready, an error
    // for id 102, and done with id -1, with the string "2" and with no id. The request ends only
    // at done with the number 2; taking the error for 102 as its own would fail the line.
    EXPECT_EQ(run_outcome(ask("noise")), "ok");
    // The answer has the right id but no type. It ends the request as a failed line instead of
    // being skipped, which would leave the caller waiting.
    EXPECT_EQ(run_outcome(ask("bare")), "line: VoxCPM2 could not speak this line: no reason given");
    EXPECT_EQ(run_outcome(ask("refuse")), "line: VoxCPM2 could not speak this line: the text is too hard");
    EXPECT_EQ(run_outcome(ask("after")), "ok") << "a line failure keeps the worker";
    const std::string out = (tmp.path() / "out.wav").string();
    auto lines = log_lines();
    // One start and five requests, so a single worker served them all.
    ASSERT_EQ(lines.size(), 6u);
    // In this raw string `\r` is two characters, the JSON escape as the worker read it. The keys
    // come in alphabetical order.
    EXPECT_EQ(lines[1], R"(got {"clip":null,"description":null,"id":1,"out":")" + out + R"(","text":"first line\rend"})");
    EXPECT_NE(lines[5].find(R"("id":5,)"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[0].rfind("start ", 0), 0u);
}

TEST_F(VoxcpmLocalTest, APausedRequestReleasesTheSlotAndItsLateAnswerIsSkipped) {
    use_fake_worker();
    jobs::JobControl control;
    // Brings the worker up first, so that the pause below falls while an answer is awaited and not
    // during the start. It also uses up id 1.
    ASSERT_EQ(run_outcome(ask("warm up")), "ok");
    std::string held;
    // The thread writes `held`, which is read only after the join, so it needs no lock.
    std::thread first([&] { held = run_outcome(ask("hold", control.subscribe())); });
    // The worker has the request: it is the one the paused job now stops waiting for.
    EXPECT_TRUE(testing_support::wait_until([&] {
        return read_text(log).find("\"text\":\"hold\"") != std::string::npos;
    })) << "the worker never had the request";
    control.set(1);  // pause
    first.join();
    EXPECT_EQ(held, "core: " + CoreError::paused().message());
    EXPECT_TRUE(state.local.worker.has_value()) << "a running worker goes on with the abandoned request";
    // The worker answers id 2 (the abandoned one) first; the next request waits for its own.
    EXPECT_EQ(run_outcome(ask("refuse")), "line: VoxCPM2 could not speak this line: the text is too hard");
    // The abandoned request kept its number 2, so this one is 3. The fake sends done for 2 just
    // before its error for 3; had the late answer been taken for this request, the outcome above
    // would have been "ok".
    EXPECT_NE(log_lines().back().find(R"("id":3,)"), std::string::npos);
}

TEST_F(VoxcpmLocalTest, APauseWhileStartingKillsTheHalfStartedWorker) {
    // In this mode the worker logs its process id and then blocks on its input without ever
    // reporting ready, so the start cannot finish by itself.
    use_fake_worker("silent_start");
    jobs::JobControl control;
    std::string said;
    std::thread first([&] { said = run_outcome(ask("a", control.subscribe())); });
    EXPECT_TRUE(testing_support::wait_until([&] {
        return read_text(log).find("waiting") != std::string::npos;
    })) << "the worker never began to start";
    control.set(1);  // pause
    first.join();
    EXPECT_EQ(said, "core: " + CoreError::paused().message());
    EXPECT_FALSE(state.local.worker.has_value());
    const std::string note = read_text(log);
    // "waiting " is 8 characters long, so the number begins right after it, and `stoi` stops at
    // the end of the line.
    const pid_t pid = std::stoi(note.substr(note.find("waiting ") + 8));
    EXPECT_TRUE(testing_support::comes_to_be_reaped(pid)) << "killed and reaped";
}

TEST_F(VoxcpmLocalTest, AWorkerThatDiesIsReplacedAndNumbersAgainFromOne) {
    use_fake_worker();
    EXPECT_EQ(run_outcome(ask("die after")), "ok");
    // The process may already be gone, but the state still holds it until the next request finds
    // it closed. The id has to be read before then.
    const int first_pid = state.local.worker->process.pid();
    // Died while idle: the next request meets the closed worker, the log's last line tells why.
    EXPECT_EQ(run_outcome(ask("a")), stopped("it stopped", "killed by the driver"));
    // The request that meets the dead worker fails and clears the slot; it does not start a
    // replacement itself. That is left to the request after it.
    EXPECT_FALSE(state.local.worker.has_value());
    EXPECT_TRUE(testing_support::comes_to_be_reaped(first_pid)) << "the dead worker is reaped";
    EXPECT_EQ(run_outcome(ask("b")), "ok");
    EXPECT_NE(log_lines().back().find(R"("id":1,)"), std::string::npos) << "a new worker starts again at 1";
    // Dying in the middle of a line.
    EXPECT_EQ(run_outcome(ask("die")), stopped("it stopped", "out of memory"));
    // A log with nothing but blank lines has no last line to quote, so the message says "no
    // message".
    write_file(voxcpm_local_log_path(), "\n  \n");
    // The error's own text lacks the "core: " prefix that `run_outcome` adds, so the prefix is cut
    // from the expected string.
    EXPECT_EQ(voxcpm_local_failure("it stopped").message(),
              stopped("it stopped", "no message").substr(std::string("core: ").size()));
}

TEST_F(VoxcpmLocalTest, ALineWithoutEndStopsTheWorker) {
    use_fake_worker();
    // The fake writes blocks of 65536 characters and never a newline, so the unfinished line
    // passes the limit after about sixteen of them. Without a limit, the reader would go on
    // collecting it in memory.
    EXPECT_EQ(run_outcome(ask("endless")),
              "core: The output of VoxCPM2 on this computer was larger than 1 MB, so VoxCPM2 on this computer was "
              "stopped.");
    EXPECT_FALSE(state.local.worker.has_value());
    const std::string note = read_text(log);
    const pid_t pid = std::stoi(note.substr(note.find("endless ") + 8));
    EXPECT_TRUE(testing_support::comes_to_be_reaped(pid)) << "killed and reaped";
    EXPECT_EQ(run_outcome(ask("a")), "ok") << "the next line starts a new worker";
}

TEST_F(VoxcpmLocalTest, AClipLargerThanAnyLineNeedsIsNotRead) {
    use_fake_worker();
    // Planting the voice's sample under the name that "design:d" leads to means no voice has to be
    // designed, so the oversized clip is the one made for the line itself.
    write_file(voxcpm_voice_clip_path(voxcpm_sample_name("d"), "wav"), "RIFF sample");
    // The worker makes a file of 64000001 bytes, one more than 64 MB, and reports success. The
    // size is therefore checked on the file and not taken from the answer.
    EXPECT_EQ(run_outcome(voxcpm_speak(true, "big clip", "design:d", state, {})),
              "core: The clip of VoxCPM2 on this computer was larger than 64 MB, so it was not read.");
    // Must hold before the next check, because `is_empty` throws on an empty path.
    ASSERT_FALSE(state.local.temp_dir.empty());
    EXPECT_TRUE(fs::is_empty(state.local.temp_dir)) << "the clip is not kept";
}

TEST_F(VoxcpmLocalTest, PathsThatAreNotUtf8AreRefusedBeforeAnythingIsSent) {
    use_fake_worker();
    // The byte 0xff never occurs in valid UTF-8, yet a Linux file name may contain it. JSON text
    // cannot carry such a path.
    const fs::path odd = tmp.path() / "voices\xff";
    env.set("MORV_VOXCPM_VOICES", odd.string());
    const std::string description = "A calm man";
    write_file(odd / (library::sha256_hex(description).substr(0, 16) + ".wav"), "RIFF");
    // Proves that the sample really exists at the odd path, so the refusal below comes from the
    // path and not from a missing voice.
    ASSERT_TRUE(fs::exists(odd / (library::sha256_hex(description).substr(0, 16) + ".wav")));
    EXPECT_EQ(run_outcome(voxcpm_speak(true, "a line", "design:" + description, state, {})),
              "core: path contains invalid UTF-8 characters");
    // The call above fails on the path of the clip; this one has no clip and fails on the path of
    // the output file.
    EXPECT_EQ(
        run_outcome(voxcpm_local_speak(state.local, {"a", std::nullopt, std::nullopt, odd / "out.wav"}, {})),
        "core: path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(log)) << "no worker was started";
}

TEST_F(VoxcpmLocalTest, UpdateStopsOnlyAnIdleWorker) {
    use_fake_worker();
    fs::create_directories(tmp.path() / "bin");
    // Both settings lead to the folder with the fake `uv`, so the update runs that program and not
    // an installed one.
    env.set("MORV_BIN_DIR", (tmp.path() / "bin").string()).set("PATH", (tmp.path() / "bin").string() + ":/usr/bin:/bin");
    write_program(tmp.path() / "bin" / "uv", "exit 0\n");
    // The fake interpreter also stands in for the model download, which it is told apart by -c.
    write_file(voxcpm_local_python(), std::string(fake_worker).replace(
                                          std::string(fake_worker).find("log = "), 0,
                                          "if sys.argv[1] == '-c':\n    sys.exit(0)\n"));
    EXPECT_EQ(run_outcome(ask("a")), "ok");
    const int running = state.local.worker->process.pid();

    // Holding the slot's lock plays the part of a request in progress. The update must neither
    // wait for it nor end the worker, which would cut off the line being spoken.
    ASSERT_TRUE(state.local.slot_lock.try_lock());  // a line being spoken
    ASSERT_TRUE(update_voxcpm_local(state.local));
    EXPECT_TRUE(state.local.worker.has_value());
    state.local.slot_lock.unlock();

    // With the lock free, the update ends the idle worker, so the next line starts one that loads
    // the updated package.
    ASSERT_TRUE(update_voxcpm_local(state.local));
    EXPECT_FALSE(state.local.worker.has_value());
    EXPECT_TRUE(testing_support::comes_to_be_reaped(running));
    EXPECT_EQ(run_outcome(ask("b")), "ok");
    EXPECT_NE(log_lines().back().find(R"("id":1,)"), std::string::npos) << "the next line starts a new worker";
}

// ---- the real worker script with the stand-in model ----

TEST_F(VoxcpmLocalTest, TheScriptCompiles) {
    MORV_NEED_PROGRAMS(debian_python);
    write_file(tmp.path() / "voxcpm_local.py", std::string(voxcpm_local_script()));
    process::ChildRun run;
    run.program = debian_python;
    // `py_compile` checks the syntax without running the script, so the test needs no voxcpm
    // package.
    run.args = {"-m", "py_compile", (tmp.path() / "voxcpm_local.py").string()};
    auto exit = process::run_child(run);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success()) << exit->stderr_bytes;
}

TEST_F(VoxcpmLocalTest, ANewVoiceIsDesignedOnceThenClonedForEveryLine) {
    MORV_NEED_PROGRAMS(debian_python);
    use_real_script();
    const std::string description = "A calm man";
    // The first use of a voice makes two generate calls, one for the sample and one for this line.
    // The text that comes back shows the newline turned into a space.
    auto first = voxcpm_speak(true, "ជំរាបសួរ\nលោក", "design:" + description, state, {});
    ASSERT_EQ(run_outcome(first), "ok");
    EXPECT_EQ(spoken_text(*first), "ជំរាបសួរ លោក");
    auto second = voxcpm_speak(true, "#2", "design:" + description, state, {});
    ASSERT_EQ(run_outcome(second), "ok");
    EXPECT_EQ(spoken_text(*second), "#2");

    // A voice's files are named by the first 16 hex digits of the SHA-256 of its description,
    // without the "design:" prefix.
    const std::string name = library::sha256_hex(description).substr(0, 16);
    const fs::path sample = voices / (name + ".wav");
    // The sample was spoken from the description in parentheses followed by the fixed sentence,
    // here "(A calm man)" and then the sentence.
    EXPECT_EQ(spoken_text(read_text(sample)), "(" + description + ")" + std::string(voxcpm_sample_sentence));
    // No partial file may be left beside the finished sample.
    EXPECT_FALSE(fs::exists(voices / (name + ".part.wav")));
    const std::string wav = read_text(sample);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // Bytes 24 and 25 are the low half of the WAV header's little-endian sample rate. 16000 is
    // 0x3E80, so they are 0x80 and 0x3E; the casts keep 0x80 from being read as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(wav[24]) | (static_cast<unsigned char>(wav[25]) << 8), 16000)
        << "the model's own rate";

    auto lines = log_lines();
    // One load, one design and two lines: the model was loaded once and the voice designed once.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"({"load": "openbmb/VoxCPM2", "load_denoiser": false, "hf_home": ")" +
                            voxcpm_local_hf_dir().string() + R"(", "offline": "1"})");
    // The design has no clip to follow; the next entry, the first line, is given the saved sample
    // as its clip.
    EXPECT_NE(lines[1].find(R"("clip": null, "cfg": 2.0, "steps": 10})"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(R"("clip": ")" + sample.string() + "\""), std::string::npos) << lines[2];
    EXPECT_NE(read_text(voxcpm_local_log_path()).find("loading the stand-in model\ngenerating\n"), std::string::npos)
        << "what the libraries print goes to the log, never among the answers";
    EXPECT_TRUE(fs::is_empty(state.local.temp_dir)) << "each line's file is deleted once read";
    EXPECT_EQ(fs::status(state.local.temp_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(VoxcpmLocalTest, TheScriptReportsFailedLinesAndLoads) {
    MORV_NEED_PROGRAMS(debian_python);
    use_real_script();
    // The design succeeds, because its text is the sample sentence; only the line holds "#fail".
    // The sample is therefore kept although the line fails.
    EXPECT_EQ(run_outcome(voxcpm_speak(true, "#fail", "design:", state, {})),
              "line: VoxCPM2 could not speak this line: the stand-in refused");
    EXPECT_EQ(spoken_text(read_text(voices / (library::sha256_hex("").substr(0, 16) + ".wav"))),
              std::string(voxcpm_sample_sentence))
        << "an empty description speaks the sentence without parentheses";
    EXPECT_EQ(run_outcome(voxcpm_speak(true, "ok", "design:", state, {})), "ok") << "the worker goes on";

    // The worker in `state` has already loaded its model, so a failing load can be seen only with
    // a state that has to start a new one.
    VoiceEngineState fresh;
    env.set("MORV_TEST_FAIL_LOAD", "1");
    EXPECT_EQ(run_outcome(voxcpm_speak(true, "a", "design:other", fresh, {})),
              "core: VoxCPM2 could not start: the model files are missing");
}

TEST_F(VoxcpmLocalTest, TwoJobsAtOnceEachGetTheirOwnLineAndDesignTheVoiceOnce) {
    MORV_NEED_PROGRAMS(debian_python);
    use_real_script();
    // Lets both threads go at the same moment, while the voice has no sample yet, so that they
    // compete for the worker and for the design.
    std::barrier together(2);
    // Each thread writes only its own element, so no lock is needed; the main thread reads them
    // after the joins.
    std::vector<std::string> said(2, "ok");
    std::vector<std::thread> jobs;
    for (int i = 0; i < 2; ++i)
        jobs.emplace_back([&, i] {
            together.arrive_and_wait();
            for (int line = 0; line < 3; ++line) {
                const std::string text = "film " + std::to_string(i) + " line " + std::to_string(line);
                auto one = voxcpm_speak(true, text, "design:A shared voice", state, {});
                if (!one || spoken_text(*one) != text) {
                    said[i] = one ? text + " came back as " + spoken_text(*one) : run_outcome(one);
                    return;
                }
            }
        });
    for (auto& job : jobs) job.join();
    for (const auto& one : said) EXPECT_EQ(one, "ok");
    // Only a design has the description in parentheses in its text, so counting those entries
    // counts designs. Two would mean that both jobs designed the voice.
    int designs = 0;
    for (const auto& line : log_lines())
        if (line.find("(A shared voice)") != std::string::npos) ++designs;
    EXPECT_EQ(designs, 1);
}

// ---- install and update ----

class VoxcpmInstall : public VoxcpmLocalTest {
protected:
    VoxcpmInstall() {
        fs::create_directories(bin);
        // The fakes fail on demand: `uv` compares MORV_TEST_FAIL with its first two arguments,
        // such as "pip install", and the interpreter compares it with the word "python". It starts
        // unset so that every step succeeds.
        env.set("MORV_BIN_DIR", bin.string()).set("PATH", bin.string() + ":/usr/bin:/bin").set("MORV_TEST_PYTHON", python.string())
            .unset("MORV_TEST_FAIL");
        // uv logs its arguments and HF_HOME; its venv step puts the fake interpreter in place.
        write_program(bin / "uv",
                      "echo \"uv $* | $HF_HOME\" >> \"$MORV_TEST_LOG\"\n"
                      "if [ \"$1 $2\" = \"$MORV_TEST_FAIL\" ]; then printf \"$MORV_TEST_FAIL_ERR\"; exit 2; fi\n" +
                          testing_support::uv_venv_takes_fake_python);
        // This file is what the fake `venv` step puts in place as the engine's interpreter. Its
        // log line shows the arguments of the model download.
        write_program(python, "echo \"python $* | $HF_HOME\" >> \"$MORV_TEST_LOG\"\n"
                              "if [ \"$MORV_TEST_FAIL\" = python ]; then exit 1; fi\n");
    }
    fs::path bin = tmp.path() / "bin";
    fs::path python = tmp.path() / "fake-python";
};

TEST_F(VoxcpmInstall, StatusCreatesNothing) {
    auto status = read_voxcpm_local_status();
    EXPECT_FALSE(status.installed);
    EXPECT_EQ(status.dir, tmp.path() / "home" / ".morvell" / "voxcpm-local");
    // The fixture sets HOME to a folder it never creates, so its absence shows that reading the
    // status writes nothing.
    EXPECT_FALSE(fs::exists(tmp.path() / "home"));
}

TEST_F(VoxcpmInstall, InstallRunsTheThreeStepsThenWritesTheMarker) {
    auto status = install_voxcpm_local(state.local);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, (addon::AddonStatus{true, voxcpm_local_dir()}));
    // Each logged step ends with the HF_HOME it ran under, so this suffix checks that all three
    // had the engine's own model cache.
    const std::string hf = " | " + voxcpm_local_hf_dir().string();
    const std::string venv = (voxcpm_local_dir() / "venv").string();
    // Comparing the whole list fixes the order as well: the environment, the package in it, then
    // the model fetched by the new interpreter.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "uv venv --quiet --allow-existing --python 3.12 " + venv + hf,
                               "uv pip install --quiet --torch-backend auto --python " + venv + "/bin/python voxcpm==2.0.3" + hf,
                               "python -c from huggingface_hub import snapshot_download; "
                               "snapshot_download('openbmb/VoxCPM2')" + hf}));
    EXPECT_EQ(read_text(voxcpm_local_marker_path()), "voxcpm==2.0.3");
    // Thirteen bytes are the version text alone, with no newline after it.
    EXPECT_EQ(read_text(voxcpm_local_marker_path()).size(), 13u);
}

TEST_F(VoxcpmInstall, UpdateBeforeAnyInstallInstallsAndLaterKeepsTheMarker) {
    // There is no marker yet, so the update runs the same three steps as an install.
    ASSERT_TRUE(update_voxcpm_local(state.local));
    EXPECT_EQ(log_lines().size(), 3u);
    write_file(voxcpm_local_marker_path(), "voxcpm==2.0.3");
    // Clears the first run's three lines, so the list below holds only what the second update
    // does.
    fs::remove(log);
    ASSERT_TRUE(update_voxcpm_local(state.local));
    const std::string hf = " | " + voxcpm_local_hf_dir().string();
    // An installed engine gets two steps. The environment is not made again, and the package is
    // asked for with `--upgrade` and without a version, where the install names 2.0.3.
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "uv pip install --quiet --upgrade --torch-backend auto --python " +
                                   voxcpm_local_python().string() + " voxcpm" + hf,
                               "python -c from huggingface_hub import snapshot_download; "
                               "snapshot_download('openbmb/VoxCPM2')" + hf}));
    EXPECT_EQ(read_text(voxcpm_local_marker_path()), "voxcpm==2.0.3");
}

TEST_F(VoxcpmInstall, AFailedStepNamesItselfAndLeavesNoMarker) {
    struct Case {
        std::string fail;
        std::string output;
        std::string expected;
    };
    // The doubled backslashes reach the shell as `\n`, which its `printf` turns into newlines. The
    // reason is the last line with text, trimmed: "no wheel for torch". The other two steps print
    // nothing, so their messages end in "no reason given".
    for (const Case& c : {Case{"pip install", "Resolving\\n  no wheel for torch  \\n\\n\\n",
                               "Installing VoxCPM2 failed: no wheel for torch"},
                          Case{"venv --quiet", "", "Making the Python environment failed: no reason given"},
                          Case{"python", "", "Downloading the VoxCPM2 model failed: no reason given"}}) {
        SCOPED_TRACE(c.fail);
        env.set("MORV_TEST_FAIL", c.fail).set("MORV_TEST_FAIL_ERR", c.output);
        auto status = install_voxcpm_local(state.local);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), c.expected);
        // The marker is written only after the last step. Even a failed download, with the package
        // already in place, leaves the engine not installed.
        EXPECT_FALSE(fs::exists(voxcpm_local_marker_path()));
    }
}

}  // namespace
