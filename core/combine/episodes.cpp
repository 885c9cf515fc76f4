#include "core/combine/episodes.hpp"

#include <algorithm>

#include "core/helpers/lookup.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/listing.hpp"
#include "core/media/ffmpeg_labels.hpp"
#include "core/process/child.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/text/words.hpp"

namespace core::combine {

namespace {

Result<std::vector<std::filesystem::path>> episode_files(const std::filesystem::path& folder) {
    auto files = library::collect_dir_matches(
        folder, [](std::string_view name) { return library::is_episode_file(std::filesystem::path(name)); });
    if (files) std::sort(files->begin(), files->end());
    return files;
}

// Deletes the earlier episodes in the folder and cuts the new ones with ffmpeg.
Result<std::vector<std::filesystem::path>> cut_episodes(const std::filesystem::path& video, std::uint32_t every_s,
                                                        const std::filesystem::path& folder, const std::string& clean) {
    std::error_code ec;
    auto old = episode_files(folder);
    if (!old) return fail(std::move(old).error());
    for (const std::filesystem::path& file : *old) {
        std::filesystem::remove(file, ec);
        if (ec) return fail(CoreError::io(ec));
    }

    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    // ffmpeg reads the whole output name as a pattern, so a "%" in the folder is doubled as well.
    const std::string pattern =
        media::doubled_percent(text::lossy_utf8((folder / (clean + " ep-")).string())) + "%02d.mp4";
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-nostdin", "-v",  "error",          "-y",   "-i",
                video.string(), "-map", "0",         "-c",   "copy",
                "-f",       "segment", "-segment_time", std::to_string(every_s), "-segment_start_number",
                "1",        "-reset_timestamps", "1", "-segment_format", "mp4",
                pattern};
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(CoreError::failed("ffmpeg",
                                      std::string(text::trim_white_space(text::lossy_utf8(exit->stderr_bytes)))));
    return episode_files(folder);
}

}  // namespace

std::string clean_episode_title(std::string_view title) {
    const std::string replaced = text::episode_name_chars(title);
    std::string joined;
    for (std::string_view word : text::collect_words(replaced)) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(word);
    }
    joined.erase(0, joined.find_first_not_of('.') == std::string::npos ? joined.size() : joined.find_first_not_of('.'));
    return joined;
}

Result<std::vector<std::filesystem::path>> combine_split_episodes(const std::filesystem::path& video,
                                                                  std::uint32_t every_s,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view title) {
    const std::string clean = clean_episode_title(title);
    if (clean.empty()) return fail(CoreError::message("The film needs a title to name its episodes."));
    std::error_code ec;
    const bool folder_was_there = std::filesystem::exists(folder, ec);
    if (auto made = library::make_film_subfolder(folder.parent_path(), folder); !made)
        return fail(std::move(made).error());
    auto episodes = cut_episodes(video, every_s, folder, clean);
    // A folder this call made and left empty goes again; episodes a failed run wrote stay in it.
    if (!episodes && !folder_was_there) std::filesystem::remove(folder, ec);
    return episodes;
}

}  // namespace core::combine
