#include "core/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "core/text/utf8.hpp"

extern char** environ;

namespace core::process {

namespace {

void ignore_sigpipe_once() {
    static std::once_flag once;
    // A child that exits before reading all its input must not take this process down with it.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// Splits arriving bytes into lines for a callback, keeping what the last read left unfinished.
// Once the run's stop condition holds, nothing more is handed over.
struct LineSplitter {
    const std::function<void(std::string_view)>* callback;
    const std::function<bool()>* stop_when;
    bool* stopped;
    std::string pending;

    void hand_over(std::string_view line) {
        (*callback)(line);
        if (*stop_when && (*stop_when)()) *stopped = true;
    }
    void feed(std::string_view bytes) {
        if (!*callback || *stopped) return;
        // What was held has no line end: the search starts at the new bytes, or a long line would
        // be searched again at every read.
        const std::size_t fresh = pending.size();
        pending.append(bytes);
        std::size_t start = 0;
        for (;;) {
            auto nl = pending.find('\n', std::max(start, fresh));
            if (nl == std::string::npos) break;
            std::string_view line(pending.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            hand_over(line);
            start = nl + 1;
            if (*stopped) break;
        }
        pending.erase(0, start);
    }
    void finish() {
        if (*callback && !*stopped && !pending.empty()) {
            std::string_view line(pending);
            if (line.back() == '\r') line.remove_suffix(1);
            hand_over(line);
        }
        pending.clear();
    }
};

// The program as the sentence of too much output names it.
std::string program_name(const ChildRun& run) { return run.name.empty() ? run.program.stem().string() : run.name; }

CoreError too_much_output(const std::string& name, std::uint64_t limit) {
    return CoreError::message("The output of " + name + " was larger than " + std::to_string(limit / 1'000'000) +
                              " MB, so " + name + " was stopped.");
}

std::vector<std::string> child_environment(const ChildRun& run) {
    std::vector<std::string> env;
    auto removed = [&](std::string_view entry) {
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        for (auto& r : run.env_remove)
            if (r == name) return true;
        for (auto& [k, v] : run.env)
            if (k == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e)
        if (!removed(*e)) env.emplace_back(*e);
    for (auto& [k, v] : run.env) env.push_back(k + "=" + v);
    return env;
}

// The shorter of two poll limits, where a negative one is no limit.
int shorter_wait(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// When a run with a silence limit must have heard from its child again.
class SilenceWatch {
public:
    explicit SilenceWatch(std::optional<std::chrono::milliseconds> limit) : limit_(limit) { heard(); }
    void heard() { last_ = std::chrono::steady_clock::now(); }
    // How long a wait may last before the limit is passed: -1 for none, 0 once it has been.
    int wait_ms() const {
        if (!limit_) return -1;
        const auto left = *limit_ - (std::chrono::steady_clock::now() - last_);
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    bool passed() const { return wait_ms() == 0; }

private:
    std::optional<std::chrono::milliseconds> limit_;
    std::chrono::steady_clock::time_point last_;
};

void record_status(ChildExit& result, int status) {
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.code = -1;
        result.signal = WTERMSIG(status);
    }
}

// Starts the program with the given descriptors as its standard streams, in its own process
// group so that killing the group takes down whatever it started too. The starter starts it, as
// a copy of itself: the helper holds none of this process's files. It is killed when the starter
// ends, and the starter kills its group when this process ends, so that a crash never leaves a
// helper running, nor anything the helper started.
Result<starter::Started> spawn(const ChildRun& run, int stdin_fd, int stdout_fd, int stderr_fd) {
    const std::string program = run.program.string();
    // A bare name would be looked up on PATH again, and a relative path from the child's own
    // folder: either could start a file other than the one that was found and checked.
    if (!run.program.is_absolute())
        return fail(CoreError::message("The program \"" + lossy_utf8(program) +
                                       "\" was not started, because it is not named by a full path."));
    starter::Command command;
    command.program = program;
    command.argv.push_back(program);
    for (auto& a : run.args) command.argv.push_back(a);
    command.env = child_environment(run);
    if (run.cwd) command.cwd = run.cwd->string();
    command.stdin_fd = stdin_fd;
    command.stdout_fd = stdout_fd;
    command.stderr_fd = stderr_fd;
    return starter::start(command);
}

}  // namespace

void start_helper_starter() { starter::start_early(); }

void end_helper_starter() { starter::end(); }

namespace {

std::atomic<ChildRunObserver> run_observer{nullptr};

Result<ChildExit> run_child_unobserved(const ChildRun& run);

}  // namespace

void observe_child_runs(ChildRunObserver observer) { run_observer.store(observer); }

Result<ChildExit> run_child(const ChildRun& run) {
    ChildRunObserver observer = run_observer.load();
    if (!observer) return run_child_unobserved(run);
    const auto start = std::chrono::steady_clock::now();
    auto result = run_child_unobserved(run);
    observer(run.program, std::chrono::steady_clock::now() - start);
    return result;
}

namespace {

Result<ChildExit> run_child_unobserved(const ChildRun& run) {
    ignore_sigpipe_once();
    if (run.control.pause_requested()) return fail(CoreError::paused());

    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return fail(CoreError::io_from_errno());

    auto spawned = spawn(run, in.read, out.write, err.write);
    if (!spawned) return fail(std::move(spawned).error());
    starter::Started& child = *spawned;

    Pipe::close_fd(in.read);
    Pipe::close_fd(out.write);
    Pipe::close_fd(err.write);
    if (run.input.empty()) Pipe::close_fd(in.write);
    ::fcntl(in.write, F_SETFL, O_NONBLOCK);

    ChildExit result;
    bool stopped = false;
    LineSplitter out_lines{&run.on_stdout_line, &run.stop_when, &stopped, {}};
    LineSplitter err_lines{&run.on_stderr_line, &run.stop_when, &stopped, {}};
    auto stop_here = [&] {
        record_status(result, child.kill_group_and_reap());
        result.stopped = true;
        return result;
    };
    SilenceWatch silence(run.silence_limit);
    auto end_silent = [&] {
        Pipe::close_fd(in.write);
        record_status(result, child.kill_group_and_reap());
        result.silent = true;
        return result;
    };
    std::size_t written = 0;
    // Writes what the pipe takes now; a child that has gone (EPIPE) ends the input with its error.
    auto feed_input = [&] {
        ssize_t put = ::write(in.write, run.input.data() + written, run.input.size() - written);
        if (put > 0) written += static_cast<std::size_t>(put);
        const bool broken = put < 0 && errno != EAGAIN && errno != EINTR;
        if (broken) result.input_error = std::error_code(errno, std::system_category());
        if (broken || written >= run.input.size()) Pipe::close_fd(in.write);
    };
    char buf[65536];

    while (out.read >= 0 || err.read >= 0) {
        if (run.control.pause_requested()) {
            child.kill_group_and_reap();
            return fail(CoreError::paused());
        }
        // The control's descriptor stands beside the pipes, so a pause ends the wait at once.
        pollfd fds[4];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out.read >= 0) fds[out_i = n++] = {out.read, POLLIN, 0};
        if (err.read >= 0) fds[err_i = n++] = {err.read, POLLIN, 0};
        if (in.write >= 0) fds[in_i = n++] = {in.write, POLLOUT, 0};
        if (run.control.wake_fd() >= 0) fds[n++] = {run.control.wake_fd(), POLLIN, 0};
        const int limit_ms = shorter_wait(run.control.poll_limit_ms(), silence.wait_ms());
        int ready = ::poll(fds, static_cast<nfds_t>(n), limit_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            child.kill_group_and_reap();
            return fail(CoreError::io(std::error_code(saved, std::system_category())));
        }
        auto drain = [&](int index, Pipe& p, LineSplitter& lines, std::string& keep, bool capture,
                         const std::function<void(std::string_view)>* on_bytes) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(p.read, buf, sizeof buf);
            if (got > 0) {
                silence.heard();
                std::string_view chunk(buf, static_cast<std::size_t>(got));
                if (capture) keep.append(chunk);
                if (on_bytes && *on_bytes) (*on_bytes)(chunk);
                lines.feed(chunk);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                lines.finish();
                Pipe::close_fd(p.read);
            }
        };
        drain(out_i, out, out_lines, result.stdout_bytes, run.capture_stdout, &run.on_stdout_bytes);
        drain(err_i, err, err_lines, result.stderr_bytes, run.capture_stderr, nullptr);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) feed_input();
        if (stopped) return stop_here();
        const std::uint64_t held = result.stdout_bytes.size() + result.stderr_bytes.size() +
                                   out_lines.pending.size() + err_lines.pending.size();
        if (held > run.max_output_bytes) {
            child.kill_group_and_reap();
            return fail(too_much_output(program_name(run), run.max_output_bytes));
        }
        if (silence.passed()) return end_silent();
    }
    if (stopped) {
        Pipe::close_fd(in.write);
        return stop_here();
    }

    // Both pipes are closed; the child may still be running (or have handed them to a grandchild).
    // The starter says on the child's channel when it has ended, which is watched beside the
    // control's. The rest of the input is still fed while it runs: a child that ends without
    // reading it is only told apart once it is reaped, since its outputs can close before its
    // input does.
    auto reaped = [&](int status) {
        if (in.write >= 0 && written < run.input.size()) feed_input();
        Pipe::close_fd(in.write);
        record_status(result, status);
        return result;
    };
    // Once the helper has ended, what it left running in its group ends too (the starter kills the
    // group before it reaps the helper): a stray (a merger ffmpeg, say) must not go on writing the
    // files of a step that has moved on.
    for (;;) {
        auto ended = child.has_ended(false);
        if (!ended) {
            Pipe::close_fd(in.write);
            return fail(std::move(ended).error());
        }
        if (*ended) return reaped(child.status());
        if (run.control.pause_requested()) {
            Pipe::close_fd(in.write);
            child.kill_group_and_reap();
            return fail(CoreError::paused());
        }
        if (silence.passed()) return end_silent();
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {child.channel(), POLLIN, 0};
        if (run.control.wake_fd() >= 0) fds[n++] = {run.control.wake_fd(), POLLIN, 0};
        if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
        if (::poll(fds, n, shorter_wait(run.control.poll_limit_ms(), silence.wait_ms())) < 0 && errno != EINTR) {
            const int saved = errno;
            Pipe::close_fd(in.write);
            child.kill_group_and_reap();
            return fail(CoreError::io(std::error_code(saved, std::system_category())));
        }
        if (in.write >= 0) feed_input();
    }
}

}  // namespace

Result<LongChild> LongChild::start(const ChildRun& run, const std::filesystem::path& stderr_file) {
    ignore_sigpipe_once();
    Pipe in, out;
    if (!in.open() || !out.open()) return fail(CoreError::io_from_errno());
    int log = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return fail(CoreError::io_from_errno());
    auto spawned = spawn(run, in.read, out.write, log);
    ::close(log);
    if (!spawned) return fail(std::move(spawned).error());
    LongChild child(std::move(spawned).value(), in.write, out.read, run.max_output_bytes, program_name(run));
    in.write = -1;
    out.read = -1;
    return child;
}

LongChild::LongChild(LongChild&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      max_line_bytes_(other.max_line_bytes_),
      name_(std::move(other.name_)),
      pending_(std::move(other.pending_)),
      ended_(other.ended_) {}

LongChild& LongChild::operator=(LongChild&& other) noexcept {
    if (this != &other) {
        release();
        child_ = std::exchange(other.child_, std::nullopt);
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        max_line_bytes_ = other.max_line_bytes_;
        name_ = std::move(other.name_);
        pending_ = std::move(other.pending_);
        ended_ = other.ended_;
    }
    return *this;
}

LongChild::~LongChild() { release(); }

void LongChild::release() {
    Pipe::close_fd(input_);
    Pipe::close_fd(output_);
    if (child_) child_->kill_group_and_reap();
    child_.reset();
}

Result<void> LongChild::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(input_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Result<std::optional<std::string>> LongChild::read_line(const jobs::ControlReceiver& control) {
    char buf[65536];
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        if (ended_) {
            if (pending_.empty()) return std::optional<std::string>();
            std::string line = std::exchange(pending_, {});
            if (line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        if (control.pause_requested()) return fail(CoreError::paused());
        pollfd fds[2] = {{output_, POLLIN, 0}, {control.wake_fd(), POLLIN, 0}};
        nfds_t n = control.wake_fd() >= 0 ? 2 : 1;
        int ready = ::poll(fds, n, control.poll_limit_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = ::read(output_, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(CoreError::io_from_errno());
        }
        if (got == 0) {
            ended_ = true;
            continue;
        }
        // Every whole line is handed over before more is read, so the new bytes hold the first line
        // end there is.
        const std::string_view piece(buf, static_cast<std::size_t>(got));
        pending_.append(piece);
        if (pending_.size() > max_line_bytes_ && piece.find('\n') == std::string_view::npos) {
            release();
            ended_ = true;
            pending_.clear();
            return fail(too_much_output(name_, max_line_bytes_));
        }
    }
}

std::string read_pipe_text(std::string_view bytes) {
    return text::valid_utf8(bytes) ? std::string(bytes) : std::string();
}

std::string child_output_text(std::string_view stdout_bytes, std::string_view stderr_bytes) {
    return text::lossy_utf8(stdout_bytes) + "\n" + text::lossy_utf8(stderr_bytes);
}

}  // namespace core::process
