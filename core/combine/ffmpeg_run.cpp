#include "core/combine/ffmpeg_run.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <system_error>

#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"

namespace core::combine {

namespace {

constexpr std::string_view progress_key = "out_time_us=";

// A measurement is a dozen short lines; anything longer is not one.
constexpr std::size_t block_limit = 64 * 1024;

bool is_log_level(std::string_view word) {
    for (std::string_view level :
         {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug", "trace"})
        if (word == level) return true;
    return false;
}

// What a run keeps of its error stream: the last error lines and, at level info, the JSON block
// that loudnorm prints after them on lines of their own ("{" to "}", untagged). At level error every
// line is an error line.
struct InfoLog {
    bool at_info = false;
    process::ErrorTail errors;
    std::string block;
    std::string reading;
    bool in_block = false;

    void take(std::string_view line) {
        // A film's metadata may be in any encoding: such a line is dropped, the others kept.
        if (!text::valid_utf8(line)) return;
        if (!at_info) {
            errors.take(line);
            return;
        }
        if (in_block) {
            reading.append(line).push_back('\n');
            if (line == "}") {
                block = std::move(reading);
                reading.clear();
                in_block = false;
            } else if (reading.size() > block_limit) {
                reading.clear();
                in_block = false;
            }
            return;
        }
        if (line == "{") {
            in_block = true;
            reading = "{\n";
            return;
        }
        if (auto error = error_line_of_log(line)) errors.take(*error);
    }
};

}  // namespace

std::optional<std::string> error_line_of_log(std::string_view line) {
    // The level is the first bracketed word that names one; a context such as "[mp4 @ 0x1]" may
    // come before it.
    std::size_t pos = 0;
    while (pos < line.size() && line[pos] == '[') {
        std::size_t close = line.find("] ", pos);
        if (close == std::string_view::npos) break;
        std::string_view word = line.substr(pos + 1, close - pos - 1);
        if (is_log_level(word)) {
            if (word != "error" && word != "fatal" && word != "panic") return std::nullopt;
            std::string kept(line.substr(0, pos));
            kept.append(line.substr(close + 2));
            return kept;
        }
        pos = close + 2;
    }
    return std::nullopt;
}

Result<void> run_ffmpeg(const std::vector<std::string>& args, const jobs::StepContext& ctx,
                        const std::filesystem::path& cwd, double total_s,
                        const std::optional<std::string>& stats_from_log) {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());

    process::ChildRun run;
    run.program = *ffmpeg;
    run.cwd = cwd;
    run.control = ctx.control;
    run.args = {"-y",        "-nostdin", "-hide_banner", "-v", stats_from_log ? "level+info" : "error",
                "-progress", "pipe:1",   "-nostats"};
    run.args.insert(run.args.end(), args.begin(), args.end());

    // fmax, not max: a total that is not a number must give 1 too.
    const double total_us = std::fmax(total_s * 1e6, 1.0);
    bool unreadable = false;
    run.capture_stdout = false;
    run.on_stdout_line = [&](std::string_view line) {
        if (!text::valid_utf8(line)) {
            unreadable = true;
            return;
        }
        if (line.size() < progress_key.size() || line.substr(0, progress_key.size()) != progress_key) return;
        auto value = text::parse_decimal(line.substr(progress_key.size()));
        if (!value) return;  // N/A before the first frame
        // Kept within 0..1 before it is narrowed, so no time gives a float out of range.
        const double fraction = *value / total_us;
        jobs::set_part_fraction(ctx.job,
                                static_cast<float>(fraction > 1 ? 1.0 : (fraction > 0 ? fraction : 0.0)));
        ctx.report();
    };
    run.stop_when = [&] { return unreadable; };

    // Only the last error lines are kept, as they come: a damaged film may have ffmpeg write one
    // for every broken block, hundreds of MB of them, and the render still succeed.
    InfoLog info;
    info.at_info = stats_from_log.has_value();
    run.capture_stderr = false;
    run.on_stderr_line = [&](std::string_view line) { info.take(line); };

    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (exit->stopped) return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
    if (exit->success()) {
        if (stats_from_log && !info.block.empty()) {
            if (auto written = library::write_atomic(cwd / *stats_from_log, info.block); !written)
                return written;
        }
        return {};
    }
    return fail(process::helper_failure("ffmpeg", *exit, info.errors));
}

LoudnormSupport loudnorm_support(const std::filesystem::path& ffmpeg) {
    static std::mutex mutex;
    static std::map<std::string, LoudnormSupport> known;
    const std::string key = ffmpeg.string();
    {
        std::lock_guard lock(mutex);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }

    LoudnormSupport support;
    process::ChildRun help;
    help.program = ffmpeg;
    help.args = {"-hide_banner", "-h", "filter=loudnorm"};
    auto listed = process::run_child(help);

    process::ChildRun check;
    check.program = ffmpeg;
    check.args = {"-nostdin",
                  "-hide_banner",
                  "-v",
                  "error",
                  "-f",
                  "lavfi",
                  "-i",
                  "anullsrc=r=48000:cl=stereo",
                  "-filter_complex",
                  "[0:a:0]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json,aresample=48000[out]",
                  "-map",
                  "[out]",
                  "-t",
                  "0.2",
                  "-f",
                  "null",
                  "-"};
    auto tried = process::run_child(check);
    // An ffmpeg that cannot be started is asked again next time; its runs fail on their own.
    if (!listed || !tried) return support;

    support.stats_file = listed->stdout_bytes.find("stats_file") != std::string::npos;
    support.needs_stereo_layout =
        !tried->success() && (tried->stderr_bytes.find("Cannot select channel layout") != std::string::npos ||
                              tried->stdout_bytes.find("Cannot select channel layout") != std::string::npos);
    std::lock_guard lock(mutex);
    known.emplace(key, support);
    return support;
}

}  // namespace core::combine
