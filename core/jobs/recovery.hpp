#pragma once
// A film's jobs as the job list shows them, the start-up recovery of jobs left running, and
// starting a job over.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/registry.hpp"

namespace core::jobs {

/// Reads a listing entry as a job record; none when it cannot be read or parsed. Only the content
/// counts, whatever the entry's name.
std::optional<Job> job_file_entry(const std::filesystem::directory_entry& entry);

/// Returns every job record in the film's jobs folder (".work/jobs"), in listing order; a jobs
/// folder that does not exist or cannot be listed gives none.
std::vector<Job> collect_dir_jobs(const std::filesystem::path& dir);

/// Returns the film's trusted jobs, newest first (stable); never fails.
std::vector<Job> list_film_jobs(const std::filesystem::path& dir);

/// Marks the film's queued and running jobs paused, as left by an application that closed, except
/// those that another process of the program holds; never fails.
void pause_interrupted_jobs(const std::filesystem::path& dir);

/// Returns the jobs as the job list shows them: one that stands queued or running on disk without
/// a runner here shows as paused (nothing is saved), unless another process holds it, which then
/// shows as its file says, marked as running in another window.
std::vector<records::ListedJob> listed_jobs(std::vector<Job> jobs, const std::vector<std::string>& running_ids);

/// Deletes a job with its work folder so that its work can start afresh; refuses a running job,
/// here or in another process.
Result<void> discard_job(const Running& running, const std::filesystem::path& dir, const std::string& id);

}  // namespace core::jobs
