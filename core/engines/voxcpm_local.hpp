#pragma once
// VoxCPM2 on this computer: the engine folder in the per-user folder, one long-lived Python worker
// that loads the model once and answers one request at a time over its standard streams, the one
// fair slot every request goes through, and the engine's installation and update.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/addon/install.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/process/child.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

/// What the install writes to the marker file, and the package it installs.
inline constexpr std::string_view voxcpm_local_marker_text = "voxcpm==2.0.3";
/// The model the install downloads and the worker loads.
inline constexpr std::string_view voxcpm_local_model = "openbmb/VoxCPM2";

/// Returns the engine folder: "voxcpm-local" in the per-user folder.
std::filesystem::path voxcpm_local_dir();
/// Returns the interpreter of the engine's own Python environment.
std::filesystem::path voxcpm_local_python();
/// Returns the marker file whose presence means the engine is installed.
std::filesystem::path voxcpm_local_marker_path();
/// Returns the worker's log, its error output.
std::filesystem::path voxcpm_local_log_path();
/// Returns the model cache, given to every run as HF_HOME.
std::filesystem::path voxcpm_local_hf_dir();

/// Tells whether the engine is installed: the marker exists. Creates nothing.
bool voxcpm_local_state();
/// Returns the engine's status: its folder and whether it is installed. Creates nothing.
addon::AddonStatus read_voxcpm_local_status();

/// Returns the worker's stopped error: Failed with "VoxCPM2 on this computer" and the detail
/// "{what happened}: {last non-blank line of the log, or "no message"} (the whole log is {path})".
CoreError voxcpm_local_failure(std::string_view what_happened);

/// Returns the text of the worker script, written to voxcpm_local.py at every start.
std::string_view voxcpm_local_script();

/// A lock whose waiters are served in the order they asked, and whose wait a pause ends.
class FairLock {
public:
    /// Waits for the lock behind every earlier caller; false (and not held) on a pause.
    bool lock_unless_paused(const jobs::ControlReceiver& control);
    /// Takes the lock only when nobody holds it or waits for it.
    bool try_lock();
    void unlock();

private:
    std::mutex guard_;
    std::condition_variable changed_;
    std::deque<std::uint64_t> queue_;  // the holder first, then the waiters in order
    std::uint64_t next_ = 0;
};

/// The running worker.
struct LocalWorker {
    process::LongChild process;
    // The id of the last request sent; the first request of every worker carries 1.
    std::uint64_t last_id = 0;
};

/// What the local engine keeps for the application's lifetime: the worker's slot behind its fair
/// lock, a lock per voice description held while its sample is designed, the install's lock, and
/// the private folder where each request's audio is written.
struct VoxcpmLocal {
    FairLock slot_lock;
    std::optional<LocalWorker> worker;  // only touched while holding slot_lock

    std::mutex install_lock;  // install and update run one at a time over the one environment

    std::mutex sample_locks_guard;
    std::map<std::string, std::shared_ptr<std::timed_mutex>> sample_locks;

    std::mutex temp_guard;
    std::filesystem::path temp_dir;  // made on first use (0700), removed with this object
    std::atomic<std::uint64_t> next_out{0};

    VoxcpmLocal() = default;
    VoxcpmLocal(const VoxcpmLocal&) = delete;
    VoxcpmLocal& operator=(const VoxcpmLocal&) = delete;
    ~VoxcpmLocal();
};

/// One request to the worker.
struct VoxcpmLocalRequest {
    std::string text;
    std::optional<std::string> description;
    std::optional<std::filesystem::path> clip;
    std::filesystem::path out;
};

/// Asks the worker to speak a request into its out file, starting the worker when none runs.
/// Waits as long as the worker takes; a pause stops the wait at once (a worker still starting is
/// killed, a running one keeps going and its late answer is skipped by the next request).
Expected<void, voice::SpeakError> voxcpm_local_speak(VoxcpmLocal& local, const VoxcpmLocalRequest& request,
                                                     const jobs::ControlReceiver& control);

/// Speaks a line in the voice of a description on this computer: its sample is designed first
/// when the voices folder has none, then cloned for the line. Answers the WAV file's bytes.
voice::SpeakResult voxcpm_local_line(VoxcpmLocal& local, std::string_view text, const std::string& description,
                                     const jobs::ControlReceiver& control);

/// Installs the engine (or installs it again over an earlier one) and answers its status. The
/// marker is written last, only when every step succeeded.
Result<addon::AddonStatus> install_voxcpm_local(VoxcpmLocal& local, const jobs::ControlReceiver& stop = {});

/// Updates VoxCPM2 and its model in place, or installs the engine when it is not installed; an
/// idle worker is then stopped so that the next line starts the updated engine.
Result<addon::AddonStatus> update_voxcpm_local(VoxcpmLocal& local, const jobs::ControlReceiver& stop = {});

}  // namespace core::engines
