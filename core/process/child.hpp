#pragma once
// Running a helper program: started directly (never through a shell) with its arguments as a list,
// both output streams read at once so neither pipe can fill and stall it, lines handed over as they
// come, and the whole process group killed and reaped when the job is paused. When this process
// ends, however it ends, every helper's process group ends with it, whatever the helper started
// in it included.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/process/starter.hpp"
#include "core/text/utf8.hpp"

namespace core::process {

/// What a run holds of its output when it names no limit of its own: far more than any helper's
/// messages, or the frame or version line read from some.
inline constexpr std::uint64_t default_output_limit = 64'000'000;

/// One run of a program.
struct ChildRun {
    // The program's file by its full path, started from there whatever `cwd` says. A run naming it
    // any other way (a bare name, a relative path) is refused, never looked up anew.
    std::filesystem::path program;
    std::vector<std::string> args;
    // Variables set (or replaced) on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Variables removed from the child's environment.
    std::vector<std::string> env_remove;
    std::optional<std::filesystem::path> cwd;
    // Written to the child's standard input, which is then closed (empty by default).
    std::string input;
    // Called with each line as it arrives (without its line end; a final line without one too).
    std::function<void(std::string_view)> on_stdout_line;
    std::function<void(std::string_view)> on_stderr_line;
    // Called with the standard output's bytes as each read brings them (a pipe gives them in
    // pieces of any length), for output that is not lines.
    std::function<void(std::string_view)> on_stdout_bytes;
    // Keep the whole outputs in the result.
    bool capture_stdout = true;
    bool capture_stderr = true;
    // Asked after each line handed to a callback: true ends the run there, as soon as the caller
    // has what it waited for. Nothing more is handed over, the process group is killed and reaped,
    // and the result is marked `stopped`.
    std::function<bool()> stop_when;
    // A pause request ends the run: the process group is killed and the run answers Paused.
    jobs::ControlReceiver control;
    // The most bytes of output the run holds at once: what it keeps of both streams and a line
    // not yet ended. Past it the process group is killed and the run fails with "The output of
    // {name} was larger than {N} MB, so {name} was stopped." A run that reads an answer from the
    // output names a limit fitting that answer beside it.
    std::uint64_t max_output_bytes = default_output_limit;
    // The program as that sentence names it; its file name without extension when empty.
    std::string name;
    // How long the run may go without a byte arriving on either output; past it the process group
    // is killed and reaped and the result is marked `silent`. None: as long as it takes.
    std::optional<std::chrono::milliseconds> silence_limit;
};

/// How a run ended when it was not paused.
struct ChildExit {
    // The exit code, or -1 when a signal ended the child.
    int code = 0;
    // The signal that ended the child, or 0.
    int signal = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
    // True when `stop_when` ended the run; the status is then the kill's (or the child's own, had it
    // already ended), and the outputs hold what had arrived.
    bool stopped = false;
    // True when `silence_limit` ended the run; the status is then the kill's, and the outputs hold
    // what had arrived.
    bool silent = false;
    // Why the input could not be written whole (a child that exited without reading it, EPIPE);
    // none when it was. The run still waits for the child and records its status.
    std::optional<std::error_code> input_error;

    bool success() const { return code == 0 && signal == 0; }
};

/// Runs a program to its end. Fails with Io when it cannot be started (its text is the system's),
/// with a sentence when the program is not named by a full path, and with Paused when the control
/// asks for a pause; the exit status is the caller's to judge.
Result<ChildExit> run_child(const ChildRun& run);

/// Told of every run of `run_child` that started: the program and its wall time from the start
/// to its end. Off unless set (the benchmarks sum the helper programs' time with it).
using ChildRunObserver = void (*)(const std::filesystem::path& program, std::chrono::nanoseconds wall);
void observe_child_runs(ChildRunObserver observer);

/// A program that keeps running beside the application: its standard input stays open as a pipe,
/// its standard output is read line by line, and its error output goes to a file. It is started
/// as `run_child` starts a program (directly, in its own process group); `input`, the callbacks,
/// `stop_when`, `control` and `silence_limit` of the run are not used, and its output limit
/// bounds one line.
/// Releasing the handle kills the whole group and reaps the child.
class LongChild {
public:
    /// Starts the program with its error output written to `stderr_file`, which is created or
    /// emptied. Fails with Io when the file cannot be opened or the program cannot be started.
    static Result<LongChild> start(const ChildRun& run, const std::filesystem::path& stderr_file);

    LongChild(LongChild&& other) noexcept;
    LongChild& operator=(LongChild&& other) noexcept;
    LongChild(const LongChild&) = delete;
    LongChild& operator=(const LongChild&) = delete;
    ~LongChild();

    /// Writes all of `bytes` to the child's standard input; fails with Io when the pipe is broken.
    Result<void> write_all(std::string_view bytes);

    /// Reads the next line of the child's output, without its line feed and a carriage return
    /// before it. None when the output has ended (a last line without a line feed is handed over
    /// first). Fails with Io on a read error and with Paused when the control asks for a pause;
    /// a line not yet whole is kept for the next call. A line longer than the run's output limit
    /// kills the whole group and fails with the sentence of `run_child`; the output has ended then.
    Result<std::optional<std::string>> read_line(const jobs::ControlReceiver& control);

    /// The child's process id; -1 once it has been killed.
    int pid() const { return child_ ? child_->pid() : -1; }

private:
    LongChild(starter::Started child, int input, int output, std::uint64_t max_line_bytes, std::string name)
        : child_(std::move(child)), input_(input), output_(output), max_line_bytes_(max_line_bytes),
          name_(std::move(name)) {}
    void release();

    std::optional<starter::Started> child_;
    int input_ = -1;
    int output_ = -1;
    std::uint64_t max_line_bytes_ = default_output_limit;
    std::string name_;
    std::string pending_;
    bool ended_ = false;
};

/// Starts the starter, the small process that starts every helper, when it does not run yet. Called
/// at the program's start, before any film's file is open, so that no helper ever holds a copy of
/// one; a helper started without it (a test, a tool) starts it then.
void start_helper_starter();

/// Ends the starter, which also kills what the helpers started when this process ends, and waits
/// for it: it first kills every helper's group still running. For a process about to replace
/// itself (exec), whose new program would otherwise keep the old starter as a child it never
/// waits for; a helper started afterwards starts a new starter.
void end_helper_starter();

/// Returns the standard output and the standard error as one text: stdout, a line feed, stderr,
/// each decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string child_output_text(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Output that is not UTF-8 is shown with U+FFFD in place of the broken bytes.
using text::lossy_utf8;

/// Returns a pipe's captured bytes as text, or an empty text when they are not valid UTF-8: a
/// detail that cannot be shown whole is not shown at all.
std::string read_pipe_text(std::string_view bytes);

}  // namespace core::process
