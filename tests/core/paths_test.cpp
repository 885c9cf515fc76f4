/*
 * Checks how core::paths_equal compares two paths by the way they are written, and what
 * core::is_file accepts. The comparison tests are tables of path pairs with the expected answer,
 * and one helper asserts each row in both orders. They cover plain, drive, share, device and
 * verbatim forms in turn. The last test works on a real temporary folder instead.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Rows are filled by position, so the order of these fields is part of each table below.
struct PathCase {
    std::string a;
    std::string b;
    bool equal;
};

void expect_cases(const std::vector<PathCase>& cases) {
    for (const auto& c : cases) {
        // Each row fails at this same line, so the message quotes both paths to tell which one it
        // was.
        EXPECT_EQ(core::paths_equal(c.a, c.b), c.equal) << "\"" << c.a << "\" vs \"" << c.b << "\"";
        // Sameness does not depend on which side a path stands.
        EXPECT_EQ(core::paths_equal(c.b, c.a), c.equal) << "\"" << c.b << "\" vs \"" << c.a << "\"";
    }
}

// Slash and backslash count alike here, repeated or trailing separators add nothing, and only the
// drive letter ignores case: "c:" matches "C:", but "films" does not match "Films".
TEST(PathsEqualTest, SeparatorsAndDriveLetters) {
    expect_cases({
        {R"(C:\Films\a.mp4)", "c:/Films/a.mp4", true},
        {R"(C:\Films\a.mp4)", R"(C:\films\a.mp4)", false},
        {R"(C:\Films\a.mp4)", R"(C:\Films\A.mp4)", false},
        {"/home/me/films/a.mp4", R"(\home\me\films\a.mp4)", true},
        {"/home/me/films", "/home/me/films/", true},
        {"/home/me/films", R"(/home/me/films\\)", true},
        {"/home//me///films", "/home/me/films", true},
        {R"(C:\Films)", R"(D:\Films)", false},
        {"", "", true},
        {"a", "", false},
    });
}

// "C:films" is relative to the drive's current folder and "C:/films" starts at its root, so a
// drive without a root must stay distinct.
TEST(PathsEqualTest, RootAndDriveAreSeparateParts) {
    expect_cases({
        {"/films", "films", false},
        {R"(C:\films)", "C:films", false},
        {"C:films", "c:films", true},
        {"C:", "C:/", false},
        {"C:", "c:", true},
        {R"(C:\)", "C:/", true},
        {R"(\films)", R"(C:\films)", false},
        // A digit or punctuation before the colon is no drive letter.
        {"1:/films", "1:/films/", true},
        {"1:/films", "1:films", false},
    });
}

// ".." is compared, not resolved: if "a" is a link, "a/../b" may lead somewhere other than "b".
TEST(PathsEqualTest, DotsAndDoubleDots) {
    expect_cases({
        {"a/./b", "a/b", true},
        {"a/b/.", "a/b", true},
        {"/./a", "/a", true},
        // A leading "." of a relative path stays a component of its own.
        {"./a", "a", false},
        {"./a", R"(.\a)", true},
        {"././a", "./a", true},
        {".", "", false},
        {".", "./", true},
        {"C:./a", "C:a", true},
        {"a/../b", "b", false},
        {"a/../b", R"(a\..\b)", true},
        {"..", ".", false},
        {".a", "a", false},
        {"a/.../b", "a/b", false},
    });
}

// A share implies its root, so a trailing separator after it changes nothing. Server and share
// names keep their case.
TEST(PathsEqualTest, SharesAndDevices) {
    expect_cases({
        {R"(\\server\share\film.mp4)", "//server/share/film.mp4", true},
        {R"(\\server\share)", R"(\\server\share\)", true},
        {R"(\\server\share\a)", R"(\\Server\share\a)", false},
        {R"(\\server\share\a)", R"(\\server\Share\a)", false},
        {R"(\\server\share\a)", R"(\server\share\a)", false},
        {R"(\\server\share\a)", R"(\\server\other\a)", false},
        // Two separators without a share are just a rooted path.
        {R"(\\server)", R"(\server)", true},
        {R"(\\.\COM42)", "//./COM42", true},
        {R"(\\.\COM42)", R"(\\.\COM42\)", true},
        {R"(\\.\COM42)", R"(\\.\com42)", false},
        {R"(\\.\COM42)", R"(\\server\COM42)", false},
    });
}

// The verbatim marker makes a path differ from its plain spelling, though the drive letter still
// ignores case.
TEST(PathsEqualTest, VerbatimPaths) {
    expect_cases({
        {R"(\\?\C:\Films\a.mp4)", R"(\\?\c:\Films\a.mp4)", true},
        {R"(\\?\C:\Films\a.mp4)", R"(C:\Films\a.mp4)", false},
        {R"(\\?\C:\Films)", R"(\\?\C:\Films\\)", true},
        {R"(\\?\C:\Films)", R"(\\?\C:Films)", false},
        // Only the backslash separates in a verbatim path: the slash is part of the name.
        {R"(\\?\C:\Films/a.mp4)", R"(\\?\C:\Films\a.mp4)", false},
        {R"(\\?\C:\Films/a.mp4)", R"(\\?\C:\Films/a.mp4\)", true},
        {R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\share\\a)", true},
        {R"(\\?\UNC\server\share\a)", R"(\\server\share\a)", false},
        {R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\Share\a)", false},
        {R"(\\?\pictures\a)", R"(\\?\pictures\a\)", true},
        {R"(\\?\pictures\a)", R"(\\?\Pictures\a)", false},
        // Written with slashes, the marker is not verbatim: "?" is a server name.
        {"//?/C:/a", R"(\\?\C:\a)", false},
        {"//?/C:/a", R"(\\?/C:\a)", true},
    });
}

// A path that cannot be looked at must give false; an exception would fail the test.
TEST(IsFileTest, OnlyARegularFileCounts) {
    const testing_support::TempDir dir;
    testing_support::write_file(dir.path() / "film.mp4", "x");
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_TRUE(core::is_file(dir.path() / "film.mp4"));
    EXPECT_FALSE(core::is_file(dir.path() / "folder"));
    EXPECT_FALSE(core::is_file(dir.path() / "missing.mp4"));
    EXPECT_FALSE(core::is_file(dir.path() / "film.mp4" / "below"));  // a file's "child" cannot be looked at
    EXPECT_FALSE(core::is_file(""));
}

}  // namespace
