#include "core/jobs/job_file.hpp"

#include <cmath>
#include <system_error>

#include "core/clock.hpp"
#include "core/jobs/hold.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/shared_record.hpp"
#include "core/paths.hpp"
#include "core/text/chars.hpp"

namespace core::jobs {

namespace fs = std::filesystem;

bool is_job_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

fs::path job_path(const fs::path& dir, std::string_view id) {
    return dir / ".work" / "jobs" / (std::string(id) + ".json");
}

fs::path job_work_dir(const fs::path& dir, std::string_view id) { return dir / ".work" / std::string(id); }

Result<Job> read_job(const fs::path& path) {
    // Another computer may be replacing the record through a share as it is read.
    return library::read_shared_record<Job>(path, library::record_file_limit);
}

Result<Job> read_trusted_job(const fs::path& dir, std::string_view id) {
    if (!is_job_id(id)) return fail(CoreError::message("That is not a job."));
    auto job = read_job(job_path(dir, id));
    if (!job) return job;
    if (job->id != id || !same_place(job->dir, dir)) return fail(CoreError::message("That is not a job."));
    // Recorded under another spelling of the same folder (the films folder's setting changed to a
    // link, or back): the job is this folder's, named as it was asked for.
    job->dir = dir;
    return job;
}

Result<void> save_job(const Job& job) {
    if (!is_job_id(job.id)) return fail(CoreError::message("That is not a job."));
    // A fraction outside 0..1 (NaN above all, which would be written null) is kept in range here,
    // whoever set it, so the file always reads back.
    if (!(job.part_fraction >= 0 && job.part_fraction <= 1)) {
        Job kept = job;
        set_part_fraction(kept, kept.part_fraction);
        return save_job(kept);
    }
    auto text = json::to_pretty_json(job);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    fs::path path = job_path(job.dir, job.id);
    if (auto made = library::make_film_subfolder(job.dir, path.parent_path()); !made) return made;
    return library::write_atomic(path, *text);
}

namespace {

bool same_inputs(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_place(a[i], b[i])) return false;
    return true;
}

// The saved job of `id` when it is unfinished and asked for with these settings and inputs.
std::optional<Job> unfinished_as_asked(const fs::path& dir, std::string_view id, const std::vector<fs::path>& inputs,
                                       const json::JsonValue& settings) {
    auto saved = read_trusted_job(dir, id);
    if (!saved || saved->state == records::JobStatus::done || saved->settings != settings ||
        !same_inputs(saved->inputs, inputs))
        return std::nullopt;
    return std::move(saved).value();
}

// Moves the unfinished job saved under `earlier_id` to `id`, under the hold of both: the work
// folder first, then the record under its new id, then the old record goes. A move cut short is
// finished by the next opening: the work folder is already in place, or the new record is there.
Result<std::optional<Job>> take_up_earlier_job(const fs::path& dir, const std::string& id, std::string_view earlier_id,
                                               const std::vector<fs::path>& inputs, const json::JsonValue& settings) {
    if (!unfinished_as_asked(dir, earlier_id, inputs, settings)) return std::optional<Job>();
    auto hold = take_hold(dir, earlier_id);
    if (!hold) return fail(std::move(hold).error());
    // Read again under the hold: the copy that ran it may have finished it meanwhile.
    auto earlier = unfinished_as_asked(dir, earlier_id, inputs, settings);
    if (!earlier) return std::optional<Job>();
    std::error_code ec;
    fs::remove_all(job_work_dir(dir, id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(ec));
    fs::rename(job_work_dir(dir, earlier_id), job_work_dir(dir, id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(ec));
    Job job = std::move(*earlier);
    job.id = id;
    job_log(job, "Taken up under its new id; it was " + std::string(earlier_id));
    if (auto saved = save_job(job); !saved) return fail(std::move(saved).error());
    fs::remove(job_path(dir, earlier_id), ec);
    return std::optional<Job>(std::move(job));
}

}  // namespace

Result<Job> open_job(const fs::path& dir, const std::string& id, records::JobTool tool,
                     const std::vector<fs::path>& inputs, const json::JsonValue& settings,
                     std::uint32_t parts_total, std::string_view earlier_id) {
    if (!is_job_id(id)) return fail(CoreError::message("That is not a job."));
    if (auto saved = unfinished_as_asked(dir, id, inputs, settings)) return std::move(*saved);
    std::error_code ec;
    if (!earlier_id.empty() && earlier_id != id && is_job_id(earlier_id) && !fs::exists(job_path(dir, id), ec)) {
        auto taken_up = take_up_earlier_job(dir, id, earlier_id, inputs, settings);
        if (!taken_up) return fail(std::move(taken_up).error());
        if (*taken_up) return std::move(**taken_up);
    }
    Job job;
    job.id = id;
    job.tool = tool;
    job.dir = dir;
    job.inputs = inputs;
    job.settings = settings;
    job.state = records::JobStatus::queued;
    job.parts_total = parts_total;
    job.created_at = job.updated_at = unix_now();

    fs::remove_all(job_work_dir(dir, id), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(CoreError::io(ec));
    if (auto saved = save_job(job); !saved) return fail(std::move(saved).error());
    return job;
}

void job_log(Job& job, std::string text) {
    std::uint64_t now = unix_now();
    job.updated_at = now;
    job.log.push_back({now, std::move(text)});
    if (job.log.size() > log_cap)
        job.log.erase(job.log.begin(), job.log.begin() + static_cast<std::ptrdiff_t>(job.log.size() - log_cap));
}

void record_failure(Job& job, const CoreError& error) {
    std::string message = error.message();
    if (message.size() > error_text_limit)
        message = std::string(text::first_bytes(message, error_text_limit)) + "\u2026";
    job.state = records::JobStatus::failed;
    job.error = message;
    job_log(job, "Failed: " + message);
}

void job_log_lines(Job& job, std::vector<records::LogLine> lines) {
    if (lines.empty()) return;
    job.updated_at = lines.back().at;
    if (lines.size() >= log_cap) {
        job.log.assign(std::make_move_iterator(lines.end() - static_cast<std::ptrdiff_t>(log_cap)),
                       std::make_move_iterator(lines.end()));
        return;
    }
    const std::size_t total = job.log.size() + lines.size();
    if (total > log_cap) job.log.erase(job.log.begin(), job.log.begin() + static_cast<std::ptrdiff_t>(total - log_cap));
    job.log.insert(job.log.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

void set_part_fraction(Job& job, float fraction) {
    if (!(fraction >= 0)) fraction = 0;  // NaN and negatives
    if (fraction > 1) fraction = 1;
    job.part_fraction = fraction;
}

}  // namespace core::jobs
