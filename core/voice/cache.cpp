/*
 * Names, reads and writes the files of the voice cache and runs the ffmpeg pass that changes a
 * clip's tempo. The disk is the only state: each call builds its path again from the folder and
 * the key. One speed format serves both the file name and the filter, so a sped copy's name agrees
 * with its tempo. Readers answer none instead of an error, which lets a damaged file count as
 * absent.
 */
#include "core/voice/cache.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include "core/helpers/lookup.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::voice {

// The key goes into the name unchanged, so it must be a plain file name: a slash in it would lead
// to another folder. The ending is given without its first dot; "raw.wav" gives KEY.raw.wav.
std::filesystem::path voice_cache_file(const std::filesystem::path& cache, std::string_view key,
                                       std::string_view ending) {
    return cache / (std::string(key) + "." + std::string(ending));
}

// Speeds that format to the same two decimals share one file.
std::filesystem::path voice_cache_fitted_clip(const std::filesystem::path& cache, std::string_view key,
                                              float speed) {
    return cache / (std::string(key) + "-x" + format_speed(speed) + ".wav");
}

std::filesystem::path voice_cache_clip_path(const std::filesystem::path& cache, std::string_view key,
                                            const ClipFit& fit) {
    // A speed of exactly 1 or below never looks for a copy.
    if (fit.speed > 1.0f) {
        std::filesystem::path sped = voice_cache_fitted_clip(cache, key, fit.speed);
        std::error_code ec;
        // The error_code form does not throw; a failed lookup reads as "no copy" and the clip at
        // its own speed is used.
        if (std::filesystem::is_regular_file(sped, ec)) return sped;
    }
    return voice_cache_file(cache, key, "wav");
}

std::optional<records::Meta> voice_cache_read_clip_info(const std::filesystem::path& cache,
                                                        std::string_view key) {
    auto bytes = library::read_whole_file(voice_cache_file(cache, key, "json"), library::record_file_limit);
    if (!bytes) return std::nullopt;
    auto meta = records::parse_meta_json(*bytes);
    if (!meta) return std::nullopt;
    return std::move(meta).value();
}

Result<void> voice_cache_write_error(const std::filesystem::path& cache, std::string_view key,
                                     std::string_view text) {
    return library::write_atomic(voice_cache_file(cache, key, "err"), text);
}

std::optional<std::string> voice_cache_read_error(const std::filesystem::path& cache, std::string_view key) {
    auto bytes = library::read_whole_file(voice_cache_file(cache, key, "err"), library::record_file_limit);
    if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
    return std::move(bytes).value();
}

std::string voice_tempo_filter(float speed) { return "atempo=" + format_speed(speed); }

Result<void> voice_tempo_fit(const std::filesystem::path& input, const std::optional<std::string>& filter,
                             const std::filesystem::path& output, const jobs::ControlReceiver& control) {
    // KEY-x1.15.wav becomes KEY-x1.15.part.wav. Staying in the output's folder keeps the later
    // rename within one file system.
    std::filesystem::path temp = output;
    temp.replace_extension("part.wav");
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());

    process::ChildRun run;
    run.program = *ffmpeg;
    // "-y" overwrites a temporary file left by an interrupted run instead of asking, and
    // "-nostdin" keeps ffmpeg from waiting on input.
    run.args = {"-y", "-nostdin", "-v", "error", "-i", input.string()};
    if (filter) {
        run.args.push_back("-filter:a");
        run.args.push_back(*filter);
    }
    // ffmpeg applies options to the file named after them, so these must come before the output
    // path.
    for (const char* arg : {"-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", "-f", "wav"})
        run.args.push_back(arg);
    run.args.push_back(temp.string());
    run.control = control;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // An error exit must return before the rename, or a half-written file would take the output's
    // name.
    if (!exit->success())
        return fail(process::helper_failure("ffmpeg", *exit));

    std::error_code ec;
    // Replaces an output that already exists. If it fails, the temporary file stays.
    std::filesystem::rename(temp, output, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

}  // namespace core::voice
