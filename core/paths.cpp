#include "core/paths.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text/utf8.hpp"

namespace core {
namespace {

enum class PrefixKind { None, Disk, VerbatimDisk, Verbatim, VerbatimUnc, DeviceNs, Unc };

struct Prefix {
    PrefixKind kind = PrefixKind::None;
    // Disk and VerbatimDisk: the upper-cased drive letter. Verbatim and DeviceNs: the name.
    // Unc and VerbatimUnc: server and share.
    std::string_view first;
    std::string_view second;
    char drive = 0;
    // How many bytes of the text the prefix covers.
    std::size_t length = 0;
};

struct Components {
    Prefix prefix;
    bool has_root = false;
    bool leading_cur_dir = false;
    std::vector<std::string_view> names;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_verbatim_sep(char c) { return c == '\\'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits off the text up to the first separator, and the rest after that one separator.
std::pair<std::string_view, std::string_view> next_component(std::string_view text, bool verbatim) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (verbatim ? is_verbatim_sep(text[i]) : is_sep(text[i])) {
            return {text.substr(0, i), text.substr(i + 1)};
        }
    }
    return {text, {}};
}

bool parse_drive(std::string_view text, char& drive) {
    if (text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':') {
        drive = ascii_upper(text[0]);
        return true;
    }
    return false;
}

// Inside a verbatim path only "C:" standing alone before a backslash is a drive.
bool parse_drive_exact(std::string_view text, char& drive) {
    if (text.size() > 2 && !is_verbatim_sep(text[2])) return false;
    return parse_drive(text, drive);
}

// A slash counts as a backslash within the first eight bytes, where every prefix marker
// lies. The \\?\ of a verbatim path is checked byte for byte by the caller: written with a
// slash it is no verbatim marker.
bool starts_with_normalised(std::string_view text, std::size_t at, std::string_view pattern) {
    constexpr std::size_t normalised_bytes = 8;
    if (text.size() < at + pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = text[at + i];
        if (at + i < normalised_bytes && c == '/') c = '\\';
        if (c != pattern[i]) return false;
    }
    return true;
}

std::size_t pair_length(std::string_view first, std::string_view second) {
    return first.size() + (second.empty() ? 0 : 1 + second.size());
}

Prefix parse_prefix(std::string_view text) {
    Prefix p;
    if (starts_with_normalised(text, 0, "\\\\")) {
        if (text.substr(0, 4) == "\\\\?\\") {
            if (starts_with_normalised(text, 4, "UNC\\")) {
                auto [server, rest] = next_component(text.substr(8), true);
                auto [share, ignored] = next_component(rest, true);
                p.kind = PrefixKind::VerbatimUnc;
                p.first = server;
                p.second = share;
                p.length = 8 + pair_length(server, share);
                return p;
            }
            std::string_view rest = text.substr(4);
            if (parse_drive_exact(rest, p.drive)) {
                p.kind = PrefixKind::VerbatimDisk;
                p.length = 6;
                return p;
            }
            auto [name, ignored] = next_component(rest, true);
            p.kind = PrefixKind::Verbatim;
            p.first = name;
            p.length = 4 + name.size();
            return p;
        }
        if (starts_with_normalised(text, 2, ".\\")) {
            auto [name, ignored] = next_component(text.substr(4), false);
            p.kind = PrefixKind::DeviceNs;
            p.first = name;
            p.length = 4 + name.size();
            return p;
        }
        auto [server, rest] = next_component(text.substr(2), false);
        auto [share, ignored] = next_component(rest, false);
        if (!server.empty() && !share.empty()) {
            p.kind = PrefixKind::Unc;
            p.first = server;
            p.second = share;
            p.length = 2 + pair_length(server, share);
        }
        // Anything else opening with two separators is no prefix: a rooted path.
        return p;
    }
    if (parse_drive(text, p.drive)) {
        p.kind = PrefixKind::Disk;
        p.length = 2;
    }
    return p;
}

bool is_verbatim(PrefixKind kind) {
    return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimDisk ||
           kind == PrefixKind::VerbatimUnc;
}

Components split(std::string_view text) {
    Components c;
    c.prefix = parse_prefix(text);
    const bool verbatim = is_verbatim(c.prefix.kind);
    auto separates = [verbatim](char ch) { return verbatim ? is_verbatim_sep(ch) : is_sep(ch); };

    std::string_view rest = text.substr(c.prefix.length);
    const bool physical_root = !rest.empty() && separates(rest[0]);
    // A share or a device is always rooted; a drive or a verbatim prefix only when a
    // separator follows it.
    const bool implicit_root = c.prefix.kind == PrefixKind::Unc || c.prefix.kind == PrefixKind::DeviceNs;
    c.has_root = physical_root || implicit_root;

    if (c.prefix.kind == PrefixKind::None && !c.has_root && !rest.empty() && rest[0] == '.' &&
        (rest.size() == 1 || separates(rest[1]))) {
        c.leading_cur_dir = true;
        rest.remove_prefix(1);
    }

    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || separates(rest[i])) {
            std::string_view name = rest.substr(start, i - start);
            if (!name.empty() && name != ".") c.names.push_back(name);
            start = i + 1;
        }
    }
    return c;
}

bool prefixes_equal(const Prefix& a, const Prefix& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case PrefixKind::None:
            return true;
        case PrefixKind::Disk:
        case PrefixKind::VerbatimDisk:
            return a.drive == b.drive;
        case PrefixKind::Verbatim:
        case PrefixKind::DeviceNs:
            return a.first == b.first;
        case PrefixKind::Unc:
        case PrefixKind::VerbatimUnc:
            return a.first == b.first && a.second == b.second;
    }
    return false;
}

}  // namespace

bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (paths_equal(a, b)) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::filesystem::path folder_on_disk(const std::filesystem::path& folder) {
    if (folder.empty()) return folder;
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return folder;
    // "Films/" keeps an empty last name, which would make "Films/" and "Films" two folders.
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

std::string path_in_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::filesystem::path inside = path.lexically_normal().lexically_relative(folder.lexically_normal());
    if (inside.empty()) inside = path;
    return text::lossy_utf8(inside.generic_string());
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    // The UTF-8 form of the native text, so that Windows and other systems compare alike.
    const std::u8string a_text = a.u8string();
    const std::u8string b_text = b.u8string();
    const std::string_view a_view(reinterpret_cast<const char*>(a_text.data()), a_text.size());
    const std::string_view b_view(reinterpret_cast<const char*>(b_text.data()), b_text.size());
    if (a_view == b_view) return true;

    const Components ca = split(a_view);
    const Components cb = split(b_view);
    return prefixes_equal(ca.prefix, cb.prefix) && ca.has_root == cb.has_root &&
           ca.leading_cur_dir == cb.leading_cur_dir && ca.names == cb.names;
}

}  // namespace core
