// The split step's chunk files and ffmpeg's segment list.

#include "core/split/chunks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace core::split;
using Spans = std::vector<std::pair<double, double>>;

// The last two arguments are a half-open range of chunk numbers: 6, 9 gives 0006, 0007 and 0008,
// but not 0009.
TEST(ChunkPaths, NumbersPaddedToFourDigits) {
    EXPECT_EQ(chunk_paths("/f/.work/j", "mp4", 6, 9),
              (std::vector<fs::path>{"/f/.work/j/0006.mp4", "/f/.work/j/0007.mp4", "/f/.work/j/0008.mp4"}));
    EXPECT_EQ(chunk_paths("w", "mkv", 123, 124), std::vector<fs::path>{"w/0123.mkv"});
    // Four digits is a minimum width, so a five-digit number is kept whole, not cut.
    EXPECT_EQ(chunk_paths("w", "mp4", 12345, 12346), std::vector<fs::path>{"w/12345.mp4"});
    EXPECT_EQ(chunk_paths("w", "mp4", 0, 1), std::vector<fs::path>{"w/0000.mp4"});
    EXPECT_TRUE(chunk_paths("w", "mp4", 3, 3).empty());
    // An end before the start gives an empty list, just as an equal one does.
    EXPECT_TRUE(chunk_paths("w", "mp4", 4, 3).empty());
}

TEST(ChunkSpans, StartAndEndOfEveryReadableLine) {
    EXPECT_EQ(chunk_spans("0000.mp4,0.000000,300.000000\n0001.mp4,300.000000,412.5\n"),
              (Spans{{0, 300}, {300, 412.5}}));
    // A bad line is skipped without losing those after it: "no comma" and the end "end" yield
    // nothing, while the carriage return, the blanks and the tab are tolerated and 1e3 reads as
    // 1000.
    EXPECT_EQ(chunk_spans("0000.mp4,0.000000,300.000000\r\nno comma\n0001.mp4,300,end\n0002.mp4, 1e3 ,\t1500 "),
              (Spans{{0, 300}, {1000, 1500}}));
    // The fields are taken from the line's end, so a comma in the file name does no harm.
    EXPECT_EQ(chunk_spans("a,b.mp4,12.5,20"), (Spans{{12.5, 20}}));
    // Two numbers are enough, as the name before them may be absent.
    EXPECT_EQ(chunk_spans("12.5,20"), (Spans{{12.5, 20}}));
    // An empty start drops the line and is not read as 0, with or without a name before it.
    EXPECT_TRUE(chunk_spans(",20").empty());
    EXPECT_TRUE(chunk_spans("0000.mp4,,20").empty());
    EXPECT_TRUE(chunk_spans("").empty());
    EXPECT_TRUE(chunk_spans("\n\n").empty());
}

}  // namespace
