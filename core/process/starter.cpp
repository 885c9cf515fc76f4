#include "core/process/starter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace core::process::starter {

namespace {

// One message on a helper's channel, either way: what it says and its number.
struct Report {
    std::int32_t kind;
    std::int32_t value;
};
// From the starter: the helper runs (its process id), could not become the program (the system's
// error), or has ended (its wait status). To the starter: kill the helper's group.
constexpr std::int32_t report_started = 'S';
constexpr std::int32_t report_failed = 'F';
constexpr std::int32_t report_ended = 'E';
constexpr std::int32_t ask_kill = 'K';

// The head of a command on the starter's socket, sent with the helper's standard streams and its
// channel; the texts follow, each ended by a zero byte: the program, the arguments, the
// environment, and the folder when there is one.
struct CommandHead {
    std::uint32_t bytes;
    std::uint32_t args;
    std::uint32_t env;
    std::uint32_t has_cwd;
};
constexpr int command_fds = 4;

// The most a command may hold: far more than the system lets a program be given (its arguments
// and environment together), so an exec would refuse it first.
constexpr std::size_t max_command_bytes = std::size_t(64) << 20;

std::error_code system_error(int error) { return std::error_code(error, std::system_category()); }

// Sends `size` bytes with `count` descriptors beside them, at most `command_fds`; answers sendmsg's
// count. Both processes use it: it calls nothing but the system.
ssize_t send_with_fds(int socket, const void* bytes, std::size_t size, const int* fds, int count, int flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * command_fds)] = {};
    iovec part{const_cast<void*>(bytes), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(count));
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(count));
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<std::size_t>(count));
    return ::sendmsg(socket, &message, flags);
}

// Receives up to `size` bytes, and into `fds` the descriptors sent beside them, up to `count` (at
// most `command_fds`; one past them is closed); `fds` is left as it is when none came. Answers
// recvmsg's count. Both processes use it: it calls nothing but the system.
ssize_t receive_with_fds(int socket, void* bytes, std::size_t size, int* fds, int count) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * command_fds)];
    iovec part{bytes, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    while ((got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); got > 0 && c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t sent = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < sent; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (i < static_cast<std::size_t>(count)) fds[i] = fd;
            else ::close(fd);
        }
    }
    return got;
}

// ---- The starter process ----------------------------------------------------------------------
//
// A copy of this process made by _Fork, perhaps while other threads ran: from its start to its
// end it calls nothing but the system (no allocation, no lock, no locale), and keeps its state in
// fixed tables and in memory it maps itself. It runs one thread. A helper that is to run in a
// folder of its own is a copy of the starter that the starter does not wait for, so that one that
// hangs changing to its folder (on a share that hangs) holds up only itself; any other shares the
// starter's memory until its exec, which nothing of the program's can hold up.

namespace starter_process {

// Far more helpers than ever run at once, and few enough that the poll over all their descriptors
// stays below the usual limit of open files (a poll over more fails).
constexpr int most_helpers = 256;

struct Helper {
    pid_t pid;
    int channel;  // -1 once the program has let go of it
    int report;   // the read end of the helper's exec report; -1 once it has run or failed
    int pidfd;    // readable once it ended; -1 on a kernel without process descriptors, or once it ended
    bool ended;   // its end was told to the program; it is reaped once the program lets go of it
};

Helper helpers[most_helpers];
int helper_count = 0;
pollfd watched[1 + 3 * most_helpers];
char* command_buffer = nullptr;
std::size_t command_capacity = 0;

// On a kernel without process descriptors, how often the starter looks for helpers that ended.
constexpr int blind_wait_ms = 20;

// Sends a report, with a descriptor beside it when one is given.
void send_report(int channel, std::int32_t kind, std::int32_t value, int fd = -1) {
    if (channel < 0) return;
    const Report report{kind, value};
    if (fd < 0)
        (void)::send(channel, &report, sizeof report, MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        (void)send_with_fds(channel, &report, sizeof report, &fd, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool read_whole(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Maps room for `size` bytes; false when the system has none.
bool command_room(std::size_t size) {
    if (size <= command_capacity) return true;
    if (command_buffer) ::munmap(command_buffer, command_capacity);
    command_buffer = nullptr;
    command_capacity = 0;
    const std::size_t rounded = (size + (std::size_t(1) << 20) - 1) & ~((std::size_t(1) << 20) - 1);
    void* mapped = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    command_buffer = static_cast<char*>(mapped);
    command_capacity = rounded;
    return true;
}

// Hands out the zero-ended texts of the command one by one; null past its end.
struct Texts {
    char* at;
    char* end;
    char* next() {
        if (at >= end) return nullptr;
        char* text = at;
        while (at < end && *at != '\0') ++at;
        if (at >= end) return nullptr;
        ++at;
        return text;
    }
};

// What a helper needs from its start to its exec, all of it prepared beforehand.
struct HelperStart {
    pid_t starter;
    int report;
    const int* fds;
    const char* cwd;
    const char* file;
    char* const* argv;
    char* const* envp;
};

// The stack of a helper that shares the starter's memory until its exec; one serves them all,
// since the starter waits for each.
constexpr std::size_t helper_stack_size = 256 * 1024;
char* helper_stack = nullptr;

// The code a helper runs before its exec is not instrumented: it may run on a stack the
// sanitizers do not know, in memory it shares with the starter.
#define MORV_HELPER_BEFORE_EXEC __attribute__((no_sanitize("address", "undefined")))

// Becomes the helper: a process group of its own, killed when the starter dies, its streams and
// folder set, and the program's exec. What fails is written to its report as the system's error.
MORV_HELPER_BEFORE_EXEC int become_helper(void* arg) {
    const HelperStart& start = *static_cast<const HelperStart*>(arg);
    ::setpgid(0, 0);
    ::signal(SIGPIPE, SIG_DFL);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == start.starter) {
        bool ready = true;
        for (int stream = 0; stream < 3 && ready; ++stream)
            ready = start.fds[stream] < 0 || ::dup2(start.fds[stream], stream) >= 0;
        if (ready && (!start.cwd || ::chdir(start.cwd) == 0)) ::execve(start.file, start.argv, start.envp);
    }
    const int error = errno;
    (void)::write(start.report, &error, sizeof error);
    ::_exit(127);
}

bool tend(Helper& helper, short report_events, short channel_events, short ended_events);

// Starts the command that `head` heads and the buffer holds; its descriptors are closed here,
// but for the channel, which its slot keeps.
void start_command(const CommandHead& head, int fds[command_fds]) {
    int& channel = fds[3];
    auto refuse = [&](int error) {
        send_report(channel, report_failed, error);
        for (int i = 0; i < command_fds; ++i) close_fd(fds[i]);
    };
    if (helper_count == most_helpers) return refuse(EAGAIN);
    // The pointer lists of the exec go after the texts, in the same mapped memory.
    const std::size_t texts = (head.bytes + 15u) & ~std::size_t(15);
    const std::size_t pointers = (std::size_t(head.args) + head.env + 4) * sizeof(char*);
    char** argv = reinterpret_cast<char**>(command_buffer + texts);
    char** envp = argv + head.args + 1;
    Texts list{command_buffer, command_buffer + head.bytes};
    const char* file = list.next();
    bool whole = file != nullptr && texts + pointers <= command_capacity;
    for (std::uint32_t i = 0; whole && i < head.args; ++i) whole = (argv[i] = list.next()) != nullptr;
    if (whole) argv[head.args] = nullptr;
    for (std::uint32_t i = 0; whole && i < head.env; ++i) whole = (envp[i] = list.next()) != nullptr;
    if (whole) envp[head.env] = nullptr;
    const char* cwd = whole && head.has_cwd ? list.next() : nullptr;
    if (!whole || (head.has_cwd && !cwd)) return refuse(EINVAL);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return refuse(errno);
    HelperStart start{::getpid(), report[1], fds, cwd, file, argv, envp};
    pid_t pid;
    if (cwd) {
        // Changing to a folder can hang (one on a share that hangs): that helper is a copy of its
        // own, which the starter does not wait for; its exec report comes later.
        pid = ::_Fork();
        if (pid == 0) {
            ::close(report[0]);
            become_helper(&start);
        }
    } else {
        // Otherwise it shares the starter's memory until its exec, while the starter waits, as
        // posix_spawn does: nothing is copied, and its exec report is there at once.
        if (!helper_stack) {
            void* stack = ::mmap(nullptr, helper_stack_size, PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
            if (stack == MAP_FAILED) {
                ::close(report[0]);
                ::close(report[1]);
                return refuse(errno);
            }
            helper_stack = static_cast<char*>(stack);
        }
        pid = ::clone(become_helper, helper_stack + helper_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    }
    const int fork_error = errno;
    ::close(report[1]);
    for (int i = 0; i < 3; ++i) close_fd(fds[i]);
    if (pid < 0) {
        ::close(report[0]);
        return refuse(fork_error);
    }
    Helper& helper = helpers[helper_count++];
    helper = {pid, channel, report[0], static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), false};
    // A helper that shared the memory has exec'd or failed by now: its report is read at once.
    if (!cwd && tend(helper, POLLIN, 0, 0)) --helper_count;
}

// Reads one command from the program and starts it; false when the program has gone.
bool take_command(int socket) {
    CommandHead head{};
    int fds[command_fds] = {-1, -1, -1, -1};
    const ssize_t got = receive_with_fds(socket, &head, sizeof head, fds, command_fds);
    if (got <= 0) return false;
    if (static_cast<std::size_t>(got) < sizeof head &&
        !read_whole(socket, reinterpret_cast<char*>(&head) + got, sizeof head - static_cast<std::size_t>(got)))
        return false;
    const std::size_t pointers = (std::size_t(head.args) + head.env + 4) * sizeof(char*);
    const bool room = head.bytes <= max_command_bytes && command_room(head.bytes + 16 + pointers);
    if (!room) {
        // What cannot be held is read and dropped, so the next command starts where it should.
        char drop[4096];
        for (std::size_t left = head.bytes; left > 0;) {
            const std::size_t piece = left < sizeof drop ? left : sizeof drop;
            if (!read_whole(socket, drop, piece)) return false;
            left -= piece;
        }
        send_report(fds[3], report_failed, ENOMEM);
        for (int& fd : fds) close_fd(fd);
        return true;
    }
    if (!read_whole(socket, command_buffer, head.bytes)) return false;
    if (fds[3] < 0) {
        for (int& fd : fds) close_fd(fd);
        return true;
    }
    start_command(head, fds);
    return true;
}

void kill_group(const Helper& helper) {
    ::kill(-helper.pid, SIGKILL);
    ::kill(helper.pid, SIGKILL);
}

// Waits for a helper that has ended (or is about to) and answers its wait status.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The wait status of a helper that has ended, from what waitid says of it without reaping it.
int wait_status_of(const siginfo_t& info) {
    switch (info.si_code) {
    case CLD_EXITED:
        return (info.si_status & 0xff) << 8;
    case CLD_DUMPED:
        return (info.si_status & 0x7f) | 0x80;
    default:
        return info.si_status & 0x7f;
    }
}

// Tends a helper after a wake: its exec report, what the program asks, and its end. True when it
// is done with and its slot can go. A helper's group is killed once the helper has ended, and the
// helper is reaped only once the program has let go of it as well: until then its process and
// group ids stay its own, never another's, so the program may kill them itself.
bool tend(Helper& helper, short report_events, short channel_events, short ended_events) {
    if (helper.report >= 0 && report_events != 0) {
        int error = 0;
        ssize_t got;
        while ((got = ::read(helper.report, &error, sizeof error)) < 0 && errno == EINTR) {
        }
        close_fd(helper.report);
        if (got == static_cast<ssize_t>(sizeof error)) {
            // It never ran: the program has not got it, and nothing of it is left to kill.
            (void)reap(helper.pid);
            send_report(helper.channel, report_failed, error);
            close_fd(helper.channel);
            close_fd(helper.pidfd);
            return true;
        }
        // With its process descriptor: the program kills the helper itself through it, without
        // waiting for this process to wake first.
        send_report(helper.channel, report_started, helper.pid, helper.pidfd);
    }
    if (helper.channel >= 0 && channel_events != 0) {
        Report asked{};
        const ssize_t got = ::recv(helper.channel, &asked, sizeof asked, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            // The program let go of the helper (or has gone): its group ends.
            close_fd(helper.channel);
            if (!helper.ended) kill_group(helper);
        } else if (got == static_cast<ssize_t>(sizeof asked) && asked.kind == ask_kill && !helper.ended) {
            kill_group(helper);
        }
    }
    if (helper.report >= 0) return false;
    if (!helper.ended) {
        // With a process descriptor, only a helper whose descriptor woke the starter is looked at:
        // with many helpers running, a wake for one of them is not a look at every other.
        if (helper.pidfd >= 0 && ended_events == 0) return false;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(helper.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != helper.pid)
            return false;
        ::kill(-helper.pid, SIGKILL);
        helper.ended = true;
        close_fd(helper.pidfd);
        send_report(helper.channel, report_ended, wait_status_of(info));
    }
    if (helper.channel >= 0) return false;
    (void)reap(helper.pid);
    return true;
}

// The program has gone: every helper's group is killed and the starter ends. Its helpers are not
// waited for (one stuck on a share that hangs could not be); the system reaps them.
[[noreturn]] void end_everything() {
    for (int i = 0; i < helper_count; ++i) kill_group(helpers[i]);
    ::_exit(0);
}

[[noreturn]] void serve(int socket) {
    for (;;) {
        nfds_t count = 0;
        watched[count++] = {socket, POLLIN, 0};
        bool blind = false;
        for (int i = 0; i < helper_count; ++i) {
            const Helper& helper = helpers[i];
            for (int fd : {helper.report, helper.channel, helper.pidfd})
                watched[count++] = {fd, POLLIN, 0};  // a negative descriptor is passed over
            if (helper.pidfd < 0 && helper.report < 0 && !helper.ended) blind = true;
        }
        if (::poll(watched, count, blind ? blind_wait_ms : -1) < 0 && errno != EINTR) end_everything();
        // The helpers are tended before a new command, so the table's order still matches the poll's.
        for (int i = 0, at = 1; i < helper_count;) {
            const short report_events = watched[at].revents, channel_events = watched[at + 1].revents,
                        ended_events = watched[at + 2].revents;
            at += 3;
            if (tend(helpers[i], report_events, channel_events, ended_events)) {
                // The last slot takes its place; its events are read at the end of the table.
                helpers[i] = helpers[helper_count - 1];
                watched[at - 3] = watched[1 + 3 * (helper_count - 1)];
                watched[at - 2] = watched[2 + 3 * (helper_count - 1)];
                watched[at - 1] = watched[3 + 3 * (helper_count - 1)];
                --helper_count;
                at -= 3;
            } else {
                ++i;
            }
        }
        if (watched[0].revents != 0 && !take_command(socket)) end_everything();
    }
}

// The starter's life: a session of its own (a kill of the program's process group does not reach
// it, and it is there to kill the helpers' after), no handler of the program's, and no descriptor
// but its socket and the standard streams.
[[noreturn]] void run(int socket, int program_end) {
    // A program started with a standard stream closed may have had its end of the socket put
    // there, below the descriptors closed here: kept, it would never read as closed.
    if (program_end < 3) {
        ::close(program_end);
        (void)::open("/dev/null", O_RDWR);
    }
    ::setsid();
    ::prctl(PR_SET_NAME, "morv-starter");
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction plain = {};
        plain.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
        ::sigaction(sig, &plain, nullptr);
    }
    constexpr int kept = 3;
    if (socket != kept ? ::dup3(socket, kept, O_CLOEXEC) < 0 : ::fcntl(kept, F_SETFD, FD_CLOEXEC) < 0) ::_exit(1);
    if (::syscall(SYS_close_range, kept + 1, ~0U, 0) != 0) {
        rlimit open_files{};
        const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? open_files.rlim_cur : 65536;
        for (rlim_t fd = kept + 1; fd < last && fd < (rlim_t(1) << 20); ++fd) ::close(static_cast<int>(fd));
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    serve(kept);
}

}  // namespace starter_process

// ---- This process's side ----------------------------------------------------------------------

struct Link {
    std::mutex guard;
    // The process it serves: a copy of this one made by fork starts a starter of its own.
    pid_t owner = 0;
    pid_t pid = -1;
    int fd = -1;
};

Link& link() {
    static Link* kept = new Link;
    return *kept;
}

// Forgets the starter, waiting for it when it is this process's own child.
void drop_starter(Link& l, bool wait) {
    if (l.fd >= 0) ::close(l.fd);
    if (wait && l.owner == ::getpid() && l.pid > 0)
        while (::waitpid(l.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    l.owner = ::getpid();
    l.pid = -1;
    l.fd = -1;
}

// Makes sure a starter runs for this process, starting one when there is none, when the one there
// was has died (it is reaped) or belongs to the process this one was copied from. False when none
// could be started; errno says why.
bool starter_running(Link& l) {
    if (l.owner != ::getpid()) {
        // Inherited through a fork: that starter serves the process this one was copied from.
        if (l.fd >= 0) ::close(l.fd);
        l.owner = ::getpid();
        l.pid = -1;
        l.fd = -1;
    } else if (l.pid > 0 && ::waitpid(l.pid, nullptr, WNOHANG) == l.pid) {
        l.pid = -1;
        drop_starter(l, false);
    }
    if (l.fd >= 0) return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // No handler of this process may run in the copy before it has set its own.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::_Fork();
    if (pid == 0) starter_process::run(ends[1], ends[0]);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        errno = fork_error;
        return false;
    }
    l.pid = pid;
    l.fd = ends[0];
    return true;
}

bool send_whole(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool send_command(int socket, const CommandHead& head, const std::string& texts, const int fds[command_fds]) {
    ssize_t put;
    while ((put = send_with_fds(socket, &head, sizeof head, fds, command_fds, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (put <= 0) return false;
    const char* head_bytes = reinterpret_cast<const char*>(&head);
    return send_whole(socket, head_bytes + put, sizeof head - static_cast<std::size_t>(put)) &&
           send_whole(socket, texts.data(), texts.size());
}

// Reads one report from a helper's channel, and the descriptor sent beside it into `fd` when
// asked (left as it is when none was sent); none when the starter has gone.
std::optional<Report> read_report(int channel, int* fd = nullptr) {
    Report report{};
    int sent_fd = -1;
    const ssize_t got = receive_with_fds(channel, &report, sizeof report, &sent_fd, 1);
    const bool whole = got == static_cast<ssize_t>(sizeof report);
    if (whole && fd) *fd = sent_fd;
    else if (sent_fd >= 0) ::close(sent_fd);
    if (!whole) return std::nullopt;
    return report;
}

}  // namespace

Started::Started(Started&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      channel_(std::exchange(other.channel_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      ended_(other.ended_),
      status_(other.status_) {}

Started& Started::operator=(Started&& other) noexcept {
    if (this != &other) {
        close_channel();
        pid_ = std::exchange(other.pid_, -1);
        channel_ = std::exchange(other.channel_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        ended_ = other.ended_;
        status_ = other.status_;
    }
    return *this;
}

Started::~Started() { close_channel(); }

void Started::close_channel() {
    if (channel_ >= 0) ::close(channel_);
    if (pidfd_ >= 0) ::close(pidfd_);
    channel_ = -1;
    pidfd_ = -1;
}

Result<bool> Started::has_ended(bool block) {
    if (ended_) return true;
    if (!block) {
        pollfd ready{channel_, POLLIN, 0};
        int polled;
        while ((polled = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
        }
        if (polled < 0) return fail(CoreError::io_from_errno());
        if (polled == 0) return false;
    }
    auto report = read_report(channel_);
    // A starter that has gone took its helpers with it: the helper counts as killed.
    status_ = report && report->kind == report_ended ? report->value : SIGKILL;
    ended_ = true;
    close_channel();
    return true;
}

int Started::kill_group_and_reap() {
    if (ended_) return status_;
    if (pidfd_ < 0) {
        // Without a process descriptor its end cannot be seen from here: the starter kills them.
        const Report kill{ask_kill, 0};
        (void)::send(channel_, &kill, sizeof kill, MSG_NOSIGNAL);
        (void)has_ended(true);
        return status_;
    }
    // The starter reaps no helper whose channel is still held here, so its ids are still its own:
    // the helper and its group are killed from here, and its end is seen through its descriptor,
    // with no wake of the starter before it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    pollfd gone{pidfd_, POLLIN, 0};
    int polled;
    while ((polled = ::poll(&gone, 1, -1)) < 0 && errno == EINTR) {
    }
    if (polled <= 0) {
        (void)has_ended(true);
        return status_;
    }
    // How it ended, when the starter has said so already; a helper that had not ended was killed.
    if (auto told = has_ended(false); !told || !*told) {
        status_ = SIGKILL;
        ended_ = true;
        close_channel();
    }
    return status_;
}

Result<Started> start(const Command& command) {
    std::string texts = command.program;
    texts.push_back('\0');
    for (const auto& arg : command.argv) texts.append(arg).push_back('\0');
    for (const auto& entry : command.env) texts.append(entry).push_back('\0');
    if (!command.cwd.empty()) texts.append(command.cwd).push_back('\0');
    if (texts.size() > max_command_bytes) return fail(CoreError::io(system_error(E2BIG)));
    const CommandHead head{static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(command.argv.size()),
                           static_cast<std::uint32_t>(command.env.size()), command.cwd.empty() ? 0u : 1u};

    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return fail(CoreError::io_from_errno());
    const int fds[command_fds] = {command.stdin_fd, command.stdout_fd, command.stderr_fd, channel[1]};
    bool sent = false;
    int error = 0;
    {
        Link& l = link();
        std::lock_guard lock(l.guard);
        // A starter that died since the last start is replaced, once.
        for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
            if (!starter_running(l)) {
                error = errno;
                break;
            }
            sent = send_command(l.fd, head, texts, fds);
            if (sent) break;
            error = errno;
            if (error != EPIPE && error != ECONNRESET) break;
            drop_starter(l, true);
        }
    }
    ::close(channel[1]);
    if (!sent) {
        ::close(channel[0]);
        return fail(CoreError::io(system_error(error ? error : EPIPE)));
    }
    int pidfd = -1;
    auto answer = read_report(channel[0], &pidfd);
    if (!answer || answer->kind != report_started) {
        if (pidfd >= 0) ::close(pidfd);
        ::close(channel[0]);
        return fail(CoreError::io(system_error(answer ? answer->value : EPIPE)));
    }
    return Started(answer->value, channel[0], pidfd);
}

void start_early() {
    Link& l = link();
    std::lock_guard lock(l.guard);
    (void)starter_running(l);
}

void end() {
    Link& l = link();
    std::lock_guard lock(l.guard);
    drop_starter(l, true);
}

}  // namespace core::process::starter
