#include "core/library/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace core::library {

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io_from_errno());
    std::string bytes;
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
    return bytes;
}

}  // namespace core::library
