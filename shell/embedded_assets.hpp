#pragma once
// The front end's built files, embedded in the executable as a table of Brotli-compressed
// entries looked up by path. The table is generated when the program is built; when the front
// end was not built, it holds one page that says so.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedAsset {
    std::string_view path;        // "/index.html", "/assets/index-1a2b.js"
    std::string_view mime;        // the content type it is served with
    std::string_view compressed;  // Brotli stream
    std::size_t size;             // bytes once decompressed
};

/// Returns the generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

/// Tells whether the table holds a built front end (not the stand-in page).
bool embedded_front_end_built();

/// Finds an entry by its path ("/" is "/index.html"); null when there is none.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

/// Decompresses an entry; none when its stream is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace shell
