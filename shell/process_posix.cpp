// The program's own file, its replacement by an update, and restarting it, on POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/process/child.hpp"
#include "shell/process.hpp"
#include "shell/updater.hpp"

namespace shell {

ProcessImage current_process_image(int argc, char** argv) {
    ProcessImage image;
    for (int i = 0; i < argc; ++i) image.arguments.emplace_back(argv[i]);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the `/proc` link, the program's name is resolved against the current directory, so
    // this must run before that changes.
    if (ec && argc > 0) exe = std::filesystem::absolute(argv[0], ec);
    image.executable = exe;
    return image;
}

core::CoreError restart_process(const ProcessImage& image) {
    std::vector<char*> args;
    // The array borrows the strings of `image`, which must stay alive until the exec.
    for (auto& a : image.arguments) args.push_back(const_cast<char*>(a.c_str()));
    if (args.empty()) args.push_back(const_cast<char*>(image.executable.c_str()));
    args.push_back(nullptr);
    // The new program knows nothing of this one's helper starter, which would stay its child unreaped.
    core::process::end_helper_starter();
    ::execv(image.executable.c_str(), args.data());
    // `execv` returns only on failure, so `errno` is read at once.
    return core::CoreError::io_from_errno();
}

// Writes a temporary file in full, then renames it over the executable; a failure at any step
// leaves the old program in place.
core::Result<void> replace_executable(const std::filesystem::path& executable, std::string_view contents) {
    struct stat st {};
    mode_t mode = 0755;
    // The mask keeps the permission bits and drops the file type.
    if (::stat(executable.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // The new file is written beside the old one, so the rename stays on one file system and
    // the program is never half replaced.
    std::filesystem::path tmp = executable;
    // `+=` extends the file name: `/opt/app` gives `/opt/app.update~`, where `/=` would name a
    // child of it.
    tmp += ".update~";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
    if (fd < 0) return core::fail(core::CoreError::io_from_errno());
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because `close` and `unlink` may overwrite `errno`.
            auto e = core::CoreError::io_from_errno();
            ::close(fd);
            ::unlink(tmp.c_str());
            return core::fail(e);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // `fchmod` ignores the umask, so the old mode is restored exactly; the flush precedes the
    // rename so that the program's name is not given to data still unwritten.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        auto e = core::CoreError::io_from_errno();
        ::close(fd);
        ::unlink(tmp.c_str());
        return core::fail(e);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), executable.c_str()) != 0) {
        auto e = core::CoreError::io_from_errno();
        ::unlink(tmp.c_str());
        return core::fail(e);
    }
    return {};
}

}  // namespace shell

#include <pthread.h>

#include <cstring>

namespace shell {

namespace {

// Borrowed pointers: `run_with_stack` joins the thread before its frame, and so this job, goes
// away.
struct ThreadJob {
    const std::function<void()>* fn;
    const char* name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    ::pthread_setname_np(::pthread_self(), job->name);
    (*job->fn)();
    return nullptr;
}

}  // namespace

core::Expected<void, std::string> run_with_stack(std::size_t stack_bytes, const char* name,
                                                 const std::function<void()>& fn) {
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    // pthread calls return their error code instead of setting `errno`; a size below the system's
    // minimum fails here, and no thread is started.
    int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    ThreadJob job{&fn, name};
    if (rc == 0) rc = ::pthread_create(&thread, &attr, thread_main, &job);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return core::fail(std::string(std::strerror(rc)));
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace shell
