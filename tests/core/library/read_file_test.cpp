/*
 * Checks reading a file whole, reading it whole unless it is absent or too large, and reading just
 * its end. Apart from the test that reads a device, the tests make their files in a temporary
 * folder. Sizes are declared by resizing empty files, so one of 2 GB costs no disk space, and the
 * growth of memory is measured around the read to show that a refused file was not loaded first.
 */
#include "core/library/read_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/peak_memory.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::library::FileLimit;

// The second field ends up in the refusal, as in "larger than a test file can be", so changing it
// changes the sentences expected below.
constexpr FileLimit test_limit{1'000'000, "a test file"};

// A file of that many bytes that takes no room on the disk: nothing of it is written.
void make_sparse(const fs::path& path, std::uintmax_t size) {
    // The temporary stream creates the file, or empties the one already there, and closes it at
    // the end of the statement. resize_file needs a file that exists.
    std::ofstream{path};
    fs::resize_file(path, size);
}

TEST(ReadWholeFile, ReadsEveryByteOrGivesTheSystemsError) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path();

    std::string big(200 * 1024 + 7, '\0');
    // 31 is odd, so the low bytes of i * 31 run through all 256 values before they repeat: zeros
    // and line ends are among them, and a read that stopped at one or altered it would show.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    {
        // The inner block closes the stream, and so flushes it, before the file is read back.
        std::ofstream out(dir / "big.bin", std::ios::binary);
        out << big;
    }
    auto read = core::library::read_whole_file(dir / "big.bin", test_limit);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, big);

    auto missing = core::library::read_whole_file(dir / "missing", test_limit);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto folder = core::library::read_whole_file(dir, test_limit);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
    fs::remove_all(dir);
}

TEST(ReadWholeFile, AFileAtItsLimitIsReadAndOnePastItIsRefusedUnread) {
    testing_support::TempDir tmp;
    struct Case {
        std::uintmax_t size;
        std::string said;  // "ok" or the sentence
    };
    const fs::path file = tmp.path() / "film.en.srt";
    const std::string name = file.string();
    // The limit itself is still allowed. Megabytes are counted in millions and rounded up:
    // 1,000,001 bytes are told as 2 MB, and 2,147,483,648 bytes (2147.48 million) as 2148 MB.
    for (const Case& c :
         {Case{999'999, "ok"}, Case{1'000'000, "ok"},
          Case{1'000'001, name + " is 2 MB, larger than a test file can be, so it was not read."},
          Case{2'147'483'648, name + " is 2148 MB, larger than a test file can be, so it was not read."}}) {
        make_sparse(file, c.size);
        testing_support::PeakMemory memory;
        auto read = core::library::read_whole_file(file, test_limit);
        EXPECT_EQ(read ? std::string("ok") : read.error().message(), c.said) << c.size;
        if (read) {
            EXPECT_EQ(read->size(), c.size);
        }
        // Nothing past the limit was held: a refused file of 2 GB takes no more than the limit.
        EXPECT_LT(memory.growth(), 64'000'000u) << c.size;
    }
}

TEST(ReadWholeFile, AFileWithoutASizeIsReadNoFurtherThanTheLimit) {
    // A device reads without end and says it is empty; the read stops one block past the limit.
    auto read = core::library::read_whole_file("/dev/zero", test_limit);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(),
              "/dev/zero is 2 MB, larger than a test file can be, so it was not read.");
}

TEST(ReadFileUnlessTooLarge, NoneForWhatCannotBeReadAndTheSentenceForWhatIsTooLarge) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path();
    testing_support::write_file(dir / "small.json", "{}");
    make_sparse(dir / "big.json", test_limit.bytes + 1);

    auto small = core::library::read_file_unless_too_large(dir / "small.json", test_limit);
    ASSERT_TRUE(small.ok() && *small);
    EXPECT_EQ(**small, "{}");
    // The folder exists but cannot be read as a file, so it counts as absent, like the missing
    // name. Too large is the one case here that comes back as an error.
    for (const fs::path& absent : {dir / "missing.json", dir}) {
        auto none = core::library::read_file_unless_too_large(absent, test_limit);
        ASSERT_TRUE(none.ok()) << none.error().message();
        EXPECT_EQ(*none, std::nullopt) << absent;
    }
    auto big = core::library::read_file_unless_too_large(dir / "big.json", test_limit);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message(),
              (dir / "big.json").string() + " is 2 MB, larger than a test file can be, so it was not read.");
}

TEST(ReadFileEnd, GivesTheLastBytesOfALongFileAndAllOfAShortOne) {
    testing_support::TempDir tmp;
    const fs::path log = tmp.path() / "voxcpm.log";
    testing_support::write_file(log, "first\nsecond\nlast line\n");
    // "last line" and its line end are exactly 10 bytes; the whole file is 23, so asking for 1000
    // gives all of it.
    EXPECT_EQ(*core::library::read_file_end(log, 10), "last line\n");
    EXPECT_EQ(*core::library::read_file_end(log, 1000), "first\nsecond\nlast line\n");
    make_sparse(log, 2'000'000'000);
    auto end = core::library::read_file_end(log, 64'000);
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end->size(), 64'000u);
    EXPECT_FALSE(core::library::read_file_end(tmp.path() / "missing.log", 10).ok());
}

}  // namespace
