#pragma once
// Pictures from a film: the moments that would make a clear picture, a frame of an exact size
// (filling the shape, or a narrow picture over a blurred copy of itself), and a plain still.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/media/probe.hpp"
#include "core/records/combine_commands.hpp"

namespace core::combine {

/// How a film is sampled for moments: the first window's start, the length of each window and
/// the time between its six frames, all in seconds.
struct MomentWindows {
    double start = 0;
    double step = 0;
    double interval = 0;
};

/// Divides a film of `duration_s` from 5 % to 95 % into `n` windows; the frames of a window lie
/// 0.04 s to 3 s apart.
MomentWindows moment_windows(double duration_s, std::size_t n);

/// Where window `i` starts sampling: its six frames sit in the middle of the window.
double window_seek(const MomentWindows& windows, std::size_t i);

/// How clear a packed RGB picture is, for exposure, contrast, sharpness and colour; 0 when it is
/// too dark, too bright, too flat or not `width` × `height` pixels.
double frame_score(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height);

/// The best of the 160 × 90 RGB frames in `raw` (frame k stands for `seek` + k × `interval`); a
/// tie goes to the later frame, and none scoring above 0 gives none.
std::optional<records::Moment> best_sampled_moment(std::string_view raw, double seek, double interval);

/// Samples six frames of the film's `picture` in window `i` with ffmpeg and gives the best of
/// them; none when ffmpeg cannot be started or no frame scores above 0. Whatever ffmpeg wrote is
/// used, whatever its exit.
std::optional<records::Moment> sample_frames(const MomentWindows& windows, const std::filesystem::path& ffmpeg,
                                             const std::filesystem::path& video,
                                             const media::PictureTrack& picture, std::size_t i);

/// Proposes one moment per window of the film where a frame scores above 0, in window order.
Result<std::vector<records::Moment>> combine_best_moments(const std::filesystem::path& video, std::size_t n);

/// The filter graphs a frame of `width` × `height` is tried with, in order, for a source picture
/// of `source_w` × `source_h` (none when unknown): the panel layout when the picture is much
/// narrower than the shape, then the fill layout, each enhanced one followed by its plain form.
/// Each graph reads the film's `picture`.
std::vector<std::string> frame_graphs(std::optional<std::uint32_t> source_w, std::optional<std::uint32_t> source_h,
                                      std::uint32_t width, std::uint32_t height, bool enhance, double place,
                                      const media::PictureTrack& picture = {});

/// Renders the JPEG of the film's picture at `at_ms`, exactly `width` × `height` pixels.
Result<std::string> combine_frame_image(const std::filesystem::path& video, std::uint64_t at_ms,
                                        std::uint32_t width, std::uint32_t height, bool enhance, double place);

/// A plain JPEG still of the film's picture at `at_ms`, scaled up or down to fit inside
/// `max_side` × `max_side`.
Result<std::string> still_frame_jpeg(const std::filesystem::path& video, std::uint64_t at_ms,
                                     std::uint32_t max_side);

}  // namespace core::combine
