// Content hashes and the film's hash cache: what it stores and when, and that an edit is seen
// however coarse the file system's clock (times forced with utimensat, relative to the clock).

#include "core/library/hashes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "core/clock.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using testing_support::read_text;
using testing_support::write_file;

const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using testing_support::set_mtime;

// An hour: far more than any file system's tick.
constexpr std::int64_t hour_s = 3600;

std::int64_t clock_now() { return static_cast<std::int64_t>(core::unix_now()); }

class HashesTest : public ::testing::Test {
protected:
    void SetUp() override {
        film_ = tmp_.path();
        write_file(film_ / "film.json", "{}");
        cache_ = film_ / ".work" / "hashes.json";
        from_s_ = core::unix_now();
    }

    // The cache file as written, each stored hashing moment checked to lie between the start of
    // the test and now, and written as "T".
    std::string cache_text() const {
        const std::string text = read_text(cache_);
        static const std::regex moment(R"re(\|hashed at":"([0-9]+)")re");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), moment); it != std::sregex_iterator(); ++it) {
            const std::uint64_t at = std::stoull((*it)[1].str());
            EXPECT_TRUE(at >= from_s_ && at <= core::unix_now()) << text;
        }
        return std::regex_replace(text, moment, R"(|hashed at":"T")");
    }

    testing_support::TempDir tmp_;
    fs::path film_;
    fs::path cache_;
    std::uint64_t from_s_ = 0;
};

TEST_F(HashesTest, Sha256OfKnownContents) {
    write_file(film_ / "empty", "");
    write_file(film_ / "abc", "abc");
    EXPECT_EQ(*file_sha256(film_ / "empty"), empty_sha);
    EXPECT_EQ(*file_sha256(film_ / "abc"), abc_sha);
    // Larger than one block, so the blocks are joined in order.
    const std::string big(3 * 1024 * 1024 + 11, 'a');
    write_file(film_ / "big", big);
    write_file(film_ / "big2", big.substr(1) + "b");
    EXPECT_NE(*file_sha256(film_ / "big"), *file_sha256(film_ / "big2"));
    EXPECT_EQ(file_sha256(film_ / "big")->size(), 64u);
    auto missing = file_sha256(film_ / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(HashesTest, AMissCachesTheHashUnderNameSizeAndTime) {
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000000, 5));
    auto hash = cached_file_hash(film_ / "a.wav");
    ASSERT_TRUE(hash.ok()) << hash.error().message();
    EXPECT_EQ(*hash, abc_sha);
    EXPECT_EQ(cache_text(), "{\"a.wav|3|1700000000000000005\":\"" + abc_sha +
                                "\",\"a.wav|3|1700000000000000005|hashed at\":\"T\"}");

    // A hit answers the stored value without reading the file.
    const std::string hit = R"({"a.wav|3|1700000000000000005":"from the cache",)"
                            R"("a.wav|3|1700000000000000005|hashed at":"1700000003"})";
    write_file(cache_, hit);
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), "from the cache");
    EXPECT_EQ(read_text(cache_), hit);
}

TEST_F(HashesTest, AChangedFileReplacesOnlyItsOwnKey) {
    write_file(film_ / "a.wav", "abcd");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000001, 0));
    fs::create_directories(film_ / ".work");
    write_file(
        cache_,
        R"({"a.wav.bak|9|1":"bak","a.wav|3|1700000000000000005":"old",)"
        R"("a.wav|3|1700000000000000005|hashed at":"1700000009","a.wav|3|7":"older","b.wav|1|1":"b"})");
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    const std::string abcd_sha = *file_sha256(film_ / "a.wav");
    EXPECT_EQ(cache_text(), R"({"a.wav.bak|9|1":"bak","a.wav|4|1700000001000000000":")" + abcd_sha +
                                R"(","a.wav|4|1700000001000000000|hashed at":"T","b.wav|1|1":"b"})");

    // Touching the file without changing it is a miss too, with the same hash.
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000002, 999999999));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abcd_sha);
    EXPECT_NE(read_text(cache_).find(R"("a.wav|4|1700000002999999999":)"), std::string::npos);
    EXPECT_EQ(read_text(cache_).find("a.wav|4|1700000001"), std::string::npos);
}

// Two saves of the same length, each with its time forced, relative to the clock; the second
// must always be seen, and the cache never hand out or keep the first.
TEST_F(HashesTest, TheSecondOfTwoSavesOfTheSameLengthIsSeen) {
    struct Case {
        const char* what;
        std::int64_t first_s, second_s;  // from the clock's current second
    };
    const Case cases[] = {
        {"both in the clock's current second", 0, 0},
        {"both in a second the clock has not reached (it was set back since)", hour_s, hour_s},
        {"the clock set back between the saves", hour_s, 0},
        {"times forced backwards, both long past", -hour_s, -2 * hour_s},
    };
    const std::string abd_sha = sha256_hex("abd");
    for (const Case& c : cases) {
        fs::remove_all(film_ / ".work");
        const std::int64_t now_s = clock_now();
        write_file(film_ / "a.srt", "abc");
        ASSERT_TRUE(set_mtime(film_ / "a.srt", now_s + c.first_s));
        EXPECT_EQ(*cached_file_hash(film_ / "a.srt"), abc_sha) << c.what;

        write_file(film_ / "a.srt", "abd");
        ASSERT_TRUE(set_mtime(film_ / "a.srt", now_s + c.second_s));
        EXPECT_EQ(*cached_file_hash(film_ / "a.srt"), abd_sha) << c.what;
        EXPECT_EQ(*cached_file_hash(film_ / "a.srt"), abd_sha) << c.what;
        EXPECT_EQ(read_text(cache_).find(abc_sha), std::string::npos) << c.what;
    }
}

// An entry as found in hashes.json for the file as it is now, with a hash of other content. Its
// hashing moment ahead of the clock is the clock set back after the hash was kept: a save may
// then land in the second of the file's time again.
TEST_F(HashesTest, AnEntryIsUsedOnlyWhenItsHashingMomentShowsItCurrent) {
    struct Case {
        const char* what;
        std::optional<std::string> hashed_at;  // beside the entry, none for an entry without it
        bool used;
    };
    const std::string ahead = std::to_string(clock_now() + hour_s);
    const Case cases[] = {
        {"kept by an earlier version, without a moment", std::nullopt, false},
        {"hashed within a tick of the file's time", "1700000002", false},
        {"hashed just over a tick after it", "1700000003", true},
        {"hashed at a moment the clock has not reached again", ahead, false},
        {"a moment that is not a number", "soon", false},
        {"a moment with more after it", "1700000009x", false},
    };
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000000, 5));
    fs::create_directories(film_ / ".work");
    for (const Case& c : cases) {
        std::string text = R"({"a.wav|3|1700000000000000005":"stale")";
        if (c.hashed_at) text += R"(,"a.wav|3|1700000000000000005|hashed at":")" + *c.hashed_at + "\"";
        text += "}";
        write_file(cache_, text);
        EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), c.used ? "stale" : abc_sha) << c.what;
        // A hit writes nothing; otherwise the file, long since written, is stored afresh.
        EXPECT_EQ(c.used ? read_text(cache_) : cache_text(),
                  c.used ? text
                         : R"({"a.wav|3|1700000000000000005":")" + abc_sha +
                               R"(","a.wav|3|1700000000000000005|hashed at":"T"})")
            << c.what;
    }
}

TEST_F(HashesTest, AFileHashedLongAfterItsLastWriteIsAHitWithoutARead) {
    const std::int64_t written_s = clock_now() - hour_s;
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", written_s, 7));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    const std::string stored = read_text(cache_);

    // Other bytes under the same size and time: only a lookup that reads the file would see them.
    write_file(film_ / "a.wav", "abd");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", written_s, 7));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    EXPECT_EQ(read_text(cache_), stored);
}

TEST_F(HashesTest, AFileWrittenJustNowIsHashedEachTimeAndItsOldEntryGoes) {
    fs::create_directories(film_ / ".work");
    write_file(cache_, R"({"a.wav|3|7":"old","a.wav|3|7|hashed at":"100","b.wav|1|1":"b","b.wav|1|1|hashed at":"9"})");
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", clock_now()));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    EXPECT_EQ(read_text(cache_), R"({"b.wav|1|1":"b","b.wav|1|1|hashed at":"9"})");
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    EXPECT_EQ(read_text(cache_), R"({"b.wav|1|1":"b","b.wav|1|1|hashed at":"9"})");

    // A file with nothing stored writes no cache at all.
    fs::remove(cache_);
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    EXPECT_FALSE(fs::exists(cache_));
}

TEST_F(HashesTest, TimesNearTheEpochAreWrittenWithoutLeadingZeros) {
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 0, 42));
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    EXPECT_EQ(cache_text(), "{\"a.wav|3|42\":\"" + abc_sha + "\",\"a.wav|3|42|hashed at\":\"T\"}");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1, 0));
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    EXPECT_EQ(cache_text(), "{\"a.wav|3|1000000000\":\"" + abc_sha + "\",\"a.wav|3|1000000000|hashed at\":\"T\"}");
}

TEST_F(HashesTest, ABrokenCacheCountsAsEmptyAndIsRewritten) {
    fs::create_directories(film_ / ".work");
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", clock_now() - hour_s));
    for (const char* broken : {"not json", R"({"a":1})", "[]", "{\"a\":\"b\"} trailing"}) {
        write_file(cache_, broken);
        EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha) << broken;
        auto cache = load_hash_cache(cache_);
        ASSERT_EQ(cache.size(), 2u) << broken;  // the entry and its hashing moment
        EXPECT_EQ(cache.begin()->second, abc_sha);
    }
    write_file(cache_, R"({"k":"first","k":"second"})");
    EXPECT_EQ(load_hash_cache(cache_).at("k"), "second");
    EXPECT_TRUE(load_hash_cache(film_ / "missing.json").empty());
}

TEST_F(HashesTest, FilesOutsideAFilmFolderAreNeverCached) {
    fs::create_directories(film_ / "sub");
    write_file(film_ / "sub" / "a.wav", "abc");
    EXPECT_EQ(*cached_file_hash(film_ / "sub" / "a.wav"), abc_sha);
    EXPECT_FALSE(fs::exists(film_ / "sub" / ".work"));
    EXPECT_FALSE(fs::exists(cache_));

    // A folder named film.json is not a film's record.
    fs::create_directories(film_ / "odd" / "film.json");
    write_file(film_ / "odd" / "a.wav", "abc");
    EXPECT_EQ(*cached_file_hash(film_ / "odd" / "a.wav"), abc_sha);
    EXPECT_FALSE(fs::exists(film_ / "odd" / ".work"));

    const fs::path odd_name = film_ / std::string("\xff.wav");
    write_file(odd_name, "abc");
    EXPECT_EQ(*cached_file_hash(odd_name), abc_sha);
    EXPECT_FALSE(fs::exists(cache_));

    write_file(film_ / "old.wav", "abc");
    if (set_mtime(film_ / "old.wav", -100, 0)) {
        EXPECT_EQ(*cached_file_hash(film_ / "old.wav"), abc_sha);
        EXPECT_FALSE(fs::exists(cache_));
    }
}

TEST_F(HashesTest, FailuresOfTheLookup) {
    auto missing = cached_file_hash(film_ / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

    // A cache that cannot be written is dropped: the hash is still answered.
    write_file(film_ / ".work", "a file where the folder should be");
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", clock_now() - hour_s));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha);
    fs::remove(film_ / ".work");

    // An unreadable file leaves the cache as it was.
    fs::create_directories(film_ / ".work");
    write_file(cache_, R"({"x|1|1":"x"})");
    write_file(film_ / "locked.wav", "abc");
    fs::permissions(film_ / "locked.wav", fs::perms::none);
    if (::access((film_ / "locked.wav").c_str(), R_OK) != 0) {
        auto locked = cached_file_hash(film_ / "locked.wav");
        ASSERT_FALSE(locked.ok());
        EXPECT_EQ(locked.error().message(), "Permission denied (os error 13)");
        EXPECT_EQ(read_text(cache_), R"({"x|1|1":"x"})");
    }
    fs::permissions(film_ / "locked.wav", fs::perms::owner_all);
}

TEST_F(HashesTest, SavingTheCacheIsCompactAndDropsFailures) {
    save_hash_cache(film_ / "h.json", {{"b|1|1", "bb"}, {"a|2|2", "aa"}});
    EXPECT_EQ(read_text(film_ / "h.json"), R"({"a|2|2":"aa","b|1|1":"bb"})");
    save_hash_cache(film_ / "no" / "such" / "h.json", {{"a", "b"}});
    EXPECT_FALSE(fs::exists(film_ / "no"));
}

}  // namespace
