// What this computer saw of other computers' hold records, and when by its own clock: the
// memory that tells a record which stopped changing from one that is still being written.
//
// It is kept in one small file in the user's runtime folder, shared by every copy of the program
// on this computer and dropped when the computer starts again (the file names the boot it is of,
// and the clock counts from that start). So a copy started after another, or started again after
// a refusal, knows how long a record has stood unchanged, and a copy on another computer that
// ended without letting go is never held for ever. A folder where the file cannot be kept leaves
// it to this process's memory.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/jobs/hold_record.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/shared_record.hpp"
#include "core/text/utf8.hpp"

namespace core::jobs {
namespace {

namespace fs = std::filesystem;

// The records seen, by the path of their file as this computer reaches it.
struct Sightings {
    std::string boot_id;
    std::map<std::string, HoldSighting> seen;
};
constexpr auto describe(std::type_identity<Sightings>) {
    using namespace core::json;
    return record<Sightings>("Sightings", field("boot_id", &Sightings::boot_id), field("seen", &Sightings::seen));
}

// More than a films folder ever has records of other computers at once; past it, the records
// seen longest ago are forgotten (and, seen again, count from then).
constexpr std::size_t sightings_kept = 256;
constexpr library::FileLimit sightings_file_limit{1'000'000, "the record of other computers' holds"};

std::mutex sightings_mutex;
std::chrono::milliseconds clock_moved{0};

Sightings& in_memory() {
    static Sightings* const one = new Sightings;
    return *one;
}

// The file of this user's sightings: in the runtime folder, which the system empties at each
// start, else in the user's cache folder, which the boot id in the file stands in for.
std::optional<fs::path> sightings_file() {
    const auto absolute = [](const char* name) -> std::optional<fs::path> {
        const char* value = std::getenv(name);
        if (!value || value[0] != '/') return std::nullopt;
        return fs::path(value);
    };
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) return *runtime / "morvell-holds-seen.json";
    if (auto cache = absolute("XDG_CACHE_HOME")) return *cache / "morvell-holds-seen.json";
    if (auto home = absolute("HOME")) return *home / ".cache" / "morvell-holds-seen.json";
    return std::nullopt;
}

// Called with the mutex held.
Sightings load_sightings(const std::string& boot_id) {
    if (auto file = sightings_file()) {
        auto read = library::read_shared_record<Sightings>(*file, sightings_file_limit);
        if (read && read->boot_id == boot_id) return std::move(read).value();
    }
    if (in_memory().boot_id == boot_id) return in_memory();
    return Sightings{boot_id, {}};
}

void save_sightings(Sightings sightings) {
    while (sightings.seen.size() > sightings_kept) {
        auto oldest = std::min_element(sightings.seen.begin(), sightings.seen.end(), [](const auto& a, const auto& b) {
            return a.second.since_ms < b.second.since_ms;
        });
        sightings.seen.erase(oldest);
    }
    if (auto file = sightings_file()) {
        if (auto text = json::to_compact_json(sightings)) {
            std::error_code ec;
            fs::create_directories(file->parent_path(), ec);
            (void)library::write_atomic(*file, *text);
        }
    }
    in_memory() = std::move(sightings);
}

}  // namespace

std::int64_t hold_clock_ms() {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    std::lock_guard lock(sightings_mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_start + clock_moved).count();
}

void move_hold_clock(std::chrono::milliseconds by) {
    std::lock_guard lock(sightings_mutex);
    clock_moved += by;
}

std::optional<std::string> computer_holding(const fs::path& path, const std::optional<HoldRecord>& record,
                                            const HostIdentity& here) {
    // A record of this computer's own is judged without any memory of it.
    if (!judge_hold_record(record, here, std::nullopt, 0).held_on) return std::nullopt;
    const std::int64_t now = hold_clock_ms();
    const std::string key = text::lossy_utf8(path.string());
    std::lock_guard lock(sightings_mutex);
    // Of this computer's start, whoever `here` stands for: the clock counts from it.
    Sightings sightings = load_sightings(this_computer().boot_id);
    const auto found = sightings.seen.find(key);
    const std::optional<HoldSighting> before =
        found == sightings.seen.end() ? std::nullopt : std::optional<HoldSighting>(found->second);
    RecordVerdict verdict = judge_hold_record(record, here, before, now);
    if (verdict.seen != before) {
        sightings.seen[key] = *verdict.seen;
        save_sightings(std::move(sightings));
    }
    return verdict.held_on;
}

}  // namespace core::jobs
