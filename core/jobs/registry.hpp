#pragma once
// The registry of running jobs: at most one runner per job id, each with its control channel, and
// the job task that runs the runner on a thread of its own and reports every change as an event.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/runner.hpp"

namespace core::jobs {

/// Sends an event with its JSON payload to the front end; a failure is the sender's to drop.
using EmitEvent = std::function<void(std::string_view event, const std::string& payload)>;

inline constexpr std::string_view progress_event = "job://progress";

class Running;

/// A registered job, not yet running: `run` runs it on the calling thread (the full dub awaits its
/// steps this way), `spawn` on a thread of its own. It holds the job for this process from its
/// registration; either way the hold is let go and the id leaves the registry at the end.
class JobTask {
public:
    JobTask(JobTask&& other) noexcept
        : running_(std::exchange(other.running_, nullptr)),
          job_(std::move(other.job_)),
          control_(std::move(other.control_)),
          hold_(std::move(other.hold_)),
          pause_(std::move(other.pause_)),
          done_(other.done_) {}
    JobTask& operator=(JobTask&&) = delete;
    JobTask(const JobTask&) = delete;
    ~JobTask();

    /// Runs the job with the given progress callback and answers the record as the runner left it.
    /// When a copy on another computer takes the job's hold over, the run stops at once (as a
    /// pause would), saves nothing more, and "job://progress" sends the job as held there: the
    /// listed record with the computer's name, marked taken over, its note saying so.
    Job run(const Progress& progress);
    /// Runs the job on a new thread, reporting through "job://progress"; nobody waits for it.
    void spawn();

    const Job& job() const { return job_; }
    const ControlReceiver& control() const { return control_; }

private:
    friend class Running;
    JobTask(Running* running, Job job, ControlReceiver control, Hold hold, std::function<void()> pause)
        : running_(running),
          job_(std::move(job)),
          control_(std::move(control)),
          hold_(std::move(hold)),
          pause_(std::move(pause)) {}

    Running* running_;
    Job job_;
    ControlReceiver control_;
    Hold hold_;
    std::function<void()> pause_;  // asks the job's own control for a pause
    bool done_ = false;
};

class Running {
public:
    explicit Running(EmitEvent emit, PrepareStep prepare = prepare_step);
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    /// True while a runner holds the id.
    bool contains(std::string_view id) const;
    /// Returns the ids that have a runner now.
    std::vector<std::string> ids() const;

    /// Registers a job for a runner and holds it (`take_hold`) in its folder; "This job is already
    /// running." when its id has one, and the hold's sentence when the job cannot be held here.
    Result<JobTask> register_job(Job job);

    /// Starts a job that is already open: a registered id answers its saved record (or, when that
    /// cannot be read, the job as handed in) and starts nothing. The check and the registration
    /// are one step, and an id that `start_opened` is still opening is waited for first. A job that
    /// cannot be held here (another process runs it) answers the hold's sentence.
    Result<Job> start_job(Job job);

    /// Starts the job of a film folder and id that `open` opens. The id is reserved and the job held
    /// in `dir` before `open` runs, so a job that is running, in this process or another, keeps its
    /// file and work folder whatever the new request says.
    /// A second start of the id while `open` runs waits for it: it then answers the saved record,
    /// or opens the job itself when the first `open` failed.
    Result<Job> start_opened(const std::filesystem::path& dir, const std::string& id,
                             const std::function<Result<Job>()>& open);

    /// Opens a job as `start_opened` does (the id reserved and held in `dir` first, both let go
    /// again when `open` fails) but hands back its registered task for the caller to run; none
    /// when another run of this process already holds the id, and the hold's sentence when
    /// another process does.
    Result<std::optional<JobTask>> open_task(const std::filesystem::path& dir, const std::string& id,
                                             const std::function<Result<Job>()>& open);

    /// Starts a list of download jobs in order; a done one is reported once and not started. The
    /// first error ends the walk.
    Result<std::vector<Job>> start_download_jobs(std::vector<Job> jobs);

    /// Asks a running job to pause; "That job is not running." when it has no runner.
    Result<void> pause_job(std::string_view id);

    /// Reads a saved job and starts it as it is, whatever its state; the hold's sentence when
    /// another process runs it. The job is read again once it is held, and runs from that record.
    Result<Job> resume_job(const std::filesystem::path& dir, const std::string& id);

    /// Sets what `resume_job` runs between its first reading of a job and its hold, for tests that
    /// have another process pause or finish the job in that moment; nothing by default.
    void set_before_resume_hold(std::function<void()> moment) { before_resume_hold_ = std::move(moment); }

    /// Sends "job://progress" with the whole job; never fails.
    void emit_progress(const Job& job) const;
    /// Sends "job://progress" with the job as held by a copy on the computer `host`, which took
    /// it over from this process; never fails.
    void emit_taken_over(const Job& job, const std::string& host) const;

    /// Waits until no job task is running (tests and shutdown).
    void wait_idle();
    /// Waits until no job task is running or the deadline has passed; true when none is.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

    /// Asks every running job to pause, and every job started from now on to pause before its
    /// first part: the window is closing. Each job saves itself paused as its step stops.
    void pause_all();

private:
    friend class JobTask;
    struct Reservation {
        ControlReceiver control;
        std::function<void()> pause;
        Hold hold;
    };
    std::optional<Reservation> reserve(const std::string& id);
    std::optional<Reservation> reserve_locked(const std::string& id);
    // Waits while the id is being opened, then reserves it (marking it as being opened when
    // asked to); none when it has a runner.
    std::optional<Reservation> claim(const std::string& id, bool opening);
    // Ends the opening of an id; one that failed gives its reservation back in the same step.
    void finish_opening(const std::string& id, bool opened);
    void release(const std::string& id);
    // Holds a reserved id's job in `dir`; when it cannot, gives the reservation back (ending its
    // opening when `opening`) and answers why.
    Result<void> hold_reserved(Reservation& reservation, const std::filesystem::path& dir, const std::string& id,
                               bool opening);
    Result<Job> start_reserved(Job job, Reservation reservation);
    Result<Job> answer_for_registered(const std::filesystem::path& dir, const std::string& id,
                                      const std::optional<Job>& handed_in) const;

    EmitEvent emit_;
    PrepareStep prepare_;
    std::function<void()> before_resume_hold_;
    mutable std::mutex mutex_;
    std::map<std::string, JobControl, std::less<>> senders_;
    // Reserved ids whose `open` still runs; `idle_` also tells the starts waiting on them.
    std::set<std::string, std::less<>> opening_;
    std::condition_variable idle_;
    std::size_t live_tasks_ = 0;
    bool closing_ = false;
};

}  // namespace core::jobs
