#pragma once
// One running copy of the program for each data folder. The copy that runs holds the folder's
// lock for as long as it lives, and the system lets go of it when the process ends, however it
// ends; a later start with the same folder finds the lock taken, asks that copy to bring its
// window to the front, and ends without touching a job, a full dub or a film. Copies with data
// folders of their own run side by side. One file per platform implements it (a locked file and
// a local socket in the data folder on POSIX systems). A data folder on a share, reached from two
// computers, is kept apart by a record of its holder beside the lock (core/jobs/hold_record.hpp).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace shell {

/// Called, from any thread, with whether the window came to the front.
using ShowReply = std::function<void(bool shown)>;
/// A later start's request to show the window: its launch token (empty when it had none) and
/// where the answer goes. Dropping the reply uncalled answers "not shown".
using ShowRequest = std::function<void(std::string launch_token, ShowReply reply)>;

/// The data folder's lock, held by the copy that runs until this is destroyed or the process ends.
class DataFolderLock {
public:
    struct Impl;
    explicit DataFolderLock(std::unique_ptr<Impl> impl);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    /// From now on hands every later start's request to `show`, on a thread of the lock's own.
    /// Requests that came before wait for this.
    void answer_later_starts(ShowRequest show);
    /// Stops answering, for a copy whose window has gone: later starts then wait for the lock.
    void stop_answering();
    /// Gives the folder up: stops answering, removes the socket and lets go of the lock, for a copy
    /// whose window has gone. A later start then runs at once, whatever this copy's work still
    /// waits for (a share that hangs); the jobs and full dubs that work holds stay held by it.
    void let_go();

    /// What the claim of the record beside the lock came to: a copy on another computer holds the
    /// folder (`note` is its sentence, and this lock keeps out nobody there), or this copy holds it,
    /// `note` then saying why later starts cannot reach it, if they cannot.
    struct Settled {
        bool elsewhere = false;
        std::string note;
    };
    /// Waits for the claim of the record beside the lock, which began with the lock, and then
    /// listens for later starts; the same answer every time.
    Settled settle();

private:
    std::unique_ptr<Impl> impl_;
};

struct DataFolderClaim {
    enum class Outcome {
        held,         // this copy runs: `lock` holds the folder
        shown,        // another copy runs, and its window was asked to the front
        unreachable,  // another copy holds the folder, and it did not answer
        elsewhere,    // a copy on another computer holds the folder, through a share (`note` says which)
        no_lock,      // the folder's lock could not be taken at all (`note` says why)
    };
    Outcome outcome = Outcome::no_lock;
    std::unique_ptr<DataFolderLock> lock;
    // Why there is no lock; or, beside a held lock, why later starts cannot reach this copy.
    std::string note;
};

/// How long a start waits for the copy that holds its data folder: for its answer, or for it to
/// let go of the folder when it is just ending (a copy gives it up as its window closes).
inline constexpr std::chrono::milliseconds claim_patience{5000};

/// Takes the lock of the data folder `folder`, making the folder when it is missing; when
/// another copy holds it, asks that copy to show its window, passing `launch_token` on.
DataFolderClaim claim_data_folder(const std::filesystem::path& folder, const std::string& launch_token,
                                  std::chrono::milliseconds patience = claim_patience);

/// Takes the lock as `claim_data_folder` does, but leaves the record beside it to be claimed
/// beside the start: that claim waits a moment for a copy on another computer that may claim it
/// at the same time, which a start spends building its window. A held claim is settled with
/// `settle_data_folder_claim` before the window opens.
DataFolderClaim begin_data_folder_claim(const std::filesystem::path& folder, const std::string& launch_token,
                                        std::chrono::milliseconds patience = claim_patience);

/// Waits for the record's claim of a held claim: when a copy on another computer holds the
/// folder it becomes `elsewhere`, with that copy's sentence, and its lock is let go.
void settle_data_folder_claim(DataFolderClaim& claim);

}  // namespace shell
