#pragma once
// Holding a job, or a film's full dub, for the process that runs it. The hold is a lock on a file
// in the film's work folder (".work/holds/{name}.lock"), which the system lets go of when the
// process ends, however it ends. Every copy of the program that reaches the film sees it, whatever
// its own settings folder, so two copies never run one job, and a copy's start-up never takes the
// work of a copy that still runs for interrupted. Beside the lock, the holder keeps a record of
// itself fresh (hold_record.hpp), for copies on other computers that its lock does not reach.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::jobs {

/// The sentence of a job that another process of the program runs.
inline constexpr std::string_view job_elsewhere_message =
    "This job is running in another window of Morvell. Follow it there, or close that window to take it up here.";
/// The sentence of a full dub that another process of the program runs.
inline constexpr std::string_view dub_elsewhere_message =
    "This film's full dub is running in another window of Morvell. Follow it there, or close that window to take it "
    "up here.";

/// The name the full dub of a film is held under; a job is held under its id, which never reads so.
inline constexpr std::string_view chain_hold_name = "chain";

/// Who holds a name of a film folder: another process is a copy on this computer.
enum class Holder { nobody, this_process, another_process, another_computer };

/// Who holds a name, and the name of the computer when it is another one.
struct HoldLook {
    Holder holder = Holder::nobody;
    std::string computer;  // set for `another_computer` only
};

class KeptRecord;

/// A hold taken by this process; let go when it is destroyed or reset. An empty hold holds nothing.
class Hold {
public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { reset(); }

    /// Lets go of the hold.
    void reset();
    bool held() const { return handle_ >= 0; }
    /// Returns none while this process still holds it, as its record reads now, and otherwise
    /// the name of the computer whose copy took it over while this one was away; once taken, it
    /// stays so. Never taken where no record is kept.
    std::optional<std::string> taken_by() const;
    /// Has `call` called once, from whichever thread finds out first, when the hold is found
    /// taken over (at once when it already is).
    void when_taken(std::function<void()> call) const;

private:
    friend Result<Hold> take_hold(const std::filesystem::path& dir, std::string_view name);
    // The platform's handle of the open lock file, and the file's identity on its disk.
    std::intptr_t handle_ = -1;
    std::uint64_t device_ = 0, file_ = 0;
    // The record of this holder beside the lock, kept fresh while it holds.
    std::shared_ptr<KeptRecord> record_;
};

/// Takes the hold of `name` (a job's id, or `chain_hold_name`) in the film folder `dir`, making the
/// holds folder inside it when needed (never the film folder itself). Fails with
/// `job_elsewhere_message` or `dub_elsewhere_message` when another process holds it, with
/// `another_computer_message` when a copy on another computer does, with "This job is already
/// running." when this process does, and with a sentence naming the folder when the lock or its
/// record cannot be made there (a folder that cannot be written, a disk without locks).
Result<Hold> take_hold(const std::filesystem::path& dir, std::string_view name);

/// Tells who holds `name` in the film folder `dir`, without taking it and without writing
/// anything; a hold that was never taken, or whose file cannot be read, is nobody's.
HoldLook look_at_hold(const std::filesystem::path& dir, std::string_view name);

/// Tells who holds `name` in the film folder `dir`, as `look_at_hold` does.
Holder holder_of(const std::filesystem::path& dir, std::string_view name);

/// Returns the sentence that refuses to run what `look` says another copy holds: the job's
/// (or, for `chain_hold_name`, the full dub's) sentence of another window, or of another computer.
std::string held_elsewhere_message(const HoldLook& look, std::string_view name);

/// Succeeds while this process holds `name` in the film folder `dir`, or holds no such hold (work
/// run outside a job); fails with the Paused error of `taken_over_message` once a copy on another
/// computer has taken it over, as its record reads now. Work checks this before each step, each
/// paid request and each result it writes, and stops where it fails.
Result<void> check_hold(const std::filesystem::path& dir, std::string_view name);

/// Has `when_taken` called once when this process's hold of `name` in `dir` is found taken over
/// (at once when it already is); nothing when this process holds no such hold.
void when_hold_taken(const std::filesystem::path& dir, std::string_view name, std::function<void()> when_taken);

/// Returns the hold file of `name` in the film folder `dir`.
std::filesystem::path hold_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace core::jobs
