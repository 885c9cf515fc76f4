#include "core/library/film.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/hashes.hpp"
#include "core/library/names.hpp"
#include "core/library/read_file.hpp"
#include "core/text/utf8.hpp"

namespace core::library {

using records::FileRecord;
using records::FileView;
using records::Film;

namespace {

constexpr const char* manifest_name = "film.json";

// One lock per film folder, kept only while someone holds or waits for it.
class FilmLocks {
public:
    std::shared_ptr<FilmLock::Entry> acquire(const std::filesystem::path& dir);
    void release(std::shared_ptr<FilmLock::Entry> entry);

private:
    std::mutex registry_mutex_;
    std::unordered_map<std::string, std::shared_ptr<FilmLock::Entry>> entries_;
};

FilmLocks& film_locks() {
    static FilmLocks locks;
    return locks;
}

// The folder as one spelling: links resolved where they exist, "." and ".." and doubled
// separators gone, so every path of one folder finds the same lock.
std::string folder_lock_key(const std::filesystem::path& dir) {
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

Result<std::map<std::string, std::string>> hash_inputs(const Film& film,
                                                       const std::vector<std::string>& names) {
    std::map<std::string, std::string> hashes;
    for (const std::string& name : names) {
        auto hash = cached_file_hash(film_file_path(film, name));
        if (!hash) return fail(std::move(hash).error());
        hashes.insert_or_assign(name, std::move(hash).value());
    }
    return hashes;
}

std::vector<std::string> input_names(const FileRecord& record) {
    std::vector<std::string> names;
    names.reserve(record.inputs.size());
    for (const auto& [name, hash] : record.inputs) names.push_back(name);
    return names;
}

// Keeps what the folder listing can show: the film's own files, not its record, hidden files or
// a write still in progress.
bool listed_name(const std::string& name) {
    return name != manifest_name && !name.starts_with('.') && !name.ends_with("tmp~");
}

}  // namespace

struct FilmLock::Entry {
    std::string key;
    std::recursive_mutex mutex;
};

std::shared_ptr<FilmLock::Entry> FilmLocks::acquire(const std::filesystem::path& dir) {
    std::string key = folder_lock_key(dir);
    std::shared_ptr<FilmLock::Entry> entry;
    {
        std::lock_guard lock(registry_mutex_);
        auto& slot = entries_[key];
        if (!slot) {
            slot = std::make_shared<FilmLock::Entry>();
            slot->key = key;
        }
        entry = slot;
    }
    entry->mutex.lock();
    return entry;
}

void FilmLocks::release(std::shared_ptr<FilmLock::Entry> entry) {
    entry->mutex.unlock();
    std::lock_guard lock(registry_mutex_);
    const std::string key = entry->key;
    entry.reset();
    // Every copy is made and dropped under the registry mutex, so a count of one means only the
    // registry holds it: nobody holds or waits for this folder's lock.
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.use_count() == 1) entries_.erase(it);
}

FilmLock::FilmLock(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}

FilmLock::~FilmLock() { film_locks().release(std::move(entry_)); }

FilmLock lock_film(const std::filesystem::path& dir) { return FilmLock(film_locks().acquire(dir)); }

// A file's path and a folder's are never the same path, so the two kinds of lock never meet.
FilmLock lock_cue_file(const std::filesystem::path& file) { return FilmLock(film_locks().acquire(file)); }

Result<Film> load_film(const std::filesystem::path& dir) {
    auto bytes = read_whole_file(dir / manifest_name);
    if (!bytes) return fail(std::move(bytes).error());
    auto manifest = json::from_json_bytes<records::Manifest>(*bytes);
    if (!manifest) return fail(CoreError::json(std::move(manifest).error()));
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
                           const std::vector<std::string>& inputs) {
    // Hashing a large input takes long; it is done before the lock so other jobs of the film
    // can record meanwhile.
    auto hashes = hash_inputs(film, inputs);
    if (!hashes) return fail(std::move(hashes).error());
    FileRecord record{tool, unix_now(), std::move(settings), std::move(hashes).value()};

    const auto lock = lock_film(film.dir);
    Film changed = current_film(film);
    changed.manifest.files.insert_or_assign(std::string(name), std::move(record));
    film = std::move(changed);
    return save_film(film);
}

Result<void> accept_file_inputs(Film& film, std::string_view name) {
    // The inputs named by the record in hand are hashed outside the lock; should the record on
    // disk name others by now, those are hashed under it.
    std::map<std::string, std::string> present;
    if (auto it = film.manifest.files.find(std::string(name)); it != film.manifest.files.end()) {
        auto hashes = hash_inputs(film, input_names(it->second));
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
