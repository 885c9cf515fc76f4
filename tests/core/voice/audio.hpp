#pragma once
// Audio for the voice tests: made by the real ffmpeg from lavfi sources, WAV bytes built by
// hand, and what ffprobe reads back of a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "core/voice/wav.hpp"
#include "tests/support/scoped_env.hpp"

namespace voice_testing {

/// Runs ffmpeg over a lavfi source with the output arguments given and returns the file's bytes
/// (empty, with a test failure, when ffmpeg fails).
inline std::string ffmpeg_audio(const std::filesystem::path& out, const std::string& source,
                                const std::vector<std::string>& output_args) {
    core::process::ChildRun run;
    run.program = "/usr/bin/ffmpeg";
    run.args = {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source};
    for (const auto& a : output_args) run.args.push_back(a);
    run.args.push_back(out.string());
    auto exit = core::process::run_child(run);
    EXPECT_TRUE(exit.ok() && exit->success()) << (exit.ok() ? exit->stderr_bytes : exit.error().message());
    return testing_support::read_text(out);
}

/// A second of a 440 Hz tone in three forms an engine may answer with.
inline std::string stereo_22k_wav(const std::filesystem::path& dir, double seconds = 1.0) {
    return ffmpeg_audio(dir / "stereo22k.wav", "sine=frequency=440:duration=" + std::to_string(seconds),
                        {"-ar", "22050", "-ac", "2", "-c:a", "pcm_s16le"});
}
inline std::string mp3_audio(const std::filesystem::path& dir, double seconds = 1.0) {
    return ffmpeg_audio(dir / "tone.mp3", "sine=frequency=440:duration=" + std::to_string(seconds),
                        {"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame"});
}
inline std::string mono_48k_wav(const std::filesystem::path& dir, double seconds = 1.0) {
    return ffmpeg_audio(dir / "mono48k.wav", "sine=frequency=440:duration=" + std::to_string(seconds),
                        {"-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le"});
}

/// A canonical WAV of the given samples.
inline std::string wav_bytes(const std::vector<std::int16_t>& samples) {
    std::string bytes = core::voice::wav_header(static_cast<std::uint32_t>(samples.size()));
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

/// `count` samples of one level: loud all through, so trimming keeps every one.
inline std::vector<std::int16_t> level(std::size_t count, std::int16_t value = 1000) {
    return std::vector<std::int16_t>(count, value);
}

/// What ffprobe says of a file's first audio stream: "codec rate channels", e.g.
/// "pcm_s16le 48000 1".
inline std::string probe_audio(const std::filesystem::path& file) {
    core::process::ChildRun run;
    run.program = "/usr/bin/ffprobe";
    run.args = {"-v",
                "error",
                "-select_streams",
                "a:0",
                "-show_entries",
                "stream=codec_name,sample_rate,channels",
                "-of",
                "default=noprint_wrappers=1:nokey=1",
                file.string()};
    auto exit = core::process::run_child(run);
    if (!exit || !exit->success()) return "<ffprobe failed>";
    std::string out;
    for (char c : exit->stdout_bytes) out += c == '\n' ? ' ' : c;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace voice_testing
