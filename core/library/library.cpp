#include "core/library/library.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "core/clock.hpp"
#include "core/library/facts.hpp"
#include "core/paths.hpp"
#include "core/library/film.hpp"
#include "core/library/listing.hpp"
#include "core/library/names.hpp"
#include "core/media/probe.hpp"
#include "core/records/settings.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::library {
namespace {

// The kinds of video and sound file a film is made from, its source then being that file; the
// add-film chooser of the page offers the same (web/src/lib/media_kinds.ts). A film made from a
// file of another kind (its cues alone, as an .srt) has no source.
constexpr std::array<std::string_view, 21> media_extensions = {
    "mp4", "mkv", "mov", "webm", "avi", "m4v", "ts", "m2ts", "mts", "mpg", "mpeg", "vob", "wmv", "flv", "3gp",
    "wav", "m4a", "mp3", "flac", "ogg", "opus"};

// The extension without its full stop, when it is text: an extension that is not valid UTF-8
// can be neither compared nor recorded.
std::string extension_text(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return text::valid_utf8(ext) ? ext : std::string();
}

// The name the source gets inside its film folder: the folder name, then each piece of the rest
// between full stops and the extension, every piece cleaned as the folder name is. So no piece
// holds a character that a drive refuses, and the name never ends in a full stop or a space,
// which Windows drops (and drives that keep its rules refuse) while the record must name the file
// as it is stored. A piece left empty is left out with its full stop.
std::string media_name(const std::string& folder_name, std::string_view rest, std::string_view ext) {
    std::string name = folder_name;
    auto append_piece = [&name](std::string_view piece) {
        const std::string clean = safe_name_piece(piece);
        if (clean.empty()) return;
        name.push_back('.');
        name += clean;
    };
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = rest.find('.', start);
        if (end == std::string_view::npos) end = rest.size();
        append_piece(rest.substr(start, end - start));
        start = end + 1;
    }
    append_piece(ext);
    return name;
}

// A hard link costs nothing on the same volume; across volumes (or where links are refused) the
// bytes are copied. A link to the source is followed, so the film holds the file it points at.
// Answers the copy's failure, none when the source was placed.
std::error_code place_source(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(source, ec);
    if (ec) real = source;
    std::filesystem::create_hard_link(real, target, ec);
    if (!ec) return {};
    std::filesystem::copy_file(real, target, ec);
    if (!ec) return {};
    std::error_code ignored;
    std::filesystem::remove(target, ignored);  // a half-made copy is no film's media
    return ec;
}

// Puts the source into the new film's folder under `name` and writes the film's film.json.
Result<records::Film> fill_new_film(const std::filesystem::path& dir, const std::filesystem::path& source,
                                    const std::string& name, const std::string& title, const std::string& stem,
                                    bool media, std::optional<records::MediaFacts> facts) {
    if (const std::error_code ec = place_source(source, dir / utf8_path(name)))
        return fail(refused_name_error(ec, name));

    records::Film film;
    film.dir = dir;
    film.manifest.version = 1;
    film.manifest.title = title;
    film.manifest.stem = stem;
    if (media) film.manifest.source = name;
    if (facts) set_source_facts(film, std::move(*facts));
    film.manifest.created_at = unix_now();
    if (auto recorded = record_output(film, name, records::JobTool::imported, json::JsonValue(), {});
        !recorded)
        return fail(std::move(recorded).error());
    return film;
}

}  // namespace

Result<std::filesystem::path> make_new_film_folder(const std::filesystem::path& library_dir,
                                                   std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(library_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const std::filesystem::path dir = unique_film_dir(library_dir, name);
    // Without parents and refusing a folder that is there already: two films made at once from
    // one title must not share a folder.
    if (!std::filesystem::create_directory(dir, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return fail(refused_name_error(ec, dir.filename().string()));
    }
    return dir;
}

void remove_unmade_film(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::optional<records::Film> film_dir_entry(const std::filesystem::directory_entry& entry) {
    auto film = load_film(entry.path());
    if (!film) return std::nullopt;
    return std::move(film).value();
}

std::vector<records::Film> collect_dir_films(const std::filesystem::path& library_dir) {
    // Films are named under the folder as the system names it, so that the films folder's setting
    // spelled another way (a link, "..") lists them, and so their jobs, under the same paths.
    return collect_dir(folder_on_disk(library_dir), film_dir_entry);
}

std::vector<records::Film> list_folder(const std::filesystem::path& library_dir) {
    std::vector<records::Film> films = collect_dir_films(library_dir);
    std::sort(films.begin(), films.end(), [](const records::Film& a, const records::Film& b) {
        if (a.manifest.created_at != b.manifest.created_at)
            return a.manifest.created_at > b.manifest.created_at;
        return a.manifest.title < b.manifest.title;
    });
    return films;
}

Result<std::vector<records::Film>> read_films_folder(const std::filesystem::path& library_dir) {
    std::error_code ec;
    const std::filesystem::directory_iterator opened(folder_on_disk(library_dir), ec);
    const bool not_made_yet =
        ec == std::errc::no_such_file_or_directory && library_dir == records::default_settings().library_dir;
    if (ec && !not_made_yet)
        return fail(CoreError::message("The films folder " + text::lossy_utf8(library_dir.string()) +
                                       " cannot be read (" + ec.message() +
                                       "). Check that its drive or share is connected."));
    return list_folder(library_dir);
}

bool is_media_file(const std::filesystem::path& path) {
    const std::string ext = extension_text(path);
    if (ext.empty()) return false;
    const std::string lowered = text::lower_case(ext);
    return std::find(media_extensions.begin(), media_extensions.end(), lowered) != media_extensions.end();
}

std::optional<std::string> imported_media(const records::Manifest& manifest) {
    for (const auto& [name, record] : manifest.files)
        if (record.tool == records::JobTool::imported && is_media_file(utf8_path(name))) return name;
    return std::nullopt;
}

std::optional<std::string> why_no_media(const records::Film& film) {
    if (film.manifest.source) return std::nullopt;
    for (const auto& [name, record] : film.manifest.files) {
        if (record.tool != records::JobTool::imported) continue;
        const std::string kind = text::lower_case(extension_text(utf8_path(name)));
        const std::string why = kind == "srt"   ? ", a subtitle file"
                                : kind.empty() ? ", and a file without an extension is not taken as video or sound"
                                               : ", and ." + kind + " files are not taken as video or sound";
        return "It was made from " + name + why + ": add the film again from its video.";
    }
    return std::string("Its film.json names no video or sound file: add the film again from its video.");
}

Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source, const MediaProbe& probe) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return fail(CoreError::message(source.string() + " is not a file."));

    const std::string stem = source.stem().string();
    const std::string_view full_title =
        text::trim_white_space(!stem.empty() && text::valid_utf8(stem) ? std::string_view(stem) : "Film");
    const std::size_t dot = full_title.find('.');
    const std::string title(full_title.substr(0, dot));
    const std::string_view rest = dot == std::string_view::npos ? std::string_view() : full_title.substr(dot);
    const std::string folder_name = safe_file_name(title);
    const std::string name = media_name(folder_name, rest, extension_text(source));

    // The kind is the one of the name the file gets in the film's folder, by which the film is read
    // back ("clip.mp4 " is placed as clip.mp4).
    const bool media = is_media_file(utf8_path(name));
    std::optional<records::MediaFacts> facts;
    if (media) {
        auto probed = probe(source);
        if (!probed) return fail(std::move(probed).error());
        facts = std::move(probed).value();
    }

    auto made = make_new_film_folder(library_dir, folder_name);
    if (!made) return fail(std::move(made).error());
    const std::filesystem::path dir = std::move(made).value();

    auto film = fill_new_film(dir, source, name, title, folder_name, media, std::move(facts));
    if (!film) remove_unmade_film(dir);
    return film;
}

Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source) {
    return create_film_from_source(library_dir, source, media::probe_media);
}

}  // namespace core::library
