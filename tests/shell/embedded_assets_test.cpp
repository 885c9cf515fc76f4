// The asset table generated from the front end's built files.

#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

namespace {

// The table must be sorted by path, each entry must unpack to the size it records, and a lookup
// must give back the entry itself.
TEST(EmbeddedAssets, FindsEntriesByPathAndDecompressesThem) {
    auto table = shell::embedded_assets();
    ASSERT_FALSE(table.empty());
    // The strict comparison rules out repeated paths as well as a wrong order. Writing i + 1 <
    // size() avoids size() - 1, which would wrap round on an empty table.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) EXPECT_LT(table[i].path, table[i + 1].path);
    for (const auto& a : table) {
        auto data = shell::decompress_asset(a);
        ASSERT_TRUE(data) << a.path;
        EXPECT_EQ(data->size(), a.size) << a.path;
        // Compares addresses, not contents: the lookup must point into the table rather than at a
        // copy.
        EXPECT_EQ(shell::find_embedded_asset(a.path), &a);
    }
    // "/" stands for the page at "/index.html". Other paths must match as stored, leading slash
    // included, so "index.html" finds nothing.
    const shell::EmbeddedAsset* index = shell::find_embedded_asset("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    EXPECT_FALSE(shell::find_embedded_asset("/no/such/file.js"));
    EXPECT_FALSE(shell::find_embedded_asset("index.html"));
    // Changes a copy, leaving the table's own entry whole. Half a compressed stream must be
    // reported as a failure, not returned as shorter data.
    shell::EmbeddedAsset broken = *index;
    broken.compressed = broken.compressed.substr(0, broken.compressed.size() / 2);
    EXPECT_FALSE(shell::decompress_asset(broken));
}

TEST(EmbeddedAssets, HoldTheBuiltFrontEndOrTheStandInPage) {
    auto index = shell::decompress_asset(*shell::find_embedded_asset("/index.html"));
    ASSERT_TRUE(index);
    // Without a built front end the table holds a single page, so the test ends here, before
    // counts that could not hold.
    if (!shell::embedded_front_end_built()) {
        EXPECT_EQ(shell::embedded_assets().size(), 1u);
        EXPECT_NE(index->find("The front end was not built"), std::string::npos);
        return;
    }
    // The built front end: the page, one script, one stylesheet, the preview modules and the fonts.
    int scripts = 0, styles = 0, previews = 0, fonts = 0, other = 0;
    // Sorts each file but the page into one kind by its name. A file of an unforeseen kind lands
    // in "other", which must stay zero.
    for (const auto& a : shell::embedded_assets()) {
        std::string_view p = a.path;
        if (p == "/index.html") continue;
        if (p.starts_with("/assets/preview-") && p.ends_with(".js"))
            ++previews;
        else if (p.starts_with("/assets/index-") && p.ends_with(".js"))
            ++scripts;
        else if (p.ends_with(".css"))
            ++styles;
        else if (p.ends_with(".woff2"))
            ++fonts;
        else
            ++other;
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(styles, 1);
    EXPECT_EQ(other, 0);
    EXPECT_NE(index->find("<title>Morvell</title>"), std::string::npos);
    // The counts the front end's build is expected to give; a change there shows up here.
    EXPECT_EQ(previews, 9);
    EXPECT_EQ(fonts, 116);
    // The page, 1 script, 1 stylesheet, 9 previews and 116 fonts make 128; a change to one count
    // must be carried into this sum.
    EXPECT_EQ(shell::embedded_assets().size(), 128u);
}

}  // namespace
