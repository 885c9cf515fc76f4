/*
 * Derives the names of a split from the paths of its video and output folder. The cleaned stem and
 * extension go into the chunk names, and is_chunk_of recognises that same shape, so the two must
 * change together. The job ids are hashes of path text, so the same text finds the same job again
 * in a later run.
 */
#include "core/split/names.hpp"

#include <algorithm>
#include <cstdio>

#include "core/paths.hpp"
#include "core/text/chars.hpp"
#include "core/text/fnv1a.hpp"
#include "core/text/utf8.hpp"

namespace core::split {

std::string lowercase_extension(const std::filesystem::path& video) {
    std::string ext = video.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // A chunk's name ends in the extension, so the spaces that may end it go, as Windows drops them.
    ext = text::trim_name_end(ext);
    // Tested after the trim, so "Film." also ends as "mkv": its extension is a lone point, which
    // leaves nothing.
    if (ext.empty() || !text::valid_utf8(ext)) return "mkv";
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

std::string file_stem_or_video(const std::filesystem::path& video) {
    // A name such as ".mkv" counts wholly as stem and has no extension.
    const std::string stem = video.stem().string();
    if (stem.empty() || !text::valid_utf8(stem)) return "video";
    return stem;
}

std::string split_chunk_file_name(const std::filesystem::path& video, std::uint64_t n, std::uint64_t count) {
    // The width follows the count, so names sort in chunk order: part 7 of 120 is "007", part 3 of
    // 5 is "03".
    const int width = std::max<int>(2, static_cast<int>(std::to_string(count).size()));
    char number[32];
    std::snprintf(number, sizeof number, "%0*llu", width, static_cast<unsigned long long>(n));
    return file_stem_or_video(video) + " part-" + number + "." + lowercase_extension(video);
}

bool is_chunk_of(std::string_view name, std::string_view stem, std::string_view ext) {
    const std::string head = std::string(stem) + " part-";
    const std::string tail = "." + std::string(ext);
    // The size test demands a digit and keeps the subtraction below from wrapping: "Film
    // part-.mp4" is exactly head and tail (10 + 4) and is refused.
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail)) return false;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

std::string split_id_of(const std::string& text) {
    // Sixteen digits and the terminating null.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(text::fnv1a_64(text)));
    return "split-" + std::string(hex);
}

}  // namespace

std::string split_job_id(const std::filesystem::path& video, const std::filesystem::path& out_dir) {
    return split_id_of(path_in_folder(video, out_dir));
}

std::string earlier_split_job_id(const std::filesystem::path& video, const std::filesystem::path& out_dir) {
    // This text must stay exactly as it is, or the id changes and a job kept under it is no longer
    // found.
    return split_id_of(text::lossy_utf8(video.string()) + "\n" + text::lossy_utf8(out_dir.string()));
}

std::filesystem::path split_default_out_dir(const std::filesystem::path& video) {
    return video.parent_path() / (file_stem_or_video(video) + " chunks");
}

}  // namespace core::split
