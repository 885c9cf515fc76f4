// The record of who holds a hold, for copies on other computers that its file lock does not
// reach: which records hold a name, by machine id, boot id and whether they change on this
// computer's own clock; take-over of stale ones; two copies taking one over at the same moment;
// a holder's record kept written while it holds, found taken, and gone when it lets go; and a
// record read again while it reads cut short.

#include "core/jobs/hold_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/shared_record.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::jobs;

const HostIdentity here{"studio-a", "machine-a", "boot-a", 4100};

HoldRecord record_of(const std::string& host, const std::string& machine, const std::string& boot,
                     std::uint64_t count, std::int64_t at = 1'800'000'000) {
    return {host, machine, boot, 77, count, at};
}

constexpr std::int64_t limit_ms = std::chrono::milliseconds(hold_record_limit).count();

// Each case reads a record, or a row of them, as this computer's clock says, and tells who holds
// by each reading. The writer's wall clock (`at`) is never looked at.
TEST(HoldRecord, WhoHoldsIsToldByMachineIdBootIdAndWhetherTheRecordChangesOnThisClock) {
    struct Reading {
        std::optional<HoldRecord> record;
        std::int64_t now_ms;  // this computer's clock as it reads
        std::optional<std::string> held_on;
    };
    struct Case {
        const char* what;
        std::vector<Reading> readings;
    };
    const std::int64_t t = 5'000'000;
    const std::int64_t wall = 1'800'000'000;
    const std::vector<Case> cases = {
        {"no record", {{std::nullopt, t, std::nullopt}}},
        {"this computer, this boot: its file lock tells",
         {{record_of("studio-a", "machine-a", "boot-a", 3), t, std::nullopt}}},
        {"this computer, a process of this boot that is gone",
         {{HoldRecord{"studio-a", "machine-a", "boot-a", 999, 3, wall}, t, std::nullopt}}},
        {"this computer before its last start: stale at once",
         {{record_of("studio-a", "machine-a", "boot-old", 3), t, std::nullopt}}},
        {"the same host name on another machine holds",
         {{record_of("studio-a", "machine-b", "boot-b", 3), t, "studio-a"},
          {record_of("studio-a", "machine-b", "boot-b", 4), t + 5'000, "studio-a"}}},
        {"another machine with this boot id holds (a machine id tells computers apart)",
         {{record_of("studio-b", "machine-b", "boot-a", 3), t, "studio-b"}}},
        {"a record of an earlier version: of this computer only by its boot id",
         {{record_of("studio-a", "", "boot-a", 0), t, std::nullopt},
          {record_of("studio-b", "", "boot-b", 0, wall), t + 1'000, "studio-b"},
          {record_of("studio-b", "", "boot-b", 0, wall + 5), t + 6'000, "studio-b"}}},
        {"a clock three hours ahead, then three hours behind, changes nothing",
         {{record_of("studio-b", "machine-b", "boot-b", 1, wall + 3 * 3600), t, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 2, wall + 3 * 3600 + 5), t + 5'000, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 3, wall - 3 * 3600), t + 10'000, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 3, wall - 3 * 3600), t + 10'000 + limit_ms + 1,
           std::nullopt}}},
        {"a writer's clock stepped back an hour while it writes: still held",
         {{record_of("studio-b", "machine-b", "boot-b", 40, wall), t, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 41, wall - 3600), t + limit_ms, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 42, wall - 3595), t + 2 * limit_ms, "studio-b"}}},
        {"a record that stops changing is stale once it stood for longer than the limit, and holds again "
         "when it changes",
         {{record_of("studio-b", "machine-b", "boot-b", 7), t, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 7), t + 30'000, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 7), t + limit_ms, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 7), t + limit_ms + 1, std::nullopt},
          {record_of("studio-b", "machine-b", "boot-b", 8), t + limit_ms + 2, "studio-b"}}},
        {"a record first read long after it was written holds until it stood here for the limit",
         {{record_of("studio-b", "machine-b", "boot-b", 7, wall - 86'400), t, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 7, wall - 86'400), t + limit_ms + 1, std::nullopt}}},
        {"a record taken over while it stood: the new holder's record holds afresh",
         {{record_of("studio-b", "machine-b", "boot-b", 7), t, "studio-b"},
          {record_of("studio-b", "machine-b", "boot-b", 7), t + limit_ms + 1, std::nullopt},
          {record_of("studio-c", "machine-c", "boot-c", 1), t + limit_ms + 2, "studio-c"}}},
        {"a record without a host name names another computer",
         {{record_of("", "machine-b", "boot-b", 1), t, std::string(unknown_computer)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<HoldSighting> seen;
        for (std::size_t i = 0; i < c.readings.size(); ++i) {
            SCOPED_TRACE("reading " + std::to_string(i + 1));
            const Reading& reading = c.readings[i];
            RecordVerdict verdict = judge_hold_record(reading.record, here, seen, reading.now_ms);
            EXPECT_EQ(verdict.held_on, reading.held_on);
            seen = verdict.seen;
        }
    }
}

// A test's own runtime folder, so that what it saw of records stays its own, and the clock of the
// records moved past the limit.
struct RecordsSeenHere {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    RecordsSeenHere() { env.set("XDG_RUNTIME_DIR", (tmp.path() / "runtime").string()); }
    static void let_the_limit_pass() { move_hold_clock(hold_record_limit + std::chrono::seconds(1)); }
};

// A record found beside a free lock: a record of another computer refuses the hold with its name
// until it has stood unchanged here for the limit, every other one is taken over, and the record
// then names this process until it lets go.
TEST(HoldRecord, AHoldIsRefusedForAnotherComputersRecordUntilItStopsChangingAndTakesOverAStaleOne) {
    const HostIdentity mine = this_computer();
    struct Case {
        const char* what;
        HoldRecord left;
        bool refused;  // at first sight
    };
    for (const Case& c : {
             Case{"another computer", record_of("studio-b", "machine-b", "boot-b", 9), true},
             Case{"another computer with this computer's name", record_of(mine.host, "machine-b", "boot-b", 9), true},
             Case{"this computer, a process that is gone", {mine.host, mine.machine_id, mine.boot_id, 1, 9, 0}, false},
             Case{"this computer before its last start", {mine.host, mine.machine_id, "boot-before", mine.pid, 9, 0},
                  false},
         }) {
        SCOPED_TRACE(c.what);
        RecordsSeenHere seen;
        const fs::path dir = seen.tmp.path() / "Film";
        fs::create_directories(dir / ".work" / "holds");
        const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
        EXPECT_EQ(record, dir / ".work" / "holds" / "voice-1.holder");
        ASSERT_TRUE(write_hold_record(record, c.left).ok());

        if (c.refused) {
            EXPECT_EQ(holder_of(dir, "voice-1"), Holder::another_computer);
            auto refused = take_hold(dir, "voice-1");
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error().message(), "Running on another computer (" + c.left.host + ").");
            // Another name of the film is free.
            EXPECT_TRUE(take_hold(dir, "chain").ok());
            EXPECT_EQ(read_hold_record(record), c.left);
            // Written again, it holds on; left as it is past the limit, it is stale.
            HoldRecord again = c.left;
            again.count += 1;
            ASSERT_TRUE(write_hold_record(record, again).ok());
            seen.let_the_limit_pass();
            EXPECT_FALSE(take_hold(dir, "voice-1").ok());
            seen.let_the_limit_pass();
        }
        EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
        auto hold = take_hold(dir, "voice-1");
        ASSERT_TRUE(hold.ok()) << hold.error().message();
        auto taken = read_hold_record(record);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(written_by(*taken, mine));
        EXPECT_EQ(taken->host, mine.host);
        EXPECT_EQ(taken->machine_id, mine.machine_id);
        EXPECT_EQ(holder_of(dir, "voice-1"), Holder::this_process);
        hold->reset();
        EXPECT_FALSE(fs::exists(record));
        // Nothing but the lock file is left in the holds folder.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / ".work" / "holds"))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (c.refused ? std::vector<std::string>{"chain.lock", "voice-1.lock"}
                                   : std::vector<std::string>{"voice-1.lock"}));
    }
}

// What this computer saw of records is kept in the runtime folder for the copies that start after:
// a record that an earlier copy saw long enough ago is stale at this copy's first look, unless the
// file is of an earlier start of this computer.
TEST(HoldRecord, HowLongARecordStoodIsKeptInTheRuntimeFolderForTheCopiesThatFollow) {
    RecordsSeenHere seen;
    const HostIdentity mine = this_computer();
    const fs::path kept = seen.tmp.path() / "runtime" / "morvell-holds-seen.json";
    const HoldRecord left = record_of("studio-b", "machine-b", "boot-b", 3);

    // This copy's own sight is kept there.
    const fs::path first = seen.tmp.path() / "first.holder";
    EXPECT_EQ(computer_holding(first, left, mine), "studio-b");
    const std::string text = testing_support::read_text(kept);
    EXPECT_NE(text.find("\"boot_id\":\"" + mine.boot_id + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"" + first.string() + "\":{\"record\":"), std::string::npos) << text;

    // Sights of other records, as an earlier copy left them.
    const std::int64_t long_ago = hold_clock_ms() - std::chrono::milliseconds(hold_record_limit).count() - 1000;
    auto left_by_an_earlier_copy = [&](const std::string& boot_id, const fs::path& path) {
        const std::string sighting = *core::json::to_compact_json(HoldSighting{left, long_ago});
        testing_support::write_file(kept, "{\"boot_id\":\"" + boot_id + "\",\"seen\":{\"" + path.string() +
                                              "\":" + sighting + "}}");
    };
    const fs::path second = seen.tmp.path() / "second.holder";
    left_by_an_earlier_copy(mine.boot_id, second);
    EXPECT_EQ(computer_holding(second, left, mine), std::nullopt);
    const fs::path third = seen.tmp.path() / "third.holder";
    left_by_an_earlier_copy("boot-before", third);
    EXPECT_EQ(computer_holding(third, left, mine), "studio-b");
}

// Two copies on two computers find a stale record at the same moment and both write theirs: the
// copy whose record is there after the wait holds the name, and the other gives way to it.
TEST(HoldRecord, OfTwoCopiesTakingOverAtOnceExactlyOneHolds) {
    RecordsSeenHere seen;
    const fs::path record = seen.tmp.path() / "chain.holder";
    const HostIdentity a{"studio-a", "machine-a", "boot-a", 10};
    const HostIdentity b{"studio-b", "machine-b", "boot-b", 20};

    // One after the other: the second's rename replaces the first's record, which sees that.
    ASSERT_TRUE(write_hold_record(record, hold_record_of(a)).ok());
    ASSERT_TRUE(write_hold_record(record, hold_record_of(b)).ok());
    EXPECT_FALSE(written_by(*read_hold_record(record), a));
    EXPECT_TRUE(written_by(*read_hold_record(record), b));

    // At once, from two threads, a few times over.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Of a third computer, seen once and then left standing past the limit.
        const HoldRecord stale = record_of("studio-c", "machine-c", "boot-c", 100 + round);
        ASSERT_TRUE(write_hold_record(record, stale).ok());
        ASSERT_EQ(computer_holding(record, stale, a), "studio-c");
        seen.let_the_limit_pass();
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

// While it holds, the holder writes its record again with a rising count; a damaged record holds
// nothing.
TEST(HoldRecord, AHolderWritesItsRecordAgainWithARisingCountAndADamagedRecordHoldsNothing) {
    RecordsSeenHere seen;
    const fs::path dir = seen.tmp.path() / "Film";
    fs::create_directories(dir);
    auto hold = take_hold(dir, "voice-1");
    ASSERT_TRUE(hold.ok()) << hold.error().message();
    const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
    auto first = read_hold_record(record);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, 1u);
    const std::string text = testing_support::read_text(record);
    EXPECT_NE(text.find("\"machine_id\":\"" + this_computer().machine_id + "\""), std::string::npos) << text;
    EXPECT_TRUE(testing_support::wait_until([&] {
        auto now = read_hold_record(record);
        return now && now->count > first->count;
    })) << "the record was never written again";
    EXPECT_EQ(hold->taken_by(), std::nullopt);
    hold->reset();

    testing_support::write_file(record, "{\"host\":\"studio-b\",");
    EXPECT_EQ(read_hold_record(record), std::nullopt);
    EXPECT_EQ(holder_of(dir, "voice-1"), Holder::nobody);
}

// A copy on another computer writes its record over this one's while this computer is away: the
// hold is told taken by its name from the next look on, whatever is written after, and the work
// that checks it is stopped with the sentence; a record removed by a taker that let go again is
// taken too. Letting go then leaves the taker's record alone.
TEST(HoldRecord, AHoldWhoseRecordAnotherComputerWroteOverIsTakenAndStaysSo) {
    for (const bool taker_let_go : {false, true}) {
        SCOPED_TRACE(taker_let_go ? "the taker let go again" : "the taker holds");
        RecordsSeenHere seen;
        const fs::path dir = seen.tmp.path() / "Film";
        fs::create_directories(dir);
        auto hold = take_hold(dir, "voice-1");
        ASSERT_TRUE(hold.ok()) << hold.error().message();
        int told = 0;
        hold->when_taken([&] { ++told; });
        EXPECT_TRUE(check_hold(dir, "voice-1").ok());
        EXPECT_EQ(told, 0);

        const fs::path record = hold_record_path(hold_path(dir, "voice-1"));
        const HoldRecord taker = record_of("studio-b", "machine-b", "boot-b", 1);
        ASSERT_TRUE(write_hold_record(record, taker).ok());
        if (taker_let_go) fs::remove(record);
        const std::string name = taker_let_go ? std::string(unknown_computer) : std::string("studio-b");
        auto stopped = check_hold(dir, "voice-1");
        ASSERT_FALSE(stopped.ok());
        EXPECT_TRUE(stopped.error().is_taken_over());
        EXPECT_TRUE(stopped.error().is_paused());
        EXPECT_EQ(stopped.error().message(), "Taken over by " + name + " while this computer was away.");
        EXPECT_EQ(told, 1);
        EXPECT_EQ(hold->taken_by(), name);
        // A record of this process's own written back (by a refresh that read before the
        // taker wrote) does not make it this process's again.
        ASSERT_TRUE(write_hold_record(record, hold_record_of(this_computer(), 9)).ok());
        EXPECT_EQ(hold->taken_by(), name);
        ASSERT_TRUE(write_hold_record(record, taker).ok());
        // Told once, and at once to a call that comes late.
        hold->when_taken([&] { ++told; });
        EXPECT_EQ(told, 2);
        hold->reset();
        EXPECT_EQ(read_hold_record(record), taker);
        // A folder this process holds nothing of has nothing to check.
        EXPECT_TRUE(check_hold(dir, "voice-1").ok());
    }
}

// The rule by which a reading counts as cut short.
TEST(SharedRecord, AReadingIsCutShortWhenItsTextEndsEarlyOrItComesShortOfItsSize) {
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t size;
        bool cut_short;
    };
    for (const Case& c : {
             Case{"the text ends inside a string", R"({"host":"stu)", 12, true},
             Case{"the text ends after a key", R"({"host":)", 8, true},
             Case{"fewer bytes than the size said", R"({"host":"studio-b")", 40, true},
             Case{"padded with zero bytes to the old size", std::string(R"({"host":"b"})") + std::string(4, '\0'), 16,
                  true},
             Case{"whole but not a record", R"({"host":1})", 10, false},
             Case{"whole and broken in the middle", R"({"host" "b", "pid": 1})", 22, false},
         }) {
        SCOPED_TRACE(c.what);
        auto parsed = core::json::from_json_bytes<HoldRecord>(c.bytes);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(core::library::reads_cut_short({c.bytes, c.size}, parsed.error()), c.cut_short);
    }
}

// A record that a copy on another computer is replacing reads cut short for a moment through a
// share. Here a pipe stands at its path and gives each opening of it one text: cut short first,
// whole then. The hold record and a job record are both read whole; a record that stays cut short
// for every reading is damaged. A text that is whole but not a record is read once.
TEST(SharedRecord, ARecordThatReadsCutShortIsReadAgainUntilItReadsWhole) {
    testing_support::TempDir tmp;
    const fs::path path = tmp.path() / "record";
    // Gives the texts to the openings of the path in turn: each opening meets a pipe of its own,
    // as the next pipe is put at the path once the reader has opened the one before.
    const fs::path next = tmp.path() / "next";
    auto serve = [&](std::vector<std::string> texts) {
        fs::remove(path);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return std::thread([path, next, texts = std::move(texts)] {
            for (const std::string& text : texts) {
                // Waits for the reader to open it.
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0) return;
                if (::mkfifo(next.c_str(), 0600) != 0 || ::rename(next.c_str(), path.c_str()) != 0) {
                    ::close(fd);
                    return;
                }
                (void)!::write(fd, text.data(), text.size());
                ::close(fd);
            }
        });
    };
    const HoldRecord whole = record_of("studio-b", "machine-b", "boot-b", 5);
    const std::string whole_text = *core::json::to_compact_json(whole);
    const std::string cut = whole_text.substr(0, whole_text.size() / 2);

    auto writer = serve({cut, cut, whole_text});
    EXPECT_EQ(read_hold_record(path), whole);
    writer.join();

    Job job;
    job.id = "voice-1";
    job.dir = tmp.path();
    const std::string job_text = *core::json::to_pretty_json(job);
    writer = serve({job_text.substr(0, job_text.size() - 3), job_text});
    auto read = read_job(path);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->id, "voice-1");
    writer.join();

    writer = serve(std::vector<std::string>(core::library::cut_short_reads, cut));
    EXPECT_EQ(read_hold_record(path), std::nullopt);
    writer.join();
    writer = serve(std::vector<std::string>(core::library::cut_short_reads, job_text.substr(0, 20)));
    auto damaged = read_job(path);
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().message().rfind("could not read JSON: EOF while parsing", 0), 0u)
        << damaged.error().message();
    writer.join();

    // Whole but wrong: read once, so the writer's second text is never asked for.
    writer = serve({R"({"host":1})", whole_text});
    EXPECT_EQ(read_hold_record(path), std::nullopt);
    // The second opening is made here, to let the writer end.
    EXPECT_EQ(testing_support::read_text(path), whole_text);
    writer.join();
}

}  // namespace
