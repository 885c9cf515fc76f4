// Content hashes and the film's hash cache.

#include "core/library/hashes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

class HashesTest : public ::testing::Test {
protected:
    void SetUp() override {
        film_ = tmp_.path();
        write_file(film_ / "film.json", "{}");
        cache_ = film_ / ".work" / "hashes.json";
    }

    testing_support::TempDir tmp_;
    fs::path film_;
    fs::path cache_;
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
    EXPECT_EQ(read_text(cache_), "{\"a.wav|3|1700000000000000005\":\"" + abc_sha + "\"}");

    // A hit answers the stored value without reading the file.
    write_file(cache_, R"({"a.wav|3|1700000000000000005":"from the cache"})");
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), "from the cache");
    EXPECT_EQ(read_text(cache_), R"({"a.wav|3|1700000000000000005":"from the cache"})");
}

TEST_F(HashesTest, AChangedFileReplacesOnlyItsOwnKey) {
    write_file(film_ / "a.wav", "abcd");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000001, 0));
    fs::create_directories(film_ / ".work");
    write_file(
        cache_,
        R"({"a.wav.bak|9|1":"bak","a.wav|3|1700000000000000005":"old","a.wav|3|7":"older","b.wav|1|1":"b"})");
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    const std::string abcd_sha = *file_sha256(film_ / "a.wav");
    EXPECT_EQ(read_text(cache_), R"({"a.wav.bak|9|1":"bak","a.wav|4|1700000001000000000":")" + abcd_sha +
                                     R"(","b.wav|1|1":"b"})");

    // Touching the file without changing it is a miss too, with the same hash.
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1700000002, 999999999));
    EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abcd_sha);
    EXPECT_NE(read_text(cache_).find(R"("a.wav|4|1700000002999999999":)"), std::string::npos);
    EXPECT_EQ(read_text(cache_).find("a.wav|4|1700000001"), std::string::npos);
}

TEST_F(HashesTest, TimesNearTheEpochAreWrittenWithoutLeadingZeros) {
    write_file(film_ / "a.wav", "abc");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 0, 42));
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    EXPECT_EQ(read_text(cache_), "{\"a.wav|3|42\":\"" + abc_sha + "\"}");
    ASSERT_TRUE(set_mtime(film_ / "a.wav", 1, 0));
    ASSERT_TRUE(cached_file_hash(film_ / "a.wav").ok());
    EXPECT_EQ(read_text(cache_), "{\"a.wav|3|1000000000\":\"" + abc_sha + "\"}");
}

TEST_F(HashesTest, ABrokenCacheCountsAsEmptyAndIsRewritten) {
    fs::create_directories(film_ / ".work");
    write_file(film_ / "a.wav", "abc");
    for (const char* broken : {"not json", R"({"a":1})", "[]", "{\"a\":\"b\"} trailing"}) {
        write_file(cache_, broken);
        EXPECT_EQ(*cached_file_hash(film_ / "a.wav"), abc_sha) << broken;
        auto cache = load_hash_cache(cache_);
        ASSERT_EQ(cache.size(), 1u) << broken;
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
