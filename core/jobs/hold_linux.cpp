// Holds on Linux: an open file description lock (F_OFD_SETLK) on the hold file. Such a lock
// belongs to the open file, not to a thread or to the process's other files: it goes when the
// file is closed or the process ends, and F_OFD_GETLK can tell whether it is taken without taking
// it, so looking never gets in the way of a start. Locks taken through another open of the same
// file conflict even inside this process, so the files this process holds are also kept in a
// table, by their identity on disk, to tell its own holds from another copy's.
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/jobs/hold.hpp"
#include "core/library/film_folder.hpp"
#include "core/text/utf8.hpp"

namespace core::jobs {
namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

std::mutex held_mutex;
std::set<FileId>& held_here() {
    static std::set<FileId> files;
    return files;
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

}  // namespace

void Hold::reset() {
    if (handle_ < 0) return;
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
        if (!held_here().insert(id).second) {
            ::close(fd);
            return fail(CoreError::message("This job is already running."));
        }
    }
    struct flock lock = whole_file_lock();
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno;
        {
            std::lock_guard held(held_mutex);
            held_here().erase(id);
        }
        ::close(fd);
        if (error == EAGAIN || error == EACCES)
            return fail(CoreError::message(
                std::string(name == chain_hold_name ? dub_elsewhere_message : job_elsewhere_message)));
        return fail(CoreError::message("Nothing was started, because the disk of " + text::lossy_utf8(folder.string()) +
                                       " cannot lock files (" + errno_text(error) + ")."));
    }
    Hold hold;
    hold.handle_ = fd;
    hold.device_ = id.first;
    hold.file_ = id.second;
    return hold;
}

Holder holder_of(const std::filesystem::path& dir, std::string_view name) {
    const int fd = ::open(hold_path(dir, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Holder::nobody;
    Holder holder = Holder::nobody;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        std::lock_guard lock(held_mutex);
        if (held_here().contains({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            holder = Holder::this_process;
    }
    if (holder == Holder::nobody) {
        struct flock lock = whole_file_lock();
        if (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) holder = Holder::another_process;
    }
    ::close(fd);
    return holder;
}

}  // namespace core::jobs

#endif
