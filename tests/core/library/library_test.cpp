// The library folder: walking it, making films from source files, and searching it.

#include "core/library/library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/library/search.hpp"
#include "tests/support/camera_films.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/ntfs_drive.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using core::records::Film;
using core::records::JobTool;
using core::records::MediaFacts;
using testing_support::read_text;
using testing_support::write_file;

// Makes dir a film by saving its film.json alone, with no media beside it. It returns void because
// ASSERT_TRUE can only be used in a void function; a failure there ends this helper, while the
// calling test runs on.
void put_film(const fs::path& dir, const std::string& title, std::uint64_t created_at) {
    fs::create_directories(dir);
    Film film;
    film.dir = dir;
    film.manifest.title = title;
    // The stem is the same in each of these films, so tests tell them apart by title and folder.
    film.manifest.stem = "s";
    film.manifest.created_at = created_at;
    ASSERT_TRUE(save_film(film));
}

// Keeps the order of the films, so that comparing the result checks the sorting as well as the
// content.
std::vector<std::string> titles(const std::vector<Film>& films) {
    std::vector<std::string> out;
    for (const Film& f : films) out.push_back(f.manifest.title);
    return out;
}

// stat follows a symbolic link, so this is the inode of the file at its end. Equal inodes on one
// file system mean a hard link, two names for the same bytes. A failed stat fails the test and
// gives 0.
ino_t inode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST(ListFolderTest, FilmsNewestFirstThenTitleInByteOrder) {
    testing_support::TempDir lib;
    EXPECT_TRUE(list_folder(lib.path() / "missing").empty());
    write_file(lib.path() / "loose.txt", "x");
    EXPECT_TRUE(list_folder(lib.path()).empty()) << "plain files are no films";

    put_film(lib.path() / "one", "old", 100);
    // Three films share the time 200, so their titles decide: A (0x41) sorts before a (0x61), and
    // a before b. The film of 100 comes last whatever its title.
    put_film(lib.path() / "two", "beta", 200);
    put_film(lib.path() / "three", "Alpha", 200);
    put_film(lib.path() / "four", "alpha", 200);
    fs::create_directory(lib.path() / "empty");
    fs::create_directory(lib.path() / "broken");
    // The JSON is cut off after a key. Such a folder is skipped, and the rest of the list still
    // comes back.
    write_file(lib.path() / "broken" / "film.json", "{\"version\":");
    const auto films = list_folder(lib.path());
    EXPECT_EQ(titles(films), (std::vector<std::string>{"Alpha", "alpha", "beta", "old"}));
    EXPECT_EQ(films[0].dir, lib.path() / "three");
}

TEST(ListFolderTest, AFilmWhoseNamesLeaveItsFolderIsLeftOutLikeAnUnreadableOne) {
    testing_support::TempDir lib;
    put_film(lib.path() / "normal", "Normal", 100);
    fs::create_directories(lib.path() / "copied");
    // This JSON is valid and, with 200, belongs to the newer film, so it is the stem climbing into
    // the neighbouring folder that leaves it out.
    write_file(lib.path() / "copied" / "film.json",
               R"({"version":1,"title":"Copied","stem":"../normal/s","created_at":200})");
    fs::create_directories(lib.path() / "broken");
    write_file(lib.path() / "broken" / "film.json", "{");
    EXPECT_EQ(titles(list_folder(lib.path())), (std::vector<std::string>{"Normal"}));
}

TEST(IsMediaFileTest, ExtensionsAfterLowerCasing) {
    for (const char* yes : {"a.ts", "a.MP4", "a.mkv", "b/c.Mov", "a.avi", "a.m4v", "a.wav", "a.m4a", "a.mp3",
                            "a.ogg", "a.webm", "a.FLAC", "a.opus", "x.tar.mkv", "a.m2ts", "a.MTS", "a.mpg", "a.mpeg",
                            "a.VOB", "a.wmv", "a.flv", "a.3gp"})
        EXPECT_TRUE(is_media_file(yes)) << yes;
    // The last extension decides, so a.mp4.part is no media file while x.tar.mkv is one. A name
    // that is nothing but .mp4 is a hidden file without an extension, and an extension that is not
    // UTF-8 matches none.
    for (const char* no : {"a.txt", "a.srt", "mp4", ".mp4", "a.mp4.part", "a.", "a.mp 4", "a.m\xFF"})
        EXPECT_FALSE(is_media_file(no)) << no;
}

// Films are made in a library folder that does not exist at first, from sources written in the
// same temporary folder. The probe passed to create_film_from_source notes each path it is asked
// about, so a test can tell whether a probe ran and on which file.
class CreateFilmTest : public ::testing::Test {
protected:
    // The returned probe keeps a pointer to the fixture and appends to probed_, so it must not
    // outlive the test. Its facts are fixed and the file is never opened, which lets sources hold
    // any text.
    MediaProbe counting_probe() {
        return [this](const fs::path& path) -> core::Result<MediaFacts> {
            probed_.push_back(path);
            MediaFacts facts;
            facts.duration_s = 12.5;
            facts.container = "mov,mp4";
            return facts;
        };
    }

    testing_support::TempDir tmp_;
    // Built from tmp_, which therefore has to be declared first. Two folder levels are missing, so
    // placing a film also means making both.
    fs::path lib_ = tmp_.path() / "Movies" / "Morvell";
    std::vector<fs::path> probed_;
};

TEST_F(CreateFilmTest, NamesComeFromTheTrimmedStemCutAtItsFirstFullStop) {
    struct Case {
        std::string source;
        std::string title;
        std::string folder;
        std::string media;
    };
    // The cases run in order in one library and depend on each other. Holiday twice gives holiday
    // and then holiday 2; the three sources without a usable name give film, film 2 and film 3.
    // The number goes on the folder only, not into the stem or the media name.
    const Case cases[] = {
        {"  Holiday.2023 .MP4", "Holiday", "holiday", "holiday.2023.mp4"},
        {"  Holiday.2023 .MP4", "Holiday", "holiday 2", "holiday.2023.mp4"},
        {"My Film.Part1.MKV", "My Film", "my-film", "my-film.part1.mkv"},
        {"Über Nacht.Mp3", "Über Nacht", "über-nacht", "über-nacht.mp3"},
        {"bad\xFFstem.wav", "Film", "film", "film.wav"},
        {".mp4", "", "film 2", "film.mp4"},
        {"README", "README", "readme", "readme"},
        {"Notes.TXT", "Notes", "notes", "notes.txt"},
        // Every piece after the first full stop is cleaned as the folder is: none holds a character
        // a drive refuses or ends in a full stop or a space, and a piece left empty goes.
        {"Movie.Part: 2.mp4", "Movie", "movie", "movie.part-2.mp4"},
        {"Wait for it....mkv", "Wait for it", "wait-for-it", "wait-for-it.mkv"},
        {"Episode 3 ..MP4", "Episode 3 ", "episode-3", "episode-3.mp4"},
        {"Show.S01 . E02 .txt", "Show", "show", "show.s01.e02.txt"},
        {"Snake_Case.Part_One.mkv", "Snake_Case", "snake-case", "snake-case.part-one.mkv"},
        {"....mp4", "", "film 3", "film.mp4"},
        {"clip.mp4 ", "clip", "clip", "clip.mp4"},
        // A Windows device name takes "_" in the folder and so in the media, never in the title;
        // a device word after the first full stop names no device.
        {"CON.mp4", "CON", "con_", "con_.mp4"},
        {"LPT1.trailer.mp4", "LPT1", "lpt1_", "lpt1_.trailer.mp4"},
        {"Nul .mkv", "Nul", "nul_", "nul_.mkv"},
        {"Com1.Aux.mp4", "Com1", "com1_", "com1_.aux.mp4"},
    };
    for (const Case& c : cases) {
        const fs::path source = tmp_.path() / c.source;
        write_file(source, "bytes of " + c.source);
        auto film = create_film_from_source(lib_, source, counting_probe());
        ASSERT_TRUE(film) << c.source << ": " << film.error().message();
        EXPECT_EQ(film->manifest.title, c.title) << c.source;
        EXPECT_EQ(film->dir, lib_ / c.folder) << c.source;
        // The expected stem is the folder's name up to its first space, so "holiday 2" gives
        // holiday. Without a space, find returns npos and substr takes the whole name.
        EXPECT_EQ(film->manifest.stem, fs::path(c.folder).string().substr(0, c.folder.find(' '))) << c.source;
        EXPECT_EQ(read_text(film->dir / c.media), "bytes of " + c.source) << c.source;
        ASSERT_EQ(film->manifest.files.size(), 1u) << c.source;
        const auto& [name, record] = *film->manifest.files.begin();
        EXPECT_EQ(name, c.media);
        EXPECT_EQ(record.tool, JobTool::imported);
        EXPECT_TRUE(record.settings.is_null());
        EXPECT_TRUE(record.inputs.empty());
        EXPECT_EQ(*load_film(film->dir), *film) << "film.json holds the film";
        EXPECT_TRUE(fs::exists(source)) << "the source stays where it was";
    }
}

TEST_F(CreateFilmTest, MediaIsProbedAndLinkedOtherFilesAreNot) {
    write_file(tmp_.path() / "clip.mp4", "video");
    auto media = create_film_from_source(lib_, tmp_.path() / "clip.mp4", counting_probe());
    ASSERT_TRUE(media);
    // The probe is asked about the source, not the file placed in the library, so it needs no film
    // folder to exist yet.
    ASSERT_EQ(probed_, std::vector<fs::path>{tmp_.path() / "clip.mp4"});
    EXPECT_EQ(media->manifest.version, 1u);
    EXPECT_EQ(media->manifest.source, std::optional<std::string>("clip.mp4"));
    ASSERT_TRUE(media->manifest.facts);
    EXPECT_EQ(media->manifest.facts->duration_s, 12.5);
    EXPECT_LE(media->manifest.created_at, core::unix_now());
    EXPECT_GT(media->manifest.created_at, 1700000000u);
    EXPECT_EQ(inode(media->dir / "clip.mp4"), inode(tmp_.path() / "clip.mp4")) << "a hard link, not a copy";
    // The facts name the file they were read from, as the hash cache keys it.
    EXPECT_EQ(media->manifest.facts_from, *file_cache_key(media->dir / "clip.mp4"));

    write_file(tmp_.path() / "notes.txt", "text");
    auto text = create_film_from_source(lib_, tmp_.path() / "notes.txt", counting_probe());
    ASSERT_TRUE(text);
    // The count is still the one probe of clip.mp4, so notes.txt was not probed. It is kept among
    // the film's files, yet gives neither a source nor facts.
    EXPECT_EQ(probed_.size(), 1u);
    EXPECT_FALSE(text->manifest.source);
    EXPECT_FALSE(text->manifest.facts);
    EXPECT_FALSE(text->manifest.facts_from);
    EXPECT_TRUE(text->manifest.files.count("notes.txt"));
}

TEST_F(CreateFilmTest, ALinkedSourceBringsTheFileItPointsAt) {
    write_file(tmp_.path() / "real.mkv", "real");
    // The film takes its name from the link and its bytes from the target. Hard-linking the link
    // itself would leave a symbolic link in the library, broken as soon as real.mkv moved.
    fs::create_symlink(tmp_.path() / "real.mkv", tmp_.path() / "Link.MKV");
    auto film = create_film_from_source(lib_, tmp_.path() / "Link.MKV", counting_probe());
    ASSERT_TRUE(film);
    const fs::path placed = film->dir / "link.mkv";
    EXPECT_FALSE(fs::is_symlink(placed));
    EXPECT_EQ(inode(placed), inode(tmp_.path() / "real.mkv"));
}

TEST_F(CreateFilmTest, WhatIsNotAFileCreatesNothing) {
    fs::create_directory(tmp_.path() / "folder.mp4");
    // The target is never made, so this path exists as a link but leads to no file.
    fs::create_symlink(tmp_.path() / "nowhere.mp4", tmp_.path() / "dangling.mp4");
    for (const fs::path& source :
         {tmp_.path() / "missing.mp4", tmp_.path() / "folder.mp4", tmp_.path() / "dangling.mp4"}) {
        auto film = create_film_from_source(lib_, source, counting_probe());
        ASSERT_FALSE(film);
        EXPECT_EQ(film.error().message(), source.string() + " is not a file.");
    }
    auto relative = create_film_from_source(lib_, "no/such/film.mkv", counting_probe());
    EXPECT_EQ(relative.error().message(), "no/such/film.mkv is not a file.");
    // The sources were refused before any probe ran, and not even the library folder was made.
    EXPECT_TRUE(probed_.empty());
    EXPECT_FALSE(fs::exists(lib_));
}

TEST_F(CreateFilmTest, AFailedProbeCreatesNothing) {
    write_file(tmp_.path() / "broken.mp4", "not video");
    // Fails the way ffprobe does on a damaged file. Its message has to reach the caller, and the
    // library must still be missing afterwards.
    MediaProbe failing = [](const fs::path&) -> core::Result<MediaFacts> {
        return core::fail(core::CoreError::failed("ffprobe", "Invalid data found when processing input"));
    };
    auto film = create_film_from_source(lib_, tmp_.path() / "broken.mp4", failing);
    ASSERT_FALSE(film);
    EXPECT_EQ(film.error().message(), "ffprobe failed: Invalid data found when processing input");
    EXPECT_FALSE(fs::exists(lib_));
}

TEST_F(CreateFilmTest, ALibraryThatCannotBeMadeIsAnIoError) {
    write_file(tmp_.path() / "clip.mp4", "v");
    // Movies is the parent of lib_, so a plain file there stops the library folder from being
    // made.
    write_file(tmp_.path() / "Movies", "a file in the way");
    auto film = create_film_from_source(lib_, tmp_.path() / "clip.mp4", counting_probe());
    ASSERT_FALSE(film);
    EXPECT_EQ(film.error().kind, core::CoreError::Kind::Io);
}

// `count` dotted capital Is: two bytes each, whose lower case (an i and a combining dot) takes three.
std::string dotted_capital_is(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "\u0130";
    return out;
}
std::string their_lower_case(std::size_t count) {
    std::string out;
    // Spelled out as the letter and the combining dot, so that the expected names do not depend on
    // the lower-casing being tested.
    for (std::size_t i = 0; i < count; ++i) out += "i\u0307";
    return out;
}

// Sorted because a directory is listed in no set order. A missing folder throws here, so a test
// using this also needs the folder to exist.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string refused(const std::string& name) {
    return "The drive of the films folder refused the name \"" + name + "\". Rename the video and try again.";
}

TEST_F(CreateFilmTest, ANameTheDriveRefusesLeavesNothingAndTheNextTryTakesTheSameName) {
    // Names grow when lower-cased, past the 255 bytes a name may hold here (root is refused too).
    // For the folder, the refusal comes before anything is made; for the media, after its folder
    // was made, which goes again.
    write_file(tmp_.path() / (dotted_capital_is(100) + ".mp4"), "v");
    // The source's name takes 100 times 2 bytes plus 4 for the extension, 204 in all, and fits.
    // The folder's name would take 300 and does not.
    auto folder = create_film_from_source(lib_, tmp_.path() / (dotted_capital_is(100) + ".mp4"), counting_probe());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), refused(their_lower_case(100)));
    // is_empty throws for a missing path, so the library folder itself is expected to exist and to
    // hold nothing.
    EXPECT_TRUE(fs::is_empty(lib_));

    // The source's name is 2 + 240 + 4 = 246 bytes and fits; lower-cased it is 2 + 360 + 4 = 366.
    // The folder is just x, so it can be made before the media name is refused.
    const std::string long_rest = "x." + dotted_capital_is(120) + ".MP4";
    write_file(tmp_.path() / long_rest, "v");
    auto media = create_film_from_source(lib_, tmp_.path() / long_rest, counting_probe());
    ASSERT_FALSE(media);
    EXPECT_EQ(media.error().message(), refused("x." + their_lower_case(120) + ".mp4"));
    EXPECT_TRUE(fs::is_empty(lib_)) << "the folder made for the film went again";

    write_file(tmp_.path() / "X.mp4", "v");
    auto again = create_film_from_source(lib_, tmp_.path() / "X.mp4", counting_probe());
    ASSERT_TRUE(again) << again.error().message();
    // A folder left behind by the failed try would have turned this one into "x 2".
    EXPECT_EQ(again->dir, lib_ / "x");
}

TEST_F(CreateFilmTest, OnADriveWithWindowsNameRulesEveryTitleMakesAFilmOrNothing) {
    MORV_NTFS_DRIVE(drive, tmp_.path() / "ntfs");
    const fs::path lib = drive.path() / "Films";
    struct Case {
        std::string source, folder, media;
    };
    const Case cases[] = {
        {"Movie.Part: 2.mp4", "movie", "movie.part-2.mp4"},
        {"Wait for it....mkv", "wait-for-it", "wait-for-it.mkv"},
        {"Episode 3 ..mp4", "episode-3", "episode-3.mp4"},
        // Device names, which such a drive refuses in any case and before any extension.
        {"CON.mp4", "con_", "con_.mp4"},
        {"aux.mp4", "aux_", "aux_.mp4"},
        {"LPT1.trailer.mp4", "lpt1_", "lpt1_.trailer.mp4"},
    };
    for (const Case& c : cases) {
        // The sources go in the temporary folder, because names such as CON.mp4, or one with a
        // colon, break the rules of the drive itself.
        write_file(tmp_.path() / c.source, "bytes of " + c.source);
        auto film = create_film_from_source(lib, tmp_.path() / c.source, counting_probe());
        ASSERT_TRUE(film) << c.source << ": " << film.error().message();
        EXPECT_EQ(film->dir, lib / c.folder);
        EXPECT_EQ(read_text(lib / c.folder / c.media), "bytes of " + c.source) << c.source;
        EXPECT_EQ(*load_film(film->dir), *film) << c.source;
    }
    const std::vector<std::string> made = {"aux_", "con_", "episode-3", "lpt1_", "movie", "wait-for-it"};
    EXPECT_EQ(entries(lib), made);

    // A media name longer than the drive's 255 characters, from a source on the drive itself:
    // the folder made for it goes again, and the next film takes its name.
    const fs::path on_drive = drive.path() / ("x." + dotted_capital_is(248) + ".mp4");
    write_file(on_drive, "v");
    auto too_long = create_film_from_source(lib, on_drive, counting_probe());
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), refused("x." + their_lower_case(248) + ".mp4"));
    EXPECT_EQ(entries(lib), made);
    write_file(drive.path() / "X.mp4", "v");
    auto again = create_film_from_source(lib, drive.path() / "X.mp4", counting_probe());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->dir, lib / "x");
}

TEST_F(CreateFilmTest, AcrossFileSystemsTheSourceIsCopied) {
    const fs::path other = "/dev/shm";
    struct stat here {
    }, there{};
    // A hard link cannot cross file systems, so the test needs two of them. On a single one the
    // source would be linked and the copying never tried.
    if (::stat(tmp_.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    testing_support::TempDir scratch;  // on the temporary folder's file system
    // /dev/shm is shared by the whole machine, so the process id keeps test runs side by side from
    // using the same file.
    const fs::path source = other / ("morv-copy-" + std::to_string(::getpid()) + ".wav");
    write_file(source, "sound");
    auto film = create_film_from_source(scratch.path() / "lib", source, counting_probe());
    // The outcome is noted and the source removed before asserting, because a failed ASSERT leaves
    // the test at once and the file would stay in /dev/shm.
    const bool made = film.ok();
    fs::remove(source);
    ASSERT_TRUE(made) << film.error().message();
    const fs::path placed = film->dir / film->manifest.files.begin()->first;
    // The source is gone by now, so these bytes are the film's own; a symbolic link to the source
    // would lead nowhere.
    EXPECT_EQ(read_text(placed), "sound");
    EXPECT_EQ(fs::hard_link_count(placed), 1u);
}

// One second of 16 kHz mono 16-bit silence as a WAV file.
std::string silent_wav() {
    // Writes the low bytes of v, lowest first, as a WAV header needs them: 16000 is 0x3E80 and
    // comes out in four bytes as 80 3E 00 00.
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return out;
    };
    const std::uint32_t data = 16000 * 2;
    // The sizes in the header must agree with the data. 16000 samples of 2 bytes are 32000 bytes,
    // so the RIFF size is 36 + 32000 = 32036, and at a rate of 32000 bytes a second the sound
    // lasts one second.
    return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
           le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

TEST_F(CreateFilmTest, FfprobeReadsTheFactsOfRealMedia) {
    write_file(tmp_.path() / "Voice Test.WAV", silent_wav());
    // No probe is passed, so the default one reads the file, and the facts below come from the WAV
    // header instead of the fixture.
    auto film = create_film_from_source(lib_, tmp_.path() / "Voice Test.WAV");
    ASSERT_TRUE(film) << film.error().message();
    ASSERT_TRUE(film->manifest.facts);
    EXPECT_NEAR(film->manifest.facts->duration_s, 1.0, 0.01);
    EXPECT_EQ(film->manifest.facts->audio_sample_rate, std::optional<std::uint32_t>(16000));
    EXPECT_EQ(film->manifest.source, std::optional<std::string>("voice-test.wav"));

    write_file(tmp_.path() / "garbage.mp4", "this is no video");
    // This uses a library folder of its own: lib_ already exists from the first film and could not
    // show that nothing was made.
    auto broken = create_film_from_source(lib_ / "other", tmp_.path() / "garbage.mp4");
    ASSERT_FALSE(broken);
    EXPECT_FALSE(fs::exists(lib_ / "other"));
}

// Camcorder, disc, Windows Media, Flash and phone video files, each made by the real ffmpeg: a film
// with that video as its source and its picture and sound in its facts.
TEST_F(CreateFilmTest, EachKindOfVideoIsAFilmWithItsVideoAsTheSource) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    for (const testing_support::VideoKind& kind : testing_support::video_kinds) {
        SCOPED_TRACE(kind.ext);
        const fs::path file = tmp_.path() / ("Clip." + kind.ext);
        // An empty text means that the video was made. Comparing with it puts any other answer
        // into the failure message.
        ASSERT_EQ(testing_support::make_film(file, 1, kind.picture, kind.sound), "");
        auto film = create_film_from_source(lib_, file);
        ASSERT_TRUE(film) << film.error().message();
        // Each source is called Clip, so later folders get a number. The media name follows the
        // stem, which has none.
        EXPECT_EQ(film->manifest.source, std::optional<std::string>(film->manifest.stem + "." + kind.ext));
        ASSERT_TRUE(film->manifest.facts);
        // libx264 names the encoder, while the facts carry the name of the codec, h264. The other
        // kinds use one name for both.
        EXPECT_EQ(film->manifest.facts->video_codec, kind.picture == "libx264" ? "h264" : kind.picture);
        EXPECT_EQ(film->manifest.facts->audio_codec, kind.sound);
        EXPECT_EQ(why_no_media(*film), std::nullopt);
    }
}

// A film added from such a video before it was taken for one has it as its source when read, its
// facts read as a step starts and kept in film.json with the source.
TEST_F(CreateFilmTest, AFilmAddedBeforeItsKindWasAVideoHasItAsItsSourceNow) {
    const fs::path dir = lib_ / "bd";
    fs::create_directories(dir);
    write_file(dir / "bd.m2ts", "video");
    // This film.json has neither a source nor facts, only an imported file. load_film has to work
    // out the source from that record.
    write_file(dir / "film.json",
               R"({"version":1,"title":"bd","stem":"bd","created_at":100,)"
               R"("files":{"bd.m2ts":{"tool":"imported","made_at":100,"settings":null,"inputs":{}}}})");
    auto film = load_film(dir);
    ASSERT_TRUE(film) << film.error().message();
    EXPECT_EQ(film->manifest.source, std::optional<std::string>("bd.m2ts"));
    // The film has no facts yet, so the probe runs, on the file in the film's own folder. The
    // source worked out on loading reaches the disk only with this save.
    ASSERT_TRUE(refresh_film_facts(*film, UnknownFacts::read_again, counting_probe()));
    EXPECT_EQ(probed_, std::vector<fs::path>{dir / "bd.m2ts"});
    EXPECT_NE(read_text(dir / "film.json").find("\"source\": \"bd.m2ts\""), std::string::npos) << read_text(dir / "film.json");
}

// What a film without a source says of the file it was made from.
TEST(WhyNoMediaTest, NamesTheFileTheFilmWasMadeFromAndWhyItIsNoVideo) {
    struct Case {
        std::vector<std::string> imported;
        std::optional<std::string> why;
    };
    // The file is named as it is spelled, but its extension is quoted in lower case: notes.TXT and
    // .txt. A subtitle file and a name without an extension each get their own wording.
    const std::vector<Case> cases = {
        {{"rain.en.srt"}, "It was made from rain.en.srt, a subtitle file: add the film again from its video."},
        {{"notes.TXT"},
         "It was made from notes.TXT, and .txt files are not taken as video or sound: add the film again from its "
         "video."},
        {{"readme"},
         "It was made from readme, and a file without an extension is not taken as video or sound: add the film "
         "again from its video."},
        {{}, "Its film.json names no video or sound file: add the film again from its video."},
    };
    for (const Case& c : cases) {
        Film film;
        for (const std::string& name : c.imported)
            film.manifest.files[name] = core::records::FileRecord{JobTool::imported, 1, {}, {}};
        // Each case also has a translation made later, which must not be named as the file the
        // film came from. In the last case it is the only record, so no file is named.
        film.manifest.files["rain.km.srt"] = core::records::FileRecord{JobTool::translate, 2, {}, {}};
        EXPECT_EQ(why_no_media(film), c.why);
    }
    Film with_source;
    // A source is enough for no reason to be given, even when no file is recorded.
    with_source.manifest.source = "rain.mp4";
    EXPECT_EQ(why_no_media(with_source), std::nullopt);
}

// Writes a cue file of `count` cues, every one holding "hello world".
std::string cues(int count) {
    std::string out;
    // Numbers start at 1, as in subtitle files, so the last cue carries the count itself. The
    // times are the same throughout, as the search test looks only at text and numbers.
    for (int i = 1; i <= count; ++i)
        out +=
            std::to_string(i) + "\n00:00:01,000 --> 00:00:02,000\nhello world " + std::to_string(i) + "\n\n";
    return out;
}

TEST(SearchLibraryTest, SearchesTheLibrarysFilmsNewestFirst) {
    testing_support::TempDir lib;
    put_film(lib.path() / "old", "Old World, Hello", 100);
    put_film(lib.path() / "new", "Quiet", 200);
    write_file(lib.path() / "new" / "quiet.en.srt", cues(200));
    write_file(lib.path() / "old" / "old.km.srt", cues(1));

    // The query differs from the cues and the title in both case and word order, so neither may
    // matter to a match.
    auto hits = search_films(lib.path(), "WORLD hello", 200);
    // 200 cue hits fill the list; the older film's title is still added, and its cue ends the search.
    ASSERT_EQ(hits.size(), 201u);
    EXPECT_EQ(hits[0].dir, lib.path() / "new");
    EXPECT_EQ(hits[0].file, std::optional<std::string>("quiet.en.srt"));
    // Hits count from 0 and cues from 1, so the last cue hit, at index 199, is cue 200.
    EXPECT_EQ(hits[199].n, std::optional<std::uint32_t>(200));
    EXPECT_EQ(hits[200].title, "Old World, Hello");
    // A hit on the title has no file, which is how it is told from a hit on a cue.
    EXPECT_FALSE(hits[200].file);

    // A query of nothing but blanks holds no word to look for and finds nothing, rather than
    // matching each film.
    EXPECT_TRUE(search_films(lib.path(), " \t ", 200).empty());
    EXPECT_TRUE(search_films(lib.path() / "missing", "hello", 200).empty());
}

}  // namespace

namespace {

TEST(CollectDirFilmsTest, EveryFolderWithAReadableFilmJson) {
    testing_support::TempDir lib;
    EXPECT_TRUE(core::library::collect_dir_films(lib.path() / "missing").empty());
    put_film(lib.path() / "b", "Bee", 1);
    put_film(lib.path() / "a", "Ay", 2);
    fs::create_directories(lib.path() / "broken");
    write_file(lib.path() / "broken" / "film.json", "{");
    fs::create_directories(lib.path() / "empty");
    write_file(lib.path() / "loose.json", "{}");
    std::vector<std::string> found = titles(core::library::collect_dir_films(lib.path()));
    // Unlike the tests of list_folder, this one expects no order, so the titles are sorted before
    // they are compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Ay", "Bee"}));
}

}  // namespace
