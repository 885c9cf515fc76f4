/*
 * Hashes a step's input files into a map from name to hash, joins two such maps, and keeps one as
 * JSON for a later read. Where the kept file gives no map, the caller's function is asked for one
 * instead.
 */
#include "core/library/read_inputs.hpp"

#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/hashes.hpp"
#include "core/library/names.hpp"
#include "core/library/read_file.hpp"

namespace core::library {

Result<InputHashes> hash_film_files(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    InputHashes hashes;
    for (const std::string& name : names) {
        if (hashes.contains(name)) continue;
        auto hash = cached_file_hash(join(dir, utf8_path(name)));
        if (!hash) return fail(std::move(hash).error());
        hashes.emplace(name, std::move(hash).value());
    }
    return hashes;
}

InputHashes join_reads(InputHashes earlier, const InputHashes& later) {
    for (const auto& [name, hash] : later) {
        auto [it, added] = earlier.emplace(name, hash);
        // `emplace` leaves an entry that is already there, so the earlier hash can still be
        // compared. A mark from either side survives, since it differs from a real hash.
        if (!added && it->second != hash) it->second = std::string(mixed_content_hash);
    }
    return earlier;
}

Result<void> save_reads(const std::filesystem::path& file, const InputHashes& reads) {
    auto text = json::to_compact_json(reads);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return write_atomic(file, *text);
}

std::optional<InputHashes> load_reads(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file, record_file_limit);
    // A file past the record limit also counts as none here, so `kept_reads_or` goes on to `now`.
    if (!bytes) return std::nullopt;
    auto reads = json::from_json_bytes<InputHashes>(*bytes);
    if (!reads) return std::nullopt;
    return std::move(reads).value();
}

Result<InputHashes> kept_reads_or(const std::filesystem::path& file,
                                  const std::function<Result<InputHashes>()>& now) {
    if (auto kept = load_reads(file)) return std::move(*kept);
    return now();
}

}  // namespace core::library
