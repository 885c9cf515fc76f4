#include "core/library/names.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::CoreError;
using core::library::join;
using core::library::outside_device_names;
using core::library::refused_name_error;
using core::library::safe_file_name;
using core::library::safe_name_piece;
using core::library::unique_film_dir;
using core::library::utf8_path;

TEST(SafeFileNameTest, TitlesBecomeNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My Film (2024)", "my-film-2024"},
        {"  --Hello__World!!  ", "hello-world"},
        {"Ünïcode Title", "ünïcode-title"},
        {"...", "film"},
        {"", "film"},
        {"A\u2019B", "a\u2019b"},
        {"a.b-c_d", "a-b-c-d"},
        {"tab\there\nand\r\nthere", "tab-here-and-there"},
        {"all 32: !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~end", "all-32-end"},
        {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "film"},
        {"NoSeparators", "noseparators"},
        {"x\x01\x1f\x7fy", "x-y"},
        // Khmer letters and signs are kept as they are.
        {"\u1797\u17B6\u179F\u17B6 \u1781\u17D2\u1798\u17C2\u179A",
         "\u1797\u17B6\u179F\u17B6-\u1781\u17D2\u1798\u17C2\u179A"},
        // Non-ASCII punctuation is not a separator.
        {"\u00ABQuote\u00BB", "\u00ABquote\u00BB"},
        {"a\u2014b", "a\u2014b"},
        // Names end in neither a full stop nor a space; one of only full stops takes the fallback.
        {"Wait for it...", "wait-for-it"},
        {"Episode 3 .", "episode-3"},
        {"Part: 2. ", "part-2"},
        {". . .", "film"},
        {".", "film"},
        // A name that would be a Windows device takes "_"; a full stop is a separator here, so a
        // device word with an extension is no longer one.
        {"CON", "con_"},
        {"  Aux. ", "aux_"},
        {"LPT9", "lpt9_"},
        {"nul.mp4", "nul-mp4"},
        {"COM0", "com0"},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(safe_file_name(title), name) << title;
    }
}

TEST(SafeFileNameTest, APieceOfANameMayBeLeftEmpty) {
    EXPECT_EQ(safe_name_piece("Part: 2 "), "part-2");
    EXPECT_EQ(safe_name_piece("..."), "");
    EXPECT_EQ(safe_name_piece(""), "");
}

TEST(OutsideDeviceNamesTest, ADeviceWordBeforeTheFirstFullStopTakesAnUnderscore) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CON", "CON_"},
        {"prn", "prn_"},
        {"Aux", "Aux_"},
        {"nUL", "nUL_"},
        {"COM1", "COM1_"},
        {"com9", "com9_"},
        {"LPT1", "LPT1_"},
        {"lPt5", "lPt5_"},
        {"aux.mp4", "aux_.mp4"},
        {"LPT1.trailer", "LPT1_.trailer"},
        {"Nul.tar.gz", "Nul_.tar.gz"},
        {"CON.", "CON_."},
        // Windows passes over the spaces before the full stop: the "_" goes after the word.
        {"CON .mp4", "CON_ .mp4"},
        {"con  ", "con_  "},
        // Anything else is no device: other numbers, longer words, a device word later on.
        {"COM0", "COM0"},
        {"LPT10", "LPT10"},
        {"COM", "COM"},
        {"CONSOLE", "CONSOLE"},
        {"CON2.mp4", "CON2.mp4"},
        {"CON 2", "CON 2"},
        {"CON-2", "CON-2"},
        {"film.con", "film.con"},
        {"film.aux.mp4", "film.aux.mp4"},
        {".con", ".con"},
        {"CON_", "CON_"},
        {"", ""},
    };
    for (const auto& [name, safe] : cases) {
        EXPECT_EQ(outside_device_names(name), safe) << name;
    }
}

TEST(RefusedNameErrorTest, TheNameIsBlamedOnlyWhereTheSystemBlamesIt) {
    const std::string refused =
        "The drive of the films folder refused the name \"dots...\". Rename the video and try again.";
    for (std::errc blamed : {std::errc::invalid_argument, std::errc::filename_too_long, std::errc::illegal_byte_sequence}) {
        const CoreError error = refused_name_error(std::make_error_code(blamed), "dots...");
        EXPECT_EQ(error.kind, CoreError::Kind::Message);
        EXPECT_EQ(error.message(), refused);
    }
    // A full drive or a refused write is no fault of the name: the system's own words stay.
    for (std::errc other : {std::errc::no_space_on_device, std::errc::permission_denied, std::errc::file_exists}) {
        const std::error_code code = std::make_error_code(other);
        const CoreError error = refused_name_error(code, "dots...");
        EXPECT_EQ(error.kind, CoreError::Kind::Io);
        EXPECT_EQ(error.message(), CoreError::io(code).message());
    }
}

TEST(SafeFileNameTest, EveryUnicodeWhiteSpaceAndC1ControlSeparates) {
    const std::vector<std::string> separators = {
        "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680", "\u2000",
        "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\u0080", "\u009F",
    };
    for (const auto& s : separators) {
        EXPECT_EQ(safe_file_name("a" + s + "b" + s + s), "a-b")
            << "U+" << std::hex << static_cast<int>(s.back());
    }
    // Zero width space is not White_Space, so it stays inside the name.
    EXPECT_EQ(safe_file_name("a\u200Bb"), "a\u200Bb");
}

TEST(SafeFileNameTest, LowerCasesWithTheFullMappingOneCharacterAtATime) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Dotted capital I becomes two characters.
        {"\u0130stanbul", "i\u0307stanbul"},
        // Each sigma on its own: no final form, since no character sees its neighbours.
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},
        {"\u00DF", "\u00DF"},
        {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},
        {"\u212A", "k"},
        {"\U0001F3AC Film", "\U0001F3AC-film"},
        {"\U00010400", "\U00010428"},
    };
    for (const auto& [title, name] : cases) {
        EXPECT_EQ(safe_file_name(title), name) << title;
    }
}

TEST(SafeFileNameTest, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(safe_file_name("a\xff"
                             "b"),
              "a\uFFFDb");
    EXPECT_EQ(safe_file_name("\xc3"), "\uFFFD");
}

TEST(JoinTest, AddsExactlyOneSeparator) {
    const std::vector<std::tuple<fs::path, fs::path, fs::path>> cases = {
        {"/films", "my-film", "/films/my-film"},
        {"/films/", "my-film", "/films/my-film"},
        {"/films", "/elsewhere/x", "/elsewhere/x"},
        {"films", "a/b.json", "films/a/b.json"},
        {"", "a", "a"},
    };
    for (const auto& [folder, name, joined] : cases) {
        EXPECT_EQ(join(folder, name).native(), joined.native()) << folder << " + " << name;
    }
}

class UniqueFilmDirTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp_;
    fs::path dir_ = tmp_.path();
};

TEST_F(UniqueFilmDirTest, FreeNameIsTakenAsItIs) {
    EXPECT_EQ(unique_film_dir(dir_, "my-film"), dir_ / "my-film");
    EXPECT_FALSE(fs::exists(dir_ / "my-film"));
}

TEST_F(UniqueFilmDirTest, CountsUpPastFoldersFilesAndLinks) {
    fs::create_directory(dir_ / "my-film");
    fs::create_directory(dir_ / "my-film 2");
    EXPECT_EQ(unique_film_dir(dir_, "my-film"), dir_ / "my-film 3");

    // A plain file, and a link pointing nowhere, block the name as well as a folder does.
    std::ofstream(dir_ / "my-film 3") << "x";
    fs::create_symlink(dir_ / "nowhere", dir_ / "my-film 4");
    EXPECT_EQ(unique_film_dir(dir_, "my-film"), dir_ / "my-film 5");

    // A gap is filled first.
    fs::remove(dir_ / "my-film 2");
    EXPECT_EQ(unique_film_dir(dir_, "my-film"), dir_ / "my-film 2");
}

TEST_F(UniqueFilmDirTest, ADeviceNameTakesItsUnderscoreBeforeTheCount) {
    EXPECT_EQ(unique_film_dir(dir_, "Con"), dir_ / "Con_");
    EXPECT_EQ(unique_film_dir(dir_, "lpt1.mp4"), dir_ / "lpt1_.mp4");
    fs::create_directory(dir_ / "Con_");
    EXPECT_EQ(unique_film_dir(dir_, "Con"), dir_ / "Con_ 2");
}

TEST_F(UniqueFilmDirTest, UnreadableCandidateCountsAsFree) {
    // Below a plain file nothing can be looked up; the caller's creation will report it.
    std::ofstream(dir_ / "not-a-folder") << "x";
    EXPECT_EQ(unique_film_dir(dir_ / "not-a-folder", "my-film"), dir_ / "not-a-folder" / "my-film");
}

TEST(Utf8PathTest, TheTitlesBytesAreTheNamesCharacters) {
    const std::vector<std::string> cases = {"plain.mp4", "\u1797\u17B6\u179F\u17B6.srt", "caf\u00E9 2", ""};
    for (const std::string& text : cases) {
        const fs::path path = utf8_path(text);
        const std::u8string named = path.u8string();
        EXPECT_EQ(std::string(named.begin(), named.end()), text);
    }
}

}  // namespace
