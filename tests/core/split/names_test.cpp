// The names a split takes from its video, the stale-chunk test and the job's id.

#include "core/split/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/fnv1a.hpp"

namespace {

using namespace core::split;
namespace fs = std::filesystem;

TEST(Fnv1a, KnownValues) {
    EXPECT_EQ(core::text::fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(core::text::fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(core::text::fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(SplitNames, ChunkNamesFromTheVideo) {
    struct Case {
        fs::path video;
        std::uint64_t n, count;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"/films/Film.mp4", 1, 3, "Film part-01.mp4"},
        {"/films/Film.mp4", 9, 9, "Film part-09.mp4"},
        {"/films/Film.mp4", 10, 10, "Film part-10.mp4"},
        {"/films/Film.mp4", 7, 100, "Film part-007.mp4"},
        {"/films/Film.MKV", 1, 2, "Film part-01.mkv"},
        {"/films/Film", 1, 2, "Film part-01.mkv"},
        {"/films/My.Film.WebM", 2, 2, "My.Film part-02.webm"},
        {"/films/\xff\xfe.mp4", 1, 1, "video part-01.mp4"},
        {"/films/Film.\xff", 1, 1, "Film part-01.mkv"},
        // A chunk's name never ends in a space: the extension loses the spaces that end it.
        {"/films/Film.MP4 ", 1, 1, "Film part-01.mp4"},
        {"/films/Film. ", 1, 1, "Film part-01.mkv"},
    };
    for (const Case& c : cases) EXPECT_EQ(split_chunk_file_name(c.video, c.n, c.count), c.name) << c.video;
    EXPECT_EQ(split_default_out_dir("/films/Film.mp4"), fs::path("/films/Film chunks"));
    EXPECT_EQ(split_default_out_dir("/films/\xff.mp4"), fs::path("/films/video chunks"));
}

TEST(SplitNames, StaleChunksOfTheSameVideo) {
    struct Case {
        std::string name;
        bool stale;
    };
    const std::vector<Case> cases = {
        {"Film part-7.mkv", true},      {"Film part-0012.mkv", true}, {"Film part-07.mkv", true},
        {"Film part-07 (2).mkv", false}, {"Film part-.mkv", false},    {"Film part-07.mp4", false},
        {"Film part-07.mkv.tmp", false}, {"Other part-07.mkv", false}, {"Film part-0x7.mkv", false},
        {"Film.chunks.json", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_chunk_of(c.name, "Film", "mkv"), c.stale) << c.name;
}

TEST(SplitNames, OneJobPerVideoAndFolder) {
    const std::string id = split_job_id("/films/Film/Film.mp4", "/films/Film/Film chunks");
    EXPECT_EQ(id, split_job_id("/films/Film/Film.mp4", "/films/Film/Film chunks"));
    // The same folder reached from two computers by two paths.
    EXPECT_EQ(id, split_job_id("/mnt/studio/Film/Film.mp4", "/mnt/studio/Film/Film chunks"));
    EXPECT_NE(id, split_job_id("/films/Film/Film2.mp4", "/films/Film/Film chunks"));
    // Another folder keeps a job of its own: its job file and hold lie in it.
    EXPECT_NE(id, split_job_id("/films/Film/Film.mp4", "/films/Film/Film chunks/fast"));
    char expected[40];
    std::snprintf(expected, sizeof expected, "split-%016llx",
                  static_cast<unsigned long long>(core::text::fnv1a_64("../Film.mp4")));
    EXPECT_EQ(id, expected);
    // The id a split had before, which an unfinished one saved under it is taken up from.
    std::snprintf(expected, sizeof expected, "split-%016llx",
                  static_cast<unsigned long long>(core::text::fnv1a_64("/films/Film.mp4\n/out")));
    EXPECT_EQ(earlier_split_job_id("/films/Film.mp4", "/out"), expected);
    EXPECT_EQ(id.size(), 22u);
}

}  // namespace
