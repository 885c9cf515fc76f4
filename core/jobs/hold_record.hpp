#pragma once
// Who holds a hold, written beside its lock file, for copies of the program on other computers.
// A file lock keeps copies on one computer apart, but shares such as sshfs keep locks on the
// computer that takes them: a copy that reaches the same folder from another computer never sees
// them. So the holder also writes a record naming its computer (by its machine id and boot id;
// the host name is only shown) and its process, with a count that goes up each time it writes the
// record again while it holds. A copy that finds the lock free reads the record: another
// computer's record holds the name for as long as it keeps changing. Whether it changes is told by
// this computer's own monotonic clock alone: the holder's clock is never compared with this one's,
// so clocks hours apart, or set back, change nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace core::jobs {

/// How long a record of another computer may stay as it is, as this computer's clock counts,
/// and still hold its name: well past the time a share shows a file's old state from its cache
/// (about 20 s for sshfs), and many times the holder's rewrite.
inline constexpr std::chrono::seconds hold_record_limit{60};
/// How often a holder writes its record again.
inline constexpr std::chrono::seconds hold_refresh_every{5};
/// How long a copy waits after writing its record before reading it back: a copy on another
/// computer that took the name over at the same moment has renamed its own record in by then.
inline constexpr std::chrono::milliseconds hold_claim_wait{100};

/// This process as a record names it.
struct HostIdentity {
    std::string host;        // the computer's name: only ever shown
    std::string machine_id;  // /etc/machine-id, else the D-Bus machine id; empty when neither reads
    std::string boot_id;     // changes with every start of the computer
    std::int64_t pid = 0;
};

/// Returns this process's identity, read once. Test hooks: with MORV_TEST_OTHER_COMPUTER set to a
/// name, the process stands for a copy on a computer of that name (machine id "machine-of-{name}"
/// and boot id "boot-of-{name}", unless MORV_TEST_MACHINE_ID or MORV_TEST_BOOT_ID give others)
/// that reaches the films through a share whose file locks never reach this computer's other
/// processes, as sshfs does; see `file_locks_reach_other_copies`.
HostIdentity this_computer();

/// False only under the test hook of `this_computer`: then this process's file locks neither
/// keep out nor see another process's.
bool file_locks_reach_other_copies();

/// Returns this computer's monotonic clock, in milliseconds, by which records are judged; it
/// counts from the computer's start, the same in every process.
std::int64_t hold_clock_ms();
/// Moves the clock of `hold_clock_ms` forward by `by` for this process: for tests that stand for
/// time passing on this computer.
void move_hold_clock(std::chrono::milliseconds by);

/// The record of who holds a hold: the holder's computer, boot and process, and how many times
/// it has written the record. `at` is the writer's wall clock, in whole Unix seconds, kept for
/// copies of earlier versions of the program, which judge by it; it is never compared here.
struct HoldRecord {
    std::string host;
    std::string machine_id;  // empty in a record of an earlier version
    std::string boot_id;
    std::int64_t pid = 0;
    std::uint64_t count = 0;  // goes up by one with every writing
    std::int64_t at = 0;

    friend bool operator==(const HoldRecord&, const HoldRecord&) = default;
};
constexpr auto describe(std::type_identity<HoldRecord>) {
    using namespace core::json;
    return record<HoldRecord>("HoldRecord", field("host", &HoldRecord::host),
                              field("machine_id", &HoldRecord::machine_id, defaulted),
                              field("boot_id", &HoldRecord::boot_id), field("pid", &HoldRecord::pid),
                              field("count", &HoldRecord::count, defaulted), field("at", &HoldRecord::at));
}

/// Returns the record file of the lock file `lock_file`: its ".lock" ending replaced by ".holder".
std::filesystem::path hold_record_path(const std::filesystem::path& lock_file);

/// Returns the record `here` writes the `count`th time, stamped with the wall clock now.
HoldRecord hold_record_of(const HostIdentity& here, std::uint64_t count = 1);

/// Tells whether `record` was written by the process `here` stands for.
bool written_by(const HoldRecord& record, const HostIdentity& here);

/// What this computer saw of a record of another computer: the record, and when this computer
/// first read it as it stands (on its own clock, `hold_clock_ms`).
struct HoldSighting {
    HoldRecord record;
    std::int64_t since_ms = 0;

    friend bool operator==(const HoldSighting&, const HoldSighting&) = default;
};
constexpr auto describe(std::type_identity<HoldSighting>) {
    using namespace core::json;
    return record<HoldSighting>("HoldSighting", field("record", &HoldSighting::record),
                                field("since_ms", &HoldSighting::since_ms));
}

/// Who holds a name by its record, and what to keep of the record for the next reading.
struct RecordVerdict {
    std::optional<std::string> held_on;  // the name of the computer whose copy holds it
    std::optional<HoldSighting> seen;
};

/// Judges `record`, found beside a free lock and read at `now_ms` on this computer's clock, with
/// what this computer saw of it before (`before`):
/// - no record, or one of this computer (its machine id) and of this boot: nothing holds by it
///   (the file lock tells about this computer's copies);
/// - one of this computer before its last start (this machine id, another boot id): stale;
/// - one of another computer (another machine id, whatever its name): it holds the name there
///   unless it has stayed as it was for longer than `hold_record_limit` since this computer
///   first read it so. A record first read now, or read changed, holds.
/// A record of an earlier version, without a machine id, is of this computer only for its boot id.
RecordVerdict judge_hold_record(const std::optional<HoldRecord>& record, const HostIdentity& here,
                                const std::optional<HoldSighting>& before, std::int64_t now_ms);

/// Returns the name of the computer that holds by the record read from `path` (none when none
/// does), as `judge_hold_record` tells from what this computer saw of that file before, and keeps
/// what it saw now. What this computer saw is kept for the copies of the program that follow on
/// it until it starts again, in the user's runtime folder (XDG_RUNTIME_DIR, else the temporary
/// folder), so that a copy started later still knows how long a record has stood unchanged.
std::optional<std::string> computer_holding(const std::filesystem::path& path, const std::optional<HoldRecord>& record,
                                            const HostIdentity& here);

/// Returns the record in `path`; none when there is none, or it cannot be read, or still reads
/// damaged after being read again while it read cut short (another computer replacing it).
std::optional<HoldRecord> read_hold_record(const std::filesystem::path& path);

/// Writes `record` to `path` through a temporary file of this process's own and a rename, so that
/// a reader, on any computer, sees one whole record or another.
Result<void> write_hold_record(const std::filesystem::path& path, const HoldRecord& record);

/// Claims the record `path` for `here`, whose file lock on the name is already taken: answers
/// the name of the computer that holds it when one does (before, or after a take-over at the
/// same moment), none when `here` now holds it. A record that cannot be written fails with the
/// system's reason.
Result<std::optional<std::string>> claim_hold_record(const std::filesystem::path& path, const HostIdentity& here);

/// A record this process keeps written while it holds; letting go of it removes the record.
class KeptRecord;

/// Has the record `path`, just claimed for `here`, written again every `hold_refresh_every` by
/// the process's one refresher thread, until `let_go_of_record` is called with what this returns.
/// The refresher writes it no more once it reads another's record there, or none: the hold was
/// taken over, and `record_taken_by` tells so from then on.
std::shared_ptr<KeptRecord> keep_hold_record(const std::filesystem::path& path, const HostIdentity& here);

/// Returns none while the kept record is still this process's, as read now, and otherwise the
/// name of the computer that took it over ("another computer" when the record is gone or
/// cannot be read). Once taken, it stays taken. An empty pointer is never taken.
std::optional<std::string> record_taken_by(const std::shared_ptr<KeptRecord>& kept);

/// Has `when_taken` called once, from whichever thread finds out first, when the kept record is
/// found taken over (at once when it already was).
void on_record_taken(const std::shared_ptr<KeptRecord>& kept, std::function<void()> when_taken);

/// Stops refreshing the record and removes its file when it is still this process's.
void let_go_of_record(const std::shared_ptr<KeptRecord>& kept);

/// Returns the sentence of a job or a full dub that a copy on the computer `host` runs.
std::string another_computer_message(std::string_view host);

/// Returns the sentence of work this copy stopped because a copy on the computer `host` took its
/// hold over while this one was away (asleep, or cut off from the share).
std::string taken_over_message(std::string_view host);

/// The name a hold's taker goes by when its record is gone or cannot be read.
inline constexpr std::string_view unknown_computer = "another computer";

}  // namespace core::jobs
