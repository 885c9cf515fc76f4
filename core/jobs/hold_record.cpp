#include "core/jobs/hold_record.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/library/shared_record.hpp"

namespace core::jobs {

namespace fs = std::filesystem;

namespace {

// A record is a few short names and numbers; anything longer is not one.
constexpr library::FileLimit hold_record_file_limit{4096, "a hold's record"};

}  // namespace

class KeptRecord {
public:
    KeptRecord(fs::path record_path, HostIdentity holder) : path(std::move(record_path)), here(std::move(holder)) {}

    // Held while the record's file is read, written or removed, so that a refresh never writes
    // it again after it was let go or taken. Only this record's holder ever waits for it.
    std::mutex mutex;
    const fs::path path;
    const HostIdentity here;
    std::uint64_t count = 1;  // the count of the record last written
    bool gone = false;
    // The computer that took the hold over, once this process has read another's record there.
    std::optional<std::string> taken_by;
    std::vector<std::function<void()>> when_taken;
    // Set while a refresh of it is under way: one that a hung share holds up is not started again.
    std::atomic<bool> refreshing = false;
};

namespace {

// Reads the kept record and notes a take-over; called with the mutex held. Answers the calls
// to make once the mutex is let go, when this reading found the record taken.
std::vector<std::function<void()>> look_whether_taken(KeptRecord& kept) {
    if (kept.taken_by || kept.gone) return {};
    auto there = read_hold_record(kept.path);
    if (there && written_by(*there, kept.here)) return {};
    // Another's record, or none: a copy that took the hold over wrote it, and may have let go of
    // it again since. Either way the work is no longer this process's to do.
    kept.taken_by = there && !there->host.empty() ? there->host : std::string(unknown_computer);
    return std::exchange(kept.when_taken, {});
}

void call_all(const std::vector<std::function<void()>>& calls) {
    for (const auto& call : calls) call();
}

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
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(kept.mutex);
        // A record another copy has written over took the name while this one was away (its
        // computer asleep, its share hung): it is never written back over.
        calls = look_whether_taken(kept);
        if (!kept.taken_by && !kept.gone) {
            if (write_hold_record(kept.path, hold_record_of(kept.here, kept.count + 1))) kept.count += 1;
        }
    }
    call_all(calls);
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

HoldRecord hold_record_of(const HostIdentity& here, std::uint64_t count) {
    return {here.host, here.machine_id, here.boot_id, here.pid, count, static_cast<std::int64_t>(unix_now())};
}

bool written_by(const HoldRecord& record, const HostIdentity& here) {
    return record.machine_id == here.machine_id && record.boot_id == here.boot_id && record.pid == here.pid;
}

RecordVerdict judge_hold_record(const std::optional<HoldRecord>& record, const HostIdentity& here,
                                const std::optional<HoldSighting>& before, std::int64_t now_ms) {
    if (!record) return {};
    const bool this_machine = !record->machine_id.empty() && record->machine_id == here.machine_id;
    // This boot's, left to the lock; or this computer's from before its last start, stale.
    if (this_machine || (record->machine_id.empty() && record->boot_id == here.boot_id)) return {};
    const std::string host = record->host.empty() ? std::string(unknown_computer) : record->host;
    if (!before || before->record != *record) return {host, HoldSighting{*record, now_ms}};
    const std::int64_t limit_ms = std::chrono::milliseconds(hold_record_limit).count();
    if (now_ms - before->since_ms > limit_ms) return {std::nullopt, before};
    return {host, before};
}

std::optional<HoldRecord> read_hold_record(const fs::path& path) {
    auto record = library::read_shared_record<HoldRecord>(path, hold_record_file_limit);
    if (!record) return std::nullopt;
    return std::move(record).value();
}

Result<std::optional<std::string>> claim_hold_record(const fs::path& path, const HostIdentity& here) {
    if (auto other = computer_holding(path, read_hold_record(path), here)) return other;
    if (auto written = write_hold_record(path, hold_record_of(here)); !written) return fail(std::move(written).error());
    std::this_thread::sleep_for(hold_claim_wait);
    // The last rename wins: a copy whose record is not there any more gives way.
    auto there = read_hold_record(path);
    if (there && !written_by(*there, here))
        return std::optional<std::string>(there->host.empty() ? std::string(unknown_computer) : there->host);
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

std::optional<std::string> record_taken_by(const std::shared_ptr<KeptRecord>& kept) {
    if (!kept) return std::nullopt;
    std::vector<std::function<void()>> calls;
    std::optional<std::string> taken;
    {
        std::lock_guard lock(kept->mutex);
        calls = look_whether_taken(*kept);
        taken = kept->taken_by;
    }
    call_all(calls);
    return taken;
}

void on_record_taken(const std::shared_ptr<KeptRecord>& kept, std::function<void()> when_taken) {
    if (!kept) return;
    {
        std::lock_guard lock(kept->mutex);
        if (!kept->taken_by) {
            kept->when_taken.push_back(std::move(when_taken));
            return;
        }
    }
    when_taken();
}

void let_go_of_record(const std::shared_ptr<KeptRecord>& kept) {
    if (!kept) return;
    std::lock_guard lock(kept->mutex);
    kept->gone = true;
    kept->when_taken.clear();
    if (kept->taken_by) return;
    if (auto there = read_hold_record(kept->path); there && written_by(*there, kept->here)) {
        std::error_code ec;
        fs::remove(kept->path, ec);
    }
}

std::string another_computer_message(std::string_view host) {
    return "Running on another computer (" + std::string(host) + ").";
}

std::string taken_over_message(std::string_view host) {
    return "Taken over by " + std::string(host) + " while this computer was away.";
}

}  // namespace core::jobs
