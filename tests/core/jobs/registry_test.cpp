// The registry of running jobs: one runner per id, pausing through the channel, progress events,
// and the start-up recovery and start-over of a film's jobs.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/jobs/hold_record.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/jobs/registry.hpp"
#include "core/json/json.hpp"
#include "core/process/child.hpp"
#include "tests/support/held_elsewhere.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/threads.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/processes.hpp"

namespace {

using namespace core;
using namespace core::jobs;
using records::JobStatus;
using records::JobTool;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::wait_until;

// Collects what a registry emits, as pairs of event name and payload. The list is written from the
// threads that run the jobs, so reading it needs the mutex, unless wait_idle has returned and
// nothing more can be emitted.
struct Events {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> list;
    // The returned function keeps a pointer to this object, so the Events must outlive the Running
    // it is given to. That is why the tests declare it first.
    EmitEvent emit() {
        return [this](std::string_view e, const std::string& p) {
            std::lock_guard lock(mutex);
            list.emplace_back(e, p);
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
};

// Both the preparation and the parts refer to the caller's two atomics, which must outlive the
// registry. The count goes up once per preparation, not once per part, so a job of two parts adds
// 1.
PrepareStep waiting_parts(std::atomic<int>& runners, std::atomic<bool>& go) {
    return [&](const Job&) -> Result<PartWork> {
        ++runners;
        return PartWork([&](Job&, const ControlReceiver& control, const Progress&, std::uint32_t) -> Result<void> {
            // With `go` already set the part returns without looking at its control. Otherwise it
            // asks for a pause in slices of 5 ms, so either a pause or a later `go` ends it soon;
            // a pause has to come back as the paused error for the job to be saved as paused.
            while (!go) {
                if (control.wait_for_pause(5ms)) return fail(CoreError::paused());
            }
            return {};
        });
    };
}

// A registry whose jobs' parts wait until `go`; `runners` counts the preparations.
struct WaitingJobs {
    explicit WaitingJobs(bool go_at_once) : go(go_at_once) {}
    // The tests unpack this struct by position with `auto& [events, runners, go, running]`, so a
    // member added or moved here has to be matched in those bindings.
    Events events;
    std::atomic<int> runners{0};
    std::atomic<bool> go;
    // Declared last because its initializer hands out references to the three members above. It is
    // also destroyed first, while they still exist.
    Running running{events.emit(), waiting_parts(runners, go)};
};

// Lets every thread of a test go at once, so their starts meet.
class StartLine {
public:
    // The count must equal the number of threads that will arrive. With 16 given, the sixteenth
    // arrival brings it to 0 and frees the others; with fewer arrivals it never gets there. The
    // count is not reset, so a StartLine serves for one start.
    explicit StartLine(int threads) : waiting_(threads) {}
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        // The count changes under the mutex, so no thread can miss the step to 0 between its check
        // and its wait. The last thread finds the condition already true and goes straight on.
        if (--waiting_ == 0) changed_.notify_all();
        EXPECT_TRUE(wait_until(changed_, lock, [&] { return waiting_ == 0; }))
            << waiting_ << " threads never came to the start line";
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_;
};

// A real record of the job that `first` answered, not one made up for the id.
void expect_same_job(const Result<Job>& answer, const Job& first) {
    // A failed ASSERT leaves this helper, not the test that called it. It is needed here because
    // the lines below read the job inside the answer.
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->id, first.id);
    EXPECT_EQ(answer->tool, first.tool);
    EXPECT_EQ(answer->settings, first.settings);
    EXPECT_EQ(answer->created_at, first.created_at);
    // Two records that were never stamped would both hold 0 and pass the equality above, so the
    // time must also be a real one.
    EXPECT_NE(answer->created_at, 0u);
}

// Sixteen threads ask for the same new id, each with settings of its own. The thread that gets to
// open the job stays inside its open until the others are blocked or answered, so the overlap is
// forced and not left to chance.
TEST(Registry, SixteenStartsOfOneNewJobMakeOneRunnerAndKeepItsFiles) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(false);
    auto& [events, runners, go, running] = jobs;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    // Filled with failures, so a thread that stored nothing shows up as a failed answer. Each
    // thread writes its own slot and the slots are read after the joins, so no lock is needed.
    std::vector<Result<Job>> answers(16, fail(CoreError::message("not answered")));
    std::atomic<int> opened{0};
    // Each start's thread once it is past the start line, and whether it has been answered.
    std::vector<std::atomic<pid_t>> starters(16);
    // Set after the answer is stored. The opening thread reads it to tell a start that has
    // returned from one that is still waiting.
    std::vector<std::atomic<bool>> done(16);
    StartLine line(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            // Settings 0 to 15, one value per thread: comparing them later shows that the answers
            // come from the one opened record and not from what each caller asked for.
            auto settings = json::JsonValue(static_cast<std::uint64_t>(i));
            line.arrive_and_wait();
            starters[i] = testing_support::kernel_thread_id();
            auto job = running.start_opened(dir, "split-1", [&]() {
                ++opened;
                // A slow disk: every other start comes meanwhile and waits for this open (or is
                // answered without it, which the checks below catch).
                EXPECT_TRUE(wait_until([&] {
                    // The opener leaves itself out, since it is busy running this check. Each of
                    // the other 15 must be answered or asleep in a lock; one that is still on its
                    // way makes the check false, and it is tried again.
                    for (int j = 0; j < 16; ++j)
                        if (j != i && !done[j] && !testing_support::waits_in_kernel_lock(starters[j]))
                            return false;
                    return true;
                })) << "the other starts neither waited nor were answered";
                return open_job(dir, "split-1", JobTool::split, {}, settings, 2);
            });
            // The message is read before the result is moved into its slot. This count also takes
            // the refusal as an answer; expect_same_job below is stricter and wants a job from
            // each start.
            if (job.ok() || job.error().message() == "This job is already running.") ++answered;
            answers[i] = std::move(job);
            done[i] = true;
        });
    }
    for (auto& t : threads) t.join();
    // One start opened the job; every other one waited for it and answers its saved record.
    EXPECT_EQ(opened, 1);
    // The start that opened the job answers it as handed in, which is queued, while the others may
    // answer a record that is already running. That makes a queued answer the one to measure the
    // rest against.
    auto first = std::find_if(answers.begin(), answers.end(), [](const Result<Job>& a) { return a.ok() && a->state == JobStatus::queued; });
    ASSERT_NE(first, answers.end());
    for (const auto& answer : answers) expect_same_job(answer, **first);
    // Whatever the others asked, the running job's work folder and settings are its own.
    fs::create_directories(job_work_dir(dir, "split-1"));
    // A marker file: it would be lost if the start below opened the job again and its work folder
    // were emptied.
    std::ofstream(job_work_dir(dir, "split-1") / "kept") << "x";
    // The job is still held back by `go`, so this start meets a running job. Its open, with the
    // settings "other", must not be called; the saved settings are checked for that at the end.
    auto again = running.start_opened(dir, "split-1", [&]() { return open_job(dir, "split-1", JobTool::split, {}, json::JsonValue("other"), 2); });
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(fs::exists(job_work_dir(dir, "split-1") / "kept"));
    go = true;
    // The saved record and the event list are read below without a lock, which is sound once the
    // registry is idle.
    running.wait_idle();
    EXPECT_EQ(runners, 1);
    EXPECT_EQ(answered, 16);
    auto saved = read_job(job_path(dir, "split-1"));
    EXPECT_EQ(saved->state, JobStatus::done);
    EXPECT_NE(saved->settings, json::JsonValue("other"));
    // Every saved change went out as a compact job record.
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events.list.back().first, "job://progress");
    EXPECT_EQ(json::from_json_bytes<Job>(events.list.back().second)->state, JobStatus::done);
}

// The same rule with two threads and a fixed order: thread `a` is kept inside its open while the
// test's own thread makes the second start.
TEST(Registry, ASecondStartWhileTheFirstIsOpeningAnswersTheOpenedJob) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(false);
    auto& [events, runners, go, running] = jobs;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    // The flags order the two threads. `opening` and `second_started` let each wait for the other,
    // while `second_opened` and `second_answered` reveal a second start that did not wait.
    std::atomic<bool> opening{false}, second_started{false}, second_opened{false}, second_answered{false};
    // Taken here because the second start is made from this thread. Inside the lambda below it
    // would name the thread of the first start instead.
    const pid_t second_starter = testing_support::kernel_thread_id();
    Result<Job> first = fail(CoreError::message("not answered"));
    std::thread a([&] {
        first = running.start_opened(dir, "voice-1", [&] {
            opening = true;
            EXPECT_TRUE(wait_until([&] { return second_started.load(); }));
            // An open that takes long: the second start comes meanwhile, and waits for it.
            EXPECT_TRUE(wait_until([&] {
                // Any of three outcomes ends the wait, so a wrong one is reported at once and not
                // after the time has run out. The check that follows tells whether it was an early
                // answer.
                return second_answered || second_opened ||
                       testing_support::waits_in_kernel_lock(second_starter);
            }));
            EXPECT_FALSE(second_answered) << "the second start answered while the job was being opened";
            return open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("first"), 3);
        });
    });
    // Without this wait the start below could come first and open the job itself.
    ASSERT_TRUE(wait_until([&] { return opening.load(); })) << "the first start never opened its job";
    // Must be set before the call and not after it: start_opened returns once the first open is
    // over, and that open is waiting for this flag.
    second_started = true;
    auto second = running.start_opened(dir, "voice-1", [&] {
        second_opened = true;
        return open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("second"), 3);
    });
    second_answered = true;
    // `first` is written by the other thread, so it may be read only after the join.
    a.join();
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(second_opened);
    // The settings differ, "first" against "second", so this fails if the second caller's own
    // request had been opened or answered.
    expect_same_job(second, *first);
    EXPECT_EQ(second->tool, JobTool::voice);
    go = true;
    running.wait_idle();
    EXPECT_EQ(runners, 1);
}

// Staged like the test before, but the first open fails. The waiting start must then neither pass
// on that failure nor answer a job that does not exist; it runs its own open. `go` is set from the
// outset, so the parts end at once.
TEST(Registry, AStartWaitingOnAFailedOpenOpensTheJobItself) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(true);
    auto& [events, runners, go, running] = jobs;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    std::atomic<bool> opening{false}, second_started{false}, second_opened{false}, second_answered{false};
    const pid_t second_starter = testing_support::kernel_thread_id();
    Result<Job> first = fail(CoreError::message("not answered"));
    std::thread a([&] {
        first = running.start_opened(dir, "voice-1", [&]() -> Result<Job> {
            opening = true;
            EXPECT_TRUE(wait_until([&] { return second_started.load(); }));
            // The second start comes while this open goes on, and waits for it.
            EXPECT_TRUE(wait_until([&] {
                return second_answered || second_opened ||
                       testing_support::waits_in_kernel_lock(second_starter);
            }));
            // While the first open goes on, even opening is too early for the second start. It may
            // open after the failure below has given the id back.
            EXPECT_FALSE(second_answered || second_opened)
                << "the second start went on while the job was being opened";
            return fail(CoreError::message("The work folder could not be emptied."));
        });
    });
    ASSERT_TRUE(wait_until([&] { return opening.load(); })) << "the first start never opened its job";
    second_started = true;
    auto second = running.start_opened(dir, "voice-1", [&] {
        second_opened = true;
        return open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("second"), 1);
    });
    second_answered = true;
    a.join();
    // Each caller gets the outcome of its own open: the first keeps its error although the job was
    // started by the second.
    EXPECT_EQ(first.error().message(), "The work folder could not be emptied.");
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(second->settings, json::JsonValue("second"));
    running.wait_idle();
    // The failed open never came as far as a preparation, so the second start accounts for the one
    // runner.
    EXPECT_EQ(runners, 1);

    // An open that throws gives its id back too: the next start opens and runs the job.
    EXPECT_THROW(running.start_opened(dir, "voice-2", []() -> Result<Job> { throw std::runtime_error("disk gone"); }),
                 std::runtime_error);
    // The exception passes through to the caller, and the registration must be gone by then. An id
    // left behind would make the next start wait for, or answer, a job that nobody runs.
    EXPECT_FALSE(running.contains("voice-2"));
    auto again = running.start_opened(dir, "voice-2", [&] { return open_job(dir, "voice-2", JobTool::voice, {}, {}, 1); });
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_EQ(again->tool, JobTool::voice);
    running.wait_idle();
    EXPECT_EQ(runners, 2);
}

// A copy on another computer takes the job's hold over while a part waits here (this computer
// away): the wait ends at once, as a pause would, no next part runs, nothing more is saved, and
// "job://progress" sends the job as taken over by that computer.
TEST(Registry, AJobWhoseHoldAnotherComputerTookStopsAtOnceAndSavesNothingMore) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    std::atomic<int> parts_run{0};
    Events events;
    // The part waits up to ten minutes and nobody here asks for a pause or sets a flag. A quick
    // end can therefore come only from the registry noticing that the hold was taken.
    Running running(events.emit(), [&](const Job&) -> Result<PartWork> {
        return PartWork([&](Job&, const ControlReceiver& control, const Progress&, std::uint32_t) -> Result<void> {
            ++parts_run;
            // A request out, raced against the job's control.
            if (control.wait_for_pause(std::chrono::minutes(10))) return fail(CoreError::paused());
            return {};
        });
    });
    auto job = open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("asked"), 3);
    ASSERT_TRUE(job.ok()) << job.error().message();
    ASSERT_TRUE(running.start_job(*job).ok());
    // The part must be under way first, so that the text read next is the record of a running job
    // and the takeover falls into the part's wait.
    ASSERT_TRUE(wait_until([&] { return parts_run == 1; }));
    // Read before the hold record is replaced. It is the last state this side may write, and it is
    // compared as text after the job has stopped.
    const std::string saved = testing_support::read_text(job_path(dir, "voice-1"));
    const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
    const HoldRecord theirs{"studio-b", "machine-b", "boot-b", 77, 1, 0};
    // Writing this record over the job's own is the whole takeover; the registry is told nothing.
    // The first field is the name that the event later reports.
    ASSERT_TRUE(write_hold_record(record, theirs).ok());

    running.wait_idle();
    EXPECT_EQ(parts_run, 1);
    EXPECT_EQ(testing_support::read_text(job_path(dir, "voice-1")), saved);
    // Letting the job go must leave the new holder's record in place. Deleting or rewriting it
    // would take the hold back from the other computer.
    EXPECT_EQ(read_hold_record(record), theirs);
    std::lock_guard lock(events.mutex);
    ASSERT_FALSE(events.list.empty());
    // Parsed as plain JSON and not as a Job, because the takeover marks are keys added beside the
    // job's own.
    auto sent = json::json_value_from_str(events.list.back().second);
    ASSERT_TRUE(sent.ok()) << events.list.back().second;
    EXPECT_EQ(sent->find("id")->as_string(), "voice-1");
    EXPECT_TRUE(sent->find("taken_over")->as_bool());
    EXPECT_EQ(sent->find("on_another_computer")->as_string(), "studio-b");
    EXPECT_EQ(sent->find("note")->as_string(), "Taken over by studio-b while this computer was away.");
}

TEST(Registry, StartsOfOneJobAtOnceAllAnswerIt) {
    // The check for a runner and the registration are one step: no start in between is told
    // "This job is already running." in place of the job.
    testing_support::TempDir tmp;
    // `go` stays false through all rounds. A job that finished early could be run again by a late
    // start of the same round, and the count of runners would no longer equal the rounds.
    WaitingJobs jobs(false);
    auto& [events, runners, go, running] = jobs;
    constexpr int rounds = 20, threads_per_round = 16;
    for (int round = 0; round < rounds; ++round) {
        // Each round needs a new id, since the jobs of earlier rounds are still running. In the
        // end 20 rounds of 16 starts, 320 in all, must have made 20 runners.
        auto job = open_job(tmp.path(), "download-" + std::to_string(round), JobTool::download, {}, {}, 1);
        ASSERT_TRUE(job.ok());
        StartLine line(threads_per_round);
        std::vector<std::thread> threads;
        std::vector<Result<Job>> answers(threads_per_round, fail(CoreError::message("not answered")));
        for (int i = 0; i < threads_per_round; ++i) {
            threads.emplace_back([&, i] {
                line.arrive_and_wait();
                answers[i] = running.start_job(*job);
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& answer : answers) expect_same_job(answer, *job);
    }
    go = true;
    running.wait_idle();
    EXPECT_EQ(runners, rounds);
}

// What a part or a preparation throws fails the job on the record as the earlier parts left it.
TEST(Registry, AThrowFailsTheJobWithoutLosingItsFinishedParts) {
    // `throws` is called either in the preparation or in the third part. The log and parts_done
    // are what the saved record must hold afterwards.
    struct Case {
        const char* what;
        bool in_preparation;
        std::function<void()> throws;
        std::vector<std::string> log;
        std::uint32_t parts_done;
        std::string error;
    };
    // Part indexes count from 0 and log lines from 1: a throw at index 2 leaves parts 1 and 2
    // finished, so parts_done is 2. A throw in the preparation comes before "Started" is logged,
    // so its log has the failure alone.
    const Case cases[] = {
        {"a part throws a standard exception", false, [] { throw std::runtime_error("boom"); },
         {"Started", "Part 1 of 5 finished", "Part 2 of 5 finished", "Failed: boom"}, 2, "boom"},
        {"a part throws something else", false, [] { throw 42; },
         {"Started", "Part 1 of 5 finished", "Part 2 of 5 finished", "Failed: an unexpected error"}, 2,
         "an unexpected error"},
        {"the preparation throws", true, [] { throw std::out_of_range("no such engine"); },
         {"Failed: no such engine"}, 0, "no such engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir tmp;
        Events events;
        Running running(events.emit(), [&](const Job&) -> Result<PartWork> {
            if (c.in_preparation) c.throws();
            return PartWork([&](Job& job, const ControlReceiver&, const Progress&, std::uint32_t i) -> Result<void> {
                if (i == 2) {
                    // Set on the job and not saved by the part itself. The checks below show that
                    // such changes still reach the record that the failure writes.
                    job.note = "Sending batch 3";
                    job.problems = 4;
                    c.throws();
                }
                return {};
            });
        });
        auto job = open_job(tmp.path(), "translate-1", JobTool::translate, {}, {}, 5);
        ASSERT_TRUE(job.ok());
        ASSERT_TRUE(running.start_job(*job).ok());
        running.wait_idle();
        // A failed job must give up its id, or it could not be started again.
        EXPECT_FALSE(running.contains("translate-1"));
        auto saved = read_job(job_path(tmp.path(), "translate-1"));
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(saved->state, JobStatus::failed);
        EXPECT_EQ(saved->error, c.error);
        EXPECT_EQ(saved->parts_done, c.parts_done);
        std::vector<std::string> log;
        // The texts alone are compared, because each line also carries its time.
        for (const auto& line : saved->log) log.push_back(line.text);
        EXPECT_EQ(log, c.log);
        if (!c.in_preparation) {
            EXPECT_EQ(saved->note, "Sending batch 3");  // what the part did before it threw stays
            EXPECT_EQ(saved->problems, 4u);
        }
        // The front end saw the same final record.
        ASSERT_GT(events.size(), 0u);
        EXPECT_EQ(*json::from_json_bytes<Job>(events.list.back().second), *saved);
    }
}

// A part that runs a child process must end with it. The pause has to break off the child, leave
// the part unfinished and let a resume begin that part anew.
TEST(Registry, PauseKillsTheChildAndResumeRunsThePartAgain) {
    testing_support::TempDir tmp;
    Events events;
    std::atomic<pid_t> child{0};
    std::atomic<int> part_runs{0};
    std::atomic<bool> sleep_long{true};
    Running running(events.emit(), [&](const Job&) -> Result<PartWork> {
        return PartWork([&](Job&, const ControlReceiver& control, const Progress&, std::uint32_t) -> Result<void> {
            ++part_runs;
            process::ChildRun run;
            run.program = "/bin/sh";
            // `exec` replaces the shell but keeps its process id, so the number printed by `echo
            // $$` is that of the sleeping process itself. Without it the shell could be gone while
            // the sleep lived on.
            run.args = {"-c", sleep_long ? "echo $$; exec sleep 30" : "true"};
            // Handing the control on lets a pause reach the child; the part itself does nothing
            // but wait in run_child.
            run.control = control;
            run.on_stdout_line = [&](std::string_view l) { child = std::stoi(std::string(l)); };
            auto exit = process::run_child(run);
            // The error is passed on unchanged, so that a run broken off by a pause is saved as
            // paused and not as failed.
            if (!exit) return fail(std::move(exit).error());
            return {};
        });
    });
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto job = running.start_opened(dir, "combine-1", [&] { return open_job(dir, "combine-1", JobTool::combine, {}, {}, 1); });
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->state, JobStatus::queued);  // the job as handed in
    // A pause sent before the child has printed its id could stop the part with no child to check.
    ASSERT_TRUE(wait_until([&] { return child != 0; })) << "the part's child never said its pid";
    ASSERT_TRUE(running.pause_job("combine-1").ok());
    // The runner may or may not have finished after the first pause. A second pause is accepted
    // while the job is still registered, and may be refused once it is gone.
    EXPECT_TRUE(running.pause_job("combine-1").ok() || !running.contains("combine-1"));
    running.wait_idle();
    EXPECT_TRUE(testing_support::comes_to_be_reaped(child));
    auto paused = read_job(job_path(dir, "combine-1"));
    EXPECT_EQ(paused->state, JobStatus::paused);
    EXPECT_EQ(paused->log.back().text, "Paused during part 1");
    EXPECT_EQ(running.pause_job("combine-1").error().message(), "That job is not running.");

    // The flag is read when the part builds its arguments, so it has to change before the resume.
    // The second run then uses `true`, which prints nothing and ends at once.
    sleep_long = false;
    auto resumed = running.resume_job(dir, "combine-1");
    ASSERT_TRUE(resumed.ok());
    EXPECT_EQ(resumed->state, JobStatus::paused);  // answered as read
    running.wait_idle();
    // The paused part was not counted as finished, so index 0 runs twice: once broken off, once to
    // its end.
    EXPECT_EQ(part_runs, 2);
    EXPECT_EQ(read_job(job_path(dir, "combine-1"))->state, JobStatus::done);
    EXPECT_EQ(running.resume_job(dir, "combine-2").error().message(), "No such file or directory (os error 2)");
}

TEST(Registry, DownloadJobsReportDoneOnesWithoutStartingThem) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(true);
    auto& [events, runners, go, running] = jobs;
    Job done;
    done.id = "download-a";
    done.dir = tmp.path();
    done.state = JobStatus::done;
    Job bad = done;
    bad.id = "download-b";
    bad.state = JobStatus::queued;
    // The returned value keeps the id registered without a runner, until it is moved out and
    // destroyed further down.
    auto reserved = running.register_job(bad);  // makes the second start a duplicate registration
    ASSERT_TRUE(reserved.ok());
    Job third = bad;
    third.id = "download-c";
    // One job of each kind: finished, already registered, and new. Each gets an answer, and the
    // one runner expected below belongs to "download-c".
    auto answer = running.start_download_jobs({done, bad, third});
    EXPECT_TRUE(answer.ok());  // a registered id answers its saved record (here: as handed in)
    { auto drop = std::move(reserved).value(); }
    running.wait_idle();
    EXPECT_EQ(answer->size(), 3u);
    EXPECT_EQ(runners, 1);  // the done job is not started, the registered one not twice
}

// Closing the window: every running job pauses and saves itself so, and a job started after
// that pauses before its first part.
TEST(Registry, PausingAllPausesEveryJobAndEachOneStartedAfter) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(false);
    auto& [events, runners, go, running] = jobs;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto start = [&](const std::string& id) {
        return running.start_opened(dir, id, [&] { return open_job(dir, id, JobTool::voice, {}, {}, 2); });
    };
    ASSERT_TRUE(start("voice-a").ok());
    ASSERT_TRUE(start("voice-b").ok());
    // Both jobs must have reached their preparation, so that pause_all meets jobs that are running
    // and not just opened.
    ASSERT_TRUE(wait_until([&] { return runners >= 2; })) << runners << " of the two jobs started";
    // A deadline of now makes this a plain question. Both jobs are held by `go`, so the answer
    // must be no.
    EXPECT_FALSE(running.wait_idle_until(std::chrono::steady_clock::now()));

    running.pause_all();
    // `go` is never set in this test, so a pause is the one way to become idle. The limit of 30
    // seconds turns a pause that was missed into a failure instead of a hang.
    EXPECT_TRUE(running.wait_idle_until(std::chrono::steady_clock::now() + 30s));
    for (const char* id : {"voice-a", "voice-b"}) {
        auto saved = read_job(job_path(dir, id));
        ASSERT_TRUE(saved.ok()) << id;
        EXPECT_EQ(saved->state, JobStatus::paused) << id;
        EXPECT_EQ(saved->parts_done, 0u) << id;
    }

    // A start after pause_all is still accepted and saves its job; what it must not do is begin a
    // part. Otherwise wait_idle below would not return.
    ASSERT_TRUE(start("voice-c").ok());
    running.wait_idle();
    auto late = read_job(job_path(dir, "voice-c"));
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(late->state, JobStatus::paused);
    EXPECT_EQ(late->log.back().text, "Started");  // no part was begun
}

TEST(Recovery, StartUpPausesInterruptedJobsAndLeavesTheRestByteForByte) {
    testing_support::TempDir tmp;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    // Writes the record directly, with no registry involved, as a program that ended in the middle
    // of a job would leave it.
    auto make = [&](const std::string& id, JobStatus state) {
        Job j;
        j.id = id;
        j.dir = dir;
        j.state = state;
        j.updated_at = 5;
        EXPECT_TRUE(save_job(j).ok());
    };
    make("voice-q", JobStatus::queued);
    make("voice-r", JobStatus::running);
    make("voice-d", JobStatus::done);
    make("voice-f", JobStatus::failed);
    // Its name is that of a job file but its content is not. It must neither stop the pass over
    // the folder nor be listed, which is why 4 jobs are expected below and not 5.
    std::ofstream(job_path(dir, "stray")) << "not a job";
    auto bytes = [&](const std::string& id) {
        std::ifstream in(job_path(dir, id));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string done_before = bytes("voice-d"), failed_before = bytes("voice-f");
    pause_interrupted_jobs(dir);
    for (const char* id : {"voice-q", "voice-r"}) {
        auto j = read_job(job_path(dir, id));
        EXPECT_EQ(j->state, JobStatus::paused);
        EXPECT_EQ(j->note, "Paused when the app closed");
        EXPECT_EQ(j->log.back().text, "Paused: the app closed while this was running");
        // The log line and the record must bear the same time, so the pause counts as one change.
        EXPECT_EQ(j->log.back().at, j->updated_at);
    }
    EXPECT_EQ(bytes("voice-d"), done_before);
    EXPECT_EQ(bytes("voice-f"), failed_before);
    auto listed = list_film_jobs(dir);
    ASSERT_EQ(listed.size(), 4u);
    // The two interrupted jobs were stamped anew by the pause and the other two were not written
    // again, so a paused job comes first.
    EXPECT_EQ(listed[0].state, JobStatus::paused);  // newest first
}

// The copied record still names the original folder. If the pass over the copy paused that job and
// saved it where the record says, it would change the original film, so the original's bytes are
// compared.
TEST(Recovery, AJobCopiedFromAnotherFilmIsNotWrittenBack) {
    testing_support::TempDir tmp;
    fs::path original = tmp.path() / "Film", copy = tmp.path() / "Film copy";
    fs::create_directories(original);
    Job j;
    j.id = "voice-x";
    j.dir = original;
    j.state = JobStatus::running;
    ASSERT_TRUE(save_job(j).ok());
    fs::copy(original, copy, fs::copy_options::recursive);
    std::ifstream before(job_path(original, "voice-x"));
    std::string original_bytes(std::istreambuf_iterator<char>(before), {});
    pause_interrupted_jobs(copy);
    std::ifstream after(job_path(original, "voice-x"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), original_bytes);
    // The record's folder does not agree with the one it lies in, so the copy lists nothing, while
    // the original keeps its job.
    EXPECT_TRUE(list_film_jobs(copy).empty());
    EXPECT_EQ(list_film_jobs(original).size(), 1u);
}

TEST(Recovery, StoppedJobsShowPausedWithoutSaving) {
    std::vector<Job> jobs(3);
    jobs[0].id = "a";
    jobs[0].state = JobStatus::running;
    jobs[1].id = "b";
    jobs[1].state = JobStatus::queued;
    jobs[2].id = "c";
    jobs[2].state = JobStatus::failed;
    // The second argument names the jobs that run here. "b" is in it and stays queued; "a" claims
    // to be running but is not in it, so it is shown as paused; "c" had already ended and keeps
    // its state.
    auto listed = listed_jobs(jobs, {"b"});
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].job.state, JobStatus::paused);
    EXPECT_EQ(listed[0].job.note, "Stopped. Resume to continue.");
    EXPECT_EQ(listed[1].job.state, JobStatus::queued);
    EXPECT_EQ(listed[2].job.state, JobStatus::failed);
    for (const auto& shown : listed) EXPECT_FALSE(shown.in_another_window);
}

TEST(Recovery, DiscardDeletesOnlyTheRequestedJob) {
    testing_support::TempDir tmp;
    Events events;
    Running running(events.emit());
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto job = open_job(dir, "split-9", JobTool::split, {}, {}, 1);
    fs::create_directories(job_work_dir(dir, "split-9"));
    fs::create_directories(dir / ".work" / "other");
    // A damaged record naming another folder and id must not widen what is deleted.
    Job damaged = *job;
    // The file keeps its name while its content points to the id "x" in the parent folder.
    // Start-over has to go by the folder and id it was called with, or it could delete outside the
    // job.
    damaged.id = "x";
    damaged.dir = tmp.path();
    auto text = *json::to_pretty_json(damaged);
    std::ofstream(job_path(dir, "split-9"), std::ios::trunc) << text;

    // An id that climbs out of the folder, or an empty one, is refused as no job at all. "split-8"
    // is a proper id without a record, so it gets the error of reading the file.
    EXPECT_EQ(discard_job(running, dir, "../split-9").error().message(), "That is not a job.");
    EXPECT_EQ(discard_job(running, dir, "").error().message(), "That is not a job.");
    EXPECT_EQ(discard_job(running, dir, "split-8").error().message(), "No such file or directory (os error 2)");
    ASSERT_TRUE(discard_job(running, dir, "split-9").ok());
    EXPECT_FALSE(fs::exists(job_path(dir, "split-9")));
    EXPECT_FALSE(fs::exists(job_work_dir(dir, "split-9")));
    EXPECT_TRUE(fs::exists(dir / ".work" / "other"));
    EXPECT_TRUE(fs::exists(tmp.path()));

    // The record was deleted above, yet the answer is to pause the job: the check for a registered
    // id comes before the file is read. The variable keeps the registration alive during the call.
    auto reserved = running.register_job(*job);
    EXPECT_EQ(discard_job(running, dir, "split-9").error().message(), "Pause the job before starting over.");
}

}  // namespace

namespace {

// A resume differs from a start here: when the id is taken by an open that is still going on, it
// answers the saved record and does not wait.
TEST(Registry, AResumeWhileAnotherThreadOpensTheJobAnswersAtOnce) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(false);
    auto& [events, runners, go, running] = jobs;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    // Saved beforehand, because the resume needs a record to read while the opener is still busy.
    auto saved = open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("saved"), 3);
    ASSERT_TRUE(saved.ok());

    // The opener holds the id until the resume has been answered: a resume that waited for it
    // would never come back.
    std::atomic<bool> opening{false}, resumed{false};
    Result<Job> opened = fail(CoreError::message("not answered"));
    std::thread opener([&] {
        opened = running.start_opened(dir, "voice-1", [&] {
            opening = true;
            EXPECT_TRUE(wait_until([&] { return resumed.load(); }))
                << "the resume waited for the job's opening";
            return open_job(dir, "voice-1", JobTool::voice, {}, json::JsonValue("saved"), 3);
        });
    });
    ASSERT_TRUE(wait_until([&] { return opening.load(); })) << "the start never opened its job";
    auto resume = running.resume_job(dir, "voice-1");
    // Set after resume_job has returned. Setting it earlier would release the opener, and a resume
    // that waited would go unnoticed.
    resumed = true;
    opener.join();

    expect_same_job(resume, *saved);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    go = true;
    running.wait_idle();
    // The resume only answered; the one runner comes from the opener's start.
    EXPECT_EQ(runners, 1);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, so the callers compare with a record they
// have saved before.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A job saved as the copy of the program that runs it keeps it: running, with a line logged.
Job running_job(const fs::path& dir, const std::string& id) {
    Job job;
    job.id = id;
    job.tool = JobTool::voice;
    job.dir = dir;
    // The state alone says running; no hold is taken here. Tests that want a live holder add a
    // HeldElsewhere, and without one the record looks like that of a crashed program.
    job.state = JobStatus::running;
    job.parts_total = 3;
    job_log(job, "Started");
    EXPECT_TRUE(save_job(job).ok());
    return job;
}

}  // namespace

// Another copy of the program (settings of its own, the same films) runs a job: this one neither
// opens, starts nor resumes it, its file and work folder stay as they are, and nothing is left
// registered. Once that copy is gone the job starts here as any other.
TEST(Registry, AJobAnotherProcessRunsIsNeitherOpenedStartedNorResumedHere) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(true);
    auto& running = jobs.running;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    const Job job = running_job(dir, "voice-held");
    fs::create_directories(job_work_dir(dir, job.id));
    std::ofstream(job_work_dir(dir, job.id) / "clip-1.wav") << "in use";
    const std::string before = file_bytes(job_path(dir, job.id));

    testing_support::HeldElsewhere other(dir, job.id, tmp.path() / "other.err");
    // The other process must have the hold before anything is tried here, or the calls below could
    // get in first.
    ASSERT_EQ(other.answer(), "held");
    bool opened = false;
    const auto open = [&] {
        // Notes that the callback was reached at all: a refused start must not open the job, since
        // opening could disturb files the other process is using.
        opened = true;
        return open_job(dir, job.id, JobTool::voice, {}, json::JsonValue(std::string("other")), 2);
    };
    const std::string sentence(job_elsewhere_message);
    // A success is turned into the word "started", so an entry point that wrongly goes through
    // fails the comparison with a readable text.
    auto message = [](const auto& result) { return result ? std::string("started") : result.error().message(); };
    EXPECT_EQ(message(running.start_opened(dir, job.id, open)), sentence);
    EXPECT_EQ(message(running.open_task(dir, job.id, open)), sentence);
    EXPECT_EQ(message(running.resume_job(dir, job.id)), sentence);
    EXPECT_EQ(message(running.start_job(job)), sentence);
    EXPECT_EQ(message(running.register_job(job)), sentence);
    EXPECT_FALSE(opened);
    // Five calls were refused, and each must have taken back whatever it had registered before it
    // met the hold.
    EXPECT_TRUE(running.ids().empty());
    EXPECT_EQ(file_bytes(job_path(dir, job.id)), before);
    EXPECT_TRUE(fs::exists(job_work_dir(dir, job.id) / "clip-1.wav"));
    EXPECT_EQ(jobs.runners, 0);

    // A killed process cannot tidy up, so its hold has to end with the process itself. The resume
    // that follows relies on that.
    other.kill();
    auto resumed = running.resume_job(dir, job.id);
    ASSERT_TRUE(resumed.ok()) << resumed.error().message();
    running.wait_idle();
    EXPECT_EQ(read_job(job_path(dir, job.id))->state, JobStatus::done);
    EXPECT_EQ(holder_of(dir, job.id), Holder::nobody);
}

// A job this process runs is held from its registration to its end, and let go with it.
TEST(Registry, AJobIsHeldWhileItRunsAndLetGoAfter) {
    testing_support::TempDir tmp;
    WaitingJobs jobs(false);
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto job = open_job(dir, "split-held", JobTool::split, {}, {}, 1);
    ASSERT_TRUE(job.ok());
    ASSERT_TRUE(jobs.running.start_job(*job).ok());
    // Asked as soon as start_job has returned, so the hold must be taken before the answer is
    // given and not later by the runner.
    EXPECT_EQ(holder_of(dir, "split-held"), Holder::this_process);
    {
        // A real second process tries for the same job, since a hold must keep out other processes
        // and not just other threads. The block ends that attempt before the job is let go.
        testing_support::HeldElsewhere other(dir, "split-held", tmp.path() / "other.err");
        EXPECT_EQ(other.answer(), "refused: " + std::string(job_elsewhere_message));
    }
    jobs.go = true;
    jobs.running.wait_idle();
    EXPECT_EQ(holder_of(dir, "split-held"), Holder::nobody);
}

// Start-up, the job list and start-over leave alone a job that another copy of the program runs,
// and take up one that nobody holds, as after a crash.
TEST(Recovery, AJobAnotherProcessRunsIsLeftAloneAndShownRunningInAnotherWindow) {
    testing_support::TempDir tmp;
    Events events;
    Running running(events.emit());
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    // The two records are in the same state, so whether someone holds the job is the one thing
    // that can tell them apart.
    running_job(dir, "voice-held");
    running_job(dir, "voice-left");
    const std::string held_before = file_bytes(job_path(dir, "voice-held"));
    testing_support::HeldElsewhere other(dir, "voice-held", tmp.path() / "other.err");
    ASSERT_EQ(other.answer(), "held");

    // No ids are given as running here. "voice-left" therefore shows as stopped, while
    // "voice-held" keeps its state because another process has its hold.
    auto listed = listed_jobs(list_film_jobs(dir), {});
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& shown : listed) {
        SCOPED_TRACE(shown.job.id);
        const bool held = shown.job.id == "voice-held";
        EXPECT_EQ(shown.in_another_window, held);
        EXPECT_EQ(shown.job.state, held ? JobStatus::running : JobStatus::paused);
        EXPECT_EQ(shown.job.note, held ? "" : "Stopped. Resume to continue.");
    }
    // The list answers the record as it is, with the marks after its last key.
    const std::string record = *json::to_compact_json(listed[0].job);
    // The closing brace is cut off the plain record and the marks are appended: `{"id":"x"}` would
    // become `{"id":"x","in_another_window":true,` and so on. Keys in another order would fail
    // this comparison.
    EXPECT_EQ(*json::to_compact_json(listed[0]), record.substr(0, record.size() - 1) + ",\"in_another_window\":" +
                                                   (listed[0].in_another_window ? "true" : "false") +
                                                   ",\"on_another_computer\":\"\",\"taken_over\":false}");

    EXPECT_EQ(discard_job(running, dir, "voice-held").error().message(), job_elsewhere_message);
    pause_interrupted_jobs(dir);
    EXPECT_EQ(file_bytes(job_path(dir, "voice-held")), held_before);
    EXPECT_EQ(read_job(job_path(dir, "voice-left"))->state, JobStatus::paused);

    other.kill();
    EXPECT_FALSE(listed_jobs(list_film_jobs(dir), {})[0].in_another_window);
    // The record still says running, but its holder is gone, so this second pass treats it as
    // interrupted, unlike the first.
    pause_interrupted_jobs(dir);
    EXPECT_EQ(read_job(job_path(dir, "voice-held"))->note, "Paused when the app closed");
    EXPECT_TRUE(discard_job(running, dir, "voice-held").ok());
    EXPECT_FALSE(fs::exists(job_path(dir, "voice-held")));
}

// Another copy of the program pauses or finishes a job between this copy's reading of it for a
// resume and its hold: the resume goes on from the record as that copy left it, and no part it
// finished runs again here.
TEST(Registry, AResumeRunsFromTheRecordAnotherProcessLeftBeforeItWasHeld) {
    struct Case {
        const char* name;
        JobStatus left_as;
        std::uint32_t parts_done;
        const char* last_line;
        std::vector<std::uint32_t> parts_run_here;
    };
    // Parts done, counted from 1, are also the index of the next part from 0: with 2 done, index 2
    // is left to run; with 3 of 3 done, none is.
    for (const Case& c : {Case{"paused", JobStatus::paused, 2, "Paused during part 3", {2}},
                          Case{"finished", JobStatus::done, 3, "Finished", {}}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const fs::path dir = tmp.path() / "Film";
        fs::create_directories(dir);
        // As this copy reads it: paused after the first of its three parts.
        Job read_here = running_job(dir, "voice-resumed");
        read_here.state = JobStatus::paused;
        // This stale count is the trap: a resume that went on from it would run indexes 1 and 2,
        // and so repeat a part the other copy has finished.
        read_here.parts_done = 1;
        job_log(read_here, "Paused during part 2");
        ASSERT_TRUE(save_job(read_here).ok());

        // The other copy has taken it up meanwhile, and leaves it as the case says.
        testing_support::HeldElsewhere other(dir, read_here.id, tmp.path() / "other.err");
        ASSERT_EQ(other.answer(), "held");
        // Built from the same record, so its log keeps the two lines so far and adds the other
        // copy's: 5 lines in the paused case, 6 in the finished one.
        Job left = read_here;
        left.state = c.left_as;
        left.parts_done = c.parts_done;
        job_log(left, "Resumed at part 2 of 3");
        job_log(left, "Part 2 of 3 finished");
        if (c.left_as == JobStatus::done) job_log(left, "Part 3 of 3 finished");
        job_log(left, c.last_line);

        Events events;
        std::mutex mutex;
        std::vector<std::uint32_t> parts_run;
        Running running(events.emit(), [&](const Job&) -> Result<PartWork> {
            return PartWork([&](Job&, const ControlReceiver&, const Progress&, std::uint32_t index) -> Result<void> {
                std::lock_guard lock(mutex);
                parts_run.push_back(index);
                return {};
            });
        });
        std::string other_said;
        // The hook runs after resume_job has read the record and before it takes the hold. In that
        // gap the other process writes its record and lets go, so the hold succeeds on a job that
        // has changed since it was read.
        running.set_before_resume_hold([&] { other_said = other.leave(left); });
        auto resumed = running.resume_job(dir, read_here.id);
        // Still empty if the hook was never called, in which case the checks below would prove
        // nothing.
        ASSERT_EQ(other_said, "left");
        ASSERT_TRUE(resumed.ok()) << resumed.error().message();
        // The answer must carry the other copy's count, 2 or 3, and not the 1 that was read first,
        // so the record is read again under the hold.
        EXPECT_EQ(resumed->parts_done, c.parts_done);
        EXPECT_EQ(resumed->state, c.left_as);
        running.wait_idle();

        EXPECT_EQ(parts_run, c.parts_run_here);
        auto saved = read_job(job_path(dir, read_here.id));
        ASSERT_TRUE(saved.ok()) << saved.error().message();
        EXPECT_EQ(saved->state, JobStatus::done);
        EXPECT_EQ(saved->parts_done, 3u);
        // The other copy's lines stay, with this copy's after them.
        ASSERT_GE(saved->log.size(), left.log.size());
        // The last line of the other copy sits at index 4 or 5. Finding it there shows that its
        // log was continued and not replaced by the one read earlier.
        EXPECT_EQ(saved->log[left.log.size() - 1].text, c.last_line);
    }
}
