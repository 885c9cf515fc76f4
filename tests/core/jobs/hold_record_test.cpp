// The record of who holds a hold, for copies on other computers that its file lock does not
// reach: which records hold a name, take-over of stale ones, two copies taking one over at the
// same moment, and a holder's record kept fresh while it holds and gone when it lets go.

#include "core/jobs/hold_record.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/hold.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::jobs;

const HostIdentity here{"studio-a", "boot-a", 4100, 1'800'000'000};

TEST(HoldRecord, OnlyAFreshRecordOfAnotherComputerHoldsTheName) {
    struct Case {
        const char* what;
        std::optional<HoldRecord> record;
        std::optional<std::string> held_on;
    };
    const std::int64_t now = here.now;
    const std::int64_t limit = hold_record_limit_s;
    for (const Case& c : {
             Case{"no record", std::nullopt, std::nullopt},
             Case{"another computer, just refreshed", HoldRecord{"studio-b", "boot-b", 77, now - 5}, "studio-b"},
             Case{"another computer, at the limit", HoldRecord{"studio-b", "boot-b", 77, now - limit}, "studio-b"},
             Case{"another computer, past the limit", HoldRecord{"studio-b", "boot-b", 77, now - limit - 1},
                  std::nullopt},
             Case{"another computer whose clock is ahead", HoldRecord{"studio-b", "boot-b", 77, now + 30}, "studio-b"},
             Case{"another computer, far in the future", HoldRecord{"studio-b", "boot-b", 77, now + 3600},
                  std::nullopt},
             Case{"this computer, a process that is gone", HoldRecord{"studio-a", "boot-a", 999, now - 1},
                  std::nullopt},
             Case{"this computer, this process", HoldRecord{"studio-a", "boot-a", 4100, now}, std::nullopt},
             Case{"this computer before its last start", HoldRecord{"studio-a", "boot-old", 4100, now - 1},
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(computer_holding(c.record, here), c.held_on);
    }
}

// A record found beside a free lock: a fresh one of another computer refuses the hold with its
// name, every other one is taken over, and the record then names this process until it lets go.
TEST(HoldRecord, AHoldIsRefusedForAFreshRecordOfAnotherComputerAndTakesOverAStaleOne) {
    const HostIdentity mine = this_computer();
    struct Case {
        const char* what;
        HoldRecord left;
        bool refused;
    };
    for (const Case& c : {
             Case{"another computer, fresh", {"studio-b", "boot-b", 77, mine.now - 10}, true},
             Case{"another computer, stale", {"studio-b", "boot-b", 77, mine.now - hold_record_limit_s - 5}, false},
             Case{"this computer, a process that is gone", {mine.host, mine.boot_id, 1, mine.now}, false},
             Case{"this computer before its last start", {mine.host, "boot-before", mine.pid, mine.now}, false},
         }) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir tmp;
        const fs::path dir = tmp.path() / "Film";
        fs::create_directories(dir / ".work" / "holds");
        const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
        EXPECT_EQ(record, dir / ".work" / "holds" / "voice-1.holder");
        ASSERT_TRUE(write_hold_record(record, c.left).ok());

        EXPECT_EQ(holder_of(dir, "voice-1"), c.refused ? Holder::another_computer : Holder::nobody);
        auto hold = take_hold(dir, "voice-1");
        if (c.refused) {
            ASSERT_FALSE(hold.ok());
            EXPECT_EQ(hold.error().message(), "Running on another computer (studio-b).");
            // Another name of the film is free.
            EXPECT_TRUE(take_hold(dir, "chain").ok());
            EXPECT_EQ(read_hold_record(record), c.left);
            continue;
        }
        ASSERT_TRUE(hold.ok()) << hold.error().message();
        auto taken = read_hold_record(record);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(written_by(*taken, mine));
        EXPECT_EQ(holder_of(dir, "voice-1"), Holder::this_process);
        hold->reset();
        EXPECT_FALSE(fs::exists(record));
        // Nothing but the lock file is left in the holds folder.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / ".work" / "holds"))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"voice-1.lock"});
    }
}

// Two copies on two computers find a stale record at the same moment and both write theirs: the
// copy whose record is there after the wait holds the name, and the other gives way to it.
TEST(HoldRecord, OfTwoCopiesTakingOverAtOnceExactlyOneHolds) {
    testing_support::TempDir tmp;
    const fs::path record = tmp.path() / "chain.holder";
    const HostIdentity a{"studio-a", "boot-a", 10, here.now};
    const HostIdentity b{"studio-b", "boot-b", 20, here.now};

    // One after the other: the second's rename replaces the first's record, which sees that.
    ASSERT_TRUE(write_hold_record(record, hold_record_of(a)).ok());
    ASSERT_TRUE(write_hold_record(record, hold_record_of(b)).ok());
    EXPECT_FALSE(written_by(*read_hold_record(record), a));
    EXPECT_TRUE(written_by(*read_hold_record(record), b));

    // At once, from two threads, a few times over.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(write_hold_record(record, {"studio-c", "boot-c", 30, here.now - hold_record_limit_s - 1}).ok());
        std::barrier start(2);
        std::optional<std::string> held_elsewhere[2];
        bool claimed[2] = {false, false};
        std::vector<std::thread> copies;
        for (int i = 0; i < 2; ++i) {
            copies.emplace_back([&, i] {
                start.arrive_and_wait();
                auto said = claim_hold_record(record, i == 0 ? a : b);
                claimed[i] = said.ok();
                if (said.ok()) held_elsewhere[i] = *said;
            });
        }
        for (auto& copy : copies) copy.join();
        ASSERT_TRUE(claimed[0] && claimed[1]);
        // Exactly one holds; the other names it.
        ASSERT_NE(held_elsewhere[0].has_value(), held_elsewhere[1].has_value());
        const int winner = held_elsewhere[0] ? 1 : 0;
        EXPECT_EQ(*held_elsewhere[1 - winner], winner == 0 ? "studio-a" : "studio-b");
        EXPECT_TRUE(written_by(*read_hold_record(record), winner == 0 ? a : b));
    }
}

// While it holds, the holder writes its record's time again; a damaged record holds nothing.
TEST(HoldRecord, AHolderKeepsItsRecordFreshAndADamagedRecordHoldsNothing) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto hold = take_hold(dir, "voice-1");
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
    auto first = read_hold_record(record);
    ASSERT_TRUE(first);
    // The record's time is written as plain whole Unix seconds.
    const std::string text = testing_support::read_text(record);
    EXPECT_NE(text.find("\"at\":" + std::to_string(first->at) + "}"), std::string::npos) << text;
    EXPECT_TRUE(testing_support::wait_until(
        [&] {
            auto now = read_hold_record(record);
            return now && now->at > first->at;
        }))
        << "the record was never refreshed";
    hold->reset();

    testing_support::write_file(record, "{\"host\":\"studio-b\",");
    EXPECT_EQ(read_hold_record(record), std::nullopt);
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
}

}  // namespace
