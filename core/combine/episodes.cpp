#include "core/combine/episodes.hpp"

#include <algorithm>

#include "core/helpers/lookup.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/listing.hpp"
#include "core/library/read_file.hpp"
#include "core/media/cut_streams.hpp"
#include "core/media/ffmpeg_labels.hpp"
#include "core/media/piece_subtitles.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/split/chunks.hpp"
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

// The name ffmpeg gives episode `n` from the pattern "{title} ep-%02d.mp4".
std::string episode_file_name(const std::string& clean_title, std::size_t n) {
    return clean_title + (n < 10 ? " ep-0" : " ep-") + std::to_string(n) + ".mp4";
}

// Runs ffmpeg quietly to its end; fails with its error text.
Result<void> run_ffmpeg_to_end(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args) {
    process::ChildRun run;
    run.program = ffmpeg;
    run.args = {"-nostdin", "-v", "error", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(process::helper_failure("ffmpeg", *exit));
    return {};
}

// Cuts the video into episodes in the empty folder `work`, beside the segment list, and gives each
// the film's subtitles of its own time; answers the episodes in order.
Result<std::vector<std::filesystem::path>> cut_into_episodes(const std::filesystem::path& ffmpeg,
                                                             const std::filesystem::path& video, std::uint32_t every_s,
                                                             const std::string& clean,
                                                             const std::filesystem::path& work) {
    const media::FfmpegPass pass = [&](const std::vector<std::string>& args) { return run_ffmpeg_to_end(ffmpeg, args); };
    const std::filesystem::path list = work / "episodes.csv";
    // ffmpeg reads the whole output name as a pattern, so a "%" in the folder is doubled as well.
    const std::string pattern =
        media::doubled_percent(text::lossy_utf8((work / (clean + " ep-")).string())) + "%02d.mp4";
    std::vector<std::string> args = {"-i", video.string()};
    const std::vector<std::string> maps = media::cut_stream_maps(video, "mp4");
    args.insert(args.end(), maps.begin(), maps.end());
    args.insert(args.end(), {"-c", "copy", "-f", "segment", "-segment_time", std::to_string(every_s),
                             "-segment_start_number", "1", "-reset_timestamps", "1", "-segment_format", "mp4",
                             "-segment_list_type", "csv", "-segment_list", list.string(), pattern});
    if (auto cut = pass(args); !cut) return fail(std::move(cut).error());

    auto csv = library::read_whole_file(list, library::record_file_limit);
    if (!csv) return fail(std::move(csv).error());
    std::vector<media::CutPiece> pieces;
    for (const auto& [start, end] : split::chunk_spans(*csv))
        pieces.push_back({work / episode_file_name(clean, pieces.size() + 1), start});
    auto fitted = media::fit_piece_subtitles(video, pieces, work / "fitted.mp4", pass);
    if (!fitted) return fail(std::move(fitted).error());
    std::vector<std::filesystem::path> episodes;
    for (const media::CutPiece& piece : pieces) episodes.push_back(piece.file);
    return episodes;
}

// Moves the cut's episodes into the folder; should one not go, those moved before it go again, so
// that a cut is in the folder whole or not at all.
Result<std::vector<std::filesystem::path>> move_episodes(const std::vector<std::filesystem::path>& cut,
                                                         const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> placed;
    for (const std::filesystem::path& episode : cut) {
        std::error_code ec;
        std::filesystem::rename(episode, folder / episode.filename(), ec);
        if (ec) {
            std::error_code ignored;
            for (const std::filesystem::path& file : placed) std::filesystem::remove(file, ignored);
            return fail(CoreError::io(ec));
        }
        placed.push_back(folder / episode.filename());
    }
    return placed;
}

// Deletes the earlier episodes in the folder, cuts the new ones with ffmpeg among the film's
// working files, gives each the film's subtitles of its own time, and only then moves them into
// the folder: a cut that fails leaves no episode behind, a half-written one least of all.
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
    // The cut's working files lie among the film's, emptied first so that nothing of an earlier
    // cut is read, and gone after it: a cut that failed is made again from the start.
    const std::filesystem::path film_dir = folder.parent_path();
    const std::filesystem::path work = film_dir / ".work" / "episodes";
    std::filesystem::remove_all(work, ec);
    if (ec) return fail(CoreError::io(ec));
    if (auto made = library::make_film_subfolder(film_dir, work); !made) return fail(std::move(made).error());
    auto cut = cut_into_episodes(*ffmpeg, video, every_s, clean, work);
    if (cut) cut = move_episodes(*cut, folder);
    std::filesystem::remove_all(work, ec);
    if (!cut) return fail(std::move(cut).error());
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
    // A folder this call made and left empty goes again.
    if (!episodes && !folder_was_there) std::filesystem::remove(folder, ec);
    return episodes;
}

}  // namespace core::combine
