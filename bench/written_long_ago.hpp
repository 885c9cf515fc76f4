#pragma once
// Media a benchmark writes for the hash cache to serve: the film's hash cache keeps a hash only for
// a file written well before it was hashed, so the file's time is set back as for one long since
// written.

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

namespace bench {

/// Sets a file's modification time an hour back; false when the file system refuses it.
inline bool set_written_long_ago(const std::filesystem::path& file) {
    const struct timespec hour_ago{std::time(nullptr) - 3600, 0};
    const struct timespec times[2] = {hour_ago, hour_ago};
    return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

}  // namespace bench
