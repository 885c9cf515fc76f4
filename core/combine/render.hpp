#pragma once
// The export render: one ffmpeg run that writes the MP4 (or its 2-minute sample) into the job's
// work folder, with the Khmer mix as the first and default sound, the film's own sound beside it,
// and the Khmer subtitles as a track or drawn into the picture; then moved to out and reported.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/combine/job.hpp"
#include "core/error.hpp"
#include "core/jobs/step_context.hpp"
#include "core/records/cues.hpp"

namespace core::combine {

/// True for the video codecs an export keeps as they are (compared exactly): h264, hevc, av1, vp9
/// and mpeg4.
bool copyable_picture(std::string_view codec);

/// What one render makes, derived from the prepared job.
struct RenderPlan {
    bool sample = false;
    double start_s = 0;   // the sample's start; 0 for the export
    double length_s = 0;  // the sample's length: what is left of the film, at most 120 s
    double dur_s = 0;     // the output's length: length_s for a sample, else the film's
    bool reencode = false;
    std::string codec;  // the film's picture codec; empty when it has none
};

/// Returns the plan: a sample, burnt subtitles or the reencode choice encode the picture anew.
RenderPlan render_plan(const PreparedCombine& prepared);

/// Returns the cues of the render: those inside the sample's window (all of them for the export),
/// shifted to its start, cut to its end, numbered from 1, without speakers. None shows past the
/// film's picture, which ends `picture_ms` after the film's start (none: where it ends is not
/// known): a cue that runs past that end is cut there, and one that starts at it or later is left
/// out, for a player takes a file for as long as its last cue.
std::vector<records::Cue> export_cues(std::span<const records::Cue> cues, std::uint64_t start_ms, bool sample,
                                      std::uint64_t length_ms, std::optional<std::uint64_t> picture_ms);

/// Returns the cue file written for the render: its cues as `export_cues` gives them.
std::string export_cues_srt(std::span<const records::Cue> cues, std::uint64_t start_ms, bool sample,
                            std::uint64_t length_ms, std::optional<std::uint64_t> picture_ms = std::nullopt);

/// Returns ffmpeg's subtitle text in the Advanced SubStation form with the Default style drawn in
/// Noto Sans Khmer at size 22; the rest of the text is left as it is.
std::string khmer_ass_style(std::string_view ass);

/// Returns the render's arguments after the runner's own: inputs, filter, picture, sound and
/// subtitle streams, and the output in the work folder. `subs_track` says whether the subtitle
/// file goes in as a track of its own.
std::vector<std::string> render_args(const PreparedCombine& prepared, const RenderPlan& plan,
                                     const std::string& filter, bool subs_track,
                                     const std::filesystem::path& work);

/// Renders the export (part 1 of a combine job), moves it to out and reports on it. Only repeats
/// the closing of the job when the export and its report.json are already there.
Result<void> render_export(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                           const std::filesystem::path& work);

}  // namespace core::combine
