// What the Publish screen finds in a film folder: the episode videos in path order, and the
// first banner picture of the stem.

#include "core/publish/found.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/library/listing.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::publish;
namespace fs = std::filesystem;

// The stream is a temporary that ends with the statement, so the file is closed with its one byte
// on disk before the next call looks at the folder.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(FoundEpisodeFile, NamesTheEpisodeCutterWrites) {
    struct Case {
        const char* name;
        bool episode;
        bool library_episode;  // the library's own test, which stays stricter about the digits
    };
    // Both tests read case strictly and refuse a letter after the digits. They part in three
    // places: no digit at all passes only here, "Show.ep3" passes only in the library, and a name
    // with the broken byte \xff passes only in the library.
    const std::vector<Case> cases = {
        {"Film ep-01.mp4", true, true},        {"Film ep-.mp4", true, false},
        {"ep-01.mp4", false, false},           {"Film ep-03.MP4", false, false},
        {"Film EP-04.mp4", false, false},      {"Film.mp4", false, false},
        {"Film ep-2.webm", false, false},      {"Show.ep3.mp4", false, true},
        {"Film ep-2a.mp4", false, false},      {"Film ep-12.mp4.mp4", false, false},
        {"Film \xff ep-1.mp4", false, true},   {".mp4", false, false},
        {"\xe1\x9e\x80 ep-7.mp4", true, true},
    };
    for (const Case& c : cases) {
        // No file is made for these names, so both answers have to come from the path's text
        // alone.
        EXPECT_EQ(is_found_episode_file(fs::path("/films") / c.name), c.episode) << c.name;
        EXPECT_EQ(core::library::is_episode_file(fs::path("/films") / c.name), c.library_episode) << c.name;
    }
}

TEST(PublishFound, EpisodesInPathOrderAndTheFirstBannerThatIsAFile) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path();
    for (const char* name : {"Film ep-01.mp4", "Film ep-02.mp4", "Film ep-10.mp4", "Other ep-05.mp4",
                             "Film.mp4", "Film ep-03.MP4", "Film EP-04.mp4", "Film ep-2.mp4",
                             "Film.thumbnail.jpg", "Film.source-thumbnail.jpg"})
        touch(dir / name);
    // An entry of that form is taken even when it is a folder.
    fs::create_directory(dir / "Show ep-.mp4");
    // A folder holds the first banner name, so the search has to pass over it and go on to the
    // thumbnail.
    fs::create_directory(dir / "Film.banner.jpg");

    auto found = publish_found_files(dir, "Film");
    ASSERT_TRUE(found.ok()) << found.error().message();
    // Paths compare as text, not by episode number: "ep-10" comes before "ep-2" because '1' sorts
    // before '2'. Another title's episodes are listed too.
    EXPECT_EQ(found->episodes,
              (std::vector<fs::path>{dir / "Film ep-01.mp4", dir / "Film ep-02.mp4", dir / "Film ep-10.mp4",
                                     dir / "Film ep-2.mp4", dir / "Other ep-05.mp4", dir / "Show ep-.mp4"}));
    EXPECT_EQ(found->banner, dir / "Film.thumbnail.jpg");

    touch(dir / "Other.banner.jpg");
    EXPECT_EQ(publish_found_files(dir, "Other")->banner, dir / "Other.banner.jpg");
    // With the thumbnail gone the source thumbnail is next, which settles the order: banner,
    // thumbnail, source thumbnail.
    fs::remove(dir / "Film.thumbnail.jpg");
    EXPECT_EQ(publish_found_files(dir, "Film")->banner, dir / "Film.source-thumbnail.jpg");
    // The stem picks only the banner.
    auto none = publish_found_files(dir, "Nothing");
    // A stem without a picture is an empty banner, not an error.
    EXPECT_EQ(none->banner, std::nullopt);
    EXPECT_EQ(none->episodes.size(), 6u);

    // A folder that cannot be read is an error carrying the system's own text.
    auto missing = publish_found_files(dir / "missing", "Film");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
