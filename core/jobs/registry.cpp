#include "core/jobs/registry.hpp"

#include <thread>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"

namespace core::jobs {

Running::Running(EmitEvent emit, PrepareStep prepare) : emit_(std::move(emit)), prepare_(std::move(prepare)) {}

Running::~Running() { wait_idle(); }

bool Running::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    return senders_.find(id) != senders_.end();
}

std::vector<std::string> Running::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& [id, sender] : senders_) out.push_back(id);
    return out;
}

std::optional<Running::Reservation> Running::reserve(const std::string& id) {
    std::lock_guard lock(mutex_);
    return reserve_locked(id);
}

std::optional<Running::Reservation> Running::reserve_locked(const std::string& id) {
    if (senders_.count(id)) return std::nullopt;
    auto [it, inserted] = senders_.emplace(id, JobControl());
    if (closing_) it->second.set(1);
    ++live_tasks_;
    return Reservation{it->second.subscribe(), it->second.pauser(), {}};
}

std::optional<Running::Reservation> Running::claim(const std::string& id, bool opening) {
    std::unique_lock lock(mutex_);
    // An id whose opener is still at work has no record to answer yet: wait for the opener.
    idle_.wait(lock, [&] { return !opening_.contains(id); });
    auto reservation = reserve_locked(id);
    if (reservation && opening) opening_.insert(id);
    return reservation;
}

void Running::finish_opening(const std::string& id, bool opened) {
    std::lock_guard lock(mutex_);
    opening_.erase(id);
    if (!opened) {
        senders_.erase(id);
        --live_tasks_;
    }
    // Told while the lock is held, so the registry cannot be gone before its waiters wake.
    idle_.notify_all();
}

void Running::release(const std::string& id) {
    // Notified under the lock: a waiter that sees the count reach zero may destroy the registry
    // at once, so nothing of it may be touched once the lock is let go.
    std::lock_guard lock(mutex_);
    senders_.erase(id);  // dropping the sender closes the channel
    --live_tasks_;
    idle_.notify_all();
}

Result<void> Running::hold_reserved(Reservation& reservation, const std::filesystem::path& dir,
                                    const std::string& id, bool opening) {
    auto hold = take_hold(dir, id);
    if (!hold) {
        if (opening) finish_opening(id, false);
        else release(id);
        return fail(std::move(hold).error());
    }
    reservation.hold = std::move(hold).value();
    return {};
}

Result<JobTask> Running::register_job(Job job) {
    auto reservation = reserve(job.id);
    if (!reservation) return fail(CoreError::message("This job is already running."));
    if (auto held = hold_reserved(*reservation, job.dir, job.id, false); !held) return fail(std::move(held).error());
    return JobTask(this, std::move(job), std::move(reservation->control), std::move(reservation->hold),
                   std::move(reservation->pause));
}

Result<Job> Running::answer_for_registered(const std::filesystem::path& dir, const std::string& id,
                                           const std::optional<Job>& handed_in) const {
    if (auto saved = read_trusted_job(dir, id)) return std::move(saved).value();
    if (handed_in) return *handed_in;
    // Registered by someone who saved no readable record: there is no job to show.
    return fail(CoreError::message("This job is already running."));
}

Result<Job> Running::start_reserved(Job job, Reservation reservation) {
    Job answer = job;
    JobTask task(this, std::move(job), std::move(reservation.control), std::move(reservation.hold),
                 std::move(reservation.pause));
    task.spawn();
    return answer;
}

Result<Job> Running::start_job(Job job) {
    auto reservation = claim(job.id, false);
    if (!reservation) return answer_for_registered(job.dir, job.id, job);
    if (auto held = hold_reserved(*reservation, job.dir, job.id, false); !held) return fail(std::move(held).error());
    return start_reserved(std::move(job), std::move(*reservation));
}

Result<std::optional<JobTask>> Running::open_task(const std::filesystem::path& dir, const std::string& id,
                                                  const std::function<Result<Job>()>& open) {
    if (!is_job_id(id)) return fail(CoreError::message("That is not a job."));
    auto reservation = claim(id, true);
    if (!reservation) return std::optional<JobTask>();
    // Held before anything is opened: opening empties the work folder of a job it replaces, which
    // another process may be running.
    if (auto held = hold_reserved(*reservation, dir, id, true); !held) return fail(std::move(held).error());
    // Whatever `open` does, a throw included, the starts waiting on this id are let go: after a
    // failure the next of them opens the job itself, after a success they answer its record.
    // The hold is let go before the id, so that a start waiting on the id can hold the job.
    auto job = [&] {
        try {
            return open();
        } catch (...) {
            reservation->hold.reset();
            finish_opening(id, false);
            throw;
        }
    }();
    if (!job) reservation->hold.reset();
    finish_opening(id, job.ok());
    if (!job) return fail(std::move(job).error());
    return std::optional<JobTask>(JobTask(this, std::move(job).value(), std::move(reservation->control),
                                          std::move(reservation->hold), std::move(reservation->pause)));
}

Result<Job> Running::start_opened(const std::filesystem::path& dir, const std::string& id,
                                  const std::function<Result<Job>()>& open) {
    auto task = open_task(dir, id, open);
    if (!task) return fail(std::move(task).error());
    if (!*task) return answer_for_registered(dir, id, std::nullopt);
    Job answer = (*task)->job();
    (*task)->spawn();
    return answer;
}

Result<std::vector<Job>> Running::start_download_jobs(std::vector<Job> jobs) {
    std::vector<Job> answered;
    for (auto& job : jobs) {
        if (job.state == records::JobStatus::done) {
            emit_progress(job);
            answered.push_back(std::move(job));
            continue;
        }
        auto started = start_job(std::move(job));
        if (!started) return fail(std::move(started).error());
        answered.push_back(std::move(started).value());
    }
    return answered;
}

Result<void> Running::pause_job(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = senders_.find(id);
    if (it == senders_.end()) return fail(CoreError::message("That job is not running."));
    it->second.set(1);
    return {};
}

Result<Job> Running::resume_job(const std::filesystem::path& dir, const std::string& id) {
    auto read = read_trusted_job(dir, id);
    if (!read) return read;
    if (before_resume_hold_) before_resume_hold_();
    // Never waits for an opener: an id that another thread is opening is registered already, and
    // its record as saved is the answer.
    auto reservation = reserve(id);
    if (!reservation) return answer_for_registered(dir, id, *read);
    if (auto held = hold_reserved(*reservation, dir, id, false); !held) return fail(std::move(held).error());
    // Read again under the hold, as start-up does: another copy of the program may have paused or
    // finished the job since the first reading, and its record is the one to go on from.
    auto job = read_trusted_job(dir, id);
    if (!job) {
        reservation->hold.reset();
        release(id);
        return job;
    }
    return start_reserved(std::move(job).value(), std::move(*reservation));
}

void Running::emit_progress(const Job& job) const {
    if (!emit_) return;
    auto payload = json::to_compact_json(job);
    if (!payload) return;
    try {
        emit_(progress_event, *payload);
    } catch (...) {
        // A window that is gone must not stop the job.
    }
}

void Running::emit_taken_over(const Job& job, const std::string& host) const {
    if (!emit_) return;
    auto payload = json::to_compact_json(records::ListedJob{job, false, host, true});
    if (!payload) return;
    try {
        emit_(progress_event, *payload);
    } catch (...) {
    }
}

void Running::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return live_tasks_ == 0; });
}

bool Running::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [&] { return live_tasks_ == 0; });
}

void Running::pause_all() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (auto& [id, sender] : senders_) sender.set(1);
}

JobTask::~JobTask() {
    // A task dropped without running gives its hold and then its id back, so that the next start
    // of the id can hold the job.
    if (running_ && !done_) {
        hold_.reset();
        running_->release(job_.id);
    }
}

Job JobTask::run(const Progress& progress) {
    struct Release {
        JobTask* task;
        ~Release() {
            task->done_ = true;
            // The record is saved as the runner left it: another copy may take the job up now.
            task->hold_.reset();
            task->running_->release(task->job_.id);
        }
    } release{this};
    // A hold taken over stops the work at once, as a pause does; the runner then saves nothing.
    hold_.when_taken(pause_);
    // The runner turns whatever its steps throw into a failure of the live record.
    Job ended = run_job_with(job_, control_, progress, running_->prepare_);
    if (auto taker = hold_.taken_by()) running_->emit_taken_over(ended, *taker);
    return ended;
}

void JobTask::spawn() {
    std::thread([task = std::move(*this)]() mutable {
        Running* running = task.running_;
        task.run([running](const Job& j) { running->emit_progress(j); });
    }).detach();
}

}  // namespace core::jobs
