// A full dub left running is found paused at the same step after a restart; nothing else changes.

#include <gtest/gtest.h>

#include <fstream>

#include "core/chain/restart.hpp"
#include "core/records/chain.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::records;

// Saves the record of a full dub in a temporary folder, calls pause_chain_after_restart on it and
// looks at what is left. A running dub must load again as paused at its step. For the other states
// and for broken text, the raw file is compared before and after through file_text, which also
// catches a rewrite that changes no more than the saved time or the layout.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ChainRestart, RunningBecomesPausedAtTheSameStep) {
    testing_support::TempDir tmp;
    Chain chain;
    chain.state = ChainRunning{ChainStep::voice};
    chain.speakers_checked = true;
    ASSERT_TRUE(save_chain(tmp.path(), chain).ok());
    chain::pause_chain_after_restart(tmp.path());
    auto back = load_chain(tmp.path());
    ASSERT_TRUE(back);
    auto* paused = std::get_if<ChainPaused>(&back->state);
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(paused->step, ChainStep::voice);
    EXPECT_TRUE(back->speakers_checked);
}

TEST(ChainRestart, OtherStatesAndBrokenFilesAreLeftAlone) {
    testing_support::TempDir tmp;
    for (ChainState state : {ChainState(ChainDone{}), ChainState(ChainFailed{ChainStep::combine, "x"}),
                             ChainState(ChainCheckSpeakers{}),
                             ChainState(ChainConfirmCost{ChainStep::voice, Cost{0.84, "12 lines", "basis"}}),
                             ChainState(ChainPaused{ChainStep::translate})}) {
        Chain chain;
        chain.state = state;
        ASSERT_TRUE(save_chain(tmp.path(), chain).ok());
        std::string before = file_text(chain_path(tmp.path()));
        chain::pause_chain_after_restart(tmp.path());
        EXPECT_EQ(file_text(chain_path(tmp.path())), before);
    }
    std::ofstream(chain_path(tmp.path())) << "{broken";
    chain::pause_chain_after_restart(tmp.path());
    EXPECT_EQ(file_text(chain_path(tmp.path())), "{broken");
    // Nothing to compare: a folder that is not there must simply not make the call throw.
    chain::pause_chain_after_restart(tmp.path() / "missing");
}

}  // namespace
