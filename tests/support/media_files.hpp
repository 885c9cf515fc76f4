#pragma once
// Small media made for a test with the real ffmpeg from its lavfi sources, a fake ffmpeg put in
// MORV_BIN_DIR in its place, and whether a process the test started is still there.

#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/scoped_env.hpp"

namespace testing_support {

/// The real ffmpeg (or ffprobe) on PATH, whatever MORV_BIN_DIR says; empty when there is none.
inline std::filesystem::path real_helper(const std::string& name) {
    const char* path = ::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return {};
}

/// Runs the real ffmpeg quietly with the arguments; answers its error text, empty on success.
inline std::string run_real_ffmpeg(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
    core::process::ChildRun run;
    run.program = real_helper("ffmpeg");
    run.args = {"-y", "-nostdin", "-hide_banner", "-v", "error"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    if (!cwd.empty()) run.cwd = cwd;
    auto exit = core::process::run_child(run);
    if (!exit) return "ffmpeg did not start: " + exit.error().message();
    if (!exit->success()) return "ffmpeg failed: " + exit->stderr_bytes;
    return {};
}

/// Makes a video of `seconds` with a moving test picture (160x90, 10 frames a second) and, unless
/// `sound_codec` is empty, a tone in that codec ("aac", "libopus"); `picture_codec` picks the
/// encoder ("libx264", "libx265", "prores_ks").
inline std::string make_film(const std::filesystem::path& out, double seconds,
                             const std::string& picture_codec = "libx264",
                             const std::string& sound_codec = "aac") {
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=" + d};
    if (!sound_codec.empty())
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "sine=f=220:sample_rate=48000:duration=" + d, "-c:a", sound_codec});
    args.insert(args.end(), {"-c:v", picture_codec});
    if (picture_codec == "libx264" || picture_codec == "libx265")
        args.insert(args.end(), {"-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    if (picture_codec == "libx265") args.insert(args.end(), {"-x265-params", "log-level=none"});
    args.push_back(out.string());
    return run_real_ffmpeg(args);
}

/// Makes a voice track as the voice step writes it (48 kHz mono 16-bit WAV) of `seconds`, sounding
/// only where `sounding` (an ffmpeg expression of t, such as "between(t,1,3)") is true.
inline std::string make_voice(const std::filesystem::path& out, double seconds, const std::string& sounding) {
    return run_real_ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc='if(" + sounding + ",0.5*sin(2*PI*300*t),0)':s=48000:d=" + std::to_string(seconds), "-ac",
         "1", "-c:a", "pcm_s16le", out.string()});
}

/// Makes a stereo music track of `seconds`.
inline std::string make_music(const std::filesystem::path& out, double seconds) {
    return run_real_ffmpeg({"-f", "lavfi", "-i",
                            "sine=f=500:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2",
                            "-c:a", "pcm_s16le", out.string()});
}

/// Tells whether a process this test started (and its runner reaped) still exists.
inline bool process_exists(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

}  // namespace testing_support
