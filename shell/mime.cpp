/*
 * Picks a content type from a file name's extension through a fixed table, and judges from a
 * content type whether a document of it can run script. The two functions are independent and keep
 * no state. Both fold only the ASCII letters A to Z by hand, so the locale has no influence on the
 * result.
 */
#include "shell/mime.hpp"

#include <array>
#include <string>
#include <utility>

namespace shell {

std::string_view mime_type_for(std::string_view file_name) {
    // Extensions must be lower case, since only the file name's side is folded. The count must
    // equal the number of rows: a spare slot would hold an empty extension, which matches a name
    // ending in a dot.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> types = {{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"srt", "text/plain; charset=utf-8"},
        {"vtt", "text/vtt; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"avif", "image/avif"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},
        {"ts", "video/mp2t"},
        {"pdf", "application/pdf"},
    }};
    // The directory goes first so that a dot in it is not taken for an extension: "v1.2/readme"
    // becomes "readme", which has none.
    std::size_t slash = file_name.find_last_of('/');
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    std::size_t dot = file_name.rfind('.');
    // A name whose only dot comes first, such as ".html", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string_view ext = file_name.substr(dot + 1);
    for (auto& [e, type] : types) {
        if (e.size() != ext.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < e.size() && same; ++i) {
            char c = ext[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == e[i];
        }
        if (same) return type;
    }
    return "application/octet-stream";
}

bool can_run_script(std::string_view mime_type) {
    // Without a semicolon find gives npos and the whole text is kept. "Text/HTML ; charset=utf-8"
    // becomes "Text/HTML" once the space is trimmed, then "text/html".
    std::string type(mime_type.substr(0, mime_type.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (type == "text/html" || type == "text/xml" || type == "application/xml") return true;
    // image/svg+xml, application/xhtml+xml and every other XML dialect.
    return type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0;
}

}  // namespace shell
