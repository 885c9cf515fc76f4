/*
 * Reads files block by block through POSIX descriptors and keeps no more bytes than the caller
 * allows. The whole-file readers share one path: open, compare the size the system gives with the
 * limit, then append blocks while a running count stays within it. They differ in what they make
 * of a ReadFault, whose flag tells a file past its limit from a system error. The reader of a
 * file's end shares just the block loop, which closes the descriptor before it returns.
 */
#include "core/library/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/text/utf8.hpp"

namespace core::library {
namespace {

// How a read ended without the bytes: the system's error, or a file past its limit.
struct ReadFault {
    CoreError error;
    bool too_large = false;
};

ReadFault too_large(const std::filesystem::path& path, std::uint64_t size, const FileLimit& limit) {
    return ReadFault{CoreError::message(too_large_file_sentence(path, size, limit)), true};
}

// Hands the open file's blocks to `take` until its end or until `take` answers false, then closes
// it; a failed read gives the system's error.
Result<void> read_blocks(int fd, const std::function<bool(std::string_view)>& take) {
    char block[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0) {
            // A signal that interrupts the read before it gives a byte is no failure; the same
            // read is tried again.
            if (errno == EINTR) continue;
            // Taken before the close, which may overwrite errno.
            CoreError error = CoreError::io_from_errno();
            ::close(fd);
            return fail(std::move(error));
        }
        // A stop asked for by `take` returns success just as the end of the file does, so a caller
        // that stops early must tell the two apart by its own count.
        if (got == 0 || !take(std::string_view(block, static_cast<std::size_t>(got)))) break;
    }
    ::close(fd);
    return {};
}

Expected<void, ReadFault> read_into(const std::filesystem::path& path, std::string& bytes,
                                    const FileLimit& limit, std::uint64_t* size_said = nullptr) {
    // Cleared before the open, so a missing file leaves nothing of the previous one; a read that
    // fails midway leaves the blocks taken so far.
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(ReadFault{CoreError::io_from_errno()});
    struct stat st {};
    // A device, a pipe or a file that reports 0 bytes counts as unsized: the check before reading
    // passes it, and the running count alone holds it to the limit.
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    const auto size = sized ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (size_said) *size_said = size;
    if (size > limit.bytes) {
        ::close(fd);
        return fail(too_large(path, size, limit));
    }
    // One allocation for a file of known size, instead of growing (and copying) block by block.
    if (sized) bytes.reserve(static_cast<std::size_t>(size));
    std::uint64_t seen = 0;
    auto read = read_blocks(fd, [&](std::string_view block) {
        seen += block.size();
        // The block that crosses the limit is not appended: with a limit of 100,000 and full
        // blocks of 65,536, the second brings `seen` to 131,072 and ends the loop.
        if (seen > limit.bytes) return false;
        bytes.append(block);
        return true;
    });
    if (!read) return fail(ReadFault{std::move(read).error()});
    if (seen > limit.bytes) {
        bytes.clear();
        return fail(too_large(path, std::max(seen, size), limit));
    }
    return {};
}

}  // namespace

std::string too_large_file_sentence(const std::filesystem::path& path, std::uint64_t size,
                                    const FileLimit& limit) {
    // A remainder adds one, so 10,000,001 bytes reads as 11 MB and not as the 10 MB of a limit it
    // passed.
    const std::uint64_t megabytes = size / 1'000'000 + (size % 1'000'000 != 0);
    return text::lossy_utf8(path.string()) + " is " + std::to_string(megabytes) + " MB, larger than " +
           std::string(limit.kind) + " can be, so it was not read.";
}

Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& bytes,
                                  const FileLimit& limit) {
    if (auto read = read_into(path, bytes, limit); !read) return fail(std::move(read).error().error);
    return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, const FileLimit& limit) {
    std::string bytes;
    if (auto read = read_whole_file_into(path, bytes, limit); !read) return fail(read.error());
    return bytes;
}

Result<SizedBytes> read_whole_file_sized(const std::filesystem::path& path, const FileLimit& limit) {
    SizedBytes read;
    if (auto done = read_into(path, read.bytes, limit, &read.size); !done) return fail(std::move(done).error().error);
    return read;
}

Result<std::optional<std::string>> read_file_unless_too_large(const std::filesystem::path& path,
                                                              const FileLimit& limit) {
    std::string bytes;
    if (auto read = read_into(path, bytes, limit); !read) {
        if (read.error().too_large) return fail(std::move(read).error().error);
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_file_end(const std::filesystem::path& path, std::uint64_t most) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io_from_errno());
    struct stat st {};
    // With `most` at 300, a file of 1,000 bytes is read from offset 700. A shorter file, or one
    // that is not regular, is read from where it opens, and the trimming below keeps its end.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > most &&
        ::lseek(fd, static_cast<off_t>(static_cast<std::uint64_t>(st.st_size) - most), SEEK_SET) < 0) {
        CoreError error = CoreError::io_from_errno();
        ::close(fd);
        return fail(std::move(error));
    }
    std::string bytes;
    auto read = read_blocks(fd, [&](std::string_view block) {
        bytes.append(block);
        // A file that grows while it is read keeps only its newest bytes.
        if (bytes.size() > most) bytes.erase(0, bytes.size() - most);
        return true;
    });
    if (!read) return fail(std::move(read).error());
    return bytes;
}

}  // namespace core::library
