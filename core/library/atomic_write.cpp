#include "core/library/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/library/keyed_locks.hpp"

namespace core::library {
namespace {

// Targets that differ only in their last extension share one temporary file, so two such
// writes running at once would mix their bytes or rename the other's half-written file.
// Each temporary path has a lock for as long as someone is writing through it.
KeyedLocks& temp_locks() {
    static KeyedLocks locks;
    return locks;
}

// One spelling per file, so "a/x.json" and "a//x.json" wait for each other.
std::string temp_lock_key(const std::filesystem::path& temp) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(temp, ec);
    if (ec) full = temp;
    return full.lexically_normal().string();
}

Result<void> write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::filesystem::path temp = target;
    temp.replace_extension("tmp~");
    return temp;
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path temp = temp_sibling(target);
    const auto guard = temp_locks().lock(temp_lock_key(temp));

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CoreError::io_from_errno());

    Result<void> written = write_all(fd, bytes);
    if (!written) {
        ::close(fd);
        return written;
    }
    // A failed close can mean the bytes never reached the file (a full disk on some file
    // systems), so it fails the write. Linux releases the descriptor even then; no retry.
    if (::close(fd) != 0) return fail(CoreError::io_from_errno());

    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(CoreError::io_from_errno());
    return {};
}

}  // namespace core::library
