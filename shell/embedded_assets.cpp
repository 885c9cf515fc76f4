/*
 * Finds an embedded file by binary search over the generated table and unpacks it whole into a
 * string.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    auto table = embedded_assets();
    // Works only while the table is sorted by path; it gives the first path not less than the one
    // asked for, so equality is still checked below.
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded = out.size();
    if (asset.size == 0) return out;
    if (BrotliDecoderDecompress(
            asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()), &decoded,
            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.size)
        return std::nullopt;
    return out;
}

}  // namespace shell
