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
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::library {
namespace {

constexpr std::array<std::string_view, 13> media_extensions = {
    "ts", "mp4", "mkv", "mov", "avi", "m4v", "wav", "m4a", "mp3", "ogg", "webm", "flac", "opus"};

// The extension without its full stop, when it is text: an extension that is not valid UTF-8
// can be neither compared nor recorded.
std::string extension_text(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return text::valid_utf8(ext) ? ext : std::string();
}

// The name the source gets inside its film folder. Without an extension no full stop is added,
// and trailing full stops and spaces go on every platform, since Windows drops them when it
// creates the file and the record must name the file as it is stored.
std::string media_name(const std::string& folder_name, std::string_view rest, const std::string& ext) {
    std::string name = folder_name + text::lower_case(rest);
    if (!ext.empty()) {
        name.push_back('.');
        name += text::lower_case(ext);
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name.empty() ? folder_name : name;
}

// A hard link costs nothing on the same volume; across volumes (or where links are refused) the
// bytes are copied. A link to the source is followed, so the film holds the file it points at.
Result<void> place_source(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::canonical(source, ec);
    if (ec) real = source;
    std::filesystem::create_hard_link(real, target, ec);
    if (!ec) return {};
    std::filesystem::copy_file(real, target, ec);
    if (!ec) return {};
    std::error_code ignored;
    std::filesystem::remove(target, ignored);  // a half-made copy is no film's media
    return fail(CoreError::io(ec));
}

}  // namespace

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

bool is_media_file(const std::filesystem::path& path) {
    const std::string ext = extension_text(path);
    if (ext.empty()) return false;
    const std::string lowered = text::lower_case(ext);
    return std::find(media_extensions.begin(), media_extensions.end(), lowered) != media_extensions.end();
}

Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source, const MediaProbe& probe) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return fail(CoreError::message(source.string() + " is not a file."));

    const bool media = is_media_file(source);
    std::optional<records::MediaFacts> facts;
    if (media) {
        auto probed = probe(source);
        if (!probed) return fail(std::move(probed).error());
        facts = std::move(probed).value();
    }

    const std::string stem = source.stem().string();
    const std::string_view full_title =
        text::trim_white_space(!stem.empty() && text::valid_utf8(stem) ? std::string_view(stem) : "Film");
    const std::size_t dot = full_title.find('.');
    const std::string title(full_title.substr(0, dot));
    const std::string_view rest = dot == std::string_view::npos ? std::string_view() : full_title.substr(dot);
    const std::string folder_name = safe_file_name(title);

    std::filesystem::create_directories(library_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    const std::filesystem::path dir = unique_film_dir(library_dir, folder_name);
    // Without parents and refusing a folder that is there already: two films made at once from
    // one title must not share a folder.
    if (!std::filesystem::create_directory(dir, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return fail(CoreError::io(ec));
    }

    const std::string name = media_name(folder_name, rest, extension_text(source));
    if (auto placed = place_source(source, dir / utf8_path(name)); !placed)
        return fail(std::move(placed).error());

    records::Film film;
    film.dir = dir;
    film.manifest.version = 1;
    film.manifest.title = title;
    film.manifest.stem = folder_name;
    if (media) film.manifest.source = name;
    if (facts) set_source_facts(film, std::move(*facts));
    film.manifest.created_at = unix_now();
    if (auto recorded = record_output(film, name, records::JobTool::imported, json::JsonValue(), {});
        !recorded)
        return fail(std::move(recorded).error());
    return film;
}

Result<records::Film> create_film_from_source(const std::filesystem::path& library_dir,
                                              const std::filesystem::path& source) {
    return create_film_from_source(library_dir, source, media::probe_media);
}

}  // namespace core::library
