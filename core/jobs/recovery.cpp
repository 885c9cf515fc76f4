#include "core/jobs/recovery.hpp"

#include <algorithm>
#include <system_error>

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
    // have its recovery write into the original film through the record's own folder.
    auto trusted = [&](const fs::directory_entry& entry) -> std::optional<Job> {
        auto job = job_file_entry(entry);
        if (!job || !is_job_id(job->id) || entry.path().filename() != fs::path(job->id + ".json") ||
            !paths_equal(job->dir, dir))
            return std::nullopt;
        return job;
    };
    std::vector<Job> jobs = library::collect_dir(dir / ".work" / "jobs", trusted);
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.updated_at > b.updated_at; });
    return jobs;
}

void pause_interrupted_jobs(const fs::path& dir) {
    for (Job& job : list_film_jobs(dir)) {
        if (!unfinished_and_active(job)) continue;
        job.state = JobStatus::paused;
        job.note = "Paused when the app closed";
        job_log(job, "Paused: the app closed while this was running");
        (void)save_job(job);
    }
}

void show_stopped_jobs(std::vector<Job>& jobs, const std::vector<std::string>& running_ids) {
    for (Job& job : jobs) {
        if (!unfinished_and_active(job)) continue;
        if (std::find(running_ids.begin(), running_ids.end(), job.id) != running_ids.end()) continue;
        job.state = JobStatus::paused;
        job.note = "Stopped. Resume to continue.";
    }
}

Result<void> discard_job(const Running& running, const fs::path& dir, const std::string& id) {
    if (running.contains(id)) return fail(CoreError::message("Pause the job before starting over."));
    if (!is_job_id(id)) return fail(CoreError::message("That is not a job."));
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
