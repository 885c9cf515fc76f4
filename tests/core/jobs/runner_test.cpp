// The runner's log lines, notes, saves and callbacks in every case of its table, with scripted parts.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/jobs/runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::jobs;
using records::JobStatus;
using records::JobTool;

// Runs scripted jobs through the runner in a temporary folder and checks both the record it
// returns and the snapshots taken at its progress callbacks. Fixture makes the job and the
// callback, which stores a Seen and, while disk_works is true, expects the file on disk to equal
// the reported record. The parts helper wraps a lambda over the job and a zero-based part index,
// so a test decides how a part ends. A test that runs two jobs clears seen before it counts or
// indexes the second run's reports.
struct Seen {
    JobStatus state;
    std::string note;
    std::string last_log;
    std::uint32_t parts_done;
};

struct Fixture {
    testing_support::TempDir tmp;
    std::vector<Seen> seen;
    bool disk_works = true;
    // The lambda holds this, so a Fixture has to stay where it was built: a copy's callback would
    // still push into the first one's seen.
    Progress progress = [this](const Job& j) {
        seen.push_back({j.state, j.note, j.log.empty() ? "" : j.log.back().text, j.parts_done});
        if (!disk_works) return;
        // Every callback comes after the save of the same record.
        auto saved = read_job(job_path(j.dir, j.id));
        // EXPECT_TRUE does not leave the lambda, so the result is tested again before it is
        // dereferenced.
        EXPECT_TRUE(saved.ok());
        if (saved.ok()) {
            EXPECT_EQ(*saved, j);
        }
    };

    // The leftover fraction and note show which fields a run resets: a start empties the note,
    // while a job that fails before starting keeps "old".
    Job job(std::uint32_t total, std::uint32_t done = 0, JobTool tool = JobTool::split) {
        Job j;
        j.id = "split-abc";
        j.tool = tool;
        j.dir = tmp.path();
        j.parts_total = total;
        j.parts_done = done;
        j.part_fraction = 0.5f;
        j.note = "old";
        return j;
    }
};

// The control and progress arguments are dropped, so a scripted part can pause or fail only
// through its return value. Both lambdas copy f, but whatever f captured by reference must live
// until the run ends.
PrepareStep parts(std::function<Result<void>(Job&, std::uint32_t)> f) {
    return [f](const Job&) -> Result<PartWork> {
        return PartWork([f](Job& j, const ControlReceiver&, const Progress&, std::uint32_t i) { return f(j, i); });
    };
}

TEST(Runner, RunsEveryPartThenFinishes) {
    Fixture fx;
    std::vector<std::uint32_t> ran;
    Job end = run_job_with(fx.job(3, 1), ControlReceiver(), fx.progress, parts([&](Job& j, std::uint32_t i) -> Result<void> {
                               ran.push_back(i);
                               j.part_fraction = 0.7f;
                               return {};
                           }));
    // With parts_done at 1 the run begins at index 1. Log lines count from one, so index 1 is
    // "part 2".
    EXPECT_EQ(ran, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(end.state, JobStatus::done);
    // The last part left 0.7 here; finishing a part sets the fraction back to zero.
    EXPECT_EQ(end.part_fraction, 0.0f);
    ASSERT_EQ(fx.seen.size(), 4u);
    EXPECT_EQ(fx.seen[0].last_log, "Resumed at part 2 of 3");
    EXPECT_EQ(fx.seen[0].note, "");
    EXPECT_EQ(fx.seen[1].last_log, "Part 2 of 3 finished");
    EXPECT_EQ(fx.seen[2].last_log, "Part 3 of 3 finished");
    // The last part is reported while the job is still running; done comes in a report of its own.
    EXPECT_EQ(fx.seen[2].state, JobStatus::running);
    EXPECT_EQ(fx.seen[3].last_log, "Finished");
    EXPECT_EQ(fx.seen[3].note, "Finished");
    EXPECT_EQ(fx.seen[3].state, JobStatus::done);
}

TEST(Runner, NoPartsAndAlreadyDone) {
    Fixture fx;
    auto never = parts([](Job&, std::uint32_t) -> Result<void> {
        ADD_FAILURE() << "no part should run";
        return {};
    });
    Job zero = run_job_with(fx.job(0), ControlReceiver(), fx.progress, never);
    EXPECT_EQ(zero.state, JobStatus::done);
    ASSERT_EQ(fx.seen.size(), 2u);
    EXPECT_EQ(fx.seen[0].last_log, "Started");
    fx.seen.clear();
    Job again = run_job_with(fx.job(3, 3), ControlReceiver(), fx.progress, never);
    // The number is parts_done + 1 with no upper limit, so 3 of 3 gives part 4.
    EXPECT_EQ(again.log.front().text, "Resumed at part 4 of 3");
    EXPECT_EQ(fx.seen.size(), 2u);
}

TEST(Runner, PauseBeforeStartAndDuringAPart) {
    Fixture fx;
    JobControl control;
    // Set before the run, so the pause already stands when the first part would begin. The start
    // is still reported, which makes two callbacks.
    control.set(1);
    Job before = run_job_with(fx.job(2), control.subscribe(), fx.progress, parts([](Job&, std::uint32_t) -> Result<void> {
                                  ADD_FAILURE();
                                  return {};
                              }));
    EXPECT_EQ(before.state, JobStatus::paused);
    EXPECT_EQ(before.note, "");
    ASSERT_EQ(fx.seen.size(), 2u);
    EXPECT_EQ(fx.seen[1].last_log, "Started");  // no line of its own

    fx.seen.clear();
    // The default receiver never pauses, so this pause comes only from the part's returned error.
    // Part index 1 stays uncounted and its 0.4 is kept.
    Job during = run_job_with(fx.job(4, 1), ControlReceiver(), fx.progress, parts([](Job& j, std::uint32_t) -> Result<void> {
                                  j.part_fraction = 0.4f;
                                  return fail(CoreError::paused());
                              }));
    EXPECT_EQ(during.state, JobStatus::paused);
    EXPECT_EQ(during.note, "Paused");
    EXPECT_EQ(during.log.back().text, "Paused during part 2");
    EXPECT_EQ(during.parts_done, 1u);
    EXPECT_EQ(during.part_fraction, 0.4f);
}

TEST(Runner, AFailedPartKeepsWhatThePartLeft) {
    Fixture fx;
    Job end = run_job_with(fx.job(3), ControlReceiver(), fx.progress, parts([](Job& j, std::uint32_t i) -> Result<void> {
                               if (i == 0) return {};
                               j.note = "Sending batch 2";
                               j.part_fraction = 0.3f;
                               return fail(CoreError::message("The engine said no."));
                           }));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.error, "The engine said no.");
    EXPECT_EQ(end.log.back().text, "Failed: The engine said no.");
    EXPECT_EQ(end.note, "Sending batch 2");
    EXPECT_EQ(end.part_fraction, 0.3f);
    EXPECT_EQ(end.parts_done, 1u);

    // Started again, the error is cleared and the failed part runs again.
    fx.seen.clear();
    // The failed record itself is the input: its parts_done of 1 makes the run resume at index 1,
    // the part that failed.
    Job again = run_job_with(end, ControlReceiver(), fx.progress, parts([](Job&, std::uint32_t) -> Result<void> { return {}; }));
    EXPECT_EQ(again.state, JobStatus::done);
    EXPECT_FALSE(again.error);
    EXPECT_EQ(fx.seen[0].last_log, "Resumed at part 2 of 3");
}

TEST(Runner, PreparationFailureAndStepsNotBuilt) {
    Fixture fx;
    Job imported = run_job(fx.job(1, 0, JobTool::imported), ControlReceiver(), fx.progress);
    EXPECT_EQ(imported.state, JobStatus::failed);
    EXPECT_EQ(imported.error, "Imported jobs are not built yet.");
    // The failure comes before the start line is written, so the log holds one line and there is
    // one callback.
    ASSERT_EQ(imported.log.size(), 1u);
    EXPECT_EQ(imported.log[0].text, "Failed: Imported jobs are not built yet.");
    EXPECT_EQ(imported.note, "old");
    EXPECT_EQ(fx.seen.size(), 1u);
}

TEST(Runner, ACallbackThatThrowsDoesNotStopTheJob) {
    Fixture fx;
    int calls = 0;
    Progress throwing = [&](const Job&) {
        ++calls;
        throw std::runtime_error("the window is gone");
    };
    Job end = run_job_with(fx.job(2), ControlReceiver(), throwing, parts([](Job&, std::uint32_t) -> Result<void> { return {}; }));
    EXPECT_EQ(end.state, JobStatus::done);
    EXPECT_EQ(calls, 4);  // started, two parts, finished
    // This callback does not read the file back as the fixture's does, so the save is checked
    // here.
    EXPECT_EQ(read_job(job_path(end.dir, end.id))->state, JobStatus::done);
}

TEST(Runner, AFailedSaveFailsTheJobAndStillReports) {
    Fixture fx;
    Job job = fx.job(2);
    job.dir = fx.tmp.path() / "file-not-folder";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // run.
    std::ofstream(job.dir) << "x";  // .work cannot be made under a plain file
    fx.disk_works = false;
    Job end = run_job_with(job, ControlReceiver(), fx.progress, parts([](Job&, std::uint32_t) -> Result<void> { return {}; }));
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.log.back().text, "Failed: " + *end.error);
    // The start line was added before the save failed, so it stays in the log though no callback
    // showed it.
    EXPECT_EQ(end.log.front().text, "Started");
    EXPECT_EQ(fx.seen.size(), 1u);  // only the failure is reported
}

TEST(Runner, AJobWhoseFilmFolderIsRenamedMidPartFailsWithTheSentenceAndMakesNothingThere) {
    Fixture fx;
    Job job = fx.job(3);
    job.dir = fx.tmp.path() / "river-tales";
    std::filesystem::create_directories(job.dir);
    const std::filesystem::path moved = fx.tmp.path() / "River Tales (moved)";
    // The second part finds its folder gone, as a step's write would.
    auto part = parts([&](Job& j, std::uint32_t i) -> Result<void> {
        // Part index 0 succeeds while the folder is still in place, so a record with parts_done at
        // 1 is saved there.
        if (i == 0) return {};
        std::filesystem::rename(j.dir, moved);
        return fail(CoreError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
    });
    // The failed record cannot be read back from the old path, so the callback must skip its
    // comparison.
    fx.disk_works = false;
    Job end = run_job_with(job, ControlReceiver(), fx.progress, part);

    const std::string gone =
        "The film's folder " + job.dir.string() + " is not there any more. It may have been renamed or moved.";
    EXPECT_EQ(end.state, JobStatus::failed);
    EXPECT_EQ(end.error, gone);
    EXPECT_EQ(end.log.back().text, "Failed: " + gone);
    ASSERT_FALSE(fx.seen.empty());
    EXPECT_EQ(fx.seen.back().state, JobStatus::failed);  // reported, though it could not be saved
    // Trying to save the failure must not create the old folder again.
    EXPECT_FALSE(std::filesystem::exists(job.dir));
    // The renamed folder keeps the record as last saved there.
    auto kept = read_job(job_path(moved, job.id));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->state, JobStatus::running);
    EXPECT_EQ(kept->parts_done, 1u);
}

}  // namespace
