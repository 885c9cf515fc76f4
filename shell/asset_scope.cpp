/*
 * Decides whether a path lies inside one of the allowed folders by comparing lists of path
 * components, not raw text. checked_components makes these lists both when a folder is added and
 * when a path is tested, so both sides follow the same rules. The list of folders is shared
 * between threads and is touched only under the mutex. Percent decoding and encoding for addresses
 * are separate functions that use no shared state.
 */
#include "shell/asset_scope.hpp"

namespace shell {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Works on bytes: "%2F" becomes 2 * 16 + 15 = 47, a slash, and "+" stays a plus. A decoded NUL is
// let through, so a caller that wants a path must still run checked_components.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must exist after the percent sign; "%4" at the end of the text gives
        // none.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string encode_uri_component(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays between 0 and 15 for bytes above 127. Each byte of a UTF-8
    // letter gets its own escape: é becomes "%C3%A9". A slash is escaped as well.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
                    c == ')';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::optional<std::vector<std::string>> checked_components(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> names;
    std::size_t start = 1;
    // "/films//a/" gives "films" and "a", and "/" gives an empty list. start may equal the size
    // after a trailing slash; substr allows that and returns an empty name.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string_view name =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (name == "." || name == "..") return std::nullopt;
        if (!name.empty()) names.emplace_back(name);  // repeated slashes name nothing
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return names;
}

core::Result<void> AssetScope::allow_folder(const std::filesystem::path& folder) {
    if (!folder.is_absolute())
        return core::fail(
            core::CoreError::message("the folder " + folder.string() + " is not an absolute path"));
    // The folder is taken as written, tidied only lexically: a link inside it is not followed.
    auto names = checked_components(folder.lexically_normal().generic_string());
    // Normalizing has already resolved "..", so "/films/../music" is stored as "music" alone.
    if (!names)
        return core::fail(core::CoreError::message("the folder " + folder.string() + " cannot be opened"));
    // Held over both the search and the append, so two threads adding the same folder cannot store
    // it twice.
    std::lock_guard lock(mutex_);
    for (auto& f : folders_)
        if (f == *names) return {};
    folders_.push_back(std::move(*names));
    return {};
}

bool AssetScope::allows(const std::filesystem::path& path) const {
    auto names = checked_components(path.native());
    if (!names) return false;
    std::lock_guard lock(mutex_);
    for (auto& folder : folders_) {
        // Also keeps the index below within the path's list.
        if (folder.size() >= names->size()) continue;  // the folder itself is not a file
        bool inside = true;
        // Whole names are compared, so "/films" covers "/films/a.mp4" but not "/films2/a.mp4".
        for (std::size_t i = 0; i < folder.size() && inside; ++i) inside = folder[i] == (*names)[i];
        if (inside) return true;
    }
    return false;
}

// Rebuilds the paths into a new list, so the caller holds no reference to the guarded data once
// the lock is released.
std::vector<std::filesystem::path> AssetScope::folders() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> out;
    for (auto& names : folders_) {
        std::filesystem::path p = "/";
        for (auto& n : names) p /= n;
        out.push_back(p);
    }
    return out;
}

}  // namespace shell
