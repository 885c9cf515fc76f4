// The job list and starting a job over, through the headless host, on films of a library folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;
using testing_support::quoted;
using core::json::JsonValue;
using core::records::JobStatus;
using core::records::JobTool;
using testing_support::read_text;
using testing_support::write_file;
namespace fs = std::filesystem;

// Runs the list, discard, start, pause and resume commands through a headless host and checks both
// the answers and the files left on disk. The fixture points the app's library setting at a folder
// in a temporary directory. Tests then put films and job records there directly, with chosen
// states and times, or have the app make them. Commands are called by name with JSON text, and
// their answers are compared as text or parsed again. Job records are read back from the film's
// jobs folder wherever the answer alone would not show what was kept.
class JobCommands : public ::testing::Test {
protected:
    JobCommands() {
        // Members are already built when the constructor body runs, so the app can take commands
        // here. EXPECT is used because the ASSERT macros cannot return from a constructor.
        EXPECT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }

    // Saves a film straight to the library, without the create command, so a test can choose its
    // creation time. That time decides which film's jobs are gathered first. The title serves as
    // folder name and stem too, so titles within one test must differ.
    fs::path film(const std::string& title, std::uint64_t created_at) {
        core::records::Film f;
        f.dir = library / title;
        f.manifest.title = title;
        f.manifest.stem = title;
        f.manifest.created_at = created_at;
        fs::create_directories(f.dir);
        EXPECT_TRUE(core::library::save_film(f).ok());
        return f.dir;
    }

    // Opens a job the way the app does, then overwrites state, note and time and saves it again,
    // so the record on disk looks like one left by earlier work. Nothing is registered as running.
    // The returned copy matches the file and can be handed to register_job.
    core::jobs::Job job(const fs::path& dir, const std::string& id, JobStatus state, std::uint64_t updated_at) {
        auto opened = core::jobs::open_job(dir, id, JobTool::translate, {}, JsonValue(), 1);
        EXPECT_TRUE(opened.ok());
        opened->state = state;
        opened->note = "as saved";
        opened->updated_at = updated_at;
        EXPECT_TRUE(core::jobs::save_job(*opened).ok());
        return *opened;
    }

    // The listed jobs as "id state note" lines, in the answer's order.
    std::vector<std::string> listed() {
        std::vector<std::string> lines;
        auto jobs = core::json::json_value_from_str(text_of(call("list_jobs", "{}")));
        EXPECT_TRUE(jobs.ok());
        // EXPECT does not stop the function, so an answer that is not JSON leaves here with an
        // empty list and is never read as an array.
        if (!jobs.ok()) return lines;
        for (const JsonValue& j : jobs->as_array())
            lines.push_back(j.find("id")->as_string() + " " + j.find("state")->as_string() + " " +
                            j.find("note")->as_string());
        return lines;
    }

    // The order of these members matters: library and host take their paths from tmp, and app
    // holds on to host. Destruction runs in reverse, so the folder goes last, after the app has
    // stopped using it.
    testing_support::TempDir tmp;
    fs::path library = tmp.path() / "Library";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

// The library folder is set but never created, which counts as an empty list and not as an error.
// A data folder that cannot be found is different: the host's own text comes back as the command's
// error.
TEST_F(JobCommands, AMissingLibraryHasNoJobs) {
    EXPECT_EQ(text_of(call("list_jobs", "{}")), "[]");
    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(call("list_jobs", "{}")), "The data folder could not be found.");
}

// Updated times 300, 100, 100 and 50 give the order. The two jobs at 100 are settled by their
// films: Newer was created at 200 and Older at 100, so voice-1 comes before voice-2 although
// voice-2 was saved first.
TEST_F(JobCommands, JobsOfEveryFilmNewestFirstInGatheringOrderWhenEqual) {
    fs::path newer = film("Newer", 200);
    fs::path older = film("Older", 100);
    job(older, "translate-9", JobStatus::done, 300);
    job(older, "voice-2", JobStatus::done, 100);
    job(newer, "voice-1", JobStatus::failed, 100);
    job(newer, "combine-1", JobStatus::paused, 50);
    EXPECT_EQ(listed(), (std::vector<std::string>{"translate-9 done as saved", "voice-1 failed as saved",
                                                  "voice-2 done as saved", "combine-1 paused as saved"}));
}

// Queued and running records with no registered task behind them are both answered as paused with
// a note on how to go on. The change is made in the answer only, so listing must not write to the
// job files.
TEST_F(JobCommands, AJobLeftRunningShowsAsStoppedButItsFileIsKept) {
    fs::path dir = film("Film", 1);
    job(dir, "transcribe-1", JobStatus::running, 30);
    job(dir, "translate-1", JobStatus::queued, 20);
    core::jobs::Job registered = job(dir, "voice-1", JobStatus::queued, 10);
    // The task is kept in a local until the test ends, because the job counts as running only
    // while it is held.
    auto task = app.running.register_job(registered);  // registered, so it counts as running
    ASSERT_TRUE(task.ok());

    EXPECT_EQ(listed(), (std::vector<std::string>{"transcribe-1 paused Stopped. Resume to continue.",
                                                  "translate-1 paused Stopped. Resume to continue.",
                                                  "voice-1 queued as saved"}));
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, "transcribe-1"))->state, JobStatus::running);
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, "translate-1"))->note, "as saved");
}

// One bad record must not fail the whole listing. Of the two readable files named voice-1, only
// the one whose recorded folder is the film it lies in is listed, so the job appears once.
TEST_F(JobCommands, UnreadableAndForeignJobFilesAreLeftOut) {
    fs::path mine = film("Mine", 2);
    fs::path other = film("Other", 1);
    job(mine, "voice-1", JobStatus::done, 5);
    // The JSON breaks off after the comma, so it cannot be parsed.
    write_file(mine / ".work" / "jobs" / "broken.json", "{\"id\": \"broken\",");
    // A job file copied from another film still names that film's folder.
    fs::create_directories(core::jobs::job_path(other, "voice-1").parent_path());
    fs::copy_file(core::jobs::job_path(mine, "voice-1"), core::jobs::job_path(other, "voice-1"));
    fs::create_directories(library / "not a film" / ".work" / "jobs");
    EXPECT_EQ(listed(), (std::vector<std::string>{"voice-1 done as saved"}));
}

TEST_F(JobCommands, DiscardingChecksTheIdThenRemovesTheWorkFolderAndTheFile) {
    fs::path dir = film("Film", 1);
    // No job exists yet, so this error can only come from the check of the id itself. A
    // well-formed id without a file gets the system's error instead, as the last step of this test
    // shows. The ids cover empty text, a parent path, a slash, a dot and a trailing space.
    for (std::string id : {"", "../x", "a/b", "voice.1", "voice-1 "})
        EXPECT_EQ(error_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":")" + id + R"("})")),
                  "That is not a job.")
            << id;

    core::jobs::Job kept = job(dir, "voice-1", JobStatus::queued, 1);
    {
        // The inner block limits how long the job is registered. While task lives, discarding is
        // refused and the file stays; once the block ends, the same request succeeds.
        auto task = app.running.register_job(kept);
        ASSERT_TRUE(task.ok());
        EXPECT_EQ(error_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":"voice-1"})")),
                  "Pause the job before starting over.");
    }
    EXPECT_TRUE(fs::exists(core::jobs::job_path(dir, "voice-1")));

    // Without a work folder only the job file goes; the film's other work stays.
    write_file(dir / ".work" / "voice-2" / "clip.wav", "x");
    EXPECT_EQ(text_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":"voice-1"})")), "null");
    EXPECT_FALSE(fs::exists(core::jobs::job_path(dir, "voice-1")));
    EXPECT_TRUE(fs::exists(dir / ".work" / "voice-2" / "clip.wav"));

    // With one, both go; the outputs in the film folder stay.
    job(dir, "voice-2", JobStatus::failed, 1);
    write_file(dir / ".work" / "voice-2" / "clip.wav", "x");
    write_file(dir / "film.km.wav", "voiced");
    EXPECT_EQ(text_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":"voice-2"})")), "null");
    EXPECT_FALSE(fs::exists(dir / ".work" / "voice-2"));
    EXPECT_FALSE(fs::exists(core::jobs::job_path(dir, "voice-2")));
    EXPECT_EQ(read_text(dir / "film.km.wav"), "voiced");

    // The id is valid but its file went with the previous discard, so the answer is the system's
    // text for a missing file.
    EXPECT_EQ(error_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":"voice-2"})")),
              "No such file or directory (os error 2)");
}

// The copied record in Mine still names Other as its folder. Discarding has to work from the
// folder in the request: following the record would delete Other's clip and job file and leave
// Mine's behind.
TEST_F(JobCommands, DiscardingAForeignJobFileRemovesOnlyThisFilmsWork) {
    fs::path mine = film("Mine", 2);
    fs::path other = film("Other", 1);
    job(other, "voice-1", JobStatus::done, 1);
    write_file(other / ".work" / "voice-1" / "clip.wav", "other film's work");
    fs::create_directories(core::jobs::job_path(mine, "voice-1").parent_path());
    fs::copy_file(core::jobs::job_path(other, "voice-1"), core::jobs::job_path(mine, "voice-1"));
    write_file(mine / ".work" / "voice-1" / "clip.wav", "this film's work");

    EXPECT_EQ(text_of(call("discard_job", R"({"dir":)" + quoted(mine) + R"(,"id":"voice-1"})")), "null");
    EXPECT_FALSE(fs::exists(mine / ".work" / "voice-1"));
    EXPECT_EQ(read_text(other / ".work" / "voice-1" / "clip.wav"), "other film's work");
    EXPECT_TRUE(fs::exists(core::jobs::job_path(other, "voice-1")));
}

// The films folder's setting changed to another spelling of the same folder, with a voicing
// paused under the first one, its record naming the film as the first spelling did (as a copy
// with that setting, or an earlier version, wrote it). Under the second spelling the job is
// listed with its film, resumed, and asked for again it is the same job: no second one is made.
TEST_F(JobCommands, AJobIsTheFilmsWhateverTheSpellingOfItsFolder) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path films = tmp.path() / "Films";
    fs::create_directories(films);
    // The folder x must exist, or the system could not resolve x/../Films.
    fs::create_directories(tmp.path() / "x");
    fs::create_directory_symlink(films, tmp.path() / "link");
    struct Case {
        std::string name;
        // The setting when the job is made and paused, then the setting when it is listed, resumed
        // and asked for again. Both lead to the same folder on disk.
        fs::path first, second;
    };
    const std::vector<Case> cases = {
        {"a link to its target", tmp.path() / "link", films},
        {"the target to a link", films, tmp.path() / "link"},
        {"x/../Films", films, tmp.path() / "x" / ".." / "Films"},
        {"a trailing slash", films, films.string() + "/"},
    };
    testing_support::ScopedEnv env;
    env.set("HOME", (tmp.path() / "home").string()).set("MORV_VOICE_FIXTURE", "1");
    const fs::path source = tmp.path() / "Rain.mp4";
    ASSERT_EQ(testing_support::make_film(source, 3), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        library = c.first;
        ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
        auto made = core::json::json_value_from_str(text_of(call("create_film", R"({"path":)" + quoted(source) + "}")));
        ASSERT_TRUE(made.ok());
        const fs::path dir = made->find("dir")->as_string();
        const std::string stem = made->find("stem")->as_string();
        // The subtitles are written by hand, so no other job has to run first and the jobs folder
        // holds the voicing's record alone.
        write_file(dir / (stem + ".km.srt"), core::records::srt_write({{1, 200, 900, 1, "សួស្តី"}, {2, 1200, 2000, 1, "អរគុណ"}}));
        const std::string start = R"({"req":{"dir":)" + quoted(dir) + R"(,"draft":{},"confirmed_usd":null}})";

        // Voiced slowly, and paused at once.
        env.set("MORV_FIXTURE_DELAY_MS", "300");
        auto started = core::json::json_value_from_str(text_of(call("start_voice", start)));
        ASSERT_TRUE(started.ok());
        const std::string id = started->find("id")->as_string();
        EXPECT_EQ(text_of(call("pause_job", R"({"id":")" + id + "\"}")), "null");
        // The pause has to take full effect before the record is read and rewritten, or the worker
        // could save over it. It also means the delay is unset while no job is running.
        app.running.wait_idle();
        env.unset("MORV_FIXTURE_DELAY_MS");
        auto paused = core::jobs::read_job(core::jobs::job_path(dir, id));
        ASSERT_TRUE(paused.ok());
        ASSERT_EQ(paused->state, JobStatus::paused);
        // Puts the first spelling into the record whatever create_film answered. With the link
        // first, the record then names the film's folder under link instead of under Films.
        paused->dir = c.first / dir.filename();
        ASSERT_TRUE(core::jobs::save_job(*paused).ok());

        library = c.second;
        ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
        auto listed_films = core::json::json_value_from_str(text_of(call("list_films", "{}")));
        ASSERT_TRUE(listed_films.ok());
        ASSERT_EQ(listed_films->as_array().size(), 1u) << text_of(call("list_films", "{}"));
        const fs::path film_dir = listed_films->as_array()[0].find("dir")->as_string();
        // Paths compare by their text, not by the folder they reach, so this asks for one and the
        // same spelling of the film's folder under both settings.
        EXPECT_EQ(film_dir, dir);
        auto jobs = core::json::json_value_from_str(text_of(call("list_jobs", "{}")));
        ASSERT_TRUE(jobs.ok());
        ASSERT_EQ(jobs->as_array().size(), 1u);
        EXPECT_EQ(jobs->as_array()[0].find("id")->as_string(), id);
        // The answer has to carry the film's folder exactly as list_films spells it, even where
        // the record was just given another spelling, so that the two can be matched as plain
        // strings.
        EXPECT_EQ(jobs->as_array()[0].find("dir")->as_string(), film_dir.string());
        EXPECT_EQ(jobs->as_array()[0].find("state")->as_string(), "paused");

        ASSERT_TRUE(call("resume_job", R"({"dir":)" + quoted(film_dir) + R"(,"id":")" + id + "\"}").ok());
        app.running.wait_idle();
        EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, id))->state, JobStatus::done);
        // Asking again after the job is done must give back its id instead of opening a new record
        // beside it.
        auto again = core::json::json_value_from_str(
            text_of(call("start_voice", R"({"req":{"dir":)" + quoted(film_dir) + R"(,"draft":{},"confirmed_usd":null}})")));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again->find("id")->as_string(), id);
        app.running.wait_idle();
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir / ".work" / "jobs")) files.push_back(entry.path().filename());
        EXPECT_EQ(files, std::vector<std::string>{id + ".json"});
        EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, id))->state, JobStatus::done);
        // All the cases share one real folder, so the film has to go before the next case, which
        // expects list_films to answer exactly one.
        fs::remove_all(dir);
    }
}

}  // namespace
