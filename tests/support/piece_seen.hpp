#pragma once
// What the real ffprobe and ffmpeg tell of a piece cut from a film (a split's chunk, an episode):
// how long a player takes it, where its picture ends, its subtitle cues as stored and as shown,
// and how many picture and sound packets it holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "tests/support/media_files.hpp"

namespace testing_support {

/// Runs the real ffprobe on a file with `args` and answers what it prints in its compact form:
/// one map of key=value pairs per entry, whose "kind" is the entry's kind ("stream", "packet").
inline std::vector<std::map<std::string, std::string>> ffprobe_entries(const std::filesystem::path& file,
                                                                       const std::vector<std::string>& args) {
    core::process::ChildRun run;
    run.program = real_helper("ffprobe");
    run.args = {"-v", "error", "-print_format", "compact"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.args.push_back(file.string());
    auto exit = core::process::run_child(run);
    EXPECT_TRUE(exit.ok() && exit->success()) << file;
    std::vector<std::map<std::string, std::string>> entries;
    if (!exit.ok()) return entries;
    std::stringstream lines(exit->stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> entry;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const std::size_t eq = field.find('=');
            if (eq == std::string::npos) entry["kind"] = field;
            else entry[field.substr(0, eq)] = field.substr(eq + 1);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

/// Reads one of ffprobe's times; "N/A" and nothing count as 0.
inline double ffprobe_seconds(const std::string& text) { return text == "N/A" || text.empty() ? 0 : std::stod(text); }

/// A piece as a player takes it. Its cues are its subtitle packets (start, end and whether the cue
/// holds text, an MP4's empty cues filling the gaps), its shown cues those of its first subtitle
/// track as ffmpeg writes them out as SRT.
struct PieceSeen {
    double length = 0;
    double picture_end = 0;
    double subtitles_end = 0;
    std::vector<std::tuple<double, double, bool>> cues;
    std::vector<core::records::Cue> shown;
    std::size_t picture_packets = 0;
    std::size_t sound_packets = 0;
};

inline PieceSeen piece_seen(const std::filesystem::path& file) {
    PieceSeen seen;
    for (const auto& entry :
         ffprobe_entries(file, {"-count_packets", "-show_entries",
                                "stream=codec_type,start_time,duration,nb_read_packets:stream_tags=DURATION:"
                                "format=duration"})) {
        if (entry.at("kind") == "format") seen.length = ffprobe_seconds(entry.at("duration"));
        if (entry.at("kind") != "stream") continue;
        // Matroska keeps a track's end in its DURATION tag; MP4 gives its start and length.
        double end = ffprobe_seconds(entry.at("start_time")) + ffprobe_seconds(entry.at("duration"));
        if (auto tag = entry.find("tag:DURATION"); tag != entry.end()) {
            int h = 0, m = 0;
            double sec = 0;
            std::sscanf(tag->second.c_str(), "%d:%d:%lf", &h, &m, &sec);
            end = h * 3600 + m * 60 + sec;
        }
        // A Matroska track that holds no packet at all has no count ("N/A").
        const std::string& counted = entry.at("nb_read_packets");
        const std::size_t packets = counted == "N/A" ? 0 : std::stoul(counted);
        if (entry.at("codec_type") == "video") seen.picture_end = end, seen.picture_packets += packets;
        if (entry.at("codec_type") == "audio") seen.sound_packets += packets;
        if (entry.at("codec_type") == "subtitle") seen.subtitles_end = std::max(seen.subtitles_end, end);
    }
    for (const auto& packet :
         ffprobe_entries(file, {"-select_streams", "s", "-show_entries", "packet=pts_time,duration_time,size"})) {
        const double start = ffprobe_seconds(packet.at("pts_time"));
        // An MP4's cue holds two bytes of length before its text; an empty one fills a gap.
        const bool text = std::stoi(packet.at("size")) > (file.extension() == ".mp4" ? 2 : 0);
        seen.cues.emplace_back(start, start + ffprobe_seconds(packet.at("duration_time")), text);
    }
    if (!seen.cues.empty()) {
        core::process::ChildRun run;
        run.program = real_helper("ffmpeg");
        run.args = {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:s:0", "-f", "srt", "-"};
        auto exit = core::process::run_child(run);
        EXPECT_TRUE(exit.ok() && exit->success()) << file;
        if (exit.ok()) seen.shown = core::records::srt_parse(exit->stdout_bytes);
    }
    return seen;
}

}  // namespace testing_support
