#include "core/process/child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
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

// On a kernel without process descriptors, how often a run whose pipes are closed looks again.
constexpr int fallback_wait_ms = 20;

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

// The child's process descriptor, readable once the child has ended.
class ChildHandle {
public:
    explicit ChildHandle(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~ChildHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    // Blocks until the child has ended or the control asks for a pause; false when this system
    // gives no descriptor to wait on.
    // Also ends when `input` (if open) can take more bytes, and after `limit_ms` when that is not
    // negative.
    bool wait_for_exit_or(const jobs::ControlReceiver& control, int input = -1, int limit_ms = -1) const {
        if (fd_ < 0) return false;
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {fd_, POLLIN, 0};
        if (control.wake_fd() >= 0) fds[n++] = {control.wake_fd(), POLLIN, 0};
        if (input >= 0) fds[n++] = {input, POLLOUT, 0};
        const int ready = ::poll(fds, n, shorter_wait(control.poll_limit_ms(), limit_ms));
        return ready >= 0 || errno == EINTR;
    }

private:
    int fd_;
};

// What a started process does before it becomes the program, all of it prepared beforehand: until
// it execs, the child runs in this process's memory and may allocate nothing.
struct StartPlan {
    const char* file = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // The folder to run in; none for this process's.
    const char* cwd = nullptr;
    // A helper gets a process group of its own, dies with the thread that started it and is
    // announced to the keeper on `keeper_fd`; the keeper itself gets a session of its own, so that
    // a kill of this program's process group does not reach it.
    bool is_keeper = false;
    pid_t parent = 0;
    int keeper_fd = -1;
    // Set by the child when it cannot become the program.
    int error = 0;
};

// The code a child runs between its start and its exec is neither instrumented nor checked: it
// runs on a stack the sanitizers do not know, in memory it shares with this process.
#define MORV_BEFORE_EXEC __attribute__((no_sanitize("address", "undefined")))

// Sends the keeper "+id" (a group that started) or "-id" (one that is done), without blocking and
// without a SIGPIPE; what the keeper cannot take is dropped.
MORV_BEFORE_EXEC void tell_keeper(int fd, char sign, pid_t pid) {
    if (fd < 0) return;
    char text[16];
    char* end = text + sizeof text;
    char* at = end;
    *--at = '\n';
    auto digits = static_cast<unsigned long>(pid);
    do {
        *--at = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits != 0);
    *--at = sign;
    (void)::send(fd, at, static_cast<std::size_t>(end - at), MSG_NOSIGNAL | MSG_DONTWAIT);
}

MORV_BEFORE_EXEC int become_program(void* arg) {
    StartPlan& plan = *static_cast<StartPlan*>(arg);
    // This process's handlers must not run here: every signal caught is set back to its default
    // (the exec would do so too), and SIGPIPE, ignored by this process, as well.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction was = {};
        if (::sigaction(sig, nullptr, &was) != 0) continue;
        const bool plain = !(was.sa_flags & SA_SIGINFO) && (was.sa_handler == SIG_DFL || was.sa_handler == SIG_IGN);
        if (plain && sig != SIGPIPE) continue;
        struct sigaction fallback = {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(sig, &fallback, nullptr);
    }
    if (plan.is_keeper) {
        ::setsid();
    } else {
        ::setpgid(0, 0);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) goto give_up;
        if (::getppid() != plan.parent) ::_exit(127);
        tell_keeper(plan.keeper_fd, '+', ::getpid());
    }
    if ((plan.stdin_fd >= 0 && ::dup2(plan.stdin_fd, 0) < 0) || (plan.stdout_fd >= 0 && ::dup2(plan.stdout_fd, 1) < 0) ||
        (plan.stderr_fd >= 0 && ::dup2(plan.stderr_fd, 2) < 0))
        goto give_up;
    if (plan.cwd && ::chdir(plan.cwd) != 0) goto give_up;
    {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    ::execve(plan.file, plan.argv, plan.envp);
give_up:
    plan.error = errno;
    ::_exit(127);
}

// The child's stack, in which it runs until it execs.
constexpr std::size_t start_stack_size = 256 * 1024;

// Starts a process as posix_spawn does: it shares this process's memory until it execs, while this
// thread waits, so nothing of a large program is copied. Every signal is blocked meanwhile, so no
// handler of this process runs in the child. Answers its process id, or the system's error when
// it could not be started or could not become the program (the child is then reaped).
Result<pid_t> start_process(StartPlan& plan) {
    void* stack = ::mmap(nullptr, start_stack_size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return fail(CoreError::io_from_errno());
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid =
        ::clone(become_program, static_cast<char*>(stack) + start_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::munmap(stack, start_stack_size);
    if (pid < 0) return fail(CoreError::io(std::error_code(clone_error, std::system_category())));
    if (plan.error == 0) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // It may have announced its group before it failed; nothing is left of it.
    tell_keeper(plan.keeper_fd, '-', pid);
    return fail(CoreError::io(std::error_code(plan.error, std::system_category())));
}

// The keeper: a small shell started once per process, which holds one end of a socket whose other
// end only this process keeps (closed on exec everywhere else). Each helper announces its process
// group on it before it execs ("+id"), and this process says when a group is done ("-id"). When
// this process ends, however it ends, the socket reads as closed and the keeper kills every group
// it still holds, and with them whatever the helpers started. Each line also makes it forget the
// groups no longer there, so that an id the system gives out again is not killed by mistake.
constexpr const char* keeper_script =
    "g=\n"
    "while read -r line; do\n"
    "  case $line in +*) g=\"$g ${line#+}\";; esac\n"
    "  k=\n"
    "  for p in $g; do\n"
    "    [ \"$line\" != \"-$p\" ] && kill -s 0 -- \"-$p\" && k=\"$k $p\"\n"
    "  done\n"
    "  g=$k\n"
    "done\n"
    "for p in $g; do kill -s KILL -- \"-$p\"; done\n";

struct Keeper {
    std::mutex guard;
    // The process it watches: a copy of this one made by fork starts a keeper of its own.
    pid_t owner = 0;
    pid_t pid = -1;
    int fd = -1;
};

Keeper& keeper() {
    static Keeper* kept = new Keeper;
    return *kept;
}

void start_keeper(Keeper& k) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    std::string name = "sh", c = "-c", script = keeper_script;
    char* argv[] = {name.data(), c.data(), script.data(), nullptr};
    char* envp[] = {nullptr};
    StartPlan plan;
    plan.file = "/bin/sh";
    plan.argv = argv;
    plan.envp = envp;
    plan.stdin_fd = ends[1];
    plan.stdout_fd = null;
    plan.stderr_fd = null;
    plan.is_keeper = true;
    auto started = start_process(plan);
    ::close(ends[1]);
    if (null >= 0) ::close(null);
    if (!started) {
        ::close(ends[0]);
        return;
    }
    k.pid = *started;
    k.fd = ends[0];
}

// Answers a copy of the socket to this process's keeper for one start, which the caller closes
// once the child has it, starting a keeper when there is none or the one there was has gone; -1
// when none could be started (a helper then still dies with this process, but not what it
// started). The copy lets the socket of a keeper that died be closed at once, while a start on
// another thread may still be handing it to a child.
int keeper_socket_copy() {
    Keeper& k = keeper();
    std::lock_guard lock(k.guard);
    if (k.owner != ::getpid()) {
        // Inherited through a fork: that keeper watches the process this one was copied from.
        if (k.fd >= 0) ::close(k.fd);
        k.owner = ::getpid();
        k.pid = -1;
        k.fd = -1;
    } else if (k.pid > 0 && ::waitpid(k.pid, nullptr, WNOHANG) == k.pid) {
        ::close(k.fd);
        k.pid = -1;
        k.fd = -1;
    }
    if (k.fd < 0) start_keeper(k);
    return k.fd < 0 ? -1 : ::fcntl(k.fd, F_DUPFD_CLOEXEC, 0);
}

// Tells the keeper that a helper's group is done and killed. The keeper must hold no group that
// may already be gone: once a group is empty the system may give its id to someone else's.
void group_done(pid_t pid) {
    Keeper& k = keeper();
    std::lock_guard lock(k.guard);
    if (k.owner == ::getpid()) tell_keeper(k.fd, '-', pid);
}

}  // namespace

void end_keeper() {
    Keeper& k = keeper();
    std::lock_guard lock(k.guard);
    if (k.fd >= 0) ::close(k.fd);
    // A keeper inherited through a fork is the child of the process this one was copied from.
    if (k.owner == ::getpid() && k.pid > 0)
        while (::waitpid(k.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    k.owner = ::getpid();
    k.pid = -1;
    k.fd = -1;
}

namespace {

// Kills the child's whole group and reaps the child; answers its wait status. A child that has
// already ended keeps its group's id taken until it is reaped here, so the kill reaches only what
// it left running in its group, never another program's group given the same id.
int kill_group_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    group_done(pid);
    return status;
}

// Whether the child has ended, left unreaped so that its group's id stays its own; waits for it
// with `block`. Answers the system's error when it cannot be waited for.
Result<bool> has_ended(pid_t pid, bool block) {
    siginfo_t info = {};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int got;
    while ((got = ::waitid(P_PID, static_cast<id_t>(pid), &info, options)) < 0 && errno == EINTR) {
    }
    if (got < 0) return fail(CoreError::io_from_errno());
    return info.si_pid == pid;
}

void record_status(ChildExit& result, int status) {
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.code = -1;
        result.signal = WTERMSIG(status);
    }
}

// Starts the program with the given descriptors as its standard streams, in its own process
// group so that killing the group takes down whatever it started too; answers its process id.
// The child is killed when the thread that started it ends, so a crash of this process never
// leaves a helper program running, and the keeper then kills its group, so that neither does
// anything the helper started; a process that dies while the child starts is seen before the
// program runs.
Result<pid_t> spawn(const ChildRun& run, int stdin_fd, int stdout_fd, int stderr_fd) {
    const std::string program = run.program.string();
    // A bare name would be looked up on PATH again, and a relative path from the child's own
    // folder: either could start a file other than the one that was found and checked.
    if (!run.program.is_absolute())
        return fail(CoreError::message("The program \"" + lossy_utf8(program) +
                                       "\" was not started, because it is not named by a full path."));
    const std::string cwd = run.cwd ? run.cwd->string() : std::string();

    std::vector<std::string> args_storage;
    args_storage.push_back(program);
    for (auto& a : run.args) args_storage.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = child_environment(run);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    StartPlan plan;
    plan.file = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.stdin_fd = stdin_fd;
    plan.stdout_fd = stdout_fd;
    plan.stderr_fd = stderr_fd;
    plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
    plan.parent = ::getpid();
    plan.keeper_fd = keeper_socket_copy();
    auto started = start_process(plan);
    if (plan.keeper_fd >= 0) ::close(plan.keeper_fd);
    return started;
}

// Runs `work` on a thread that lasts as long as this process. A child that dies with the thread
// that started it is started there when it is to outlive its caller's thread.
void on_lasting_thread(const std::function<void()>& work) {
    struct Lasting {
        std::mutex guard;
        std::condition_variable changed;
        const std::function<void()>* work = nullptr;
        bool done = false;
        std::mutex one_caller;
    };
    static Lasting* lasting = [] {
        auto* made = new Lasting;
        std::thread([made] {
            std::unique_lock lock(made->guard);
            for (;;) {
                made->changed.wait(lock, [&] { return made->work && !made->done; });
                (*made->work)();
                made->done = true;
                made->changed.notify_all();
            }
        }).detach();
        return made;
    }();
    std::lock_guard caller(lasting->one_caller);
    std::unique_lock lock(lasting->guard);
    lasting->work = &work;
    lasting->done = false;
    lasting->changed.notify_all();
    lasting->changed.wait(lock, [&] { return lasting->done; });
    lasting->work = nullptr;
}

}  // namespace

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
    const pid_t pid = *spawned;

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
        record_status(result, kill_group_and_reap(pid));
        result.stopped = true;
        return result;
    };
    SilenceWatch silence(run.silence_limit);
    auto end_silent = [&] {
        Pipe::close_fd(in.write);
        record_status(result, kill_group_and_reap(pid));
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
            kill_group_and_reap(pid);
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
            kill_group_and_reap(pid);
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
            kill_group_and_reap(pid);
            return fail(too_much_output(program_name(run), run.max_output_bytes));
        }
        if (silence.passed()) return end_silent();
    }
    if (stopped) {
        Pipe::close_fd(in.write);
        return stop_here();
    }

    // Both pipes are closed; the child may still be running (or have handed them to a grandchild).
    // Its process descriptor becomes readable when it ends, and is watched beside the control's.
    // The rest of the input is still fed while it runs: a child that ends without reading it is
    // only told apart once it is reaped, since its outputs can close before its input does.
    ChildHandle handle(pid);
    auto reaped = [&](int status) {
        if (in.write >= 0 && written < run.input.size()) feed_input();
        Pipe::close_fd(in.write);
        record_status(result, status);
        return result;
    };
    // Once the helper has ended, what it left running in its group ends too: a stray (a merger
    // ffmpeg, say) must not go on writing the files of a step that has moved on.
    for (;;) {
        auto ended = has_ended(pid, false);
        if (!ended) {
            Pipe::close_fd(in.write);
            return fail(std::move(ended).error());
        }
        if (*ended) return reaped(kill_group_and_reap(pid));
        if (run.control.pause_requested()) {
            Pipe::close_fd(in.write);
            kill_group_and_reap(pid);
            return fail(CoreError::paused());
        }
        if (silence.passed()) return end_silent();
        if (handle.wait_for_exit_or(run.control, in.write, silence.wait_ms())) {
            if (in.write >= 0) feed_input();
        } else {
            // No process descriptor (an old kernel): block until it ends while nothing can pause it
            // or cut it for silence, else look again shortly. A blocking wait must not hold the
            // input open.
            if (!run.control.can_pause() && !run.silence_limit) {
                Pipe::close_fd(in.write);
                if (auto ended = has_ended(pid, true); !ended) return fail(std::move(ended).error());
                return reaped(kill_group_and_reap(pid));
            }
            run.control.wait_for_pause(std::chrono::milliseconds(fallback_wait_ms));
        }
    }
}

}  // namespace

Result<LongChild> LongChild::start(const ChildRun& run, const std::filesystem::path& stderr_file) {
    ignore_sigpipe_once();
    Pipe in, out;
    if (!in.open() || !out.open()) return fail(CoreError::io_from_errno());
    int log = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) return fail(CoreError::io_from_errno());
    // The worker is kept beyond the job that started it, so it must not die with that job's thread.
    std::optional<Result<pid_t>> spawned;
    on_lasting_thread([&] { spawned.emplace(spawn(run, in.read, out.write, log)); });
    ::close(log);
    if (!*spawned) return fail(std::move(*spawned).error());
    LongChild child(**spawned, in.write, out.read, run.max_output_bytes, program_name(run));
    in.write = -1;
    out.read = -1;
    return child;
}

LongChild::LongChild(LongChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      max_line_bytes_(other.max_line_bytes_),
      name_(std::move(other.name_)),
      pending_(std::move(other.pending_)),
      ended_(other.ended_) {}

LongChild& LongChild::operator=(LongChild&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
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
    if (pid_ > 0) kill_group_and_reap(pid_);
    pid_ = -1;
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
