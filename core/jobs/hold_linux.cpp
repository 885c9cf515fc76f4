// Holds on Linux: an open file description lock (F_OFD_SETLK) on the hold file. Such a lock
// belongs to the open file, not to a thread or to the process's other files: it goes when the
// file is closed or the process ends, and F_OFD_GETLK can tell whether it is taken without taking
// it, so looking never gets in the way of a start. Locks taken through another open of the same
// file conflict even inside this process, so the files this process holds are also kept in a
// table, by their identity on disk, to tell its own holds from another copy's, with the record
// each keeps for other computers. The identity that records of holds name (hold_record.hpp) is
// read here too: the computer's machine id and boot id, and its name.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/jobs/hold.hpp"
#include "core/jobs/hold_record.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "core/text/utf8.hpp"

namespace core::jobs {
namespace {

namespace fs = std::filesystem;

using FileId = std::pair<std::uint64_t, std::uint64_t>;

// The lock files this process holds, each with the record it keeps beside (none until it is
// claimed, or where it is not kept).
std::mutex held_mutex;
std::map<FileId, std::shared_ptr<KeptRecord>>& held_here() {
    static std::map<FileId, std::shared_ptr<KeptRecord>> files;
    return files;
}

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::shared_ptr<KeptRecord> kept_record_of(const fs::path& dir, std::string_view name) {
    const auto id = file_id(hold_path(dir, name));
    if (!id) return nullptr;
    std::lock_guard lock(held_mutex);
    const auto found = held_here().find(*id);
    return found == held_here().end() ? nullptr : found->second;
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

CoreError cannot_write(const std::filesystem::path& folder, const std::string& reason) {
    return CoreError::message("Nothing was started, because the work folder " + text::lossy_utf8(folder.string()) +
                              " cannot be written (" + reason + ").");
}

struct flock whole_file_lock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long
    lock.l_pid = 0;  // required of open file description locks
    return lock;
}

// The first line of a small system file, without its spaces; empty when it cannot be read.
std::string first_line_of(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    std::erase_if(line, [](unsigned char c) { return std::isspace(c); });
    return line;
}

std::string test_value(const char* name, std::string otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(otherwise);
}

// What names this computer, read once.
struct Computer {
    std::string host;
    std::string machine_id;
    std::string boot_id;
    bool locks_reach_others = true;
};

const Computer& computer() {
    static const Computer one = [] {
        Computer c;
        if (const char* other = std::getenv("MORV_TEST_OTHER_COMPUTER"); other && *other) {
            c.host = other;
            c.machine_id = test_value("MORV_TEST_MACHINE_ID", "machine-of-" + c.host);
            c.boot_id = test_value("MORV_TEST_BOOT_ID", "boot-of-" + c.host);
            c.locks_reach_others = false;
            return c;
        }
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0) c.host = name;
        c.machine_id = first_line_of("/etc/machine-id");
        if (c.machine_id.empty()) c.machine_id = first_line_of("/var/lib/dbus/machine-id");
        c.boot_id = first_line_of("/proc/sys/kernel/random/boot_id");
        return c;
    }();
    return one;
}

// The temporary file a record is written through: of this computer and process alone, so that
// copies on two computers never write into one.
fs::path record_temp_path(const fs::path& path, const HoldRecord& record) {
    std::string host;
    for (char c : record.host)
        host += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
    return fs::path(path.native() + "." + host + "-" + std::to_string(record.pid) + ".tmp~");
}

}  // namespace

HostIdentity this_computer() {
    const Computer& c = computer();
    return {c.host, c.machine_id, c.boot_id, static_cast<std::int64_t>(::getpid())};
}

bool file_locks_reach_other_copies() { return computer().locks_reach_others; }

Result<void> write_hold_record(const fs::path& path, const HoldRecord& record) {
    auto text = json::to_compact_json(record);
    if (!text) return fail(CoreError::message(text.error().text()));
    const fs::path temp = record_temp_path(path, record);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CoreError::message(errno_text(errno)));
    std::string_view left = *text;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return fail(CoreError::message(errno_text(error)));
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail(CoreError::message(errno_text(error)));
    }
    return {};
}

void Hold::reset() {
    if (handle_ < 0) return;
    // The record goes before the lock, so that a copy that takes the lock next never has its
    // own record removed.
    let_go_of_record(record_);
    record_.reset();
    {
        std::lock_guard lock(held_mutex);
        held_here().erase({device_, file_});
    }
    ::close(static_cast<int>(handle_));  // closing the file lets go of its lock
    handle_ = -1;
}

Result<Hold> take_hold(const std::filesystem::path& dir, std::string_view name) {
    const std::filesystem::path path = hold_path(dir, name);
    const std::filesystem::path folder = path.parent_path();
    if (auto made = library::make_film_subfolder(dir, folder); !made) {
        // A film folder that went says so in its own sentence.
        if (made.error().kind == CoreError::Kind::Message) return fail(std::move(made).error());
        return fail(cannot_write(folder, made.error().message()));
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(cannot_write(folder, errno_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(cannot_write(folder, errno_text(error)));
    }
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    {
        // Noted before the lock is taken, so that a look from this process never takes the
        // moment between the two for another copy's hold.
        std::lock_guard lock(held_mutex);
        if (!held_here().emplace(id, nullptr).second) {
            ::close(fd);
            return fail(CoreError::message("This job is already running."));
        }
    }
    const auto give_up = [&](CoreError error) -> Result<Hold> {
        {
            std::lock_guard held(held_mutex);
            held_here().erase(id);
        }
        ::close(fd);
        return fail(std::move(error));
    };
    struct flock lock = whole_file_lock();
    if (file_locks_reach_other_copies() && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES)
            return give_up(CoreError::message(held_elsewhere_message({Holder::another_process, {}}, name)));
        return give_up(CoreError::message("Nothing was started, because the disk of " +
                                          text::lossy_utf8(folder.string()) + " cannot lock files (" +
                                          errno_text(error) + ")."));
    }
    // The lock keeps out the copies of this computer; the record, those of others.
    const HostIdentity here = this_computer();
    const fs::path record = hold_record_path(path);
    auto claimed = claim_hold_record(record, here);
    if (!claimed) return give_up(cannot_write(folder, claimed.error().message()));
    if (*claimed)
        return give_up(CoreError::message(held_elsewhere_message({Holder::another_computer, **claimed}, name)));
    Hold hold;
    hold.handle_ = fd;
    hold.device_ = id.first;
    hold.file_ = id.second;
    hold.record_ = keep_hold_record(record, here);
    {
        std::lock_guard held(held_mutex);
        held_here()[id] = hold.record_;
    }
    return hold;
}

std::optional<std::string> Hold::taken_by() const { return record_taken_by(record_); }

void Hold::when_taken(std::function<void()> call) const { on_record_taken(record_, std::move(call)); }

Result<void> check_hold(const std::filesystem::path& dir, std::string_view name) {
    if (auto taken = record_taken_by(kept_record_of(dir, name)))
        return fail(CoreError::taken_over_by(taken_over_message(*taken)));
    return {};
}

void when_hold_taken(const std::filesystem::path& dir, std::string_view name, std::function<void()> when_taken) {
    on_record_taken(kept_record_of(dir, name), std::move(when_taken));
}

HoldLook look_at_hold(const std::filesystem::path& dir, std::string_view name) {
    const fs::path path = hold_path(dir, name);
    HoldLook look;
    if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            std::lock_guard lock(held_mutex);
            if (held_here().contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
                look.holder = Holder::this_process;
        }
        if (look.holder == Holder::nobody && file_locks_reach_other_copies()) {
            struct flock lock = whole_file_lock();
            if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
                look.holder = Holder::another_process;
        }
        ::close(fd);
    }
    if (look.holder == Holder::nobody) {
        const fs::path record = hold_record_path(path);
        if (auto held_on = computer_holding(record, read_hold_record(record), this_computer()))
            look = {Holder::another_computer, std::move(*held_on)};
    }
    return look;
}

}  // namespace core::jobs

#endif
