#pragma once
// The folders the page may read through the asset server. The scope starts empty and only
// grows, by whole folders; a path matches by whole components, as written (links are not
// resolved), and dot components such as `.work` match like any other.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace shell {

class AssetScope {
public:
    /// Opens a folder, with everything below it; the error says why the folder cannot be opened.
    core::Result<void> allow_folder(const std::filesystem::path& folder);
    /// Tells whether a decoded absolute path lies inside an allowed folder.
    bool allows(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> folders() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> folders_;  // each folder's components
};

/// Splits an absolute path into its names; none when it is not absolute or holds a "." or ".."
/// component or a NUL byte.
std::optional<std::vector<std::string>> checked_components(std::string_view path);

/// Percent-decodes an address part; none when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

/// Encodes a path as the page's encodeURIComponent does.
std::string encode_uri_component(std::string_view text);

}  // namespace shell
