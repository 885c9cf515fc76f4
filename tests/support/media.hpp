#pragma once
// Small media made for a test by the system's ffmpeg, from its own generated sources (lavfi).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

/// True when the system's ffmpeg and ffprobe are there to make and read media.
inline bool have_ffmpeg() {
    return std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe");
}

/// Makes a file with ffmpeg; the arguments go between the quiet, overwriting start and the output.
inline void make_media(const std::vector<std::string>& args, const std::filesystem::path& out) {
    core::process::ChildRun run;
    run.program = "/usr/bin/ffmpeg";
    run.args = {"-v", "error", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.args.push_back(out.string());
    auto exit = core::process::run_child(run);
    ASSERT_TRUE(exit.ok() && exit->success()) << (exit.ok() ? exit->stderr_bytes : exit.error().message());
}

/// Returns a two-second film (MPEG-4 video 64x48 at 10 frames a second, with an AAC tone of
/// 440 Hz, or without sound), made on first use and kept for the rest of the test program. Tests
/// copy it rather than change it.
inline const std::filesystem::path& two_second_film(bool with_sound = true) {
    static TempDir folder;
    static const std::filesystem::path paths[2] = {folder.path() / "silent.mp4", folder.path() / "film.mp4"};
    const std::filesystem::path& path = paths[with_sound ? 1 : 0];
    if (!std::filesystem::exists(path)) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
        if (with_sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "aac"});
        args.insert(args.end(), {"-t", "2", "-c:v", "mpeg4"});
        make_media(args, path);
    }
    return path;
}

}  // namespace testing_support
