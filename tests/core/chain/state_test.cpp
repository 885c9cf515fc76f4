// The user's answers to a full dub, its moves from state to state, the sentence under a cost and
// the step job a full dub takes up.

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "core/chain/state.hpp"
#include "core/jobs/job_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::records;
namespace fs = std::filesystem;

// Runs the user's answers and the moves between states against a temporary folder, comparing what
// comes back with what load_chain reads from disk. An answer loads the record or starts a new one,
// adds the speaker check or the agreed amount and saves it without changing the state, while a
// stop deletes it. set_chain_state changes the chain in memory, saves it and then emits it. The
// last tests cover the wording under a cost and which saved step job may be taken up.
TEST(ChainAnswer, AFilmWithoutARecordStartsPausedBeforeTranscription) {
    testing_support::TempDir tmp;
    auto checked = chain::apply_chain_answer(tmp.path(), Answer(AnswerSpeakersChecked{}));
    ASSERT_TRUE(checked.ok()) << checked.error().message();
    // Two layers: the outer tells whether the answer could be applied, the inner whether a record
    // remains.
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ((*checked)->state, ChainState(ChainPaused{ChainStep::transcribe}));
    EXPECT_TRUE((*checked)->speakers_checked);
    EXPECT_EQ(load_chain(tmp.path()), **checked);  // the saved time is the answered one

    // A new empty folder, so that the speaker check saved above cannot show up in this answer.
    testing_support::TempDir other;
    auto confirmed = chain::apply_chain_answer(other.path(), Answer(AnswerConfirm{ChainStep::translate, 0.5}));
    ASSERT_TRUE(confirmed.ok());
    EXPECT_FALSE((*confirmed)->speakers_checked);
    EXPECT_EQ((*confirmed)->confirmed_usd, (std::map<ChainStep, double>{{ChainStep::translate, 0.5}}));
}

TEST(ChainAnswer, AnswersKeepTheStateAndAmountsReplaceEarlierOnes) {
    testing_support::TempDir tmp;
    Chain chain;
    chain.state = ChainConfirmCost{ChainStep::voice, Cost{0.8, "lines", "basis"}};
    ASSERT_TRUE(save_chain(tmp.path(), chain).ok());
    // 0.5 is less than the 0.8 being asked and is accepted all the same: the answer notes the
    // amount without comparing it with the cost.
    ASSERT_TRUE(chain::apply_chain_answer(tmp.path(), Answer(AnswerConfirm{ChainStep::voice, 0.5})).ok());
    auto second = chain::apply_chain_answer(tmp.path(), Answer(AnswerConfirm{ChainStep::voice, 0.9}));
    ASSERT_TRUE(second.ok());
    // Still waiting on the cost: confirming does not move the dub on by itself.
    EXPECT_EQ((*second)->state, chain.state);
    // The later amount replaces the earlier one; adding them up would give 1.4.
    EXPECT_EQ((*second)->confirmed_usd.at(ChainStep::voice), 0.9);
}

TEST(ChainAnswer, StopDeletesTheRecordAndAnswersNone) {
    testing_support::TempDir tmp;
    // No record at all is no error either.
    for (int round = 0; round < 2; ++round) {
        // The first round has a record to delete; the second finds the folder as the first left
        // it, without one.
        if (round == 0) {
            Chain chain;
            ASSERT_TRUE(save_chain(tmp.path(), chain).ok());
        }
        auto stopped = chain::apply_chain_answer(tmp.path(), Answer(AnswerStop{}));
        ASSERT_TRUE(stopped.ok()) << stopped.error().message();
        EXPECT_FALSE(stopped->has_value());
        EXPECT_FALSE(fs::exists(chain_path(tmp.path())));
    }
}

TEST(ChainAnswer, AnUnreadableRecordIsReplacedByAFreshOne) {
    testing_support::TempDir tmp;
    // Opening a file for writing does not create its folder, so .work has to be made first.
    fs::create_directories(tmp.path() / ".work");
    // Well-formed JSON that still does not load as a chain. It says the speakers were checked, so
    // the false expected below shows that nothing is carried over from it.
    std::ofstream(chain_path(tmp.path())) << R"({"state":{"state":"waiting"},"speakers_checked":true,"updated_at":1})";
    auto answered = chain::apply_chain_answer(tmp.path(), Answer(AnswerConfirm{ChainStep::combine, 1.25}));
    ASSERT_TRUE(answered.ok());
    EXPECT_FALSE((*answered)->speakers_checked);
    EXPECT_EQ(load_chain(tmp.path()), **answered);
}

TEST(ChainAnswer, ARecordThatCannotBeWrittenIsTheAnswersError) {
    testing_support::TempDir tmp;
    // A plain file with the folder's name keeps the record from being written.
    std::ofstream(tmp.path() / ".work") << "a file where the folder goes";
    EXPECT_FALSE(chain::apply_chain_answer(tmp.path(), Answer(AnswerSpeakersChecked{})).ok());
}

TEST(ChainState, OnlyASavedStateIsEmitted) {
    testing_support::TempDir tmp;
    std::vector<Chain> sent;
    chain::EmitChain emit = [&](const Chain& c) { sent.push_back(c); };
    Chain chain;
    chain.state = ChainRunning{ChainStep::transcribe};
    auto saved = chain::set_chain_state(tmp.path(), chain, ChainDone{}, emit);
    ASSERT_TRUE(saved.ok());
    ASSERT_EQ(sent.size(), 1u);
    // The listener gets the chain as it was saved, not the one passed in.
    EXPECT_EQ(sent[0], *saved);
    EXPECT_EQ(load_chain(tmp.path()), *saved);

    std::ofstream(tmp.path() / "file") << "x";
    Chain elsewhere;
    // The path given as the film's folder is a plain file, so saving fails. elsewhere has changed
    // by then, so after an error the caller's chain and the disk may differ.
    auto failed = chain::set_chain_state(tmp.path() / "file", elsewhere, ChainCheckSpeakers{}, emit);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(elsewhere.state, ChainState(ChainCheckSpeakers{}));  // kept in memory
}

TEST(ChainState, AStopWhoseFilmFolderWentIsEmittedThoughNotSaved) {
    testing_support::TempDir tmp;
    // Only a path: the folder is never created.
    const fs::path film = tmp.path() / "river-tales";
    std::vector<Chain> sent;
    chain::EmitChain emit = [&](const Chain& c) { sent.push_back(c); };
    Chain chain;
    chain.state = ChainRunning{ChainStep::voice};
    const std::string gone =
        "The film's folder " + film.string() + " is not there any more. It may have been renamed or moved.";

    // Going on at a step is not sent: nothing runs it there.
    auto running = chain::set_chain_state(film, chain, ChainRunning{ChainStep::combine}, emit);
    ASSERT_FALSE(running.ok());
    EXPECT_EQ(running.error().message(), gone);
    EXPECT_TRUE(sent.empty());

    // A failure ends the run, so it is sent even though it cannot be saved; otherwise a listener
    // would go on taking the dub as running.
    auto failed = chain::set_chain_state(film, chain, ChainFailed{ChainStep::voice, gone}, emit);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), gone);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].state, ChainState(ChainFailed{ChainStep::voice, gone}));
    // Trying to save must not bring the folder back under its old name.
    EXPECT_FALSE(fs::exists(film));
}

TEST(ChainCostBasis, EachUnitWithListedAndOwnPrices) {
    using prices::RateUnit;
    // A date in listed_on gives the wording with the listed price and the day it was read; without
    // one the price is called the user's own. Characters are counted back from millions: 0.01864
    // becomes 18640, and 0.0000025 is 2.5, shown as 3.
    struct Case {
        RateUnit unit;
        double quantity;
        double usd;
        std::optional<std::string> listed_on;
        const char* text;
    } cases[] = {
        {RateUnit::audio_hour, 1.5, 0.2, "2026-11-20",
         "1.50 hours of sound at the listed $0.20 (read 2026-11-20) per hour. Your own plan may differ."},
        {RateUnit::million_chars, 0.01864, 4.5, std::nullopt,
         "18640 characters at your $4.50 per million. Your own plan may differ."},
        {RateUnit::picture, 3, 0.08, "2026-11-21",
         "3 picture(s) at the listed $0.08 (read 2026-11-21) each. Your own plan may differ."},
        {RateUnit::audio_hour, 0, 0.2, std::nullopt, "0.00 hours of sound at your $0.20 per hour. Your own plan may differ."},
        {RateUnit::million_chars, 0, 1, std::nullopt, "0 characters at your $1.00 per million. Your own plan may differ."},
        {RateUnit::picture, 0, 1, std::nullopt, "0 picture(s) at your $1.00 each. Your own plan may differ."},
        // Halves go away from zero, not to the even neighbour.
        {RateUnit::million_chars, 0.0000025, 1, std::nullopt, "3 characters at your $1.00 per million. Your own plan may differ."},
        {RateUnit::picture, 2.5, 1, std::nullopt, "3 picture(s) at your $1.00 each. Your own plan may differ."},
    };
    for (const Case& c : cases) {
        prices::Estimate estimate;
        estimate.quantity = c.quantity;
        estimate.rate = prices::EstimateRate{"key", c.unit, c.usd, c.listed_on};
        EXPECT_EQ(chain::cost_basis_text(estimate), c.text);
    }
}

TEST(ChainJob, OnlyAnUnfinishedReadableJobIsTakenUp) {
    testing_support::TempDir tmp;
    // No job file yet: the answer is empty rather than an error.
    EXPECT_FALSE(chain::load_chain_job(tmp.path(), "transcribe-abc"));
    Job job;
    job.id = "transcribe-abc";
    job.tool = JobTool::transcribe;
    job.dir = tmp.path();
    job.parts_total = 3;
    job.parts_done = 2;
    job.state = JobStatus::paused;
    ASSERT_TRUE(jobs::save_job(job).ok());
    auto found = chain::load_chain_job(tmp.path(), "transcribe-abc");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->parts_done, 2u);
    // parts_done stays at 2 of 3, so it is the state alone that keeps the job from being taken up.
    job.state = JobStatus::done;
    ASSERT_TRUE(jobs::save_job(job).ok());
    EXPECT_FALSE(chain::load_chain_job(tmp.path(), "transcribe-abc"));
    // Cut-off JSON in place of the job: it counts as no job to take up.
    std::ofstream(jobs::job_path(tmp.path(), "transcribe-abc")) << "{";
    EXPECT_FALSE(chain::load_chain_job(tmp.path(), "transcribe-abc"));
}

}  // namespace
