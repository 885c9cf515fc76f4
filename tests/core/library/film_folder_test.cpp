// The film-folder door: which inputs a film records and where a step may write, a copy of the
// film beside it and a link to it among the cases; the folders a write inside a film folder needs,
// and the writers of a film's files that make them: a film folder renamed or removed while the
// program runs is never made again at its old path, and one that is there gets its working folders.

#include "core/library/film_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/library/hashes.hpp"
#include "core/library/history.hpp"
#include "core/records/chain.hpp"
#include "core/records/cues.hpp"
#include "core/voice/draft.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using testing_support::write_file;

std::string gone_sentence(const fs::path& dir) {
    return "The film's folder " + dir.string() + " is not there any more. It may have been renamed or moved.";
}

TEST(FilmFolderInputs, OnlyInputsInTheFilmFolderItselfAreRecorded) {
    const std::vector<fs::path> paths = {"/lib/film/Film.mp4", "/lib/film/sub/Film.km.wav", "/lib/other/x.srt",
                                         "/lib//film/./Film.km.srt", "/lib/film/\xFF.mp3", "/lib/film/Film.mp4",
                                         "relative.mp4"};
    EXPECT_EQ(library::recorded_input_names("/lib/film", paths),
              (std::vector<std::string>{"Film.mp4", "Film.km.srt", "", "Film.mp4"}));
    EXPECT_EQ(library::recorded_input_names("/lib/film/", paths),
              library::recorded_input_names("/lib/film", paths));
    EXPECT_TRUE(library::recorded_input_names("/lib/film", {}).empty());
    // An empty folder is the working folder, spelled either way.
    const std::vector<fs::path> here = {"Film.mp4", "./Film.km.srt"};
    EXPECT_EQ(library::recorded_input_names("", here), (std::vector<std::string>{"Film.mp4", "Film.km.srt"}));
    EXPECT_EQ(library::recorded_input_names(".", here), library::recorded_input_names("", here));

    // On disk: the same folder reached through a link is the film's; a copy of it beside it is not.
    testing_support::TempDir tmp;
    const fs::path film = tmp.path() / "Rain";
    write_file(film / "Rain.mp4", "video");
    fs::create_directory_symlink(film, tmp.path() / "Rain link");
    fs::copy(film, tmp.path() / "Rain copy", fs::copy_options::recursive);
    const std::vector<fs::path> inputs = {tmp.path() / "Rain link" / "Rain.mp4",
                                          tmp.path() / "Rain copy" / "Rain.mp4", film / "Rain.mp4"};
    EXPECT_EQ(library::recorded_input_names(film, inputs),
              (std::vector<std::string>{"Rain.mp4", "Rain.mp4"}));
    EXPECT_TRUE(library::in_film_folder(tmp.path() / "Rain copy", tmp.path() / "Rain copy" / "Rain.mp4"));
    EXPECT_FALSE(library::in_film_folder(tmp.path() / "Rain copy", film / "Rain.mp4"));
}

TEST(FilmFolderWrites, AStepWritesOnlyInsideTheFolderOfItsFilm) {
    testing_support::TempDir tmp;
    const fs::path film = tmp.path() / "Rain";
    const fs::path copy = tmp.path() / "Rain copy";
    fs::create_directories(film / ".work");
    fs::create_directories(copy);
    fs::create_directory_symlink(film, tmp.path() / "Rain link");
    fs::create_directory_symlink(copy, film / "copy link");
    struct Case {
        fs::path path;
        bool inside;
    } cases[] = {
        {copy / "Rain.km.mp4", true},
        {copy / ".work" / "voice-cache", true},
        {copy / "Rain chunks" / "Rain 1.mp4", true},
        {copy, true},
        {copy / ".", true},
        {tmp.path() / "Rain copy/", true},
        {film / "Rain.km.mp4", false},
        {film / ".work" / "jobs" / "combine-1.json", false},
        {tmp.path() / "Rain link" / "Rain.km.wav", false},
        {copy / ".." / "Rain" / "Rain.km.srt", false},
        {copy / "..", false},
        {tmp.path() / "Rain copy2" / "Rain.km.mp4", false},
        {tmp.path(), false},
        {"/", false},
    };
    for (const Case& c : cases) {
        auto checked = library::check_written_inside(copy, c.path);
        EXPECT_EQ(checked.ok(), c.inside) << c.path;
        if (!c.inside && !checked.ok()) {
            EXPECT_EQ(
                checked.error().message(),
                "This job would write " + c.path.string() + " outside its film's folder " + copy.string() +
                    ", so it was stopped and nothing was written there. Start the step again from the film's "
                    "own screen.");
        }
    }
    // Through links: the film's folder reached by a link is the film's, the link inside it to
    // another film's folder leads out of it.
    EXPECT_TRUE(library::check_written_inside(tmp.path() / "Rain link", film / ".work" / "x.json").ok());
    EXPECT_TRUE(library::check_written_inside(film, tmp.path() / "Rain link" / "Rain.km.wav").ok());
    EXPECT_FALSE(library::check_written_inside(film, film / "copy link" / "Rain.km.wav").ok());
    // A relative film folder is taken from the working folder.
    testing_support::ScopedEnv env;
    env.chdir(copy);
    EXPECT_TRUE(library::check_written_inside("", "Rain.km.wav").ok());
    EXPECT_TRUE(library::check_written_inside(".", copy / "Rain.km.wav").ok());
    EXPECT_FALSE(library::check_written_inside("", film / "Rain.km.wav").ok());
}

TEST(FilmSubfolder, MakesWhatIsMissingInsideTheFilmFolderAndNeverTheFilmFolder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& film)> before;  // the film folder as the write finds it
        fs::path inside;                                   // the folder asked for, inside the film's
        std::string error;                                 // empty: made
    } cases[] = {
        {"two levels", [](const fs::path& film) { fs::create_directories(film); }, ".work/jobs", ""},
        {"already there", [](const fs::path& film) { fs::create_directories(film / ".work" / "jobs"); }, ".work/jobs", ""},
        {"the film folder itself", [](const fs::path& film) { fs::create_directories(film); }, ".", ""},
        {"a film folder that went", [](const fs::path&) {}, ".work/jobs", "gone"},
        {"the film folder itself, gone", [](const fs::path&) {}, ".", "gone"},
        {"a file in the way", [](const fs::path& film) { write_file(film / ".work", "x"); }, ".work/jobs",
         "Not a directory (os error 20)"},
        {"a file where the folder goes", [](const fs::path& film) { write_file(film / ".work", "x"); }, ".work",
         "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir tmp;
        const fs::path film = tmp.path() / "River Tales";
        c.before(film);
        const fs::path folder = c.inside == "." ? film : film / c.inside;
        auto made = library::make_film_subfolder(film, folder);
        if (c.error.empty()) {
            EXPECT_TRUE(made.ok()) << c.name << ": " << made.error().message();
            EXPECT_TRUE(fs::is_directory(folder)) << c.name;
        } else {
            ASSERT_FALSE(made.ok()) << c.name;
            EXPECT_EQ(made.error().message(), c.error == "gone" ? gone_sentence(film) : c.error) << c.name;
        }
        if (c.error == "gone") {
            EXPECT_FALSE(fs::exists(film)) << c.name;
        }
    }
}

TEST(FilmSubfolder, AFolderOutsideTheFilmFolderIsRefused) {
    testing_support::TempDir tmp;
    fs::create_directories(tmp.path() / "Film");
    auto made = library::make_film_subfolder(tmp.path() / "Film", tmp.path() / "Other" / ".work");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(), "The folder " + (tmp.path() / "Other" / ".work").string() +
                                          " is not inside the film's folder " + (tmp.path() / "Film").string() + ".");
    EXPECT_FALSE(fs::exists(tmp.path() / "Other"));
}

TEST(FilmSubfolder, AnEmptyFilmFolderIsTheWorkingFolder) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    env.chdir(tmp.path());
    ASSERT_TRUE(library::make_film_subfolder("", fs::path(".work") / "jobs").ok());
    EXPECT_TRUE(fs::is_directory(tmp.path() / ".work" / "jobs"));
    EXPECT_FALSE(library::film_folder_missing(""));
}

// A writer of a film's files, and what it leaves when the film's folder is there.
struct FilmWriter {
    const char* name;
    std::function<Result<void>(const fs::path& film)> write;
    fs::path written;  // inside the film folder
};

std::vector<FilmWriter> film_writers() {
    return {
        {"the job file",
         [](const fs::path& film) {
             jobs::Job job;
             job.id = "voice-1";
             job.dir = film;
             return jobs::save_job(job);
         },
         ".work/jobs/voice-1.json"},
        {"a new job",
         [](const fs::path& film) -> Result<void> {
             auto job = jobs::open_job(film, "voice-2", records::JobTool::voice, {}, nullptr, 1);
             if (!job) return fail(std::move(job).error());
             return {};
         },
         ".work/jobs/voice-2.json"},
        {"the chain record",
         [](const fs::path& film) {
             records::Chain chain;
             return records::save_chain(film, chain);
         },
         ".work/chain.json"},
        {"the voice draft",
         [](const fs::path& film) { return voice::voice_save_draft(film / "river.km.wav", records::Draft{}); },
         ".work/voice/river.km.wav.draft.json"},
        {"the transcript's review",
         [](const fs::path& film) { return records::write_review_file(film / "river.en.srt", records::ReviewFile{}); },
         ".work/review/river.en.srt.json"},
    };
}

TEST(FilmFolderWriters, AFolderRenamedOrRemovedIsNotMadeAgainAndEachWriteSaysSo) {
    for (const FilmWriter& writer : film_writers()) {
        for (const bool renamed : {false, true}) {
            testing_support::TempDir tmp;
            const fs::path film = tmp.path() / "river-tales";
            write_file(film / "film.json", "{}");
            if (renamed) fs::rename(film, tmp.path() / "River Tales (moved)");
            else fs::remove_all(film);

            auto written = writer.write(film);
            ASSERT_FALSE(written.ok()) << writer.name;
            EXPECT_EQ(written.error().message(), gone_sentence(film)) << writer.name;
            EXPECT_FALSE(fs::exists(film)) << writer.name << (renamed ? ", renamed" : ", removed");
            if (renamed) {
                EXPECT_FALSE(fs::exists(tmp.path() / "River Tales (moved)" / writer.written)) << writer.name;
            }
        }
    }
}

TEST(FilmFolderWriters, AFilmFolderThatIsThereGetsItsWorkingFolders) {
    for (const FilmWriter& writer : film_writers()) {
        testing_support::TempDir tmp;
        const fs::path film = tmp.path() / "river-tales";
        write_file(film / "film.json", "{}");
        auto written = writer.write(film);
        ASSERT_TRUE(written.ok()) << writer.name << ": " << written.error().message();
        EXPECT_TRUE(fs::is_regular_file(film / writer.written)) << writer.name;
    }
}

TEST(FilmFolderWriters, TheHashCacheAndTheHistoryOfAFileWhoseFolderWentMakeNothing) {
    testing_support::TempDir tmp;
    const fs::path film = tmp.path() / "river-tales";
    write_file(film / "film.json", "{}");
    write_file(film / "river.km.srt", "1\n");
    fs::rename(film, tmp.path() / "River Tales (moved)");

    // Nothing to copy and nothing to hash: as for any file that is not there.
    EXPECT_TRUE(library::save_history_copy(film / "river.km.srt").ok());
    EXPECT_TRUE(library::save_history_copy_before_replacing(film / "river.km.srt").ok());
    auto hash = library::cached_file_hash(film / "river.km.srt");
    ASSERT_FALSE(hash.ok());
    EXPECT_EQ(hash.error().message(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(film));
}

TEST(FilmFolderMove, AFinishedFileReachesTheFilmFolderOnlyWhileItIsThere) {
    testing_support::TempDir tmp;
    const fs::path film = tmp.path() / "River Tales";
    const fs::path work = film / ".work" / "download-1";
    fs::create_directories(work);

    // In place, replacing what stood under the name.
    write_file(work / "river.mp4", "the video");
    write_file(film / "river.mp4", "an older one");
    ASSERT_TRUE(library::move_into_film_folder(film, work / "river.mp4", "river.mp4").ok());
    EXPECT_EQ(testing_support::read_text(film / "river.mp4"), "the video");
    EXPECT_FALSE(fs::exists(work / "river.mp4"));

    // A second link to the file in place: both names end as one, in the film folder.
    fs::create_hard_link(film / "river.mp4", work / "river.mp4");
    ASSERT_TRUE(library::move_into_film_folder(film, work / "river.mp4", "river.mp4").ok());
    EXPECT_EQ(testing_support::read_text(film / "river.mp4"), "the video");
    EXPECT_FALSE(fs::exists(work / "river.mp4"));

    // Renamed meanwhile: nothing at the old path, and the file stays where it was.
    write_file(work / "river.info.json", "{}");
    const fs::path renamed = tmp.path() / "River Tales 2";
    fs::rename(film, renamed);
    auto moved = library::move_into_film_folder(film, work / "river.info.json", "river.info.json");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().message(), gone_sentence(film));
    EXPECT_FALSE(fs::exists(film));
    EXPECT_TRUE(fs::exists(renamed / ".work" / "download-1" / "river.info.json"));

    // A file that is not there is the system's error.
    moved = library::move_into_film_folder(renamed, renamed / "nothing.mp4", "nothing.mp4");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind, CoreError::Kind::Io);
}

}  // namespace
