// The films folder on a share that hangs, stood for by the test hook of the look that is every
// command's first touch of it: the start and the commands answered on the calling thread go on,
// the commands that read the library say at once that it does not answer, the page is told, and
// once it answers the start-up's work is done and the library reads as it should.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/folder_looks.hpp"
#include "app/headless_host.hpp"
#include "app/startup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/records/chain.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::text_of;

// A film folder the library lists, with a job and a full dub that stand running, as a copy that
// closed under them left them.
fs::path looks_film_left_running(const fs::path& library, const std::string& title) {
    const fs::path dir = library / title;
    fs::create_directories(dir);
    core::records::Manifest manifest;
    manifest.title = title;
    manifest.stem = title;
    manifest.created_at = 1;
    std::ofstream(dir / "film.json") << *core::json::to_pretty_json(manifest);
    core::records::Job job;
    job.id = "voice-1";
    job.dir = dir;
    job.state = core::records::JobStatus::running;
    EXPECT_TRUE(core::jobs::save_job(job).ok());
    core::records::Chain chain;
    chain.state = core::records::ChainRunning{core::records::ChainStep::voice};
    EXPECT_TRUE(core::records::save_chain(dir, chain).ok());
    return dir;
}

void looks_save_library(const fs::path& data, const fs::path& library) {
    core::records::Settings settings;
    settings.library_dir = library;
    ASSERT_TRUE(core::records::save_settings(data, settings).ok());
}

// The settings argument of set_settings that names `library`.
std::string looks_settings_naming(const fs::path& library) {
    return R"({"settings":{"library_dir":)" + *core::json::to_compact_json(library.string()) + "}}";
}

// Whether the page was told of `folder` that it answers, or that it does not.
bool looks_told(const HeadlessHost& host, const fs::path& folder, bool answering) {
    FilmsFolderEvent event{folder, answering, std::nullopt};
    if (!answering) event.message = films_folder_silent(folder);
    const std::string payload = *core::json::to_compact_json(event);
    for (const auto& e : host.events())
        if (e.name == films_folder_event && e.payload == payload) return true;
    return false;
}

// The look threads of this process, by the name each gives itself.
int looks_under_way() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (testing_support::read_text(task.path() / "comm") == "morv-look\n") ++count;
    return count;
}

// The hook's share that hangs: the folder, and the file beside it whose removal lets it answer.
struct HungShare {
    explicit HungShare(const fs::path& folder) : marker(folder.string() + ".hung") {
        env.set("MORV_AUTOMATION", "1").set("MORV_TEST_HUNG_FOLDER", folder.string());
        std::ofstream(marker) << "";
    }
    void answer() const { fs::remove(marker); }
    testing_support::ScopedEnv env;
    fs::path marker;
};

TEST(FolderLooks, AFilmsFolderThatHangsHoldsUpNeitherTheStartNorTheCommandsAnsweredAtOnce) {
    testing_support::TempDir tmp;
    const fs::path data = tmp.path() / "data", library = tmp.path() / "Films";
    looks_save_library(data, library);
    const fs::path film = looks_film_left_running(library, "Harbour");
    HungShare share(library);
    HeadlessHost host(data);
    App app(host);

    setup(app);
    // Answered on this thread, touching nothing of the films folder.
    EXPECT_EQ(text_of(call_command(app, "get_settings", "{}")).rfind("{\"library_dir\":", 0), 0u);
    EXPECT_EQ(text_of(call_command(app, "set_settings", looks_settings_naming(library))), "null");
    EXPECT_EQ(error_of(call_command(app, "pause_job", R"({"id":"voice-1"})")), "That job is not running.");
    EXPECT_NE(text_of(call_command(app, "price_table", "{}")).find("scribe_v2"), std::string::npos);
    EXPECT_EQ(text_of(call_command(app, "addon_status", "{}")).rfind("{\"installed\":", 0), 0u);
    EXPECT_EQ(text_of(call_command(app, "debug_log", R"({"text":"x"})")), "null");

    // What reads the library says, after a moment, that it does not answer, and the page is told.
    EXPECT_EQ(error_of(call_command(app, "list_films", "{}")), films_folder_silent(library));
    EXPECT_TRUE(looks_told(host, library, false));
    EXPECT_EQ(error_of(call_command(app, "list_jobs", "{}")), films_folder_silent(library));
    EXPECT_EQ(error_of(call_command(app, "resume_job", R"({"dir":)" + *core::json::to_compact_json(film.string()) +
                                                           R"(,"id":"voice-1"})")),
              film_folder_silent(film));
    // Nothing was done to it meanwhile.
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(film, "voice-1"))->state, core::records::JobStatus::running);
    EXPECT_TRUE(host.allowed_folders().empty());
    EXPECT_FALSE(looks_told(host, library, true));

    share.answer();
    ASSERT_TRUE(testing_support::wait_until([&] { return looks_told(host, library, true); }));
    app.calls.wait();
    const auto job = core::jobs::read_job(core::jobs::job_path(film, "voice-1"));
    EXPECT_EQ(job->state, core::records::JobStatus::paused);
    EXPECT_EQ(job->note, "Paused when the app closed");
    EXPECT_TRUE(std::holds_alternative<core::records::ChainPaused>(core::records::load_chain(film)->state));
    EXPECT_EQ(host.allowed_folders(), std::vector<fs::path>{library});
    ASSERT_EQ(host.error_lines().size(), 1u);
    EXPECT_EQ(host.error_lines()[0].rfind("helpers: ffmpeg=", 0), 0u);
    EXPECT_NE(text_of(call_command(app, "list_films", "{}")).find("\"title\":\"Harbour\""), std::string::npos);
}

// The films folder switched, while the program runs, to one that hangs: the same, for the new one.
TEST(FolderLooks, AFilmsFolderSwitchedToOneThatHangsIsToldAndReadOnceItAnswers) {
    testing_support::TempDir tmp;
    const fs::path data = tmp.path() / "data", first = tmp.path() / "Films", second = tmp.path() / "Share";
    looks_save_library(data, first);
    looks_film_left_running(first, "Harbour");
    looks_film_left_running(second, "Lights");
    HungShare share(second);
    HeadlessHost host(data);
    App app(host);
    setup(app);
    app.calls.wait();
    ASSERT_NE(text_of(call_command(app, "list_films", "{}")).find("\"title\":\"Harbour\""), std::string::npos);

    EXPECT_EQ(text_of(call_command(app, "set_settings", looks_settings_naming(second))), "null");
    EXPECT_EQ(error_of(call_command(app, "list_films", "{}")), films_folder_silent(second));
    EXPECT_TRUE(looks_told(host, second, false));
    EXPECT_EQ(host.allowed_folders(), std::vector<fs::path>{first});

    share.answer();
    ASSERT_TRUE(testing_support::wait_until([&] { return looks_told(host, second, true); }));
    EXPECT_EQ(host.allowed_folders(), (std::vector<fs::path>{first, second}));
    EXPECT_NE(text_of(call_command(app, "list_films", "{}")).find("\"title\":\"Lights\""), std::string::npos);
}

// The page asks for its job list every two seconds: while the share hangs, every such call joins
// the one look that waits on it instead of leaving a thread of its own stuck there.
TEST(FolderLooks, CallsWhileTheShareHangsLeaveOneLookBehind) {
    testing_support::TempDir tmp;
    const fs::path data = tmp.path() / "data", library = tmp.path() / "Films";
    looks_save_library(data, library);
    looks_film_left_running(library, "Harbour");
    HungShare share(library);
    HeadlessHost host(data);
    App app(host);
    for (int call = 0; call < 5; ++call) {
        EXPECT_EQ(error_of(call_command(app, "list_jobs", "{}")), films_folder_silent(library));
        EXPECT_EQ(error_of(call_command(app, "list_films", "{}")), films_folder_silent(library));
    }
    EXPECT_EQ(looks_under_way(), 1);
    share.answer();
    EXPECT_TRUE(testing_support::wait_until([] { return looks_under_way() == 0; }));
    EXPECT_NE(text_of(call_command(app, "list_jobs", "{}")).find("\"id\":\"voice-1\""), std::string::npos);
}

}  // namespace
