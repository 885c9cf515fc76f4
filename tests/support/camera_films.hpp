#pragma once
// Films as cameras, camcorders, discs, older sites and lossless trimming tools write them, made
// with the real ffmpeg, and what a player shows of a file: where its picture flashes, where its
// sound beeps, and the timecode its picture carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/piece_seen.hpp"

namespace testing_support {

/// A kind of video file beside MP4 and Matroska, with the picture and sound such a file holds:
/// Blu-ray and AVCHD camcorder files, DVD and MPEG files, Windows Media, Flash video and a phone's.
struct VideoKind {
    std::string ext;
    std::string picture, sound;
};
inline void PrintTo(const VideoKind& kind, std::ostream* os) { *os << "." << kind.ext; }
inline const std::vector<VideoKind> video_kinds = {
    {"m2ts", "libx264", "ac3"},    {"mts", "libx264", "ac3"}, {"mpg", "mpeg2video", "mp2"},
    {"mpeg", "mpeg2video", "mp2"}, {"vob", "mpeg2video", "ac3"}, {"wmv", "wmv2", "wmav2"},
    {"flv", "flv1", "mp3"},        {"3gp", "mpeg4", "aac"},
};

/// How far a piece's length may stand from its picture's: a frame at 25 a second, and the sound's
/// last frame running a little past it.
inline constexpr double picture_length_slack_s = 0.05;

/// The timecode the camera films start at.
inline const std::string camera_timecode = "10:00:00:00";

/// Makes a camera's film of `seconds`: a moving 160x90 h264 picture at 25 frames a second with a
/// keyframe each second, and a 48 kHz AAC tone, starting at the timecode `camera_timecode`, which
/// MP4 and MOV keep in a timecode track (tmcd) and Matroska as a tag of the picture, the container
/// following the name. With `telemetry`, a GoPro's telemetry track (gpmd, one sample) besides.
/// Answers ffmpeg's error, or "".
inline std::string make_camera_film(const std::filesystem::path& out, double seconds, bool telemetry = false) {
    const std::string d = std::to_string(seconds);
    const std::filesystem::path mov = out.string() + ".camera.mov";
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=" + d, "-f", "lavfi",
                                     "-i", "sine=f=440:sample_rate=48000:duration=" + d};
    const std::filesystem::path samples = out.string() + ".gpmf";
    if (telemetry) {
        write_file(samples, std::string(256, 'G'));
        args.insert(args.end(), {"-f", "data", "-i", samples.string(), "-map", "0", "-map", "1", "-map", "2",
                                 "-c:d", "copy", "-tag:d", "gpmd"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a",
                             "aac", "-timecode", camera_timecode, mov.string()});
    std::string made = run_real_ffmpeg(args);
    std::filesystem::remove(samples);
    // The timecode track is made anew from the picture's tag wherever the file takes one.
    if (made.empty() && out.extension() != ".mov") {
        std::vector<std::string> remux = {"-i", mov.string(), "-map", "0:v", "-map", "0:a"};
        if (telemetry) remux.insert(remux.end(), {"-map", "0:2"});
        remux.insert(remux.end(), {"-c", "copy", out.string()});
        made = run_real_ffmpeg(remux);
    }
    if (made.empty() && out.extension() == ".mov") std::filesystem::rename(mov, out);
    std::filesystem::remove(mov);
    return made;
}

/// Makes the film a lossless trim leaves: 24 seconds of a moving 160x90 h264 picture at 25 frames
/// a second with one keyframe every ten, and a 48 kHz AAC sound, flashing white with a 1 kHz beep
/// at 8.32 and 13.32 s, cut with `ffmpeg -ss 3.3 -i in.mp4 -c copy out.mp4`. Its edit list hides
/// the first 3.32 s of its first group of pictures, so a player shows the marks at 5 and 10 s,
/// where an English subtitle track shows the cues "One" and "Two". Answers ffmpeg's error, or "".
inline std::string make_trimmed_film(const std::filesystem::path& out) {
    const std::string marks = "between(t,8.32,8.44)+between(t,13.32,13.44)";
    const std::filesystem::path whole = out.string() + ".whole.mp4";
    const std::filesystem::path cut = out.string() + ".cut.mp4";
    const std::filesystem::path cues = out.string() + ".en.srt";
    write_file(cues, "1\n00:00:05,000 --> 00:00:05,700\nOne\n\n2\n00:00:10,000 --> 00:00:10,700\nTwo\n");
    std::string made = run_real_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=24,drawbox=c=white:t=fill:enable='" + marks + "'",
         "-f", "lavfi", "-i", "aevalsrc='if(" + marks + ",0.8*sin(2*PI*1000*t),0)':s=48000:d=24", "-c:v", "libx264",
         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x264-params", "keyint=250:min-keyint=250:scenecut=0",
         "-c:a", "aac", whole.string()});
    if (made.empty()) made = run_real_ffmpeg({"-ss", "3.3", "-i", whole.string(), "-c", "copy", cut.string()});
    if (made.empty())
        made = run_real_ffmpeg({"-i", cut.string(), "-i", cues.string(), "-map", "0", "-map", "1", "-c", "copy", "-c:s",
                                "mov_text", "-metadata:s:s:0", "language=eng", out.string()});
    for (const auto& file : {whole, cut, cues}) std::filesystem::remove(file);
    return made;
}

/// Runs the real ffmpeg on a file with `args` between its input and a null output, and answers
/// what it logs.
inline std::string ffmpeg_log(const std::filesystem::path& file, const std::vector<std::string>& args) {
    core::process::ChildRun run;
    run.program = real_helper("ffmpeg");
    run.args = {"-nostdin", "-hide_banner", "-nostats", "-v", "info", "-i", file.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.args.insert(run.args.end(), {"-f", "null", "-"});
    auto exit = core::process::run_child(run);
    EXPECT_TRUE(exit.ok() && exit->success()) << file;
    return exit.ok() ? exit->stderr_bytes : std::string();
}

/// Returns when a file's picture flashes white as a player shows it, from the file's start: the
/// time of each frame brighter than 220 in the mean after one that is not.
inline std::vector<double> flash_times(const std::filesystem::path& file) {
    std::vector<double> flashes;
    std::stringstream lines(ffmpeg_log(file, {"-map", "0:v:0", "-vf", "showinfo"}));
    bool bright = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" pts_time:");
        const std::size_t mean = line.find(" mean:[");
        if (at == std::string::npos || mean == std::string::npos) continue;
        const bool now = std::stoi(line.substr(mean + 7)) > 220;
        if (now && !bright) flashes.push_back(std::stod(line.substr(at + 10)));
        bright = now;
    }
    return flashes;
}

/// Returns when a file's sound (its `stream`, such as "a:1") beeps as a player hears it, from the
/// file's start: the start of each loud stretch (beyond a third of full scale) after a tenth of a
/// second or more below it. Sound that starts late is heard from its own moment.
inline std::vector<double> beep_times(const std::filesystem::path& file, const std::string& stream = "a:0") {
    core::process::ChildRun run;
    run.program = real_helper("ffmpeg");
    run.args = {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:" + stream, "-af",
                "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "16000", "-f", "s16le", "-"};
    auto exit = core::process::run_child(run);
    EXPECT_TRUE(exit.ok() && exit->success()) << file;
    std::vector<double> beeps;
    if (!exit.ok()) return beeps;
    const std::string& bytes = exit->stdout_bytes;
    std::size_t quiet = 1600;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
        if (sample > 10923 || sample < -10923) {
            if (quiet >= 1600) beeps.push_back(static_cast<double>(at / 2) / 16000.0);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return beeps;
}

/// Returns the timecode a file's picture carries (its tag, which MP4 and MOV make of their
/// timecode track), empty without one.
inline std::string picture_timecode(const std::filesystem::path& file) {
    for (const auto& entry : ffprobe_entries(file, {"-select_streams", "v:0", "-show_entries", "stream_tags"}))
        for (const char* key : {"tag:timecode", "tag:TIMECODE"})
            if (auto tag = entry.find(key); tag != entry.end()) return tag->second;
    return {};
}

/// Returns the codec tags of a file's data tracks, in order ("tmcd", "gpmd").
inline std::vector<std::string> data_tracks(const std::filesystem::path& file) {
    std::vector<std::string> tags;
    for (const auto& entry :
         ffprobe_entries(file, {"-select_streams", "d", "-show_entries", "stream=codec_tag_string"}))
        if (auto tag = entry.find("codec_tag_string"); tag != entry.end()) tags.push_back(tag->second);
    return tags;
}

/// Checks that each mark a piece shows (a flash) is heard (a beep of its `stream`) and captioned (a
/// cue of its first subtitle track starting) within 0.1 s, with no beep or cue elsewhere; answers
/// the flashes.
inline std::vector<double> expect_marks_together(const std::filesystem::path& piece,
                                                 const std::string& stream = "a:0") {
    const std::vector<double> flashes = flash_times(piece);
    const std::vector<double> beeps = beep_times(piece, stream);
    std::vector<double> cues;
    for (const core::records::Cue& cue : piece_seen(piece).shown) cues.push_back(cue.start_ms / 1000.0);
    EXPECT_EQ(beeps.size(), flashes.size()) << piece;
    EXPECT_EQ(cues.size(), flashes.size()) << piece;
    for (std::size_t i = 0; i < flashes.size(); ++i) {
        if (i < beeps.size()) {
            EXPECT_NEAR(beeps[i], flashes[i], 0.1) << piece << ": the beep of the flash at " << flashes[i];
        }
        if (i < cues.size()) {
            EXPECT_NEAR(cues[i], flashes[i], 0.1) << piece << ": the cue of the flash at " << flashes[i];
        }
    }
    return flashes;
}

/// Checks that a piece of a camera film lasts as long as its picture and carries `timecode`.
inline void expect_camera_piece(const std::filesystem::path& piece, const std::string& timecode = camera_timecode) {
    const PieceSeen seen = piece_seen(piece);
    EXPECT_GT(seen.picture_end, 0) << piece;
    EXPECT_NEAR(seen.length, seen.picture_end, picture_length_slack_s) << piece;
    EXPECT_EQ(picture_timecode(piece), timecode) << piece;
}

}  // namespace testing_support
