#include "core/jobs/recovery.hpp"

#include <algorithm>
#include <system_error>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/listing.hpp"
#include "core/paths.hpp"

namespace core::jobs {

namespace fs = std::filesystem;
using records::JobStatus;

namespace {
bool unfinished_and_active(const Job& job) {
    return job.state == JobStatus::queued || job.state == JobStatus::running;
}
}  // namespace

std::optional<Job> job_file_entry(const fs::directory_entry& entry) {
    auto job = read_job(entry.path());
    if (!job) return std::nullopt;
    return std::move(job).value();
}

std::vector<Job> collect_dir_jobs(const fs::path& dir) {
    return library::collect_dir(dir / ".work" / "jobs", job_file_entry);
}

std::vector<Job> list_film_jobs(const fs::path& dir) {
    // Only a job whose file name, id and folder agree is listed: a copied film folder must not
    // have its recovery write into the original film through the record's own folder. A folder
    // recorded under another spelling of this one on disk is this one, and the job is listed
    // under the folder's name as asked.
    auto trusted = [&](const fs::directory_entry& entry) -> std::optional<Job> {
        auto job = job_file_entry(entry);
        if (!job || !is_job_id(job->id) || entry.path().filename() != fs::path(job->id + ".json") ||
            !same_place(job->dir, dir))
            return std::nullopt;
        job->dir = dir;
        return job;
    };
    std::vector<Job> jobs = library::collect_dir(dir / ".work" / "jobs", trusted);
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.updated_at > b.updated_at; });
    return jobs;
}

void pause_interrupted_jobs(const fs::path& dir) {
    for (const Job& listed : list_film_jobs(dir)) {
        if (!unfinished_and_active(listed)) continue;
        // Held while it is marked, so that no copy takes it up meanwhile, and read again under
        // the hold; one that another copy of the program runs, or that cannot be held at all, is
        // left as it stands.
        auto hold = take_hold(dir, listed.id);
        if (!hold) continue;
        auto job = read_trusted_job(dir, listed.id);
        if (!job || !unfinished_and_active(*job)) continue;
        job->state = JobStatus::paused;
        job->note = "Paused when the app closed";
        job_log(*job, "Paused: the app closed while this was running");
        (void)save_job(*job);
    }
}

std::vector<records::ListedJob> listed_jobs(std::vector<Job> jobs, const std::vector<std::string>& running_ids) {
    std::vector<records::ListedJob> listed;
    listed.reserve(jobs.size());
    for (Job& job : jobs) {
        records::ListedJob shown{std::move(job), false, {}};
        const bool runs_here = std::find(running_ids.begin(), running_ids.end(), shown.job.id) != running_ids.end();
        if (unfinished_and_active(shown.job) && !runs_here) {
            HoldLook look = look_at_hold(shown.job.dir, shown.job.id);
            switch (look.holder) {
                case Holder::another_process: shown.in_another_window = true; break;
                case Holder::another_computer: shown.on_another_computer = std::move(look.computer); break;
                // Registered since the snapshot: it stands as its file says.
                case Holder::this_process: break;
                case Holder::nobody:
                    shown.job.state = JobStatus::paused;
                    shown.job.note = "Stopped. Resume to continue.";
                    break;
            }
        }
        listed.push_back(std::move(shown));
    }
    return listed;
}

Result<void> discard_job(const Running& running, const fs::path& dir, const std::string& id) {
    if (running.contains(id)) return fail(CoreError::message("Pause the job before starting over."));
    if (!is_job_id(id)) return fail(CoreError::message("That is not a job."));
    // Held while it is deleted, so that no copy starts it meanwhile. A folder that takes no lock
    // still lets its job go: the deletion then says what it can or cannot do there.
    auto hold = take_hold(dir, id);
    if (!hold) {
        const HoldLook look = look_at_hold(dir, id);
        switch (look.holder) {
            case Holder::another_process:
            case Holder::another_computer: return fail(CoreError::message(held_elsewhere_message(look, id)));
            case Holder::this_process: return fail(CoreError::message("Pause the job before starting over."));
            case Holder::nobody: break;
        }
    }
    auto job = read_job(job_path(dir, id));
    if (!job) return fail(std::move(job).error());
    // What is deleted comes from the checked request, never from the record's own fields.
    fs::path work = job_work_dir(dir, id);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(work, ec))) {
        fs::remove_all(work, ec);
        if (ec) return fail(CoreError::io(ec));
    }
    fs::remove(job_path(dir, id), ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

}  // namespace core::jobs
