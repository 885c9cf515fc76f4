#pragma once
// A small NTFS drive for one test: an image file made by mkntfs and mounted by ntfs-3g with
// Windows' name rules (windows_names), as desktops mount a shared Windows drive. Such a drive
// refuses what Windows refuses: a name that ends in a full stop or a space, holds one of
// " * / : < > ? \ |, or is a device name such as CON or NUL.
//
// Mounting needs root and FUSE; where the machine has neither, `unavailable()` says so and the
// test skips. The mount never outlives the test: the drive unmounts it when it goes, and ntfs-3g
// stays in the foreground as this process's child, told by the system to end (and so to unmount)
// when this process dies, even by a crash.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/wait.hpp"

namespace testing_support {

inline constexpr const char* kMkntfs = "/usr/sbin/mkntfs";
inline constexpr const char* kNtfs3g = "/usr/bin/ntfs-3g";

/// Tells whether a file system is mounted at `folder`, from this process's mount table.
inline bool mounted_at(const std::filesystem::path& folder) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point …"; the test's folders hold no blanks to escape.
        std::istringstream fields(line);
        std::string field, mount_point;
        for (int i = 0; i < 5 && fields >> field; ++i) mount_point = field;
        if (mount_point == folder.string()) return true;
    }
    return false;
}

class NtfsDrive {
public:
    /// Makes an 8 MiB image in `folder` and mounts it at `folder`/drive.
    explicit NtfsDrive(const std::filesystem::path& folder) : path_(folder / "drive") {
        if (::geteuid() != 0) {
            unavailable_ = "mounting an NTFS drive needs root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            unavailable_ = "mounting an NTFS drive needs FUSE (/dev/fuse)";
            return;
        }
        const std::filesystem::path image = folder / "drive.img";
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);  // as the mount table names it
        { std::ofstream(image).flush(); }
        std::filesystem::resize_file(image, 8u << 20);
        core::process::ChildRun format;
        format.program = kMkntfs;
        format.args = {"-F", "-Q", "-q", image.string()};
        auto formatted = core::process::run_child(format);
        if (!formatted || !formatted->success()) {
            unavailable_ = "mkntfs could not make the image: " +
                           (formatted ? formatted->stderr_bytes : formatted.error().message());
            return;
        }
        mount(image, folder / "ntfs-3g.log");
    }

    ~NtfsDrive() {
        if (pid_ <= 0) return;
        // ntfs-3g unmounts on SIGTERM and then ends; a lazy unmount is the fallback should it not.
        ::kill(pid_, SIGTERM);
        int status = 0;
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; })) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        if (mounted_at(path_)) ::umount2(path_.c_str(), MNT_DETACH);
    }

    NtfsDrive(const NtfsDrive&) = delete;
    NtfsDrive& operator=(const NtfsDrive&) = delete;

    /// The mounted drive's top folder.
    const std::filesystem::path& path() const { return path_; }
    /// Why there is no drive, empty when it is mounted.
    const std::string& unavailable() const { return unavailable_; }

private:
    void mount(const std::filesystem::path& image, const std::filesystem::path& log) {
        const std::vector<std::string> args = {kNtfs3g, "-o", "windows_names,no_detach", image.string(), path_.string()};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            if (log_fd >= 0) {
                ::dup2(log_fd, STDOUT_FILENO);
                ::dup2(log_fd, STDERR_FILENO);
            }
            ::execv(kNtfs3g, argv.data());
            ::_exit(127);
        }
        if (log_fd >= 0) ::close(log_fd);
        if (pid_ < 0) {
            unavailable_ = "ntfs-3g could not be started";
            return;
        }
        int status = 0;
        bool ended = false;
        wait_until([&] {
            if (mounted_at(path_)) return true;
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return ended;
        });
        if (mounted_at(path_)) return;
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        std::ifstream said(log);
        std::stringstream text;
        text << said.rdbuf();
        unavailable_ = "ntfs-3g could not mount the image: " + text.str();
    }

    std::filesystem::path path_;
    std::string unavailable_;
    pid_t pid_ = -1;
};

}  // namespace testing_support

/// Mounts an NTFS drive in `folder` as `drive`; skips the test where mounting is impossible (not
/// root, no FUSE), and fails it under CI when mkntfs or ntfs-3g is not installed.
#define MORV_NTFS_DRIVE(drive, folder)                                               \
    MORV_NEED_PROGRAMS(::testing_support::kMkntfs, ::testing_support::kNtfs3g);      \
    ::testing_support::NtfsDrive drive(folder);                                      \
    if (!drive.unavailable().empty()) GTEST_SKIP() << drive.unavailable()
