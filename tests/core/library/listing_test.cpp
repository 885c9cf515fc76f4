// The one folder walk, and the cue-file names of a film folder.

#include "core/library/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;

// The temporary stream closes at the end of the statement, so the bytes are on disk before a test
// walks the folder. A failed open passes silently.
void put(const fs::path& path, const std::string& bytes = "x") { std::ofstream(path, std::ios::binary) << bytes; }

// Directory iteration has no specified order, so results are sorted before they are compared with
// a fixed list.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The test handed to the walks: nullopt skips an entry, while a string, even an empty one from an
// empty file, counts as a yield. Only the first line is read.
std::optional<std::string> txt_contents(const fs::directory_entry& entry) {
    if (entry.path().extension() != ".txt") return std::nullopt;
    std::ifstream in(entry.path());
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(CollectDir, KeepsWhatTheTestYields) {
    testing_support::TempDir dir;
    put(dir.path() / "a.txt", "alpha");
    put(dir.path() / "b.txt", "beta");
    put(dir.path() / "c.json", "gamma");
    EXPECT_EQ(sorted(collect_dir(dir.path(), txt_contents)), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_TRUE(collect_dir(dir.path() / "missing", txt_contents).empty());
    EXPECT_TRUE(collect_dir(dir.path() / "a.txt", txt_contents).empty());  // a file is no folder

    fs::directory_iterator listing(dir.path());
    EXPECT_EQ(sorted(collect_listing(listing, txt_contents)), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(listing, fs::directory_iterator());  // walked to its end
}

TEST(FindDirEntry, FirstItemOrNone) {
    testing_support::TempDir dir;
    EXPECT_EQ(find_dir_entry(dir.path(), txt_contents), std::nullopt);
    put(dir.path() / "x.json");
    EXPECT_EQ(find_dir_entry(dir.path(), txt_contents), std::nullopt);
    put(dir.path() / "Film.en.txt", "found");
    EXPECT_EQ(find_dir_entry(dir.path(), txt_contents), "found");
    EXPECT_EQ(find_dir_entry(dir.path() / "missing", txt_contents), std::nullopt);

    // The walk stops at the first entry that yields.
    int asked = 0;
    // The folder now holds three files in unknown order. At worst x.json is asked about first and
    // a .txt second, making two calls; a full walk would make three. Either .txt may win, so its
    // text isn't checked.
    put(dir.path() / "Film.zh.txt", "also");
    auto first = find_dir_entry(dir.path(), [&](const fs::directory_entry& entry) {
        ++asked;
        return txt_contents(entry);
    });
    ASSERT_TRUE(first);
    EXPECT_LT(asked, 3);
}

TEST(CollectDirSrtNames, NamesEndingInSrtExactly) {
    testing_support::TempDir dir;
    // ".srt" counts although path::extension() is empty for it. "Film.SRT" fails on case,
    // "Film.srt.bak" on its ending, and "a\xFF.srt" is left out although it ends in .srt: its name
    // isn't valid UTF-8.
    for (const char* name : {"Film.en.srt", "Film.km.srt", "Film.SRT", "Film.srt.bak", ".srt", "Film.mp4", "a\xFF.srt"})
        put(dir.path() / name);
    fs::create_directory(dir.path() / "notes.srt");  // the name alone is looked at
    EXPECT_EQ(sorted(collect_dir_srt_names(dir.path())),
              (std::vector<std::string>{".srt", "Film.en.srt", "Film.km.srt", "notes.srt"}));
    EXPECT_TRUE(collect_dir_srt_names(dir.path() / "missing").empty());
    testing_support::TempDir empty;
    EXPECT_TRUE(collect_dir_srt_names(empty.path()).empty());
}

}  // namespace
