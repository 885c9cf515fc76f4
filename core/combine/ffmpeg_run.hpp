#pragma once
// The one runner of a job's long ffmpeg passes (measuring the mix, rendering the export, cutting a
// video): ffmpeg's progress report becomes the job's part fraction, its error text the failure
// message, and a pause kills it at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/step_context.hpp"

namespace core::combine {

/// Runs ffmpeg in `cwd` with its fixed leading arguments (-y -nostdin -hide_banner -v error
/// -progress pipe:1 -nostats) and then `args`, turning every "out_time_us=" line into the part
/// fraction of `total_s` seconds. Fails with Missing when ffmpeg cannot be found, Io when it cannot
/// be started or prints a progress line that is not UTF-8, Paused on a pause, and with the failure
/// of `process::helper_failure` when it does not exit with 0: "ffmpeg failed: {its last error
/// lines}", or the signal that ended it. Only those last lines are held while it runs.
///
/// `stats_from_log` is for the runs that carry loudnorm on an ffmpeg whose loudnorm cannot write a
/// stats file: the run logs at level info instead, and after a success the measurement that
/// loudnorm printed is written to that name in `cwd`; the failure text keeps only the lines logged
/// as error, fatal or panic, as -v error would have printed them.
Result<void> run_ffmpeg(const std::vector<std::string>& args, const jobs::StepContext& ctx,
                        const std::filesystem::path& cwd, double total_s,
                        const std::optional<std::string>& stats_from_log = std::nullopt);

/// What this ffmpeg's loudnorm filter needs of the combine step.
struct LoudnormSupport {
    // loudnorm lists the stats_file option and writes its measurement there.
    bool stats_file = true;
    // loudnorm followed by aresample leaves the output's channel layout open, and ffmpeg refuses
    // the graph; an aformat naming stereo after it settles it.
    bool needs_stereo_layout = false;

    friend bool operator==(const LoudnormSupport&, const LoudnormSupport&) = default;
};

/// Asks the ffmpeg at this path, once for the life of the process: its loudnorm help, and a tiny
/// run of loudnorm on silence.
LoudnormSupport loudnorm_support(const std::filesystem::path& ffmpeg);

/// What goes between aresample=48000 and [out] when the layout must be named.
inline constexpr std::string_view stereo_layout_suffix = ",aformat=channel_layouts=stereo";

/// Returns a line of ffmpeg's log at a level of its own ("[error] …", "[mp4 @ 0x…] [fatal] …")
/// without the level tag when that level is error, fatal or panic; none for every other line.
std::optional<std::string> error_line_of_log(std::string_view line);

}  // namespace core::combine
