/*
 * Judges folder entries by file name alone, as cue files or as episodes; the cue test is handed to
 * the shared folder walk, which drops an entry when the test answers with nothing.
 */
#include "core/library/listing.hpp"

#include "core/text/utf8.hpp"

namespace core::library {

std::optional<std::string> srt_file_entry(const std::filesystem::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!text::valid_utf8(name) || !name.ends_with(".srt")) return std::nullopt;
    return name;
}

std::vector<std::string> collect_dir_srt_names(const std::filesystem::path& folder) {
    return collect_dir(folder, srt_file_entry);
}

bool is_episode_file(const std::filesystem::path& path) {
    if (path.extension() != ".mp4") return false;
    const std::string stem = path.stem().string();
    std::size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' && stem[stem.size() - 1 - digits] <= '9')
        ++digits;
    if (digits == 0) return false;
    // For "Show.ep12.mp4" the stem is "Show.ep12": two digits are counted, and "Show.ep" is left
    // to test.
    const std::string_view before = std::string_view(stem).substr(0, stem.size() - digits);
    return before.ends_with(" ep-") || before.ends_with(".ep");
}

}  // namespace core::library
