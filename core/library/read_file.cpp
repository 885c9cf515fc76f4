#include "core/library/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace core::library {

Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io_from_errno());
    // One allocation for a file of known size, instead of growing (and copying) block by block.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            if (errno == EINTR) continue;
            CoreError error = CoreError::io_from_errno();
            ::close(fd);
            return fail(std::move(error));
        }
        if (got == 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::string bytes;
    if (auto read = read_whole_file_into(path, bytes); !read) return fail(read.error());
    return bytes;
}

}  // namespace core::library
