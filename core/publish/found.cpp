#include "core/publish/found.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace core::publish {

bool is_found_episode_file(const std::filesystem::path& path) {
    if (path.extension() != ".mp4") return false;
    const std::string stem = path.stem().string();
    if (!text::valid_utf8(stem)) return false;
    std::string_view rest = stem;
    while (!rest.empty() && rest.back() >= '0' && rest.back() <= '9') rest.remove_suffix(1);
    return rest.ends_with(" ep-");
}

Result<records::FoundFiles> publish_found_files(const std::filesystem::path& dir, std::string_view stem) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(dir, ec);
    if (ec) return fail(CoreError::io(ec));
    records::FoundFiles found;
    // An entry that cannot be read ends the listing's walk there; what came before is kept.
    for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        if (is_found_episode_file(listing->path())) found.episodes.push_back(listing->path());
    }
    // Paths compare component by component, names byte by byte, which for UTF-8 is code point order.
    std::sort(found.episodes.begin(), found.episodes.end());
    for (std::string_view kind : {"banner", "thumbnail", "source-thumbnail"}) {
        const std::filesystem::path picture = dir / (std::string(stem) + "." + std::string(kind) + ".jpg");
        if (std::filesystem::is_regular_file(picture, ec)) {
            found.banner = picture;
            break;
        }
    }
    return found;
}

}  // namespace core::publish
