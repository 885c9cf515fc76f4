/*
 * Checks that write_atomic puts the new bytes in a temporary file beside the target and then
 * renames it over the target, so the target changes as a whole or not at all. temp_sibling picks
 * the temporary name by replacing the last extension, which means that targets differing only in
 * extension share one temporary file. The failure tests block one step at a time and look at what
 * is left on disk. The last test lets many threads write through a shared temporary name and
 * expects whole files from single writers. All files live in a temporary folder made for each
 * test.
 */
#include "core/library/atomic_write.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::library::temp_sibling;
using core::library::write_atomic;
using testing_support::read_text;
using testing_support::write_file;

class AtomicWriteTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp_;
    // Set from tmp_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path dir_ = tmp_.path();
};

TEST(TempSiblingTest, ReplacesTheLastExtension) {
    // Only the last extension goes, so clip.km.srt keeps its .km. A name that merely starts with a
    // dot, like .cache, has no extension, and a dot in a folder's name does not count; in both
    // cases the suffix is added at the end.
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/films/x/film.json", "/films/x/film.tmp~"},  {"/films/x/clip.km.srt", "/films/x/clip.km.tmp~"},
        {"/films/x/notes", "/films/x/notes.tmp~"},     {"/films/x/.cache", "/films/x/.cache.tmp~"},
        {"/films/x/a.b.c", "/films/x/a.b.tmp~"},       {"film.json", "film.tmp~"},
        {"/films/x.y/notes", "/films/x.y/notes.tmp~"},
    };
    for (const auto& [target, temp] : cases) {
        EXPECT_EQ(temp_sibling(target), temp) << target;
    }
}

TEST_F(AtomicWriteTest, WritesAllBytesAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "film.json";
    // The length is given because the text holds a zero byte, where a plain C string would end: 7
    // bytes of JSON, the zero, 0xff and 5 more make 14.
    const std::string bytes("{\"a\":1}\0\xff tail", 14);
    ASSERT_TRUE(write_atomic(target, bytes).ok());
    EXPECT_EQ(read_text(target), bytes);
    EXPECT_FALSE(fs::exists(dir_ / "film.tmp~"));

    ASSERT_TRUE(write_atomic(target, "second").ok());
    EXPECT_EQ(read_text(target), "second");
    EXPECT_FALSE(fs::exists(dir_ / "film.tmp~"));

    ASSERT_TRUE(write_atomic(target, "").ok());
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicWriteTest, OverwritesALongerStaleTemporaryFile) {
    const fs::path target = dir_ / "notes";
    // If the old temporary file were not cut to zero length, "short" would be followed by 9995
    // leftover x's.
    write_file(dir_ / "notes.tmp~", std::string(10000, 'x'));
    ASSERT_TRUE(write_atomic(target, "short").ok());
    EXPECT_EQ(read_text(target), "short");
    EXPECT_FALSE(fs::exists(dir_ / "notes.tmp~"));
}

TEST_F(AtomicWriteTest, MissingFolderIsAnIoErrorAndNothingIsCreated) {
    const fs::path target = dir_ / "absent" / "film.json";
    const auto result = write_atomic(target, "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, core::CoreError::Kind::Io);
    EXPECT_EQ(result.error().code.value(), ENOENT);
    EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(AtomicWriteTest, FailedRenameKeepsTheTemporaryFileAndTheOldTarget) {
    // A folder with something in it cannot be replaced by a file.
    const fs::path target = dir_ / "film.json";
    // The temporary file can still be written here; it is the rename onto this folder that fails.
    fs::create_directory(target);
    write_file(target / "inside", "old");

    const auto result = write_atomic(target, "new bytes");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, core::CoreError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_text(target / "inside"), "old");
    // After a failed rename the new bytes are still there in full under the temporary name.
    EXPECT_EQ(read_text(dir_ / "film.tmp~"), "new bytes");
}

TEST_F(AtomicWriteTest, TemporaryFileThatCannotBeOpenedLeavesTheTargetAlone) {
    const fs::path target = dir_ / "film.json";
    write_file(target, "old");
    // A folder under the temporary name makes opening it for writing fail with EISDIR, so the
    // write ends before the target is touched.
    fs::create_directory(dir_ / "film.tmp~");

    const auto result = write_atomic(target, "new");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code.value(), EISDIR);
    EXPECT_EQ(read_text(target), "old");
}

TEST_F(AtomicWriteTest, WritesSharingATemporaryFileDoNotMix) {
    // KEY.json and KEY.wav both go through KEY.tmp~.
    const fs::path json = dir_ / "KEY.json";
    const fs::path wav = dir_ / "KEY.wav";
    constexpr int writers_per_target = 4;
    constexpr int rounds = 40;

    // Tag, number and length differ for each writer, so a file mixed from two of them matches no
    // payload. Writer 3, for example, makes 2 + 262144 + 2931 = 265077 bytes.
    auto payload = [](char tag, int writer) {
        // Large enough that a write is not one system call's worth of luck.
        return std::string(1, tag) + std::to_string(writer) + std::string(256 * 1024 + writer * 977, tag);
    };

    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads change the same element and no lock is
    // needed; they are read after the joins.
    std::vector<int> failures(2 * writers_per_target, 0);
    for (int w = 0; w < 2 * writers_per_target; ++w) {
        // The number w is copied because the loop goes on changing it; the rest is held by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, w] {
            const bool to_json = w % 2 == 0;
            const std::string bytes = payload(to_json ? 'j' : 'w', w);
            for (int r = 0; r < rounds; ++r) {
                if (!write_atomic(to_json ? json : wav, bytes).ok()) ++failures[w];
            }
        });
    }
    for (auto& t : threads) t.join();

    for (int w = 0; w < 2 * writers_per_target; ++w) EXPECT_EQ(failures[w], 0) << "writer " << w;

    // Which writer comes last is not fixed, so any whole payload of the right kind will do. Even
    // numbers write the JSON file and odd ones the WAV file, hence the start at 0 or 1 and the
    // step of 2.
    auto holds_one_writer = [&](const fs::path& target, char tag, int first) {
        const std::string content = read_text(target);
        for (int w = first; w < 2 * writers_per_target; w += 2) {
            if (content == payload(tag, w)) return true;
        }
        return false;
    };
    EXPECT_TRUE(holds_one_writer(json, 'j', 0));
    EXPECT_TRUE(holds_one_writer(wav, 'w', 1));
    EXPECT_FALSE(fs::exists(dir_ / "KEY.tmp~"));
}

}  // namespace
