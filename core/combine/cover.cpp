#include "core/combine/cover.hpp"

#include <algorithm>

#include "core/library/atomic_write.hpp"

namespace core::combine {

namespace {

// A plain file name: no folder separator, no drive or stream colon, no control character, not
// hidden, ending in ".jpg". The name may come from a film's title, which may come from outside.
bool plain_jpeg_name(std::string_view name) {
    if (name.size() <= 3 || !name.ends_with(".jpg") || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || b < 32 || b == 127;
    });
}

}  // namespace

Result<std::filesystem::path> combine_save_cover_file(const std::filesystem::path& dir, std::string_view name,
                                                      std::string_view jpeg) {
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(dir, ec);
    const bool starts_as_jpeg = jpeg.size() >= 2 && static_cast<unsigned char>(jpeg[0]) == 0xFF &&
                                static_cast<unsigned char>(jpeg[1]) == 0xD8;
    const std::filesystem::path path = dir / std::filesystem::path(std::string(name));
    if (!folder || !plain_jpeg_name(name) || !starts_as_jpeg || path.parent_path() != (dir / "").parent_path())
        return fail(CoreError::message("That picture can not be saved here."));
    if (auto written = library::write_atomic(path, jpeg); !written) return fail(std::move(written).error());
    return path;
}

}  // namespace core::combine
