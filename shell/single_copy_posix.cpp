// The data folder's lock on POSIX systems: flock on "instance.lock" in the folder, which the
// system lets go of with the process, so a copy that crashed keeps no later start out; and the
// local socket "instance.socket" beside it, on which the copy that holds the lock hears later
// starts. A request is one line, the start's launch token; the answer "shown" and a line feed
// says the window was asked to the front, and a connection closed without it says it was not.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/jobs/hold_record.hpp"
#include "core/result.hpp"
#include "shell/single_copy.hpp"

namespace shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* lock_name = "instance.lock";
constexpr const char* socket_name = "instance.socket";
constexpr const char* holder_name = "instance.holder";
// The longest request line taken: launch tokens are far shorter.
constexpr std::size_t max_request = 4096;
// How long the copy that runs waits for the line of a start that has connected.
constexpr std::chrono::milliseconds request_wait{2000};
// How often a waiting start tries the lock and the socket again: a copy binds its socket as soon
// as it holds the lock, and one that is ending lets go of the lock within seconds.
constexpr std::chrono::milliseconds retry_every{50};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// A descriptor closed when its last owner goes.
struct Connection {
    int fd;
    explicit Connection(int f) : fd(f) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The socket's address: its path, or, where a long home folder makes the path longer than an
// address holds, the same file named through the folder's descriptor in /proc, which is short.
bool socket_address(const fs::path& path, int folder_fd, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    std::string text = path.native();
    if (text.size() >= sizeof address.sun_path)
        text = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + path.filename().native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line (its line feed not kept) of at most `limit` bytes; none when it has not come
// whole by `deadline` or the other end closed first.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::size_t limit) {
    std::string line;
    char buffer[512];
    while (line.size() <= limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return line;
        }
    }
    return std::nullopt;
}

// Listens on the folder's socket; a socket file that a crashed copy left is replaced, which only
// the holder of the lock may do. The error is the reason, for a sentence.
core::Expected<int, std::string> listen_at(const fs::path& path, int folder_fd) {
    sockaddr_un address;
    if (!socket_address(path, folder_fd, address)) return core::fail(std::string("its path is too long for a local socket"));
    ::unlink(path.c_str());
    // Not blocking: a start that gave up between the poll and the accept must not hold the thread.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return core::fail(system_text(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        std::string why = system_text(errno);
        ::close(fd);
        return core::fail(why);
    }
    return fd;
}

// Asks the copy listening at `path` to show its window; true when it answered that it did.
bool ask_to_show(const fs::path& path, int folder_fd, const std::string& token, Clock::time_point deadline) {
    sockaddr_un address;
    if (!socket_address(path, folder_fd, address)) return false;
    // Not blocking: a copy whose queue of starts is full does not answer, and is not waited on here.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    Connection connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (!send_all(fd, token + "\n")) return false;
    const auto answer = read_line(fd, deadline, 64);
    return answer && *answer == "shown";
}

// The answer to the start connected on `fd`, which it owns: the connection closes when the answer
// has been given, or when the last copy of it goes unused.
ShowReply reply_on(int fd) {
    auto connection = std::make_shared<Connection>(fd);
    return [connection](bool shown) {
        if (shown) send_all(connection->fd, "shown\n");
        ::shutdown(connection->fd, SHUT_RDWR);
    };
}

// Claims the record beside the lock of a folder whose lock this copy has just taken, for a copy
// on another computer that the lock does not reach; the sentence when that copy holds it.
core::Expected<std::shared_ptr<core::jobs::KeptRecord>, std::string> claim_holder_record(const fs::path& folder) {
    const fs::path record = folder / holder_name;
    const core::jobs::HostIdentity here = core::jobs::this_computer();
    auto claimed = core::jobs::claim_hold_record(record, here);
    // A folder whose record cannot be written is held by its lock alone.
    if (!claimed) return std::shared_ptr<core::jobs::KeptRecord>();
    if (*claimed)
        return core::fail("Morvell is already running with the settings folder " + folder.string() +
                          " on another computer (" + **claimed + "). Close it there to start it here.");
    return core::jobs::keep_hold_record(record, here);
}

}  // namespace

struct DataFolderLock::Impl {
    std::shared_ptr<core::jobs::KeptRecord> record;  // let go of before the lock
    int lock_fd = -1;
    int listen_fd = -1;  // -1 when later starts cannot reach this copy
    fs::path folder;
    fs::path socket_path;
    int wake[2] = {-1, -1};  // written to end the answering thread
    std::thread answering;
    // Claims the record beside the lock, into `claimed`, while the start goes on; `settle` waits.
    std::thread record_claim;
    core::Expected<std::shared_ptr<core::jobs::KeptRecord>, std::string> claimed = std::shared_ptr<core::jobs::KeptRecord>();
    std::optional<Settled> settled;

    ~Impl() { let_go(); }

    // Claims the record beside the lock, on a thread of its own when one can be had.
    void begin_record_claim() {
        try {
            record_claim = std::thread([this] { claimed = claim_holder_record(folder); });
        } catch (const std::system_error&) {
            claimed = claim_holder_record(folder);
        }
    }

    Settled settle() {
        if (record_claim.joinable()) record_claim.join();
        if (settled) return *settled;
        settled.emplace();
        if (!claimed) {
            settled->elsewhere = true;
            settled->note = claimed.error();
            return *settled;
        }
        record = std::move(claimed).value();
        // Listened on only now: while a copy on another computer may hold the folder, the socket
        // beside the lock is that copy's, and stays as it is.
        const Connection folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (auto listening = listen_at(socket_path, folder_fd.fd))
            listen_fd = *listening;
        else
            settled->note = "A second start of Morvell cannot bring this window to the front: the socket " +
                            socket_path.string() + " could not be made (" + listening.error() + ").";
        return *settled;
    }

    void serve(ShowRequest show) {
        if (listen_fd < 0 || answering.joinable() || ::pipe2(wake, O_CLOEXEC) != 0) return;
        answering = std::thread([this, show = std::move(show)] { answer_until_woken(show); });
    }

    void answer_until_woken(const ShowRequest& show) {
        for (;;) {
            pollfd ready[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready[1].revents != 0) return;
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ShowReply reply = reply_on(fd);
            auto token = read_line(fd, Clock::now() + request_wait, max_request);
            if (token) show(std::move(*token), std::move(reply));
        }
    }

    void stop() {
        if (answering.joinable()) {
            while (::write(wake[1], "x", 1) < 0 && errno == EINTR) {
            }
            answering.join();
        }
        for (int& fd : wake) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (listen_fd >= 0) {
            ::close(listen_fd);
            ::unlink(socket_path.c_str());
            listen_fd = -1;
        }
    }

    void let_go() {
        if (record_claim.joinable()) record_claim.join();
        stop();
        // The record goes before the lock, so that a copy that takes the lock next never has its
        // own record removed.
        core::jobs::let_go_of_record(record);
        record.reset();
        if (lock_fd >= 0) ::close(lock_fd);
        lock_fd = -1;
    }
};

DataFolderLock::DataFolderLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DataFolderLock::~DataFolderLock() = default;
void DataFolderLock::answer_later_starts(ShowRequest show) { impl_->serve(std::move(show)); }
void DataFolderLock::stop_answering() { impl_->stop(); }
void DataFolderLock::let_go() { impl_->let_go(); }
DataFolderLock::Settled DataFolderLock::settle() { return impl_->settle(); }

DataFolderClaim begin_data_folder_claim(const fs::path& folder, const std::string& launch_token,
                                        std::chrono::milliseconds patience) {
    DataFolderClaim claim;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path lock_path = folder / lock_name;
    const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        claim.note = "The lock file " + lock_path.string() + " could not be opened: " + system_text(errno) + ".";
        return claim;
    }
    const fs::path socket_path = folder / socket_name;
    // Names the socket where its path is too long for a socket address.
    const Connection folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string token;
    for (char c : launch_token)
        if (c != '\n' && c != '\r') token += c;
    const auto give_up = Clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            auto impl = std::make_unique<DataFolderLock::Impl>();
            impl->lock_fd = fd;
            impl->folder = folder;
            impl->socket_path = socket_path;
            impl->begin_record_claim();
            claim.outcome = DataFolderClaim::Outcome::held;
            claim.lock = std::make_unique<DataFolderLock>(std::move(impl));
            return claim;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            claim.note = "The lock file " + lock_path.string() + " could not be locked: " + system_text(errno) + ".";
            ::close(fd);
            return claim;
        }
        if (ask_to_show(socket_path, folder_fd.fd, token, give_up)) {
            claim.outcome = DataFolderClaim::Outcome::shown;
            break;
        }
        if (Clock::now() >= give_up) {
            claim.outcome = DataFolderClaim::Outcome::unreachable;
            break;
        }
        std::this_thread::sleep_for(retry_every);
    }
    ::close(fd);
    return claim;
}

void settle_data_folder_claim(DataFolderClaim& claim) {
    if (claim.outcome != DataFolderClaim::Outcome::held || !claim.lock) return;
    DataFolderLock::Settled settled = claim.lock->settle();
    claim.note = std::move(settled.note);
    if (settled.elsewhere) {
        claim.outcome = DataFolderClaim::Outcome::elsewhere;
        claim.lock.reset();
    }
}

DataFolderClaim claim_data_folder(const fs::path& folder, const std::string& launch_token,
                                  std::chrono::milliseconds patience) {
    DataFolderClaim claim = begin_data_folder_claim(folder, launch_token, patience);
    settle_data_folder_claim(claim);
    return claim;
}

}  // namespace shell
