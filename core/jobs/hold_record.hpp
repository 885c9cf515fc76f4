#pragma once
// Who holds a hold, written beside its lock file, for copies of the program on other computers.
// A file lock keeps copies on one computer apart, but shares such as sshfs keep locks on the
// computer that takes them: a copy that reaches the same folder from another computer never sees
// them. So the holder also writes a record naming its computer, its boot and its process, with
// the time, and refreshes that time while it holds. A copy that finds the lock free reads the
// record: another computer's record refreshed within the limit holds the name there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace core::jobs {

/// How old a record of another computer may be and still hold its name, in seconds: well past
/// the time a share keeps a file's old state in its cache (about 20 s for sshfs).
inline constexpr std::int64_t hold_record_limit_s = 60;
/// How often a holder writes its record's time again.
inline constexpr std::chrono::seconds hold_refresh_every{5};
/// How long a copy waits after writing its record before reading it back: a copy on another
/// computer that took the name over at the same moment has renamed its own record in by then.
inline constexpr std::chrono::milliseconds hold_claim_wait{100};

/// This process as a record names it, and the wall clock, in whole Unix seconds, when looked at.
struct HostIdentity {
    std::string host;     // the computer's name
    std::string boot_id;  // changes with every start of the computer
    std::int64_t pid = 0;
    std::int64_t now = 0;
};

/// Returns this process's identity and the time now. Test hook: with MORV_TEST_OTHER_COMPUTER
/// set (read once), the process stands for a copy on a computer of that name (its boot id made
/// from the name) that reaches the films through a share whose file locks never reach this
/// computer's other processes, as sshfs does; see `file_locks_reach_other_copies`.
HostIdentity this_computer();

/// False only under the test hook of `this_computer`: then this process's file locks neither
/// keep out nor see another process's.
bool file_locks_reach_other_copies();

/// The record of who holds a hold: the holder's computer, boot and process, and when it last
/// wrote it (whole Unix seconds of its wall clock).
struct HoldRecord {
    std::string host;
    std::string boot_id;
    std::int64_t pid = 0;
    std::int64_t at = 0;

    friend bool operator==(const HoldRecord&, const HoldRecord&) = default;
};
constexpr auto describe(std::type_identity<HoldRecord>) {
    using namespace core::json;
    return record<HoldRecord>("HoldRecord", field("host", &HoldRecord::host), field("boot_id", &HoldRecord::boot_id),
                              field("pid", &HoldRecord::pid), field("at", &HoldRecord::at));
}

/// Returns the record file of the lock file `lock_file`: its ".lock" ending replaced by ".holder".
std::filesystem::path hold_record_path(const std::filesystem::path& lock_file);

/// Returns the record `here` writes, stamped with its time.
HoldRecord hold_record_of(const HostIdentity& here);

/// Tells whether `record` was written by the process `here` stands for.
bool written_by(const HoldRecord& record, const HostIdentity& here);

/// Returns the name of the computer that holds what `record` records, as `here` sees it: another
/// computer whose record is no older than `hold_record_limit_s`. None when there is no record,
/// when it is stale (older than the limit, or of this computer before its last start), or when it
/// is this computer's of this boot, which its file lock alone tells about.
std::optional<std::string> computer_holding(const std::optional<HoldRecord>& record, const HostIdentity& here);

/// Returns the record in `path`; none when there is none, or it cannot be read or is damaged.
std::optional<HoldRecord> read_hold_record(const std::filesystem::path& path);

/// Writes `record` to `path` through a temporary file of this process's own and a rename, so that
/// a reader, on any computer, sees one whole record or another.
Result<void> write_hold_record(const std::filesystem::path& path, const HoldRecord& record);

/// Claims the record `path` for `here`, whose file lock on the name is already taken: answers
/// the name of the computer that holds it when one does (before, or after a take-over at the
/// same moment), none when `here` now holds it. A record that cannot be written fails with the
/// system's reason.
Result<std::optional<std::string>> claim_hold_record(const std::filesystem::path& path, const HostIdentity& here);

/// A record this process keeps fresh while it holds; letting go of it removes the record.
class KeptRecord;

/// Has the record `path`, just claimed for `here`, written again every `hold_refresh_every` by
/// the process's one refresher thread, until `let_go_of_record` is called with what this returns.
std::shared_ptr<KeptRecord> keep_hold_record(const std::filesystem::path& path, const HostIdentity& here);

/// Stops refreshing the record and removes its file when it is still this process's.
void let_go_of_record(const std::shared_ptr<KeptRecord>& kept);

/// Returns the sentence of a job or a full dub that a copy on the computer `host` runs.
std::string another_computer_message(std::string_view host);

}  // namespace core::jobs
