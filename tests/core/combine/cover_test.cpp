// Saving a cover: which folders, names and bytes are refused, and what is written.

#include "core/combine/cover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using core::combine::combine_save_cover_file;
using testing_support::read_text;
namespace fs = std::filesystem;

// FF D8 is how a JPEG starts. Those two bytes are all the check needs, as the accepted cases show.
const std::string jpeg_bytes = "\xFF\xD8\xFF\xE0 picture";

TEST(SaveCover, RefusesAnythingButAJpegDirectlyInAFolder) {
    testing_support::TempDir tmp;
    // Stands in for a folder in one refused case, and is also the one entry that may be left at
    // the end.
    testing_support::write_file(tmp.path() / "file", "x");
    struct Case {
        fs::path dir;
        std::string name;
        std::string bytes;
    };
    // Each case spoils one thing and keeps the rest valid, so a refusal can be traced to it. The
    // extension must be lower-case .jpg with a real name before it: ".jpg" and "..jpg" are
    // refused, while "x..jpg" is accepted in the next test.
    const std::vector<Case> refused = {
        {tmp.path() / "missing", "film.thumbnail.jpg", jpeg_bytes},
        {tmp.path() / "file", "film.thumbnail.jpg", jpeg_bytes},
        {tmp.path(), "cover.png", jpeg_bytes},
        {tmp.path(), "cover.JPG", jpeg_bytes},
        {tmp.path(), "x.jpeg", jpeg_bytes},
        {tmp.path(), ".jpg", jpeg_bytes},
        {tmp.path(), "..jpg", jpeg_bytes},
        {tmp.path(), "a/b.jpg", jpeg_bytes},
        {tmp.path(), "..\\b.jpg", jpeg_bytes},
        {tmp.path(), "../b.jpg", jpeg_bytes},
        {tmp.path(), "C:x.jpg", jpeg_bytes},  // leaves the folder on Windows
        {tmp.path(), "a:b.jpg", jpeg_bytes},  // a hidden stream on Windows
        {tmp.path(), "a\nb.jpg", jpeg_bytes},
        {tmp.path(), "a\x7f.jpg", jpeg_bytes},
        {tmp.path(), "film.jpg", ""},
        {tmp.path(), "film.jpg", "\xFF"},
        {tmp.path(), "film.jpg", "\x89PNG\r\n"},
    };
    for (const Case& c : refused) {
        auto saved = combine_save_cover_file(c.dir, c.name, c.bytes);
        ASSERT_FALSE(saved.ok()) << c.dir << " " << c.name;
        // The same sentence answers every refusal, whether the folder, the name or the bytes are
        // at fault.
        EXPECT_EQ(saved.error().message(), "That picture can not be saved here.") << c.name;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
    // A refusal leaves nothing behind, not even a half-written or temporary file.
    EXPECT_EQ(left, (std::vector<std::string>{"file"}));
}

TEST(SaveCover, WritesAndReplacesInsideTheFolder) {
    testing_support::TempDir tmp;
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The cases share one folder and run in order, so the second replaces the first. Its two bytes
    // must be the whole file: writing over the old content without cutting it would leave the rest
    // of the longer picture behind.
    const std::vector<Case> accepted = {
        {"film.thumbnail.jpg", jpeg_bytes},
        {"film.thumbnail.jpg", "\xFF\xD8"},  // replaced whole
        {"a.jpg", jpeg_bytes},
        {"x..jpg", jpeg_bytes},
        {"ស្រមោល.banner.jpg", jpeg_bytes},
    };
    for (const Case& c : accepted) {
        auto saved = combine_save_cover_file(tmp.path(), c.name, c.bytes);
        ASSERT_TRUE(saved.ok()) << c.name << ": " << saved.error().message();
        EXPECT_EQ(*saved, tmp.path() / c.name);
        EXPECT_EQ(read_text(*saved), c.bytes);
    }
    // With a trailing separator on the folder too.
    auto saved = combine_save_cover_file(tmp.path().string() + "/", "b.jpg", jpeg_bytes);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(read_text(tmp.path() / "b.jpg"), jpeg_bytes);
    // No temporary file under the cover's name remains once the saves are done.
    EXPECT_FALSE(fs::exists(tmp.path() / "film.thumbnail.tmp~"));
}

}  // namespace
