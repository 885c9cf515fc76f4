#include "core/library/film.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/json/debug_quoted.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/hashes.hpp"
#include "core/library/keyed_locks.hpp"
#include "core/library/library.hpp"
#include "core/library/names.hpp"
#include "core/library/read_file.hpp"
#include "core/library/shared_record.hpp"
#include "core/text/utf8.hpp"

namespace core::library {

using records::FileRecord;
using records::FileView;
using records::Film;

namespace {

constexpr const char* manifest_name = "film.json";

// One lock per film folder, and one per cue file: a file's path and a folder's are never the same
// path, so the two kinds of lock never meet.
KeyedLocks& film_locks() {
    static KeyedLocks locks;
    return locks;
}

// The folder as one spelling: links resolved where they exist, "." and ".." and doubled
// separators gone, so every path of one folder finds the same lock.
std::string path_lock_key(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(dir, ec);
    if (ec) {
        full = std::filesystem::absolute(dir, ec);
        if (ec) full = dir;
        full = full.lexically_normal();
    }
    std::string key = full.string();
    while (key.size() > 1 && key.back() == std::filesystem::path::preferred_separator) key.pop_back();
    return key;
}

// The record changes of a writer are applied to film.json as it is now, so a record that another
// job saved since this film was loaded is kept. A film.json that is missing or unreadable (a film
// being created) leaves the caller's records as the base.
Film current_film(const Film& film) {
    Film base = film;
    if (auto on_disk = load_film(film.dir)) base.manifest.files = std::move(on_disk->manifest.files);
    return base;
}

std::vector<std::string> input_names(const FileRecord& record) {
    std::vector<std::string> names;
    names.reserve(record.inputs.size());
    for (const auto& [name, hash] : record.inputs) names.push_back(name);
    return names;
}

// film.json comes with its folder from wherever the folder was copied, so the names it gives are
// taken only when, joined to the folder as this platform joins them, they stay inside it. (The
// inputs of a file record are not held to this: an input the user chose elsewhere is only read.)
bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path path = utf8_path(name);
    return !path.has_root_path() && !path.has_parent_path();
}

bool names_file_inside(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path path = utf8_path(name);
    if (path.has_root_path()) return false;
    return std::none_of(path.begin(), path.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// Why the manifest's own names cannot be used, as the sentence the user reads; none when they can.
std::optional<std::string> name_fault(const records::Manifest& manifest) {
    if (!is_plain_name(manifest.stem))
        return "film.json's stem must be a plain name, not " + json::msg::debug_quoted(manifest.stem) + ".";
    if (manifest.source && !names_file_inside(*manifest.source))
        return "film.json's source must name a file inside the film folder, not " +
               json::msg::debug_quoted(*manifest.source) + ".";
    for (const auto& [name, record] : manifest.files)
        if (!names_file_inside(name))
            return "film.json's files must each name a file inside the film folder, not " +
                   json::msg::debug_quoted(name) + ".";
    return std::nullopt;
}

// Keeps what the folder listing can show: the film's own files, not its record, hidden files or
// a write still in progress.
bool listed_name(const std::string& name) {
    return name != manifest_name && !name.starts_with('.') && !name.ends_with("tmp~");
}

}  // namespace

struct FilmLock::Entry {
    Entry(KeyedLocks& locks, std::string key) : held(locks.lock(std::move(key))) {}
    KeyedLocks::Held held;
};

FilmLock::FilmLock(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

FilmLock::~FilmLock() = default;

FilmLock lock_film(const std::filesystem::path& dir) {
    return FilmLock(std::make_shared<FilmLock::Entry>(film_locks(), path_lock_key(dir)));
}

FilmLock lock_cue_file(const std::filesystem::path& file) {
    return FilmLock(std::make_shared<FilmLock::Entry>(film_locks(), path_lock_key(file)));
}

Result<Film> load_film(const std::filesystem::path& dir) {
    // Another computer may be replacing film.json through a share as it is read.
    auto manifest = read_shared_record<records::Manifest>(dir / manifest_name, record_file_limit);
    if (!manifest) return fail(std::move(manifest).error());
    if (auto fault = name_fault(*manifest)) return fail(CoreError::message(std::move(*fault)));
    // A film made from a video of a kind not yet taken for one when it was added (a camcorder's
    // .m2ts) has that video as its source now; the next save of film.json keeps it.
    if (!manifest->source) manifest->source = imported_media(*manifest);
    return Film{dir, std::move(manifest).value()};
}

Result<void> save_film(const Film& film) {
    // Facts that would not read back are written as unknown, never as an unreadable film.json.
    const records::Manifest* manifest = &film.manifest;
    records::Manifest kept;
    if (film.manifest.facts && records::finite_facts(*film.manifest.facts) != *film.manifest.facts) {
        kept = film.manifest;
        kept.facts = records::finite_facts(*kept.facts);
        manifest = &kept;
    }
    auto text = json::to_pretty_json(*manifest);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    const auto lock = lock_film(film.dir);
    return write_atomic(film.dir / manifest_name, *text);
}

std::filesystem::path film_file_path(const Film& film, std::string_view name) {
    return join(film.dir, utf8_path(name));
}

Result<void> record_output(Film& film, std::string_view name, records::JobTool tool, json::JsonValue settings,
                           InputHashes inputs) {
    FileRecord record{tool, unix_now(), std::move(settings), std::move(inputs)};

    const auto lock = lock_film(film.dir);
    Film changed = current_film(film);
    changed.manifest.files.insert_or_assign(std::string(name), std::move(record));
    film = std::move(changed);
    return save_film(film);
}

Result<void> record_facts(Film& film, records::MediaFacts facts, std::optional<std::string> read_from) {
    const auto lock = lock_film(film.dir);
    Film changed = current_film(film);
    changed.manifest.facts = std::move(facts);
    changed.manifest.facts_from = std::move(read_from);
    film = std::move(changed);
    return save_film(film);
}

Result<void> accept_file_inputs(Film& film, std::string_view name) {
    // The inputs named by the record in hand are hashed outside the lock; should the record on
    // disk name others by now, those are hashed under it.
    std::map<std::string, std::string> present;
    if (auto it = film.manifest.files.find(std::string(name)); it != film.manifest.files.end()) {
        auto hashes = hash_film_files(film.dir, input_names(it->second));
        if (!hashes) return fail(std::move(hashes).error());
        present = std::move(hashes).value();
    }

    const auto lock = lock_film(film.dir);
    Film changed = current_film(film);
    auto& files = changed.manifest.files;
    auto named = files.find(std::string(name));
    if (named != files.end()) {
        const records::JobTool tool = named->second.tool;
        const std::map<std::string, std::string> old_inputs = named->second.inputs;
        std::map<std::string, std::string> fresh;
        for (const auto& [input, recorded] : old_inputs) {
            if (auto known = present.find(input); known != present.end()) {
                fresh.emplace(input, known->second);
                continue;
            }
            auto hash = cached_file_hash(film_file_path(changed, input));
            if (!hash) return fail(std::move(hash).error());
            fresh.emplace(input, std::move(hash).value());
        }
        // Outputs that one run made together (a cue file and its speakers file) share tool and
        // inputs, and so become current together.
        for (auto& [file, record] : files)
            if (record.tool == tool && record.inputs == old_inputs) record.inputs = fresh;
    }
    film = std::move(changed);
    return save_film(film);
}

Result<std::vector<FileView>> list_film_files(const Film& film) {
    std::error_code ec;
    std::filesystem::directory_iterator listing(film.dir, ec);
    if (ec) return fail(CoreError::io(ec));

    // Several outputs often share an input (the film's media): each is hashed once per listing,
    // and a failure is remembered too.
    std::map<std::string, std::optional<std::string>> present;
    auto present_hash = [&](const std::string& input) -> const std::optional<std::string>& {
        auto it = present.find(input);
        if (it == present.end()) {
            auto hash = cached_file_hash(film_file_path(film, input));
            it = present.emplace(input, hash ? std::optional<std::string>(*hash) : std::nullopt).first;
        }
        return it->second;
    };

    std::vector<FileView> views;
    for (; listing != std::filesystem::directory_iterator(); listing.increment(ec)) {
        if (ec) break;
        const std::filesystem::directory_entry& entry = *listing;
        std::error_code entry_ec;
        // symlink_status: a link is not the film's own file, whatever it points at.
        if (!entry.is_regular_file(entry_ec) || entry_ec || entry.is_symlink(entry_ec)) continue;
        std::string name = text::lossy_utf8(entry.path().filename().string());
        if (!listed_name(name)) continue;
        const std::uintmax_t size = entry.file_size(entry_ec);
        if (entry_ec) continue;

        FileView view{std::move(name), static_cast<std::uint64_t>(size), std::nullopt, {}};
        if (auto it = film.manifest.files.find(view.name); it != film.manifest.files.end()) {
            view.record = it->second;
            for (const auto& [input, recorded] : it->second.inputs) {
                const auto& hash = present_hash(input);
                if (!hash || *hash != recorded) view.stale_inputs.push_back(input);
            }
        }
        views.push_back(std::move(view));
    }
    std::stable_sort(views.begin(), views.end(),
                     [](const FileView& a, const FileView& b) { return a.name < b.name; });
    return views;
}

}  // namespace core::library
