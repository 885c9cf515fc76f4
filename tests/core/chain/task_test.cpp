// The full dub's loop over its steps, with the decision scripted and each step's job a real job
// in a real registry whose parts do what the job's settings say.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/chain/task.hpp"
#include "core/jobs/job_file.hpp"
#include "tests/support/held_elsewhere.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::chain;
using namespace core::records;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A step's part as its job's settings tell it: "done", "failed" (without an error text when
// "failed-quietly"), "paused", or "held" until the test lets it go or the job is paused.
struct Steps {
    // The test thread sets this and the job's thread polls it, hence the atomic. Once true it
    // stays true, so a later "held" job of the same test would pass straight through.
    std::atomic<bool> release{false};
    // Goes up when a job enters the hold loop. Tests wait for it to exceed zero before they pause,
    // stop or release, so that they act on a job that is really under way.
    std::atomic<int> held{0};
    // Counted while a part is being prepared, before its work begins, so a part that fails in
    // preparation counts too and zero means that no job got as far as its part.
    std::atomic<int> runs{0};

    // The returned functions keep a pointer to this object, so it has to outlive the registry they
    // are given to.
    jobs::PrepareStep prepare() {
        return [this](const Job& job) -> Result<jobs::PartWork> {
            ++runs;
            // Settings that are not a string become an empty text, which matches no branch below
            // and so ends as done, just like "done" itself.
            const std::string what = job.settings.is_string() ? job.settings.as_string() : "";
            // This one fails in the preparation, so there is no work to run, and its error text is
            // empty. "failed" below fails from inside the work instead.
            if (what == "failed-quietly") return fail(CoreError::message(""));
            return jobs::PartWork([this, what](Job&, const jobs::ControlReceiver& control, const jobs::Progress&,
                                               std::uint32_t) -> Result<void> {
                if (what == "failed") return fail(CoreError::message("The engine said no."));
                if (what == "paused") return fail(CoreError::paused());
                if (what == "held") {
                    ++held;
                    // Each turn waits briefly for a pause and then looks at the release flag
                    // again, so either signal ends the hold: a pause with the paused error, a
                    // release by falling through to success.
                    while (!release)
                        if (control.wait_for_pause(2ms)) return fail(CoreError::paused());
                }
                return {};
            });
        };
    }
};

struct Film {
    testing_support::TempDir tmp;
    fs::path dir() const { return tmp.path(); }

    // A plan whose job opens in the film folder with the given behaviour.
    StepPlan plan(const std::string& id, const std::string& what, std::optional<double> usd = std::nullopt,
                  bool under_dont_ask = false) {
        // The opener below runs after this method has returned, so it takes its own copies of the
        // folder, the id and the behaviour.
        fs::path d = dir();
        StepPlan p{MakeJob(d, id,
                           [d, id, what] {
                               // The tool is translate whatever the step or id says. The tests
                               // tell jobs apart by id, and the behaviour travels as the job's
                               // settings, where Steps::prepare reads it.
                               return jobs::open_job(d, id, JobTool::translate, {}, json::JsonValue(what), 1);
                           }),
                   std::nullopt};
        // Without an amount the plan carries no quote, and the chain runs the step without asking
        // for a confirmation.
        if (usd) {
            prices::Estimate estimate;
            // The amount is also used as the quantity, because the tolerance test rebuilds the
            // expected basis text from the quantity and the rate alone. Both have to match what is
            // set there.
            estimate.usd = *usd;
            estimate.quantity = *usd;
            estimate.rate = prices::EstimateRate{"gemini", prices::RateUnit::million_chars, 1, "2026-11-20"};
            estimate.under_dont_ask = under_dont_ask;
            p.quote = ChainQuote{estimate, "3 cues of Film.en.srt to Gemini"};
        }
        return p;
    }
};

// Hands out the scripted outcomes in order; "all done" once they run out.
struct Script {
    // Functions rather than ready values, so a test can act at the very moment of a decision: move
    // the folder away, throw, or build the plan late.
    std::deque<std::function<NextStep()>> outcomes;
    std::vector<bool> asked_check;
    DecideStep decide() {
        return [this](bool need_check) -> NextStep {
            // Recorded before the script is looked at, so the closing decision that finds no
            // outcome left is noted as well.
            asked_check.push_back(need_check);
            if (outcomes.empty()) return NextAllDone{};
            // The outcome is taken off the queue before it is called, so one that throws is used
            // up and does not come back in the next run.
            auto next = std::move(outcomes.front());
            outcomes.pop_front();
            return next();
        };
    }
};

// The chain may run on its own thread while the test polls for the first state, so both sides go
// through the mutex.
struct Sent {
    std::mutex mutex;
    std::vector<Chain> chains;
    EmitChain emit() {
        return [this](const Chain& c) {
            std::lock_guard lock(mutex);
            chains.push_back(c);
        };
    }
    // Returns a copy made under the lock, which the caller can inspect while the chain goes on
    // sending.
    std::vector<ChainState> states() {
        std::lock_guard lock(mutex);
        std::vector<ChainState> out;
        for (auto& c : chains) out.push_back(c.state);
        return out;
    }
};

// The order of the members matters: the registry holds functions that point into steps, and as
// members are destroyed in reverse order, the registry goes first.
struct ChainTask : ::testing::Test {
    Steps steps;
    jobs::Running running{nullptr, steps.prepare()};
    Film film;
    Script script;
    Sent sent;

    // Sends the chain's jobs through the fixture's one registry, where a test can find, pause or
    // pre-empt them by id.
    RunChainJob runner() {
        return [this](ChainJob job) { return run_chain_job(running, std::move(job), 1ms); };
    }
    // Blocks until the chain ends, so tests that must act in the middle call it from a thread.
    // Each call is a new task over the same folder, and the script goes on from where the last
    // call left it.
    Result<Chain> run() { return run_chain(film.dir(), script.decide(), sent.emit(), running, runner()); }

    void ready(ChainStep step, const std::string& id, const std::string& what, std::optional<double> usd = {},
               bool under = false) {
        // The arguments are captured by value, since the plan is built when the decision is asked
        // for, long after the caller's temporary strings are gone.
        script.outcomes.push_back([=, this] { return NextReady{step, film.plan(id, what, usd, under)}; });
    }
    void save(Chain chain) { ASSERT_TRUE(save_chain(film.dir(), chain).ok()); }
};

TEST_F(ChainTask, StepsRunInTurnUntilNothingIsLeft) {
    ready(ChainStep::transcribe, "transcribe-aaa", "done");
    ready(ChainStep::translate, "translate-bbb", "done");
    // Three decisions are made here: the two scripted steps, then an empty script that answers
    // "all done".
    auto ended = run();
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(ended->state, ChainState(ChainDone{}));
    // Between steps nothing is saved: running before each job, done at the end.
    EXPECT_EQ(sent.states(), (std::vector<ChainState>{ChainRunning{ChainStep::transcribe},
                                                      ChainRunning{ChainStep::translate}, ChainDone{}}));
    EXPECT_EQ(steps.runs, 2);
    EXPECT_EQ(load_chain(film.dir()), *ended);
    // The id is given back once its job has ended; otherwise the same step could not be started
    // again.
    EXPECT_FALSE(running.contains("transcribe-aaa"));
}

// A decision that names a step whose job has just ended done would go round for ever, doing the
// same work again, so the chain ends as failed instead.
TEST_F(ChainTask, AStepChosenAgainAfterItsJobEndedDoneFails) {
    ready(ChainStep::translate, "translate-bbb", "done");
    // Even a refusal of the repeated step is reported as the repeat.
    script.outcomes.push_back([] { return NextPlanFailed{ChainStep::translate, CoreError::message("refused")}; });
    auto ended = run();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended->state, ChainState(ChainFailed{ChainStep::translate, std::string(step_repeated_message)}));
    EXPECT_EQ(steps.runs, 1);

    // A new task tries the step once more.
    ready(ChainStep::translate, "translate-bbb", "done");
    // Which steps have been done is remembered within one run only. The failed record left by the
    // first run does not block the second, which takes the count from 1 to 2.
    ASSERT_TRUE(run().ok());
    EXPECT_EQ(steps.runs, 2);
}

// Against a confirmed 0.50, an excess of 0.0000000005 still runs while one of 0.00000001 asks
// again. The 0.7 is well above the confirmed amount, but runs because it falls under the don't-ask
// limit.
TEST_F(ChainTask, TheConfirmedAmountCoversTheEstimateWithinTheTolerance) {
    struct Case {
        double estimate;
        bool under_dont_ask;
        bool runs;
    } cases[] = {{0.5, false, true}, {0.5000000005, false, true}, {0.50000001, false, false}, {0.7, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        Chain chain;
        chain.speakers_checked = true;
        chain.confirmed_usd[ChainStep::voice] = 0.50;
        save(chain);
        // The counter goes on through all the cases, so each one compares with its value
        // beforehand.
        const int before = steps.runs;
        ready(ChainStep::voice, "voice-ccc", "done", c.estimate, c.under_dont_ask);
        auto ended = run();
        ASSERT_TRUE(ended.ok());
        EXPECT_EQ(steps.runs - before, c.runs ? 1 : 0);
        if (!c.runs) {
            prices::Estimate estimate;
            estimate.quantity = c.estimate;
            estimate.rate = prices::EstimateRate{"gemini", prices::RateUnit::million_chars, 1, "2026-11-20"};
            // The question shows the new estimate, not the amount confirmed earlier.
            EXPECT_EQ(ended->state, ChainState(ChainConfirmCost{ChainStep::voice,
                                                                Cost{c.estimate, "3 cues of Film.en.srt to Gemini",
                                                                     cost_basis_text(estimate)}}));
            // Asking again leaves the old confirmation in the record as it was.
            EXPECT_EQ(ended->confirmed_usd.at(ChainStep::voice), 0.50);
        }
    }
}

TEST_F(ChainTask, AnEstimateWithoutConfirmationStopsBeforeAnythingOpens) {
    ready(ChainStep::transcribe, "transcribe-aaa", "done", 0.2);
    auto ended = run();
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(std::holds_alternative<ChainConfirmCost>(ended->state));
    // The missing job file shows that the cost is checked before the opener is called.
    EXPECT_FALSE(fs::exists(jobs::job_path(film.dir(), "transcribe-aaa")));
    // The one state sent is the question itself; no running state comes before it.
    EXPECT_EQ(sent.states().size(), 1u);
}

TEST_F(ChainTask, AnEstimateThatIsNoNumberFailsTheStepAndKeepsTheRecordReadable) {
    // Every comparison with a NaN is false, so a plain "is it above the confirmed amount" test
    // would let it through. Infinity is the other value that no confirmation can cover.
    for (double usd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Chain chain;
        // A huge confirmation, so that the failure comes from the estimate being no number and not
        // from too small an amount.
        chain.confirmed_usd[ChainStep::translate] = 1e300;
        save(chain);
        ready(ChainStep::translate, "translate-bbb", "done", usd);
        auto ended = run();
        ASSERT_TRUE(ended.ok()) << ended.error().message();
        EXPECT_EQ(ended->state, ChainState(ChainFailed{ChainStep::translate, std::string(cost_unknown_message)}));
        // JSON has no way to write NaN or infinity, so the record must come back equal without
        // either of them in it.
        EXPECT_EQ(load_chain(film.dir()), *ended);
    }
    EXPECT_EQ(steps.runs, 0);
}

TEST_F(ChainTask, AConfirmationIsUsedUpByADoneRunAndKeptForARetry) {
    struct Case {
        const char* what;
        ChainState end;
        bool kept;
    } cases[] = {
        {"done", ChainDone{}, false},
        {"failed", ChainFailed{ChainStep::translate, "The engine said no."}, true},
        {"failed-quietly", ChainFailed{ChainStep::translate, ""}, true},
        {"paused", ChainPaused{ChainStep::translate}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain;
        // The 0.4 covers the estimate of 0.3 used below, so the job starts in every case and the
        // way it ends is what decides whether the confirmation is kept.
        chain.confirmed_usd[ChainStep::translate] = 0.4;
        chain.confirmed_usd[ChainStep::voice] = 0.9;
        save(chain);
        ready(ChainStep::translate, "translate-bbb", c.what, 0.3);
        auto ended = run();
        ASSERT_TRUE(ended.ok());
        EXPECT_EQ(ended->state, c.end);
        EXPECT_EQ(ended->confirmed_usd.count(ChainStep::translate), c.kept ? 1u : 0u);
        // Only the entry of the step that ran may go; the amount confirmed for another step stays.
        EXPECT_EQ(ended->confirmed_usd.at(ChainStep::voice), 0.9);
        EXPECT_EQ(load_chain(film.dir()), *ended);
    }
}

TEST_F(ChainTask, TheSpeakerCheckIsAskedWhileTheSpeakersAreUnchecked) {
    script.outcomes.push_back([] { return NextCheckSpeakers{ChainStep::translate}; });
    auto ended = run();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended->state, ChainState(ChainCheckSpeakers{}));
    Chain chain;
    chain.speakers_checked = true;
    save(chain);
    ASSERT_TRUE(run().ok());
    // The first run has no record, so the check is needed. The second reads the saved flag, is
    // asked without it, and finds the script empty.
    EXPECT_EQ(script.asked_check, (std::vector<bool>{true, false}));
}

TEST_F(ChainTask, WhatEndsTheDubOutsideItsStepsLeavesTheRecordAlone) {
    Chain chain;
    // A state that neither run below would write by itself, so any save would show up in the
    // comparison at the end.
    chain.state = ChainPaused{ChainStep::voice};
    save(chain);
    const auto before = load_chain(film.dir());
    script.outcomes.push_back([] { return NextUnreadable{CoreError::message("film.json is gone.")}; });
    EXPECT_EQ(run().error().message(), "film.json is gone.");
    // An exception from the decision has to come back as an error result that carries its text,
    // instead of leaving run_chain.
    script.outcomes.push_back([]() -> NextStep { throw std::runtime_error("out of memory"); });
    auto thrown = run();
    ASSERT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error().message().find("out of memory"), std::string::npos);
    EXPECT_EQ(load_chain(film.dir()), before);
    EXPECT_TRUE(sent.states().empty());
}

TEST_F(ChainTask, AFolderThatWentUnderARunningStepIsSentAsFailedAndNotMadeAgain) {
    // Removed, or renamed, from outside while the first step ran: the next decision cannot read it.
    const fs::path moved = film.dir().string() + " (moved)";
    // Called from the second decision, when the step's job has already ended and the chain is
    // between steps.
    const std::vector<std::function<void()>> ways = {
        [&] { fs::remove_all(film.dir()); },
        [&] { fs::rename(film.dir(), moved); },
    };
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(i);
        // The pass before left the folder gone or moved, so both places are reset before the next
        // one.
        fs::remove_all(moved);
        fs::create_directories(film.dir());
        sent.chains.clear();
        ready(ChainStep::translate, "translate-" + std::to_string(i), "done");
        script.outcomes.push_back([&, i] {
            ways[i]();
            return NextUnreadable{CoreError::message("film.json: No such file or directory (os error 2)")};
        });
        const std::string gone = "The film's folder " + film.dir().string() + " is not there any more.";
        auto ended = run();
        ASSERT_FALSE(ended.ok());
        // Finding the text at position 0 makes this a prefix check: the message must open with the
        // missing folder, not with the decision's own film.json error.
        EXPECT_EQ(ended.error().message().rfind(gone, 0), 0u) << ended.error().message();
        auto states = sent.states();
        ASSERT_FALSE(states.empty());
        const auto* failed = std::get_if<ChainFailed>(&states.back());
        ASSERT_NE(failed, nullptr);
        // The unreadable outcome names no step, so the failure is put on the one that ran last.
        EXPECT_EQ(failed->step, ChainStep::translate);
        EXPECT_EQ(failed->error.rfind(gone, 0), 0u) << failed->error;
        // Saving the failed state must not create the folder again, or an almost empty one would
        // stand where the film used to be.
        EXPECT_FALSE(fs::exists(film.dir()));
    }
    fs::remove_all(moved);
    fs::create_directories(film.dir());
}

// A share cut under a running dub: the system cannot even look at the folder (a loop of links
// stands for it here, as both fail with an error other than "not found").
TEST_F(ChainTask, AFolderThatCannotBeReachedUnderARunningStepIsSentAsFailedWithItsReason) {
    const fs::path moved = film.dir().string() + " (moved)";
    ready(ChainStep::translate, "translate-loop", "done");
    // The link gets the folder's old name and points to that same name, so resolving it leads back
    // to itself and the system reports a loop.
    script.outcomes.push_back([&] {
        fs::rename(film.dir(), moved);
        fs::create_directory_symlink(film.dir().filename(), film.dir());
        return NextUnreadable{CoreError::message("film.json: Too many levels of symbolic links (os error 40)")};
    });
    const std::string unreachable = "The film's folder " + film.dir().string() +
                                    " cannot be read (Too many levels of symbolic links). Check that its drive or "
                                    "share is connected.";
    auto ended = run();
    // Nothing can be saved there: the page learns of the stop from the event alone.
    ASSERT_FALSE(ended.ok());
    auto states = sent.states();
    ASSERT_FALSE(states.empty());
    const auto* failed = std::get_if<ChainFailed>(&states.back());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->step, ChainStep::translate);
    EXPECT_EQ(failed->error, unreachable);
    // This removes the link itself and not what it points to. It has to go first, as a folder
    // cannot be renamed onto a link.
    fs::remove(film.dir());
    fs::rename(moved, film.dir());
}

TEST_F(ChainTask, AFailedOpenFailsTheStepAndFreesTheId) {
    fs::path d = film.dir();
    script.outcomes.push_back([d] {
        return NextReady{ChainStep::voice,
                         StepPlan{MakeJob(d, "voice-ccc",
                                          [] { return Result<Job>(fail(CoreError::message("Film.km.srt has no cues to voice."))); }),
                                  std::nullopt}};
    });
    auto ended = run();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended->state, ChainState(ChainFailed{ChainStep::voice, "Film.km.srt has no cues to voice."}));
    EXPECT_FALSE(running.contains("voice-ccc"));
    Job job;
    job.id = "voice-ccc";
    // Registering succeeds only if the failed open has let go of the id.
    EXPECT_TRUE(running.register_job(job).ok());
}

TEST_F(ChainTask, AFailedSaveOfRunningEndsTheDubBeforeTheJobAndFreesTheId) {
    // chain.json is a folder: nothing can be written in its place, while the jobs folder can.
    fs::create_directories(chain_path(film.dir()) / "in-the-way");
    ready(ChainStep::voice, "voice-ccc", "done");
    auto ended = run();
    ASSERT_FALSE(ended.ok());
    // No run and no state sent: the save comes before both the event and the job, so its failure
    // stops the chain ahead of them.
    EXPECT_EQ(steps.runs, 0);
    EXPECT_TRUE(sent.states().empty());
    EXPECT_FALSE(running.contains("voice-ccc"));
    // The same job starts again, from its own tool.
    auto started = running.start_opened(film.dir(), "voice-ccc", [&] {
        return jobs::open_job(film.dir(), "voice-ccc", JobTool::voice, {}, json::JsonValue("done"), 1);
    });
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The start returns while the job may still be working, so the job file is read only once the
    // registry is idle.
    running.wait_idle();
    EXPECT_EQ(jobs::read_trusted_job(film.dir(), "voice-ccc")->state, JobStatus::done);
}

TEST_F(ChainTask, AJobRunningFromItsToolIsWaitedForAndLeftAlone) {
    // The tool's run of the same id holds it, with its own settings.
    auto tools = running.start_opened(film.dir(), "translate-bbb", [&] {
        return jobs::open_job(film.dir(), "translate-bbb", JobTool::translate, {}, json::JsonValue("held"), 1);
    });
    ASSERT_TRUE(tools.ok());
    // The tool's job must already be in its hold when the chain starts, or the chain might get the
    // id first.
    EXPECT_TRUE(testing_support::wait_until([&] { return steps.held > 0; })) << "the step never began";

    ready(ChainStep::translate, "translate-bbb", "done");  // other settings: opening would start it over
    Result<Chain> ended = fail(CoreError::message("not yet"));
    std::thread task([&] { ended = run(); });
    ASSERT_TRUE(testing_support::wait_until([&] { return !sent.states().empty(); }))
        << "the task never said it was running";
    // The chain reports the step as running even though the job it waits for is not its own.
    EXPECT_EQ(sent.states().front(), ChainState(ChainRunning{ChainStep::translate}));
    steps.release = true;
    // The result is written by the other thread, so it may be read only after the join.
    task.join();
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(ended->state, ChainState(ChainDone{}));
    EXPECT_EQ(steps.runs, 1);  // only the tool's run
    // Had the chain opened the job itself, its settings would now be "done".
    EXPECT_EQ(jobs::read_trusted_job(film.dir(), "translate-bbb")->settings, json::JsonValue("held"));
}

// Another copy of the program runs the step's job from its tool: the dub stops at that step with
// the sentence that says so, and neither opens nor runs the job here.
TEST_F(ChainTask, AJobAnotherProcessRunsFailsTheStepWithoutOpeningIt) {
    testing_support::HeldElsewhere other(film.dir(), "voice-ddd", film.dir() / "other.err");
    // This answer confirms that the other process holds the id before the chain tries for it.
    ASSERT_EQ(other.answer(), "held");
    ready(ChainStep::voice, "voice-ddd", "done");
    auto ended = run();
    ASSERT_TRUE(ended.ok()) << ended.error().message();
    EXPECT_EQ(ended->state, ChainState(ChainFailed{ChainStep::voice, std::string(jobs::job_elsewhere_message)}));
    EXPECT_EQ(steps.runs, 0);
    EXPECT_FALSE(fs::exists(jobs::job_path(film.dir(), "voice-ddd")));
    // The refused id must not stay behind in this registry either.
    EXPECT_TRUE(running.ids().empty());
}

TEST_F(ChainTask, APausedToolRunPausesTheDubAtItsStep) {
    auto tools = running.start_opened(film.dir(), "voice-ccc", [&] {
        return jobs::open_job(film.dir(), "voice-ccc", JobTool::voice, {}, json::JsonValue("held"), 1);
    });
    ASSERT_TRUE(tools.ok());
    EXPECT_TRUE(testing_support::wait_until([&] { return steps.held > 0; })) << "the step never began";
    ready(ChainStep::voice, "voice-ccc", "done");
    Result<Chain> ended = fail(CoreError::message("not yet"));
    std::thread task([&] { ended = run(); });
    ASSERT_TRUE(testing_support::wait_until([&] { return !sent.states().empty(); }))
        << "the task never said it was running";
    // The pause goes to the tool's job, not to the chain, which learns of it from the way the job
    // it waits for ends.
    ASSERT_TRUE(running.pause_job("voice-ccc").ok());
    task.join();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended->state, ChainState(ChainPaused{ChainStep::voice}));
}

TEST_F(ChainTask, TheChainsOwnJobCanBePausedFromTheJobList) {
    ready(ChainStep::voice, "voice-ccc", "held");
    Result<Chain> ended = fail(CoreError::message("not yet"));
    std::thread task([&] { ended = run(); });
    EXPECT_TRUE(testing_support::wait_until([&] { return steps.held > 0; })) << "the step never began";
    ASSERT_TRUE(running.pause_job("voice-ccc").ok());
    task.join();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended->state, ChainState(ChainPaused{ChainStep::voice}));
    // The pause shows in both records: the job's own file and the chain's state.
    EXPECT_EQ(jobs::read_trusted_job(film.dir(), "voice-ccc")->state, JobStatus::paused);
}

TEST_F(ChainTask, AStopWhileTheTaskRunsIsOverwrittenByItsNextState) {
    ready(ChainStep::transcribe, "transcribe-aaa", "held");
    Result<Chain> ended = fail(CoreError::message("not yet"));
    std::thread task([&] { ended = run(); });
    EXPECT_TRUE(testing_support::wait_until([&] { return steps.held > 0; })) << "the step never began";
    // The stop removes chain.json while the job is still held. The task goes on from the chain it
    // has in memory, and its next save puts the file back.
    auto stopped = apply_chain_answer(film.dir(), Answer(AnswerStop{}));
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(fs::exists(chain_path(film.dir())));
    steps.release = true;
    task.join();
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(load_chain(film.dir()), *ended);
    EXPECT_EQ(ended->state, ChainState(ChainDone{}));
}

TEST_F(ChainTask, WithoutARecordNothingIsWrittenUntilTheFirstState) {
    script.outcomes.push_back([] { return NextCheckSpeakers{ChainStep::translate}; });
    // The decision sees no file yet.
    bool file_at_decision = true;
    // Wraps the scripted decision to look at the disk just before it answers. The flag starts as
    // true, so the check further down also fails if the decision is never asked.
    DecideStep decide = [&, inner = script.decide()](bool need) {
        file_at_decision = fs::exists(chain_path(film.dir()));
        return inner(need);
    };
    auto ended = run_chain(film.dir(), decide, sent.emit(), running, runner());
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(file_at_decision);
    EXPECT_EQ(load_chain(film.dir()), *ended);
}

}  // namespace
