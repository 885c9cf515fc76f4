// Earlier versions of edited files in the film's history folder.

#include "core/library/history.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using testing_support::read_text;
using testing_support::write_file;

// Each test gets a fresh temporary folder that plays the film's folder. Copies are looked for in
// .work/history beside the edited file, named after the file, a dot and the second they were
// taken. The save calls take that second as an argument, so a test can let an hour pass without
// waiting.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_.path();
        // Only the path is built here. The folder stays unmade, so that tests can check whether
        // saving creates it.
        history_ = dir_ / ".work" / "history";
    }

    // The error_code makes a missing folder give an empty list instead of throwing. Names are
    // sorted because a directory is listed in no set order.
    std::vector<std::string> history_names() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(history_, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing_support::TempDir tmp_;
    fs::path dir_;
    fs::path history_;
};

// The entries are never created on disk, so only their names count. One leading plus and leading
// zeros are accepted (007 reads as 7), while a doubled plus, a minus, a space or trailing letters
// give no number. UINT64_MAX is the last value that fits, and one more gives none rather than
// wrapping.
TEST_F(HistoryTest, NumbersOfAName) {
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"a.km.srt.1700", 1700},
        {"a.km.srt.+5", 5},
        {"a.km.srt.0", 0},
        {"a.km.srt.007", 7},
        {"a.km.srt.18446744073709551615", UINT64_MAX},
        {"a.km.srt.18446744073709551616", std::nullopt},
        {"a.km.srt.99999999999999999999", std::nullopt},
        {"a.km.srt.bak", std::nullopt},
        {"a.km.srt.", std::nullopt},
        {"a.km.srt.+", std::nullopt},
        {"a.km.srt.++5", std::nullopt},
        {"a.km.srt.-5", std::nullopt},
        {"a.km.srt.5x", std::nullopt},
        {"a.km.srt. 5", std::nullopt},
        {"a.km.srt", std::nullopt},
        {"a.km.srtx5", std::nullopt},
        {"A.km.srt.5", std::nullopt},
        {"b.a.km.srt.5", std::nullopt},
        {"a.km.srt.\xff", std::nullopt},
    };
    for (const auto& [file, number] : cases) {
        EXPECT_EQ(history_number("a.km.srt", fs::directory_entry(dir_ / file)), number) << file;
    }
    // The rest after the name must be a number on its own.
    EXPECT_EQ(history_number("a.km", fs::directory_entry(dir_ / "a.km.srt.5")), std::nullopt);
}

TEST_F(HistoryTest, TheNewestVersionOfAName) {
    fs::create_directories(history_);
    // Only 100 and 250 count for a.srt: x is no number, b.srt is another name, and bak.999 is not
    // a number as a whole.
    for (const char* name : {"a.srt.100", "a.srt.250", "a.srt.x", "b.srt.900", "a.srt.bak.999"})
        write_file(history_ / name, "x");
    fs::directory_iterator listing(history_);
    EXPECT_EQ(max_history_number("a.srt", 0, listing), 250u);
    // The search uses up the iterator it is given, so each further search needs a new one.
    EXPECT_EQ(listing, fs::directory_iterator());
    fs::directory_iterator again(history_);
    // The second argument is a floor: 300 beats the stored 250, and a name without copies gives
    // the floor back.
    EXPECT_EQ(max_history_number("a.srt", 300, again), 300u);
    fs::directory_iterator other(history_);
    EXPECT_EQ(max_history_number("c.srt", 0, other), 0u);
}

TEST_F(HistoryTest, ACopyIsTakenAtMostOncePerHour) {
    const fs::path file = dir_ / "rain.km.srt";
    write_file(file, "first");
    ASSERT_TRUE(save_history_copy(file, 10000).ok());
    EXPECT_EQ(history_names(), std::vector<std::string>{"rain.km.srt.10000"});
    EXPECT_EQ(read_text(history_ / "rain.km.srt.10000"), "first");

    write_file(file, "second");
    // At 3599 seconds after the copy the hour is not over and the new text is not kept; at exactly
    // 3600 it is.
    ASSERT_TRUE(save_history_copy(file, 10000 + 3599).ok());
    EXPECT_EQ(history_names(), std::vector<std::string>{"rain.km.srt.10000"});
    ASSERT_TRUE(save_history_copy(file, 10000 + 3600).ok());
    EXPECT_EQ(history_names(), (std::vector<std::string>{"rain.km.srt.10000", "rain.km.srt.13600"}));
    EXPECT_EQ(read_text(history_ / "rain.km.srt.13600"), "second");
    EXPECT_FALSE(fs::exists(history_ / "rain.km.tmp~"));

    // Another file of the folder keeps its own hour.
    write_file(dir_ / "rain.en.srt", "en");
    // This is one second after rain.km.srt was copied, but the hour is counted by name.
    ASSERT_TRUE(save_history_copy(dir_ / "rain.en.srt", 13601).ok());
    EXPECT_TRUE(fs::exists(history_ / "rain.en.srt.13601"));
}

TEST_F(HistoryTest, ACopyBeforeReplacingIgnoresTheHour) {
    const fs::path file = dir_ / "rain.en.srt";
    ASSERT_TRUE(save_history_copy_before_replacing(file, 10000).ok());  // nothing there yet
    EXPECT_TRUE(history_names().empty());

    write_file(file, "made by the run");
    ASSERT_TRUE(save_history_copy(file, 10000).ok());  // the first edit keeps the run's version
    write_file(file, "edited");
    // Only 60 seconds have passed since the last copy, where save_history_copy would have made
    // none.
    ASSERT_TRUE(save_history_copy_before_replacing(file, 10060).ok());
    EXPECT_EQ(history_names(), (std::vector<std::string>{"rain.en.srt.10000", "rain.en.srt.10060"}));
    EXPECT_EQ(read_text(history_ / "rain.en.srt.10060"), "edited");

    // The same bytes again are not copied twice.
    ASSERT_TRUE(save_history_copy_before_replacing(file, 10120).ok());
    EXPECT_EQ(history_names().size(), 2u);

    // A copy of this second is never written over: the new one takes the next second.
    write_file(file, "edited again");
    ASSERT_TRUE(save_history_copy_before_replacing(file, 10060).ok());
    EXPECT_EQ(read_text(history_ / "rain.en.srt.10060"), "edited");
    EXPECT_EQ(read_text(history_ / "rain.en.srt.10061"), "edited again");
    // The hourly copies of autosaves count from the newest copy, whichever made it.
    write_file(file, "autosaved");
    // The newest copy is 10061, so 13660 is one second short of the hour. Counted from 10060 it
    // would be a full hour, and a fourth copy would appear.
    ASSERT_TRUE(save_history_copy(file, 10061 + 3599).ok());
    EXPECT_EQ(history_names().size(), 3u);
}

TEST_F(HistoryTest, VersionsFromTheFutureAndHugeNumbersCount) {
    const fs::path file = dir_ / "a.srt";
    write_file(file, "x");
    fs::create_directories(history_);
    // Taken "later" than now: the difference counts as zero.
    write_file(history_ / "a.srt.+50000", "old");
    // As unsigned numbers, 40000 minus 50000 would wrap to a huge age and let the copy through;
    // counted as zero, it holds the copy back.
    ASSERT_TRUE(save_history_copy(file, 40000).ok());
    EXPECT_EQ(history_names(), std::vector<std::string>{"a.srt.+50000"});
    fs::remove(history_ / "a.srt.+50000");
    // 2^64 is no number at all, so it does not stop the copy; 2^64 - 1 does.
    write_file(history_ / "a.srt.18446744073709551616", "old");
    ASSERT_TRUE(save_history_copy(file, 40000).ok());
    EXPECT_TRUE(fs::exists(history_ / "a.srt.40000"));
    fs::remove(history_ / "a.srt.40000");
    write_file(history_ / "a.srt.18446744073709551615", "old");
    ASSERT_TRUE(save_history_copy(file, 90000).ok());
    EXPECT_FALSE(fs::exists(history_ / "a.srt.90000"));
}

TEST_F(HistoryTest, NothingToKeep) {
    // No file yet, no folder, a name that is not UTF-8, a clock before 1970: no copy, no error.
    ASSERT_TRUE(save_history_copy(dir_ / "new.km.srt", 99999).ok());
    const fs::path odd = dir_ / std::string("\xff.srt");
    write_file(odd, "x");
    ASSERT_TRUE(save_history_copy(odd, 99999).ok());
    ASSERT_TRUE(save_history_copy(fs::path("relative.srt"), 99999).ok());
    write_file(dir_ / "a.srt", "x");
    // Second 0 plays the clock before 1970: no copy is made although a.srt exists.
    ASSERT_TRUE(save_history_copy(dir_ / "a.srt", 0).ok());
    EXPECT_FALSE(fs::exists(history_));
    fs::create_directory(dir_ / "folder.srt");
    ASSERT_TRUE(save_history_copy(dir_ / "folder.srt", 99999).ok());
    EXPECT_FALSE(fs::exists(history_));
}

TEST_F(HistoryTest, UsesTheClockWhenNoTimeIsGiven) {
    write_file(dir_ / "a.srt", "x");
    const std::uint64_t before = core::unix_now();
    ASSERT_TRUE(save_history_copy(dir_ / "a.srt").ok());
    const std::uint64_t after = core::unix_now();
    ASSERT_EQ(history_names().size(), 1u);
    // The clock may tick during the save, so the second in the name can only be bounded by
    // readings taken before and after.
    const auto taken = history_number("a.srt", fs::directory_entry(history_ / history_names()[0]));
    ASSERT_TRUE(taken);
    EXPECT_GE(*taken, before);
    EXPECT_LE(*taken, after);
}

TEST_F(HistoryTest, AFolderThatCannotBeMadeFailsTheCopy) {
    write_file(dir_ / "a.srt", "x");
    // A plain file at .work keeps the history folder from being made. Here there is something to
    // copy, so the failure is reported, unlike the cases with nothing to keep.
    write_file(dir_ / ".work", "a file where the folder should be");
    auto saved = save_history_copy(dir_ / "a.srt", 99999);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Io);
}

}  // namespace
