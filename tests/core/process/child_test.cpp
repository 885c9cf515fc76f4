// Running helper programs: both streams at once, lines as they come, and a pause that kills the
// whole process group.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/hold.hpp"
#include "core/process/child.hpp"
#include "core/text/utf8.hpp"
#include "tests/support/beside_program.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::process;

ChildRun shell(std::string script) {
    ChildRun run;
    run.program = "/bin/sh";
    run.args = {"-c", std::move(script)};
    return run;
}

using testing_support::process_alive;

TEST(Child, ReadsBothStreamsAndLinesAsTheyCome) {
    // Far more than a pipe holds on each stream, interleaved: a reader of one stream alone would stall.
    auto run = shell("i=0; while [ $i -lt 20000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; printf tail");
    std::vector<std::string> lines;
    std::size_t err_lines = 0;
    run.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    run.on_stderr_line = [&](std::string_view) { ++err_lines; };
    auto exit = run_child(run);
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    EXPECT_TRUE(exit->success());
    ASSERT_EQ(lines.size(), 20001u);
    EXPECT_EQ(lines[0], "out0");
    EXPECT_EQ(lines.back(), "tail");
    EXPECT_EQ(err_lines, 20000u);
    EXPECT_EQ(exit->stdout_bytes.substr(0, 10), "out0\nout1\n");
}

TEST(Child, ArgumentsAreNotInterpretedByAShell) {
    ChildRun run;
    run.program = "/bin/echo";
    run.args = {"a b", "$HOME", "; rm -rf /", "`x`"};
    auto exit = run_child(run);
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->stdout_bytes, "a b $HOME ; rm -rf / `x`\n");
}

TEST(Child, InputEnvironmentFolderAndExitStatus) {
    auto run = shell("cat; echo \"[$MORV_TEST_VAR]\"; pwd; exit 3");
    run.input = "hello\n";
    run.env = {{"MORV_TEST_VAR", "x y"}};
    run.cwd = "/tmp";
    auto exit = run_child(run);
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->code, 3);
    EXPECT_FALSE(exit->success());
    EXPECT_EQ(exit->stdout_bytes, "hello\n[x y]\n/tmp\n");

    auto killed = run_child(shell("kill -9 $$"));
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Child, AnInputTheChildNeverReadsIsReportedOnceItIsReaped) {
    // Far more than a pipe holds: the child exits having read none of it.
    auto early = shell("echo gone; exit 4");
    early.input = std::string(1 << 20, 'x');
    auto exit = run_child(early);
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    ASSERT_TRUE(exit->input_error);
    EXPECT_EQ(*exit->input_error, std::errc::broken_pipe);
    EXPECT_EQ(exit->code, 4);
    EXPECT_EQ(exit->stdout_bytes, "gone\n");

    auto reader = shell("wc -c");
    reader.input = std::string(1 << 20, 'x');
    auto whole = run_child(reader);
    ASSERT_TRUE(whole.ok());
    EXPECT_FALSE(whole->input_error);
    EXPECT_EQ(whole->stdout_bytes, "1048576\n");
}

TEST(Child, AMissingProgramIsTheSystemsError) {
    ChildRun run;
    run.program = "/nonexistent/ffprobe";
    auto exit = run_child(run);
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.error().message(), "No such file or directory (os error 2)");
}

// A program named any way but by its full path would be looked up again, on PATH or from the
// folder the child runs in, and could be another file than the one found: it is refused, and
// nothing of that name runs wherever it lies.
TEST(Child, AProgramNotNamedByAFullPathIsRefusedAndNothingRuns) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    const auto ran = tmp.path() / "ran.log";
    const auto start = tmp.path() / "start", work = tmp.path() / "work", on_path = tmp.path() / "on-path";
    for (const auto& folder : {start, start / "bin", work, work / "bin", on_path})
        testing_support::write_program(folder / "morv-prog", "pwd >> '" + ran.string() + "'\n");
    env.chdir(start).set("PATH", on_path.string() + ":.:bin");
    for (const char* program : {"morv-prog", "./morv-prog", "bin/morv-prog", "../start/morv-prog"}) {
        const std::string refused = std::string("The program \"") + program +
                                    "\" was not started, because it is not named by a full path.";
        ChildRun run;
        run.program = program;
        EXPECT_EQ(run_child(run).error().message(), refused);
        run.cwd = work;
        EXPECT_EQ(run_child(run).error().message(), refused);
        EXPECT_EQ(LongChild::start(run, tmp.path() / "err.log").error().message(), refused);
    }
    EXPECT_FALSE(std::filesystem::exists(ran)) << testing_support::read_text(ran);
    // Named whole, it runs where it is told to.
    ChildRun whole;
    whole.program = start / "morv-prog";
    whole.cwd = work;
    ASSERT_TRUE(run_child(whole).ok());
    EXPECT_EQ(testing_support::read_text(ran), work.string() + "\n");
}

// A file that is there but cannot be run fails at its exec, in the started child: the system's
// error still comes back, and nothing is left running.
TEST(Child, AProgramThatCannotBeRunIsTheSystemsError) {
    testing_support::TempDir tmp;
    testing_support::write_file(tmp.path() / "not-a-program", "#!/bin/sh\necho ran\n");
    ChildRun run;
    run.program = tmp.path() / "not-a-program";
    auto exit = run_child(run);
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.error().message(), "Permission denied (os error 13)");
    run.program = "/bin/sh";
    run.cwd = tmp.path() / "no such folder";
    exit = run_child(run);
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.error().message(), "No such file or directory (os error 2)");
}

TEST(Child, APauseKillsTheWholeGroupAtOnce) {
    jobs::JobControl control;
    // The shell starts a grandchild and reports both ids; both must be gone after the pause.
    auto run = shell("sleep 30 & echo $$ $!; wait");
    run.control = control.subscribe();
    std::atomic<pid_t> child{0}, grandchild{0};
    run.on_stdout_line = [&](std::string_view l) {
        auto space = l.find(' ');
        child = std::stoi(std::string(l.substr(0, space)));
        grandchild = std::stoi(std::string(l.substr(space + 1)));
    };
    std::thread pauser([&] {
        EXPECT_TRUE(testing_support::wait_until([&] { return grandchild != 0; }))
            << "the child never named its own child";
        control.set(1);
    });
    auto started = std::chrono::steady_clock::now();
    auto exit = run_child(run);
    pauser.join();
    ASSERT_FALSE(exit.ok());
    EXPECT_TRUE(exit.error().is_paused());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(process_alive(child));
    for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_alive(grandchild));
}

// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string all;
        if (!std::getline(stat, all)) continue;
        auto close = all.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(all.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Polls `gone` every few milliseconds for at most `bound`; answers whether it came true.
template <class Gone>
bool comes_true_within(std::chrono::seconds bound, Gone gone) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!gone()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The name a process gives itself, from /proc; empty once it is gone.
std::string process_name(pid_t pid) {
    std::string name = testing_support::read_text("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// This process's starter, found among its children by its name; 0 when none runs.
pid_t running_starter() {
    for (pid_t child : children_of(::getpid()))
        if (process_name(child) == "morv-starter" && process_alive(child)) return child;
    return 0;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The starter is started again after each death, reaped, and its socket closed: however often
// it dies, the process holds no more descriptors than before.
TEST(Child, AStarterThatDiesLeavesNothingBehind) {
    ASSERT_TRUE(run_child(shell("true")).ok());
    const std::size_t before = open_descriptors();
    for (int death = 0; death < 3; ++death) {
        const pid_t kept = running_starter();
        ASSERT_GT(kept, 0) << "no starter runs";
        ASSERT_EQ(::kill(kept, SIGKILL), 0);
        ASSERT_TRUE(testing_support::wait_until([&] { return !process_alive(kept); }));
        ASSERT_TRUE(run_child(shell("true")).ok());
        EXPECT_FALSE(testing_support::process_exists(kept)) << "the dead starter was not reaped";
    }
    EXPECT_EQ(open_descriptors(), before);
}

// A helper program dies with the program that started it, also when that program is killed
// outright: an ffmpeg run that writes nothing (so no broken pipe would end it) and would take ten
// minutes is gone soon after the kill.
TEST(Child, AHelperDiesWithTheProgramThatStartedIt) {
    const auto ffmpeg = testing_support::real_helper("ffmpeg");
    MORV_NEED_PROGRAMS(ffmpeg);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ChildRun run;
        run.program = ffmpeg;
        run.args = {"-nostdin", "-v", "quiet", "-re", "-f", "lavfi", "-i", "anullsrc", "-t", "600", "-f", "null", "-"};
        (void)run_child(run);
        ::_exit(0);
    }
    // It is started by the program's starter, a child of the program.
    pid_t helper = 0;
    const bool started = comes_true_within(std::chrono::seconds(20), [&] {
        for (pid_t child : children_of(program))
            for (pid_t grandchild : children_of(child))
                if (process_name(grandchild) == "ffmpeg" && process_alive(grandchild)) helper = grandchild;
        return helper != 0;
    });
    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    ASSERT_TRUE(started) << "ffmpeg never started";
    EXPECT_TRUE(comes_true_within(std::chrono::seconds(10), [&] { return !process_alive(helper); }))
        << "ffmpeg outlived the program that started it";
    if (process_alive(helper)) ::kill(helper, SIGKILL);
}

// When the program dies, however it dies, what its helpers started dies too: a stand-in helper
// starts a child of its own (as yt-dlp starts ffmpeg) and waits for it; the program that started
// the helper, as a run or as a kept worker, is killed outright, and soon neither is left.
TEST(Child, WhatAHelperStartedDiesWithTheProgram) {
    for (const char* how : {"run", "keep"}) {
        SCOPED_TRACE(how);
        testing_support::TempDir tmp;
        const auto helper = tmp.path() / "helper";
        const auto ids = tmp.path() / "ids";
        testing_support::write_program(helper, "sleep 600 &\necho $$ $! > \"$1.part\" && mv \"$1.part\" \"$1\"\nwait\n");
        ChildRun program;
        program.program = testing_support::beside_this_program("child_crash_program");
        program.args = {how, helper.string(), ids.string()};
        auto started = LongChild::start(program, tmp.path() / "program.err");
        ASSERT_TRUE(started.ok()) << started.error().message();
        ASSERT_TRUE(testing_support::wait_until([&] { return std::filesystem::exists(ids); }))
            << "the helper never started";
        pid_t helper_pid = 0, its_child = 0;
        std::ifstream(ids) >> helper_pid >> its_child;
        ASSERT_TRUE(process_alive(helper_pid) && process_alive(its_child)) << helper_pid << " " << its_child;

        ASSERT_EQ(::kill(started->pid(), SIGKILL), 0);
        EXPECT_TRUE(testing_support::wait_until([&] { return !process_alive(helper_pid) && !process_alive(its_child); }))
            << "still running: the helper " << process_alive(helper_pid) << ", its child " << process_alive(its_child);
        for (pid_t pid : {helper_pid, its_child})
            if (process_alive(pid)) ::kill(pid, SIGKILL);
    }
}

// A helper that ends while something it started still runs in its group takes that with it, and
// its own exit is answered as it was.
TEST(Child, WhatAHelperLeftRunningEndsWithIt) {
    testing_support::TempDir tmp;
    const auto helper = tmp.path() / "helper";
    testing_support::write_program(helper, "sleep 600 >/dev/null 2>&1 &\necho $!\nexit 3\n");
    ChildRun run;
    run.program = helper;
    auto done = run_child(run);
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->code, 3);
    const pid_t stray = std::stoi(done->stdout_bytes);
    EXPECT_TRUE(testing_support::wait_until([&] { return !process_alive(stray); })) << "the stray sleep still runs";
    if (process_alive(stray)) ::kill(stray, SIGKILL);
}

// What the descriptors of a process name, from /proc/<pid>/fd: its descriptor numbers and their files.
std::vector<std::string> descriptors_of(pid_t pid) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code unread;
        found.push_back(entry.path().filename().string() + " " +
                        std::filesystem::read_symlink(entry.path(), unread).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A helper holds no copy of a file this process has open, a job's hold above all: were it a copy
// of this process, its exec would close that copy, which on a share that hangs waits for the
// share. Neither the helper nor the process it was started from (its parent) holds the hold, and
// the helper holds its standard streams alone, whether it runs in this process's folder or in a
// folder of its own (which it is started into another way).
TEST(Child, AHelperHoldsNoCopyOfTheFilesThisProcessHasOpen) {
    testing_support::TempDir tmp;
    auto hold = jobs::take_hold(tmp.path(), "voice-0123456789ab");
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    const std::string hold_file = jobs::hold_path(tmp.path(), "voice-0123456789ab").string();
    ASSERT_TRUE(std::filesystem::exists(hold_file));
    for (const bool own_folder : {false, true}) {
        SCOPED_TRACE(own_folder ? "in a folder of its own" : "in this process's folder");
        ChildRun run;
        run.program = "/bin/cat";
        if (own_folder) run.cwd = tmp.path();
        auto worker = LongChild::start(run, tmp.path() / "cat.log");
        ASSERT_TRUE(worker.ok()) << worker.error().message();
        // It runs as it always did: what it is given comes back, once it has loaded (the system's
        // loader opens and closes files of its own as it starts).
        ASSERT_TRUE(worker->write_all("still here\n").ok());
        auto line = worker->read_line({});
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(line->value_or(""), "still here");
        const pid_t child = worker->pid();
        const auto parent = testing_support::process_stat(child);
        ASSERT_TRUE(parent);
        const auto has_hold = [&](pid_t pid) {
            for (const auto& fd : descriptors_of(pid))
                if (fd.ends_with(" " + hold_file)) return fd;
            return std::string();
        };
        EXPECT_EQ(has_hold(child), "");
        EXPECT_EQ(has_hold(parent->parent), "") << "the helper was copied from a process that holds the hold";
        EXPECT_NE(parent->parent, ::getpid());
        const auto streams = descriptors_of(child);
        ASSERT_EQ(streams.size(), 3u) << ::testing::PrintToString(streams);
        for (int fd = 0; fd < 3; ++fd) EXPECT_TRUE(streams[static_cast<std::size_t>(fd)].starts_with(std::to_string(fd) + " "));
    }
}

// A kept worker outlives the thread that started it (it dies with the process, not the thread).
TEST(Child, AKeptWorkerOutlivesTheThreadThatStartedIt) {
    testing_support::TempDir dir;
    std::optional<LongChild> worker;
    std::thread starter([&] {
        ChildRun run;
        run.program = "/bin/cat";
        auto started = LongChild::start(run, dir.path() / "cat.log");
        if (started) worker.emplace(std::move(started).value());
    });
    starter.join();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->write_all("still here\n").ok());
    jobs::JobControl control;
    auto line = worker->read_line(control.subscribe());
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line->value_or(""), "still here");
}

// The pause is seen through the control's descriptor, not on the child's output: a child that
// writes nothing, and one that closed its pipes and goes on, end as paused long before they would
// end on their own (a run that missed the pause would end after a minute, and not as paused).
TEST(Child, APauseIsSeenWhileTheChildWritesNothing) {
    for (const char* script : {"echo $$ > \"$0\"; exec sleep 60",
                               "exec >/dev/null 2>&1; echo $$ > \"$0\"; exec sleep 60"}) {
        SCOPED_TRACE(script);
        testing_support::TempDir tmp;
        const auto pid_file = tmp.path() / "pid";
        jobs::JobControl control;
        auto run = shell(script);
        run.args.push_back(pid_file.string());
        run.control = control.subscribe();
        std::atomic<pid_t> child{0};
        std::thread pauser([&] {
            std::string text;
            const bool written = testing_support::wait_until([&] {
                std::ifstream in(pid_file);
                text.assign(std::istreambuf_iterator<char>(in), {});
                return !text.empty() && text.back() == '\n';
            });
            EXPECT_TRUE(written) << "the child never wrote its process id to " << pid_file;
            if (written) child = std::stoi(text);
            control.set(1);
        });
        auto exit = run_child(run);
        pauser.join();
        ASSERT_FALSE(exit.ok());
        EXPECT_TRUE(exit.error().is_paused());
        EXPECT_FALSE(process_alive(child));
    }
}

TEST(Child, ARunStartedAfterThePauseDoesNotStart) {
    jobs::JobControl control;
    control.set(1);
    auto run = shell("touch /tmp/morv-should-not-exist-$$");
    run.control = control.subscribe();
    auto exit = run_child(run);
    ASSERT_FALSE(exit.ok());
    EXPECT_TRUE(exit.error().is_paused());
}

TEST(Child, AStopConditionEndsTheRunAtItsLineAndKillsTheGroup) {
    // The program goes on after the line the caller waits for; it must be killed, not waited for.
    auto run = shell("sleep 30 & echo $!; echo answer; echo after; wait");
    std::vector<std::string> lines;
    bool have_answer = false;
    run.on_stdout_line = [&](std::string_view l) {
        lines.emplace_back(l);
        if (l == "answer") have_answer = true;
    };
    run.stop_when = [&] { return have_answer; };
    auto started = std::chrono::steady_clock::now();
    auto exit = run_child(run);
    ASSERT_TRUE(exit.ok()) << exit.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(exit->stopped);
    EXPECT_EQ(exit->signal, SIGKILL);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "answer");
    pid_t grandchild = std::stoi(lines[0]);
    for (int i = 0; i < 100 && process_alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_alive(grandchild));

    // A last line without a line end can stop the run too.
    auto last = shell("printf 'a\\nb'");
    std::string seen;
    last.on_stdout_line = [&](std::string_view l) { seen = l; };
    last.stop_when = [&] { return seen == "b"; };
    auto ended = run_child(last);
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended->stopped);
    EXPECT_EQ(seen, "b");

    auto never = shell("echo x; exit 4");
    never.on_stdout_line = [](std::string_view) {};
    never.stop_when = [] { return false; };
    auto plain = run_child(never);
    ASSERT_TRUE(plain.ok());
    EXPECT_FALSE(plain->stopped);
    EXPECT_EQ(plain->code, 4);
}

// What a run holds of the output is bounded: the captured streams and a line not yet ended count,
// what is handed over and dropped does not. Past the limit the run ends with its sentence, and the
// helper and what it started in its group are gone.
TEST(Child, OutputPastItsLimitEndsTheRunAndItsGroup) {
    constexpr std::uint64_t limit = 1'000'000;
    const std::string too_much = "The output of the stand-in was larger than 1 MB, so the stand-in was stopped.";
    struct Case {
        std::string name;
        std::string prints;  // shell, run after the helper has started a child of its own
        bool capture = true;
        bool lines = false;  // hands the standard output over line by line
        std::string said;    // the run's error, or what it kept and handed over
    };
    const std::vector<Case> cases = {
        {"standard output without end", "exec cat /dev/zero", true, false, too_much},
        {"error output without end", "exec cat /dev/zero >&2", true, false, too_much},
        {"both streams, half the limit each", "head -c 600000 /dev/zero; head -c 600000 /dev/zero >&2", true, false,
         too_much},
        {"one line without end, handed over", "exec cat /dev/zero", false, true, too_much},
        {"just under the limit", "head -c 999999 /dev/zero", true, false, "kept 999999, 0 lines"},
        {"lines handed over and dropped, far past it", "yes | head -c 3000000", false, true,
         "kept 0, 1500000 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const auto ids = tmp.path() / "ids";
        auto run = shell(testing_support::starts_a_child(ids) + c.prints);
        run.name = "the stand-in";
        run.max_output_bytes = limit;
        run.capture_stdout = c.capture;
        std::size_t lines = 0;
        if (c.lines) run.on_stdout_line = [&](std::string_view) { ++lines; };
        auto exit = run_child(run);
        EXPECT_EQ(exit ? "kept " + std::to_string(exit->stdout_bytes.size() + exit->stderr_bytes.size()) + ", " +
                             std::to_string(lines) + " lines"
                       : exit.error().message(),
                  c.said);
        EXPECT_EQ(testing_support::left_of(ids), "");
    }

    // Named by its program when the run gives no name.
    auto plain = shell("exec cat /dev/zero");
    plain.max_output_bytes = limit;
    EXPECT_EQ(run_child(plain).error().message(), "The output of sh was larger than 1 MB, so sh was stopped.");
}

// A helper that goes quiet for its run's silence limit is ended with its whole group, whether its
// outputs are still open or it closed them and went on; one that keeps saying something, on either
// stream, runs to its end.
TEST(Child, ASilenceLimitEndsAHelperThatSaysNothing) {
    const std::chrono::milliseconds limit(300);
    struct Case {
        std::string name;
        std::string then;  // shell, run after the helper has started a child of its own
        bool silent;
        std::string kept;  // what the run kept of both streams
    };
    const std::vector<Case> cases = {
        {"silent from the start", "exec sleep 300", true, ""},
        {"silent after a first line", "echo first; exec sleep 300", true, "first\n"},
        {"its outputs closed, still running", "exec >/dev/null 2>&1; exec sleep 300", true, ""},
        {"a dot every tenth of the limit",
         "for i in 1 2 3 4 5 6 7 8 9 10 11 12; do printf . >&2; sleep 0.03; done", false, "............"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const auto ids = tmp.path() / "ids";
        auto run = shell(testing_support::starts_a_child(ids) + c.then);
        run.silence_limit = limit;
        auto exit = run_child(run);
        ASSERT_TRUE(exit.ok()) << exit.error().message();
        EXPECT_EQ(exit->silent, c.silent);
        EXPECT_EQ(exit->success(), !c.silent);
        EXPECT_EQ(exit->stdout_bytes + exit->stderr_bytes, c.kept);
        if (c.silent) EXPECT_EQ(testing_support::left_of(ids), "");
    }
}

TEST(Child, AKeptWorkersLineWithoutEndEndsTheWorker) {
    testing_support::TempDir dir;
    ChildRun run = shell("echo first; exec cat /dev/zero");
    run.name = "the worker";
    run.max_output_bytes = 1'000'000;
    auto worker = LongChild::start(run, dir.path() / "worker.log");
    ASSERT_TRUE(worker.ok()) << worker.error().message();
    const pid_t pid = worker->pid();
    jobs::JobControl control;
    auto first = worker->read_line(control.subscribe());
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->value_or(""), "first");
    auto endless = worker->read_line(control.subscribe());
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().message(), "The output of the worker was larger than 1 MB, so the worker was stopped.");
    EXPECT_TRUE(testing_support::comes_to_be_reaped(pid)) << "killed and reaped";
    auto after = worker->read_line(control.subscribe());
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after->has_value()) << "its output has ended";
}

TEST(Child, PipeTextIsAllOrNothing) {
    EXPECT_EQ(read_pipe_text(""), "");
    EXPECT_EQ(read_pipe_text("line one\nline two\n"), "line one\nline two\n");
    EXPECT_EQ(read_pipe_text("\xE1\x9E\x80 ok"), "\xE1\x9E\x80 ok");
    // One bad byte anywhere empties the whole text rather than leaving part of it.
    EXPECT_EQ(read_pipe_text("Traceback\n\xFF\nValueError: x"), "");
}

TEST(Child, OutputText) {
    EXPECT_EQ(child_output_text("", ""), "\n");
    EXPECT_EQ(child_output_text("a", "b"), "a\nb");
    EXPECT_EQ(core::text::lossy_utf8("a\xFF" "b\xE1\x9E"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(core::text::lossy_utf8("\xE1\x9E\x80"), "\xE1\x9E\x80");
    EXPECT_EQ(core::text::lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Control, EverySetWakesEveryWaiterAndClosingEndsWaits) {
    auto control = std::make_unique<jobs::JobControl>();
    auto a = control->subscribe();
    auto b = control->subscribe();
    EXPECT_EQ(a.value(), 0);
    EXPECT_FALSE(a.wait_for_pause(std::chrono::milliseconds(1)));
    std::atomic<int> woke{0};
    std::thread ta([&] { woke += a.wait_for_pause(std::chrono::seconds(10)); });
    std::thread tb([&] { woke += b.wait_for_pause(std::chrono::seconds(10)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    control->set(1);
    ta.join();
    tb.join();
    EXPECT_EQ(woke, 2);
    auto c = control->subscribe();
    control.reset();
    EXPECT_TRUE(c.pause_requested());
    EXPECT_FALSE(jobs::ControlReceiver().pause_requested());
}

}  // namespace
