#pragma once
// Another process holding a job or a full dub of a film, as a copy of the program with settings
// of its own that runs it does: the hold program beside core_tests, started and kept until the
// test lets it go or kills it, or has it leave the job as that copy leaves one it paused or finished.

#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/process/child.hpp"
#include "tests/support/beside_program.hpp"

namespace testing_support {

class HeldElsewhere {
public:
    /// Starts the program holding `name` in the film folder `dir`; `answer()` then tells what it
    /// said ("held", or "refused: " and the sentence).
    HeldElsewhere(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& stderr_file) {
        core::process::ChildRun run;
        run.program = beside_this_program("hold_program");
        run.args = {dir.string(), name};
        auto started = core::process::LongChild::start(run, stderr_file);
        if (!started) {
            answer_ = "not started: " + started.error().message();
            return;
        }
        child_.emplace(std::move(started).value());
        auto line = child_->read_line({});
        answer_ = line && *line ? **line : "no answer";
    }

    const std::string& answer() const { return answer_; }
    /// Has the process save `job` as its record and let go of its hold, as that copy does when
    /// the job pauses or ends there; answers what it said ("left" once both are done).
    std::string leave(const core::jobs::Job& job) {
        if (!child_) return answer_;
        auto line = core::json::to_compact_json(job);
        if (!line) return "not written: " + line.error().text();
        if (auto sent = child_->write_all(*line + "\n"); !sent) return "not sent: " + sent.error().message();
        auto said = child_->read_line({});
        return said && *said ? **said : "no answer";
    }
    /// Ends the process outright, as a crash would; its hold goes with it.
    void kill() { child_.reset(); }

private:
    std::optional<core::process::LongChild> child_;
    std::string answer_;
};

}  // namespace testing_support
