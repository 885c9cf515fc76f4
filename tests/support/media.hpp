#pragma once
// Small media made for a test by the system's ffmpeg, from its own generated sources (lavfi).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process/child.hpp"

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

}  // namespace testing_support
