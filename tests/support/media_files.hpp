#pragma once
// Small media files made with the real ffmpeg, once per test program: what a download test
// serves from its loopback site or has a fake yt-dlp leave in a film folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

/// The kinds of file there are: "h264_aac.mp4", "h264_opus.mp4", "h264_silent.mp4",
/// "vp9_opus.webm", "aac.m4a" (half a second each, 64x48 pictures), "poster.jpg", and
/// "h264_aac_long.mp4" (two seconds of 320x240 at 1 Mbit/s, some 250 KB).
inline std::filesystem::path media_file(const std::string& kind) {
    static std::mutex mutex;
    static TempDir folder;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(kind); it != made.end()) return it->second;

    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
    std::vector<std::string> args = {"-v", "error", "-y"};
    auto add = [&](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
    if (kind == "h264_aac.mp4") {
        add(picture), add(tone), add({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    } else if (kind == "h264_opus.mp4") {
        add(picture), add(tone), add({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libopus"});
    } else if (kind == "h264_silent.mp4") {
        add(picture), add({"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    } else if (kind == "vp9_opus.webm") {
        add(picture), add(tone), add({"-c:v", "libvpx-vp9", "-b:v", "50k", "-c:a", "libopus"});
    } else if (kind == "aac.m4a") {
        add(tone), add({"-c:a", "aac"});
    } else if (kind == "h264_aac_long.mp4") {
        add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"}), add(tone);
        add({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "1M", "-c:a", "aac", "-t", "2"});
    } else if (kind == "poster.jpg") {
        add(picture), add({"-frames:v", "1"});
    }
    if (kind != "poster.jpg" && kind != "h264_aac_long.mp4") add({"-t", "0.5"});
    const std::filesystem::path path = folder.path() / kind;
    args.push_back(path.string());

    core::process::ChildRun run;
    run.program = "/usr/bin/ffmpeg";
    run.args = args;
    auto exit = core::process::run_child(run);
    EXPECT_TRUE(exit.ok() && exit->success()) << "ffmpeg could not make " << kind << ": "
                                              << (exit.ok() ? exit->stderr_bytes : exit.error().message());
    made[kind] = path;
    return path;
}

}  // namespace testing_support
