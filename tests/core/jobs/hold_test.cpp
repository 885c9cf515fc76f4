// Holding a job or a full dub for the process that runs it: what another process sees of a hold,
// that it goes with the process however it ends, and folders where no hold can be made.

#include "core/jobs/hold.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/held_elsewhere.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::jobs;
using testing_support::HeldElsewhere;

std::string refusal(const core::Result<Hold>& hold) { return hold ? "taken" : hold.error().message(); }

TEST(Hold, AHoldOfAnotherProcessIsSeenAndRefusedUntilThatProcessEnds) {
    struct Case {
        std::string name;
        std::string_view sentence;
    };
    for (const Case& c : {Case{"voice-1a2b3c", job_elsewhere_message}, Case{"chain", dub_elsewhere_message}}) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir tmp;
        const fs::path dir = tmp.path() / "Film";
        fs::create_directories(dir);
        HeldElsewhere other(dir, c.name, tmp.path() / "other.err");
        ASSERT_EQ(other.answer(), "held");

        EXPECT_EQ(holder_of(dir, c.name), Holder::another_process);
        EXPECT_EQ(refusal(take_hold(dir, c.name)), c.sentence);
        // Another name of the same film is free.
        EXPECT_EQ(holder_of(dir, "combine-9"), Holder::nobody);
        EXPECT_EQ(refusal(take_hold(dir, "combine-9")), "taken");

        other.kill();
        EXPECT_EQ(holder_of(dir, c.name), Holder::nobody);
        auto mine = take_hold(dir, c.name);
        ASSERT_TRUE(mine.ok()) << mine.error().message();
        EXPECT_EQ(holder_of(dir, c.name), Holder::this_process);
    }
}

TEST(Hold, AHoldOfThisProcessIsTakenOnceAndLetGo) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto hold = take_hold(dir, "voice-1");
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    EXPECT_TRUE(hold->held());
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::this_process);
    EXPECT_EQ(refusal(take_hold(dir, "voice-1")), "This job is already running.");
    {
        HeldElsewhere other(dir, "voice-1", tmp.path() / "other.err");
        EXPECT_EQ(other.answer(), "refused: " + std::string(job_elsewhere_message));
    }

    // Moved, the hold stays one; reset, it goes, and another process may take it.
    Hold moved = std::move(hold).value();
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::this_process);
    moved.reset();
    EXPECT_FALSE(moved.held());
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
    HeldElsewhere other(dir, "voice-1", tmp.path() / "other.err");
    EXPECT_EQ(other.answer(), "held");
}

TEST(Hold, LookingWritesNothingAndAFolderWhereNoHoldCanBeMadeSaysWhy) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
    EXPECT_FALSE(fs::exists(dir / ".work"));

    // A film folder that went is not made again.
    const fs::path gone = tmp.path() / "Gone";
    EXPECT_EQ(refusal(take_hold(gone, "voice-1")),
              "The film's folder " + gone.string() + " is not there any more. It may have been renamed or moved.");
    EXPECT_FALSE(fs::exists(gone));

    // A work folder where the holds cannot be written.
    fs::create_directories(dir / ".work");
    std::ofstream(dir / ".work" / "holds") << "a file where the folder would be";
    const std::string refused = refusal(take_hold(dir, "voice-1"));
    EXPECT_EQ(refused.rfind("Nothing was started, because the work folder " + (dir / ".work" / "holds").string() +
                                " cannot be written (",
                            0),
              0u)
        << refused;
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
}

}  // namespace
