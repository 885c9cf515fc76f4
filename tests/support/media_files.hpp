#pragma once
// Small media made with the real ffmpeg for the tests: files made once per test program that a
// download test serves from its loopback site or has a fake yt-dlp leave in a film folder; films
// (one with two sound tracks, one with its cover read ahead of its picture), voice and music
// tracks of a given length for the combine tests; a film whose sound starts late; one two-second
// film that the transcription tests share; and the pitch of a tone and where a sound is loud, read
// back from a file.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/process/child.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

/// The kinds of file there are: "h264_aac.mp4", "h264_opus.mp4", "h264_silent.mp4",
/// "vp9_opus.webm", "aac.m4a" (half a second each, 64x48 pictures), "poster.jpg",
/// "h264_aac_long.mp4" (two seconds of 320x240 at 1 Mbit/s, some 250 KB),
/// "h264_aac_faststart.mp4" (four such seconds with the index first, so that half of the file still
/// tells the whole length, as a site's files do), "vp9_opus_long.webm" (twenty seconds of 320x240
/// in VP9 and Opus, as a site streams them), "mjpeg_still.mp4" (one 320x240 picture),
/// "aac_long.mp4" (two seconds of sound alone), and small WebM files in VP9 and Opus (160x120 at
/// 10 frames a second) whose keyframes come at set times: "vp9_opus_k2.webm" (twenty seconds, a
/// keyframe every two), "vp9_opus_k10.webm" (sixty seconds, a keyframe every ten) and
/// "vp9_opus_short_sound.webm" (twenty seconds of picture with 18.5 of sound, a keyframe every two);
/// files as phones, screen recorders and re-encoders make them, nothing of them missing:
/// "h264_aac_held.mp4" and "vp9_opus_held.webm" (twenty seconds at 25 and 30 frames a second, one
/// frame held from 5 to 12 seconds, the sound all along), "vp9_opus_late_sound.webm" (twenty
/// seconds whose sound starts three seconds after its picture), "h264_aac_slides.mp4" and
/// "vp9_opus_slides.webm" (a minute of one picture every ten seconds, the sound all along);
/// "h264_aac_hls.m3u8", the playlist of a sixteen-second stream in H.264 and AAC (160x90 at 10 frames
/// a second) cut into eight segments of two seconds, "h264_aac_hls0.ts" to "h264_aac_hls7.ts" beside
/// it, which it names as they are named there.
inline std::filesystem::path media_file(const std::string& kind) {
    static std::mutex mutex;
    static TempDir folder;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(kind); it != made.end()) return it->second;

    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10"};
    const std::vector<std::string> large_picture = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25"};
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
    } else if (kind == "h264_aac_long.mp4" || kind == "h264_aac_faststart.mp4") {
        add(large_picture), add(tone);
        add({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "1M", "-c:a", "aac"});
        add(kind == "h264_aac_long.mp4" ? std::vector<std::string>{"-t", "2"}
                                        : std::vector<std::string>{"-t", "4", "-movflags", "+faststart"});
    } else if (kind == "vp9_opus_long.webm") {
        add(large_picture), add(tone);
        add({"-c:v", "libvpx-vp9", "-b:v", "500k", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus",
             "-t", "20"});
    } else if (kind == "vp9_opus_k2.webm" || kind == "vp9_opus_k10.webm" || kind == "vp9_opus_short_sound.webm") {
        const std::string seconds = kind == "vp9_opus_k10.webm" ? "60" : "20";
        const std::string sound_seconds = kind == "vp9_opus_short_sound.webm" ? "18.5" : seconds;
        const std::string every = kind == "vp9_opus_k10.webm" ? "100" : "20";
        add({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=" + seconds, "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=" + sound_seconds});
        add({"-c:v", "libvpx-vp9", "-b:v", "100k", "-deadline", "realtime", "-cpu-used", "8", "-g", every,
             "-keyint_min", every, "-c:a", "libopus"});
    } else if (kind == "h264_aac_held.mp4" || kind == "vp9_opus_held.webm") {
        const bool mp4 = kind == "h264_aac_held.mp4";
        add({"-f", "lavfi", "-i", std::string("testsrc=size=160x90:duration=20:rate=") + (mp4 ? "25" : "30"),
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20"});
        // The frames after the one at 5 seconds are dropped until 12, and that one is shown until then.
        add({"-vf", "select='not(between(t,5.01,11.99))'", "-fps_mode", "vfr"});
        add(mp4 ? std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                           "-c:a", "aac"}
                : std::vector<std::string>{"-c:v", "libvpx-vp9", "-b:v", "100k", "-deadline", "realtime",
                                           "-cpu-used", "8", "-c:a", "libopus"});
    } else if (kind == "vp9_opus_late_sound.webm") {
        add({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=20", "-itsoffset", "3", "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=48000:duration=17"});
        add({"-c:v", "libvpx-vp9", "-b:v", "100k", "-deadline", "realtime", "-cpu-used", "8", "-c:a",
             "libopus"});
    } else if (kind == "h264_aac_slides.mp4" || kind == "vp9_opus_slides.webm") {
        add({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=0.1:duration=60", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=60"});
        add(kind == "h264_aac_slides.mp4"
                ? std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                           "-c:a", "aac"}
                : std::vector<std::string>{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8",
                                           "-c:a", "libopus"});
    } else if (kind == "h264_aac_hls.m3u8") {
        add({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=16", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=48000:duration=16"});
        // A keyframe every two seconds, where each segment starts.
        add({"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "20", "-c:a", "aac", "-f", "hls",
             "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type", "vod", "-hls_segment_filename",
             (folder.path() / "h264_aac_hls%d.ts").string()});
    } else if (kind == "mjpeg_still.mp4") {
        add(large_picture), add({"-frames:v", "1", "-c:v", "mjpeg"});
    } else if (kind == "aac_long.mp4") {
        add(tone), add({"-c:a", "aac", "-t", "2"});
    } else if (kind == "poster.jpg") {
        add(picture), add({"-frames:v", "1"});
    }
    if (kind == "h264_aac.mp4" || kind == "h264_opus.mp4" || kind == "h264_silent.mp4" || kind == "vp9_opus.webm" ||
        kind == "aac.m4a")
        add({"-t", "0.5"});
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

/// The real ffmpeg (or ffprobe) on PATH, whatever MORV_BIN_DIR says; empty when there is none.
/// Only absolute entries count, as for the application's own lookup.
inline std::filesystem::path real_helper(const std::string& name) {
    const char* path = ::getenv("PATH");
    std::stringstream folders(path ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!std::filesystem::path(folder).is_absolute()) continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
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

/// Makes a film as the export writes it, `seconds` long: a moving 64x48 h264 picture at 25 frames
/// a second (a keyframe each second), a 440 Hz AAC tone and the cues of the SRT file `cues` as
/// Khmer subtitles in mov_text, each track named Khmer and marked default, the index first.
/// Answers ffmpeg's error, or "".
inline std::string make_subtitled_export(const std::filesystem::path& out, double seconds,
                                         const std::filesystem::path& cues) {
    const std::string d = std::to_string(seconds);
    return run_real_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=" + d, "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=" + d, "-i", cues.string(), "-map", "0:v", "-c:v",
         "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-map", "1:a", "-c:a:0", "aac",
         "-b:a:0", "192k", "-metadata:s:a:0", "language=khm", "-metadata:s:a:0", "title=Khmer", "-metadata:s:a:0",
         "handler_name=Khmer", "-disposition:a:0", "default", "-map", "2:s:0", "-c:s", "mov_text",
         "-metadata:s:s:0", "language=khm", "-metadata:s:s:0", "title=Khmer", "-metadata:s:s:0",
         "handler_name=Khmer", "-disposition:s:0", "default", "-t", d, "-movflags", "+faststart", "-f", "mp4",
         out.string()});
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

/// Makes a film of `seconds` (160x90 h264) with two AAC sound tracks, as a film with a commentary
/// comes: first a tone of `first_hz` (440 Hz) of `first_channels`, then a tone of `second_hz`
/// (1 kHz) of `second_channels` marked default; the first is marked default as well when
/// `both_default` (as Matroska files often are).
inline std::string make_two_sound_film(const std::filesystem::path& out, double seconds, int first_channels,
                                       int second_channels, bool both_default = false, int first_hz = 440,
                                       int second_hz = 1000) {
    const std::string d = std::to_string(seconds);
    const std::string first = "sine=f=" + std::to_string(first_hz) + ":sample_rate=48000:duration=" + d;
    const std::string second = "sine=f=" + std::to_string(second_hz) + ":sample_rate=48000:duration=" + d;
    return run_real_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=" + d, "-f", "lavfi", "-i",
                            first, "-f", "lavfi", "-i", second, "-map", "0:v", "-map", "1:a", "-map",
                            "2:a", "-ac:a:0", std::to_string(first_channels), "-ac:a:1",
                            std::to_string(second_channels), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                            "yuv420p", "-c:a", "aac", "-disposition:a:0", both_default ? "default" : "0",
                            "-disposition:a:1", "default", out.string()});
}

// Films with two sound tracks, a 120 Hz tone first and a 220 Hz one second, and the tone that is
// each film's own sound (the track marked default, else the first): an MP4 whose default is the
// second track, with fewer channels, and a Matroska film with both marked, the second with more
// channels (which ffmpeg, left to itself, would hear).
struct TwoToneFilm {
    const char* file;
    int first_channels, second_channels;
    bool both_default;
    int own_hz;
};
inline const std::vector<TwoToneFilm> two_tone_films = {
    {"commentary.mp4", 2, 1, false, 220},
    {"both.mkv", 1, 2, true, 120},
};

/// Makes one of the two-tone films, four seconds long, in `folder`; answers ffmpeg's error, or "".
inline std::string make_two_tone_film(const std::filesystem::path& folder, const TwoToneFilm& film) {
    return make_two_sound_film(folder / film.file, 4, film.first_channels, film.second_channels, film.both_default,
                               120, 220);
}

/// Makes an MP4 of `seconds` whose first stream is its cover, as taggers that write the tags ahead
/// of the tracks leave it: a flat red 300x300 JPEG marked as an attached picture, then the film
/// (a moving 160x90 test picture in h264, 10 frames a second) and a 220 Hz AAC tone. Without
/// `with_picture`, the cover and the tone alone, as a song with its cover art comes. ffmpeg writes
/// the cover into moov/udta after the tracks; moving that box in front of the first track changes
/// no size, so the chunk offsets stay valid. Answers what went wrong, empty on success.
inline std::string make_cover_first_film(const std::filesystem::path& out, double seconds,
                                         bool with_picture = true) {
    const std::filesystem::path cover = out.string() + ".cover.jpg";
    if (std::string made = run_real_ffmpeg(
            {"-f", "lavfi", "-i", "color=c=red:size=300x300", "-frames:v", "1", cover.string()});
        !made.empty())
        return made;
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=220:sample_rate=48000:duration=" + d,
                                     "-i", cover.string()};
    if (with_picture)
        args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=" + d, "-map",
                                 "2:v", "-c:v:0", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    const std::string cover_out = with_picture ? "1" : "0";
    args.insert(args.end(), {"-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v:" + cover_out, "copy",
                             "-disposition:v:" + cover_out, "attached_pic", out.string()});
    if (std::string made = run_real_ffmpeg(args); !made.empty()) return made;
    std::filesystem::remove(cover);

    std::string bytes = read_text(out);
    auto box = [&](std::size_t at, std::size_t& size, std::string& type) {
        if (at + 8 > bytes.size()) return false;
        size = 0;
        for (std::size_t i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        type = bytes.substr(at + 4, 4);
        return size >= 8 && at + size <= bytes.size();
    };
    std::size_t moov = 0, moov_size = 0, size = 0;
    std::string type;
    for (std::size_t at = 0; box(at, size, type); at += size)
        if (type == "moov") moov = at, moov_size = size;
    if (moov_size == 0) return "ffmpeg wrote no moov box";
    std::size_t first_trak = 0, udta = 0, udta_size = 0;
    for (std::size_t at = moov + 8; at < moov + moov_size && box(at, size, type); at += size) {
        if (type == "trak" && first_trak == 0) first_trak = at;
        if (type == "udta") udta = at, udta_size = size;
    }
    if (first_trak == 0 || udta < first_trak) return "the moov box holds no udta after its tracks";
    const std::string tags = bytes.substr(udta, udta_size);
    bytes.erase(udta, udta_size);
    bytes.insert(first_trak, tags);
    write_file(out, bytes);
    return {};
}

/// Makes an MKV whose first video stream is a 600x600 cover picture stored as a plain one-frame
/// MJPEG track (ffmpeg's Matroska writer drops the attached-picture mark asked of it), then the
/// film: a moving 640x360 h264 picture at 25 frames a second and a 440 Hz AAC tone, both `seconds`
/// long. Answers what went wrong, empty on success.
inline std::string make_still_first_film(const std::filesystem::path& out, double seconds) {
    const std::filesystem::path cover = out.string() + ".cover.jpg";
    if (std::string made = run_real_ffmpeg(
            {"-f", "lavfi", "-i", "testsrc2=size=600x600", "-frames:v", "1", cover.string()});
        !made.empty())
        return made;
    const std::string d = std::to_string(seconds);
    std::string made = run_real_ffmpeg(
        {"-i", cover.string(), "-f", "lavfi", "-i", "testsrc2=d=" + d + ":s=640x360:r=25", "-f", "lavfi", "-i",
         "sine=d=" + d, "-map", "0", "-map", "1", "-map", "2", "-c:v:0", "mjpeg", "-c:v:1", "libx264", "-preset",
         "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-disposition:v:0", "attached_pic", out.string()});
    std::filesystem::remove(cover);
    return made;
}

/// Makes a file whose stills, copies of the one-frame images `before` and `after` (such as a JPEG
/// and a PNG), are plain video tracks on either side of the film: a moving 320x240 Motion JPEG
/// picture of 50 frames at 25 a second (left out without `with_film`), then a 2-second AAC tone.
/// Answers what went wrong, empty on success.
inline std::string make_stills_beside_film(const std::filesystem::path& out,
                                           const std::vector<std::filesystem::path>& before,
                                           const std::vector<std::filesystem::path>& after, bool with_film = true) {
    std::vector<std::string> inputs, maps;
    std::size_t input = 0, video = 0;
    auto add = [&](std::vector<std::string> source, const char* codec) {
        inputs.insert(inputs.end(), source.begin(), source.end());
        maps.insert(maps.end(), {"-map", std::to_string(input++), "-c:v:" + std::to_string(video++), codec});
    };
    for (const auto& still : before) add({"-i", still.string()}, "copy");
    if (with_film) add({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"}, "mjpeg");
    for (const auto& still : after) add({"-i", still.string()}, "copy");
    inputs.insert(inputs.end(), {"-f", "lavfi", "-i", "sine=duration=2", "-map", std::to_string(input), "-c:a", "aac"});
    inputs.insert(inputs.end(), maps.begin(), maps.end());
    inputs.push_back(out.string());
    return run_real_ffmpeg(inputs);
}

/// Returns the pitch in Hz of a steady tone in stream `stream` (such as "a:1") of a file, from how
/// often its samples swing from one side of zero to the other (noise near zero and silence count
/// for nothing); 0 when ffmpeg cannot decode it.
inline double tone_hz(const std::filesystem::path& file, const std::string& stream) {
    core::process::ChildRun run;
    run.program = real_helper("ffmpeg");
    run.args = {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:" + stream,
                "-ac", "1", "-ar", "48000", "-f", "s16le", "-"};
    auto exit = core::process::run_child(run);
    if (!exit || !exit->success() || exit->stdout_bytes.size() < 4800 * 2) return 0;
    const std::string& bytes = exit->stdout_bytes;
    std::size_t changes = 0;
    int side = 0;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
        const int now = sample > 256 ? 1 : sample < -256 ? -1 : side;
        if (side != 0 && now != side) ++changes;
        side = now;
    }
    return static_cast<double>(changes) / 2.0 / (static_cast<double>(bytes.size()) / 2.0 / 48000.0);
}

/// Makes a film of `seconds` whose AAC sound starts `sound_from_s` into it, as a recording or a
/// cut file's sound often does, and whose moving 160x90 h264 picture starts `picture_from_s` into
/// it; the sound is silent but for a 440 Hz tone from `loud_from_s` to `loud_to_s` of the film's
/// time. The container follows the name: MP4 keeps the late start in an edit list, Matroska and
/// MPEG-TS in the packets' times. A transport stream's clock starts at `clock_s` when one is given
/// (at 1.4 s, as ffmpeg writes one, otherwise). Answers ffmpeg's error, or "".
inline std::string make_late_sound_film(const std::filesystem::path& out, double seconds, double sound_from_s,
                                        double loud_from_s, double loud_to_s, double picture_from_s = 0,
                                        std::optional<double> clock_s = std::nullopt) {
    const std::string tone = "aevalsrc='if(between(t," + std::to_string(loud_from_s - sound_from_s) + "," +
                             std::to_string(loud_to_s - sound_from_s) +
                             "),0.5*sin(2*PI*440*t),0)':s=48000:d=" + std::to_string(seconds - sound_from_s);
    const std::string picture =
        "testsrc=size=160x90:rate=10:duration=" + std::to_string(seconds - picture_from_s);
    std::vector<std::string> args;
    for (const auto& [from_s, source] : {std::pair(picture_from_s, picture), std::pair(sound_from_s, tone)})
        args.insert(args.end(), {"-itsoffset", std::to_string(from_s), "-f", "lavfi", "-i", source});
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"})
        args.emplace_back(arg);
    if (clock_s)
        args.insert(args.end(),
                    {"-muxdelay", "0", "-muxpreload", "0", "-output_ts_offset", std::to_string(*clock_s)});
    args.push_back(out.string());
    return run_real_ffmpeg(args);
}

/// A film of the film-clock tables, made by `make_late_sound_film` in a folder: its file name, how
/// late its sound starts, and where a transport stream's clock starts when not where ffmpeg puts it.
struct LateSoundFilm {
    std::string name;
    double sound_from_s = 0;
    std::optional<double> clock_s;

    /// Makes it in `folder`: 12 s, loud from 6.0 to 7.5 s of the film. Answers ffmpeg's error, or "".
    std::string make(const std::filesystem::path& folder) const {
        return make_late_sound_film(folder / name, 12, sound_from_s, 6, 7.5, 0, clock_s);
    }
};

/// The films of the film-clock tables: an MP4 and a Matroska film whose sound starts 5 s late, and
/// transport streams whose sound starts 5 s or half a second late, one of them with its clock from
/// 10 s.
inline std::vector<LateSoundFilm> late_sound_films() {
    return {{"Late.mp4", 5, std::nullopt},
            {"Late.mkv", 5, std::nullopt},
            {"Late.ts", 5, std::nullopt},
            {"Half a second late.ts", 0.5, std::nullopt},
            {"Clock from 10 s.ts", 0.5, 10.0}};
}

/// Where the sound of a file is loud (a sample of its audio stream `stream`, the first unless told,
/// heard as one channel, beyond a sixth of full scale): the times in seconds of its first and its
/// last loud sample, from the start of what ffmpeg decodes; {-1, -1} when none is loud or ffmpeg
/// cannot decode it.
inline std::pair<double, double> loud_span(const std::filesystem::path& file,
                                           const std::string& stream = "a:0") {
    core::process::ChildRun run;
    run.program = real_helper("ffmpeg");
    run.args = {"-nostdin", "-v", "error", "-i",    file.string(), "-map",  "0:" + stream,
                "-ac",      "1",  "-ar",   "16000", "-f",          "s16le", "-"};
    auto exit = core::process::run_child(run);
    if (!exit || !exit->success()) return {-1, -1};
    const std::string& bytes = exit->stdout_bytes;
    std::pair<double, double> span{-1, -1};
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
        if (sample > 5461 || sample < -5461) {
            const double t = static_cast<double>(at / 2) / 16000.0;
            if (span.first < 0) span.first = t;
            span.second = t;
        }
    }
    return span;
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
