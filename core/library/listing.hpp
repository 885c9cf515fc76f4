#pragma once
// The one walk of a folder listing that keeps what a test makes of each entry: the jobs of a
// film, the films of the library, the cue files of a film, the captions a download left.
//
// Nothing here sorts: the items come in the order the listing gives the entries.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/text/utf8.hpp"

namespace core::library {

/// The item a listing test makes of an entry: the T of its std::optional<T>.
template <class Test>
using listing_item_t =
    typename std::invoke_result_t<Test&, const std::filesystem::directory_entry&>::value_type;

/// Walks a listing the caller has opened and keeps, in listing order, every item the test yields
/// for an entry. The walk ends where the listing reports an error.
template <class Test>
std::vector<listing_item_t<Test>> collect_listing(std::filesystem::directory_iterator& listing, Test&& test) {
    std::vector<listing_item_t<Test>> items;
    std::error_code ec;
    for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        if (auto item = test(*listing)) items.push_back(std::move(*item));
    }
    return items;
}

/// Opens a folder and walks it as `collect_listing` does; a folder that cannot be opened gives
/// an empty list, with no error.
template <class Test>
std::vector<listing_item_t<Test>> collect_dir(const std::filesystem::path& folder, Test&& test) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return {};
    return collect_listing(listing, test);
}

/// Returns the paths of a folder's entries whose file name, as text with broken UTF-8 replaced,
/// passes the test, in listing order. Fails with Io when the folder cannot be opened; an entry
/// that cannot be read ends the walk as `collect_listing` does.
template <class Test>
Result<std::vector<std::filesystem::path>> collect_dir_matches(const std::filesystem::path& folder, Test&& test) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return fail(CoreError::io(ec));
    return collect_listing(listing, [&](const std::filesystem::directory_entry& entry)
                                        -> std::optional<std::filesystem::path> {
        if (!test(std::string_view(text::lossy_utf8(entry.path().filename().string())))) return std::nullopt;
        return entry.path();
    });
}

/// Returns the first item the test yields for an entry of the folder, in listing order; none
/// when no entry passes or the folder cannot be opened.
template <class Test>
std::optional<listing_item_t<Test>> find_dir_entry(const std::filesystem::path& folder, Test&& test) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return std::nullopt;
    for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        if (auto item = test(*listing)) return item;
    }
    return std::nullopt;
}

/// Gives the entry's file name when it is valid UTF-8 and ends in ".srt" (exact case); the name
/// alone is looked at, so a folder so named passes too.
std::optional<std::string> srt_file_entry(const std::filesystem::directory_entry& entry);

/// True for an episode's file, of any title: the extension exactly "mp4" and a stem ending in
/// ASCII digits after " ep-" (as the episodes are written) or ".ep" (as in Show.ep3.mp4).
bool is_episode_file(const std::filesystem::path& path);

/// Returns the names of a folder's entries that pass `srt_file_entry`, in listing order.
std::vector<std::string> collect_dir_srt_names(const std::filesystem::path& folder);

}  // namespace core::library
