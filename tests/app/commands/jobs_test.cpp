// The job list and starting a job over, through the headless host, on films of a library folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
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

class JobCommands : public ::testing::Test {
protected:
    JobCommands() {
        EXPECT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }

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
        if (!jobs.ok()) return lines;
        for (const JsonValue& j : jobs->as_array())
            lines.push_back(j.find("id")->as_string() + " " + j.find("state")->as_string() + " " +
                            j.find("note")->as_string());
        return lines;
    }

    testing_support::TempDir tmp;
    fs::path library = tmp.path() / "Library";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(JobCommands, AMissingLibraryHasNoJobs) {
    EXPECT_EQ(text_of(call("list_jobs", "{}")), "[]");
    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(call("list_jobs", "{}")), "The data folder could not be found.");
}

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

TEST_F(JobCommands, AJobLeftRunningShowsAsStoppedButItsFileIsKept) {
    fs::path dir = film("Film", 1);
    job(dir, "transcribe-1", JobStatus::running, 30);
    job(dir, "translate-1", JobStatus::queued, 20);
    core::jobs::Job registered = job(dir, "voice-1", JobStatus::queued, 10);
    auto task = app.running.register_job(registered);  // registered, so it counts as running
    ASSERT_TRUE(task.ok());

    EXPECT_EQ(listed(), (std::vector<std::string>{"transcribe-1 paused Stopped. Resume to continue.",
                                                  "translate-1 paused Stopped. Resume to continue.",
                                                  "voice-1 queued as saved"}));
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, "transcribe-1"))->state, JobStatus::running);
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(dir, "translate-1"))->note, "as saved");
}

TEST_F(JobCommands, UnreadableAndForeignJobFilesAreLeftOut) {
    fs::path mine = film("Mine", 2);
    fs::path other = film("Other", 1);
    job(mine, "voice-1", JobStatus::done, 5);
    write_file(mine / ".work" / "jobs" / "broken.json", "{\"id\": \"broken\",");
    // A job file copied from another film still names that film's folder.
    fs::create_directories(core::jobs::job_path(other, "voice-1").parent_path());
    fs::copy_file(core::jobs::job_path(mine, "voice-1"), core::jobs::job_path(other, "voice-1"));
    fs::create_directories(library / "not a film" / ".work" / "jobs");
    EXPECT_EQ(listed(), (std::vector<std::string>{"voice-1 done as saved"}));
}

TEST_F(JobCommands, DiscardingChecksTheIdThenRemovesTheWorkFolderAndTheFile) {
    fs::path dir = film("Film", 1);
    for (std::string id : {"", "../x", "a/b", "voice.1", "voice-1 "})
        EXPECT_EQ(error_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":")" + id + R"("})")),
                  "That is not a job.")
            << id;

    core::jobs::Job kept = job(dir, "voice-1", JobStatus::queued, 1);
    {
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

    EXPECT_EQ(error_of(call("discard_job", R"({"dir":)" + quoted(dir) + R"(,"id":"voice-2"})")),
              "No such file or directory (os error 2)");
}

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

}  // namespace
