// The asset scope: whole folders, whole components, dot folders allowed, dot names refused.

#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

namespace {

// Drives the scope through allow_folder, which adds a root, and allows, which tells whether a path
// lies under one. Both scope tests build their own scope, so no grant carries over, and a refusal
// shows in the return value. The last test checks the percent coding that carries such paths in a
// URL, in both directions.
TEST(AssetScope, StartsEmptyAndMatchesWholeComponents) {
    shell::AssetScope scope;
    EXPECT_FALSE(scope.allows("/home/u/Movies/Morvell/film.mp4"));
    ASSERT_TRUE(scope.allow_folder("/home/u/Movies/Morvell"));
    struct Case {
        const char* path;
        bool allowed;
    };
    const Case cases[] = {
        {"/home/u/Movies/Morvell/film.mp4", true},
        {"/home/u/Movies/Morvell/Film One/.work/frames/1.jpg", true},  // dot folders are served
        {"/home/u/Movies/Morvell/.hidden", true},
        {"/home/u/Movies/Morvell//double/slash.png", true},
        {"/home/u/Movies/Morvell", false},  // the folder itself is no file
        {"/home/u/Movies/Morvell2/x.png", false},
        {"/home/u/Movies/Morvel/x.png", false},
        {"/home/u/Movies/x.png", false},
        {"/home/u/Movies/Morvell/../secret.png", false},
        {"/home/u/Movies/Morvell/./film.mp4", false},
        {"/home/u/Movies/Morvell/a/../../x", false},
        {"home/u/Movies/Morvell/film.mp4", false},
        {"/HOME/u/Movies/Morvell/film.mp4", false},
    };
    for (auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
    // The length is given to keep the NUL byte: 24 bytes up to the a, the NUL and the b make 26.
    // Without it the string would end at the a and be an ordinary path.
    EXPECT_FALSE(scope.allows(std::string("/home/u/Movies/Morvell/a\0b", 26)));
}

TEST(AssetScope, OnlyGrowsByAbsoluteFolders) {
    shell::AssetScope scope;
    ASSERT_TRUE(scope.allow_folder("/a/first/"));
    ASSERT_TRUE(scope.allow_folder("/a/second"));
    ASSERT_TRUE(scope.allow_folder("/a/first"));  // again: kept once
    EXPECT_TRUE(scope.allows("/a/first/x"));
    EXPECT_TRUE(scope.allows("/a/second/x"));
    // The trailing slash does not make /a/first/ a separate folder, so three grants leave two
    // entries.
    EXPECT_EQ(scope.folders().size(), 2u);
    auto relative = scope.allow_folder("Movies/Morvell");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "the folder Movies/Morvell is not an absolute path");
    // A folder written with ".." is taken as what it names, never wider.
    ASSERT_TRUE(scope.allow_folder("/b/c/../d"));
    EXPECT_TRUE(scope.allows("/b/d/x"));
    EXPECT_FALSE(scope.allows("/b/c/x"));
}

TEST(AssetScope, DecodesAndEncodesAsThePageDoes) {
    EXPECT_EQ(shell::percent_decode("%2Fhome%2Fu%2FFilm%20One%2F.work"), "/home/u/Film One/.work");
    // The expected literal is split because a hex escape takes in the hex digits that follow, so
    // the b would be read as part of \x80.
    EXPECT_EQ(shell::percent_decode("a%e1%9e%80b"),
              "a\xe1\x9e\x80"
              "b");
    EXPECT_FALSE(shell::percent_decode("%2"));
    EXPECT_FALSE(shell::percent_decode("%zz"));
    EXPECT_EQ(*shell::percent_decode("%00"), std::string(1, '\0'));
    EXPECT_EQ(shell::encode_uri_component("/a b/ក?#%.mp4"), "%2Fa%20b%2F%E1%9E%80%3F%23%25.mp4");
    EXPECT_EQ(shell::encode_uri_component("A-z_0.9!~*'()"), "A-z_0.9!~*'()");
    // The %41 goes out as %2541, and one decoding gives %41 back; a second decoding would turn it
    // into A.
    EXPECT_EQ(*shell::percent_decode(shell::encode_uri_component("/x/y z/.work/%41")), "/x/y z/.work/%41");
}

}  // namespace
