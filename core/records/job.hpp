#pragma once
// A background job's record. The same sixteen keys make the job file (pretty, in the jobs folder
// under the film's .work folder) and the payload of every progress event (compact).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace core::records {

/// Where a job stands.
enum class JobStatus { queued, running, paused, done, failed };
constexpr auto describe(std::type_identity<JobStatus>) {
    using namespace core::json;
    return enumeration<JobStatus>("JobStatus", {{"queued", JobStatus::queued},
                                                {"running", JobStatus::running},
                                                {"paused", JobStatus::paused},
                                                {"done", JobStatus::done},
                                                {"failed", JobStatus::failed}});
}

/// Which step runs a job; also the step that made a film's file.
enum class JobTool { imported, download, transcribe, translate, voice, combine, split, publish };
constexpr auto describe(std::type_identity<JobTool>) {
    using namespace core::json;
    return enumeration<JobTool>("JobTool", {{"imported", JobTool::imported},
                                            {"download", JobTool::download},
                                            {"transcribe", JobTool::transcribe},
                                            {"translate", JobTool::translate},
                                            {"voice", JobTool::voice},
                                            {"combine", JobTool::combine},
                                            {"split", JobTool::split},
                                            {"publish", JobTool::publish}});
}

/// One dated line of a job's log.
struct LogLine {
    std::uint64_t at = 0;  // Unix seconds
    std::string text;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};
constexpr auto describe(std::type_identity<LogLine>) {
    using namespace core::json;
    return record<LogLine>("LogLine", field("at", &LogLine::at), field("text", &LogLine::text));
}

/// A background job. The format bounds nothing: the log's cap belongs to the code that adds lines.
struct Job {
    std::string id;
    JobTool tool = JobTool::imported;
    std::filesystem::path dir;
    std::vector<std::filesystem::path> inputs;
    std::optional<std::filesystem::path> output;
    json::JsonValue settings;  // the step's own options record as a free value
    JobStatus state = JobStatus::queued;
    std::uint32_t parts_done = 0;
    std::uint32_t parts_total = 0;
    std::string note;
    // 0 to 1. A value that is not finite would be written null, which does not read back, so
    // save_job keeps it in range.
    float part_fraction = 0;
    std::uint32_t problems = 0;
    std::optional<std::string> error;
    std::vector<LogLine> log;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;

    friend bool operator==(const Job&, const Job&) = default;
};
constexpr auto describe(std::type_identity<Job>) {
    using namespace core::json;
    return record<Job>("Job", field("id", &Job::id), field("tool", &Job::tool), field("dir", &Job::dir),
                       field("inputs", &Job::inputs), field("output", &Job::output),
                       field("settings", &Job::settings), field("state", &Job::state),
                       field("parts_done", &Job::parts_done), field("parts_total", &Job::parts_total),
                       field("note", &Job::note), field("part_fraction", &Job::part_fraction),
                       field("problems", &Job::problems), field("error", &Job::error),
                       field("log", &Job::log), field("created_at", &Job::created_at),
                       field("updated_at", &Job::updated_at));
}

/// A job as the job list shows it: the record, and whether another process of the program runs it
/// (a copy with settings of its own that reaches the same films), which this window can then only
/// follow, not pause, resume or start over.
struct ListedJob {
    Job job;
    bool in_another_window = false;
    // The name of the other computer whose copy of the program runs it, through a share of the
    // films; empty when none does.
    std::string on_another_computer;
    // Set in the progress event of a job that this window ran until that computer's copy took
    // it over while this one was away (asleep, or cut off from the share); never in the list.
    bool taken_over = false;

    friend bool operator==(const ListedJob&, const ListedJob&) = default;
};
constexpr auto describe(std::type_identity<ListedJob>) {
    using namespace core::json;
    return record<ListedJob>("ListedJob", field("job", &ListedJob::job, flatten),
                             field("in_another_window", &ListedJob::in_another_window),
                             field("on_another_computer", &ListedJob::on_another_computer),
                             field("taken_over", &ListedJob::taken_over, defaulted));
}

}  // namespace core::records
