#pragma once
// The names a split takes from its video: the stem and extension of its chunks, each chunk's
// file name, which files of an output folder are chunks of an earlier split, and the job's id.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace core::split {

/// The video's extension in ASCII lower case without the spaces that end it; "mkv" when none is
/// left or it is not UTF-8.
std::string lowercase_extension(const std::filesystem::path& video);

/// The video's file name without its last extension; "video" when there is none or it is not UTF-8.
std::string file_stem_or_video(const std::filesystem::path& video);

/// "{stem} part-{n}.{ext}", n padded with zeros to the digits of `count`, two at least.
std::string split_chunk_file_name(const std::filesystem::path& video, std::uint64_t n, std::uint64_t count);

/// True for "{stem} part-" followed by one ASCII digit or more and ".{ext}": a chunk file of an
/// earlier split of the same video, of any count.
bool is_chunk_of(std::string_view name, std::string_view stem, std::string_view ext);

/// "split-" and the 64-bit FNV-1a hash of the video as it stands from the folder ("../Film.mp4"),
/// in 16 hexadecimal digits. The chunk length is not part of it, so asking again finds the same
/// job, and neither is where the folder is: two computers reaching it by two paths meet on it.
std::string split_job_id(const std::filesystem::path& video, const std::filesystem::path& out_dir);
/// Returns the id the split had before ids were made from the video as it stands from the folder:
/// the hash of the video and the folder, one whole path a line. Such a job, left unfinished, is
/// taken up under the new id.
std::string earlier_split_job_id(const std::filesystem::path& video, const std::filesystem::path& out_dir);

/// The folder proposed for a video's chunks: "{stem} chunks" beside it.
std::filesystem::path split_default_out_dir(const std::filesystem::path& video);

}  // namespace core::split
