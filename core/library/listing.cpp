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

}  // namespace core::library
