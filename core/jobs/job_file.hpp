#pragma once
// A job's file and work folder, the rule that resumes an unfinished job, and its log.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/records/job.hpp"

namespace core::jobs {

using records::Job;

/// A job keeps at most this many log lines, the newest.
inline constexpr std::size_t log_cap = 200;

/// True for a non-empty text of ASCII letters, digits and "-", the form of every job id. Only such
/// an id may name a job file or a work folder: anything else could reach outside the film folder.
bool is_job_id(std::string_view id);

/// Returns the job file: the film folder, ".work", "jobs", the id and ".json".
std::filesystem::path job_path(const std::filesystem::path& dir, std::string_view id);
/// Returns the job's work folder: the film folder, ".work", the id.
std::filesystem::path job_work_dir(const std::filesystem::path& dir, std::string_view id);

/// Reads a job file with the strict reader; Io or Json on failure.
Result<Job> read_job(const std::filesystem::path& path);

/// Reads the job of a film folder and id, trusting it only when its own id and folder are those
/// asked for (a copied or damaged file could otherwise point the job's work at another folder);
/// a folder recorded under another spelling of the same folder on disk is taken, and the job
/// answered with `dir` as its folder. Fails with Io or Json when unreadable and with "That is not
/// a job." when not trusted.
Result<Job> read_trusted_job(const std::filesystem::path& dir, std::string_view id);

/// Writes the job, pretty, to its own job file (creating the jobs folder); leaves updated_at alone.
/// A part_fraction outside 0..1 is written kept in range, so the file always reads back.
Result<void> save_job(const Job& job);

/// Opens the job for a request: the saved one when it is unfinished and asked for with equal settings
/// and inputs (each the same file, however spelled), otherwise a new queued job, saved after its
/// work folder has been emptied. With `earlier_id`, the id the same job had before (the steps once
/// made ids from whole paths), an unfinished job saved under it and asked for so is taken up
/// under `id` instead, with its work folder, so that nothing it did is done or paid again; one that
/// another copy of the program runs under that id answers the hold's sentence.
Result<Job> open_job(const std::filesystem::path& dir, const std::string& id, records::JobTool tool,
                     const std::vector<std::filesystem::path>& inputs, const json::JsonValue& settings,
                     std::uint32_t parts_total, std::string_view earlier_id = {});

/// The most bytes of a failure's text a job keeps, as its error and in its log. A failure's
/// sentence is far shorter; a longer one is cut, so that the job's file always reads back.
inline constexpr std::size_t error_text_limit = 32'000;

/// Marks the job failed with the error's text, cut to `error_text_limit`, and logs "Failed: " and
/// that text.
void record_failure(Job& job, const CoreError& error);

/// Appends a line stamped now, sets updated_at to the same time and keeps the newest 200 lines.
void job_log(Job& job, std::string text);

/// Appends lines stamped when they came, as `job_log` would have one by one: updated_at becomes
/// the last line's time and the newest 200 lines are kept. For output read faster than a line at
/// a time can be trimmed.
void job_log_lines(Job& job, std::vector<records::LogLine> lines);

/// Sets how far the current part has come, kept finite within 0..1 (NaN counts as 0) so that the
/// job file always reads back.
void set_part_fraction(Job& job, float fraction);

}  // namespace core::jobs
