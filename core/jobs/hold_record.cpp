#include "core/jobs/hold_record.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/library/read_file.hpp"

namespace core::jobs {

namespace fs = std::filesystem;

namespace {

// A record is a few short names and two numbers; anything longer is not one.
constexpr library::FileLimit hold_record_file_limit{4096, "a hold's record"};

}  // namespace

class KeptRecord {
public:
    KeptRecord(fs::path record_path, HostIdentity holder) : path(std::move(record_path)), here(std::move(holder)) {}

    // Held while the record's file is written or removed, so that a refresh never writes it
    // again after it was let go. Only this record's holder ever waits for it.
    std::mutex mutex;
    const fs::path path;
    const HostIdentity here;
    bool gone = false;
    // Set while a refresh of it is under way: one that a hung share holds up is not started again.
    std::atomic<bool> refreshing = false;
};

namespace {

// The refresher thread and the records it keeps. Never destroyed: the thread runs until the
// process ends, and may still be at work while static objects go. Each refresh runs on a short
// thread of its own, so that a share that hangs holds up the records on it alone: the others
// stay fresh, and no other computer takes their holds for stale.
struct Refresher {
    std::mutex mutex;  // held only to add to or copy `kept`, never while a file is written
    std::vector<std::weak_ptr<KeptRecord>> kept;
    bool started = false;
};

Refresher& refresher() {
    static Refresher* const one = new Refresher;
    return *one;
}

void refresh(KeptRecord& kept) {
    std::lock_guard lock(kept.mutex);
    if (kept.gone) return;
    // A record another copy has written over took the name while this one was stale (its
    // computer asleep, its share hung): it is not written back over.
    if (auto now = read_hold_record(kept.path); now && !written_by(*now, kept.here)) return;
    HostIdentity stamped = kept.here;
    stamped.now = this_computer().now;
    (void)write_hold_record(kept.path, hold_record_of(stamped));
}

[[noreturn]] void refresh_for_ever() {
    Refresher& r = refresher();
    for (;;) {
        std::this_thread::sleep_for(hold_refresh_every);
        std::vector<std::shared_ptr<KeptRecord>> due;
        {
            std::lock_guard lock(r.mutex);
            std::erase_if(r.kept, [](const std::weak_ptr<KeptRecord>& kept) { return kept.expired(); });
            for (const auto& kept : r.kept)
                if (auto record = kept.lock()) due.push_back(std::move(record));
        }
        for (auto& kept : due) {
            if (kept->refreshing.exchange(true)) continue;
            std::thread([kept = std::move(kept)] {
                refresh(*kept);
                kept->refreshing = false;
            }).detach();
        }
    }
}

}  // namespace

fs::path hold_record_path(const fs::path& lock_file) {
    fs::path path = lock_file;
    path.replace_extension(".holder");
    return path;
}

HoldRecord hold_record_of(const HostIdentity& here) { return {here.host, here.boot_id, here.pid, here.now}; }

bool written_by(const HoldRecord& record, const HostIdentity& here) {
    return record.host == here.host && record.boot_id == here.boot_id && record.pid == here.pid;
}

std::optional<std::string> computer_holding(const std::optional<HoldRecord>& record, const HostIdentity& here) {
    if (!record || record->host == here.host) return std::nullopt;
    // A clock a little ahead of this one's counts as fresh, as far as one a little behind.
    const std::int64_t age = here.now - record->at;
    if (age > hold_record_limit_s || age < -hold_record_limit_s) return std::nullopt;
    return record->host;
}

std::optional<HoldRecord> read_hold_record(const fs::path& path) {
    auto record = library::read_optional_record(path, hold_record_file_limit, [](std::string_view bytes) {
        return json::from_json_bytes<HoldRecord>(bytes);
    });
    if (!record) return std::nullopt;
    return std::move(record).value();
}

Result<std::optional<std::string>> claim_hold_record(const fs::path& path, const HostIdentity& here) {
    if (auto other = computer_holding(read_hold_record(path), here)) return other;
    if (auto written = write_hold_record(path, hold_record_of(here)); !written) return fail(std::move(written).error());
    std::this_thread::sleep_for(hold_claim_wait);
    // The last rename wins: a copy whose record is not there any more gives way.
    auto there = read_hold_record(path);
    if (there && !written_by(*there, here)) return std::optional<std::string>(there->host);
    return std::optional<std::string>();
}

std::shared_ptr<KeptRecord> keep_hold_record(const fs::path& path, const HostIdentity& here) {
    auto kept = std::make_shared<KeptRecord>(path, here);
    Refresher& r = refresher();
    std::lock_guard lock(r.mutex);
    r.kept.push_back(kept);
    if (!r.started) {
        std::thread(refresh_for_ever).detach();
        r.started = true;
    }
    return kept;
}

void let_go_of_record(const std::shared_ptr<KeptRecord>& kept) {
    if (!kept) return;
    std::lock_guard lock(kept->mutex);
    kept->gone = true;
    if (auto there = read_hold_record(kept->path); there && written_by(*there, kept->here)) {
        std::error_code ec;
        fs::remove(kept->path, ec);
    }
}

std::string another_computer_message(std::string_view host) {
    return "Running on another computer (" + std::string(host) + ").";
}

}  // namespace core::jobs
