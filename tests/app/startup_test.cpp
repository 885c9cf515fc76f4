// Start-up: interrupted jobs and full dubs paused, the helpers line, the library opened to the page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/headless_host.hpp"
#include "app/startup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/records/chain.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using namespace core;
namespace fs = std::filesystem;

// A film folder with a film.json the library walk accepts.
fs::path make_film(const fs::path& library, const std::string& name) {
    fs::path dir = library / name;
    fs::create_directories(dir);
    records::Manifest m;
    m.title = name;
    m.stem = name;
    m.created_at = 1;
    // The stream is a temporary that closes at the end of this statement, so film.json is complete
    // on disk before the folder is handed back.
    std::ofstream(dir / "film.json") << *json::to_pretty_json(m);
    return dir;
}

TEST(Startup, PausesInterruptedWorkAndOpensTheLibrary) {
    testing_support::TempDir tmp;
    fs::path data = tmp.path() / "data", library = tmp.path() / "Lib";
    records::Settings settings;
    settings.library_dir = library;
    // The host below is given only the data folder, so these saved settings are what ties the app
    // to this library.
    ASSERT_TRUE(records::save_settings(data, settings).ok());
    fs::path film = make_film(library, "film");

    // Job and chain are written as running before any App exists, so on disk they look like work
    // cut off by a closed program.
    records::Job running;
    running.id = "voice-1";
    running.dir = film;
    running.state = records::JobStatus::running;
    ASSERT_TRUE(jobs::save_job(running).ok());
    records::Chain chain;
    chain.state = records::ChainRunning{records::ChainStep::voice};
    ASSERT_TRUE(records::save_chain(film, chain).ok());

    HeadlessHost host(data);
    App app(host);
    setup(app);
    // The work is done off this thread, and counts as a call until it has ended.
    app.calls.wait();

    // Job and chain are read back from disk, since the objects above still hold the running state
    // they were saved with.
    auto job = jobs::read_job(jobs::job_path(film, "voice-1"));
    EXPECT_EQ(job->state, records::JobStatus::paused);
    EXPECT_EQ(job->note, "Paused when the app closed");
    EXPECT_EQ(job->log.back().text, "Paused: the app closed while this was running");
    auto after = records::load_chain(film);
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::holds_alternative<records::ChainPaused>(after->state));
    // The size is asserted first because indexing an empty list below would be undefined.
    ASSERT_EQ(host.allowed_folders().size(), 1u);
    EXPECT_EQ(host.allowed_folders()[0], library);
    ASSERT_EQ(host.error_lines().size(), 1u);
    // With a start position of 0, rfind can match only at the very beginning: 0 means the line has
    // this prefix, npos that it does not.
    EXPECT_EQ(host.error_lines()[0].rfind("helpers: ffmpeg=", 0), 0u);
}

TEST(Startup, HelpersLineShowsPathsOrMissing) {
    testing_support::TempDir tmp;
    fs::create_directories(tmp.path() / "bin");
    for (const char* name : {"ffmpeg", "yt-dlp"}) {
        fs::path p = tmp.path() / "bin" / name;
        std::ofstream(p) << "#!/bin/sh\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    const char* old_path = std::getenv("PATH");
    // Copied before PATH is changed, because setenv may invalidate the pointer getenv returned; a
    // null pointer becomes an empty string.
    std::string saved = old_path ? old_path : "";
    ::setenv("MORV_BIN_DIR", (tmp.path() / "bin").c_str(), 1);
    ::setenv("PATH", (tmp.path() / "empty").c_str(), 1);
    std::string line = helpers_line();
    ::unsetenv("MORV_BIN_DIR");
    ::setenv("PATH", saved.c_str(), 1);
    // ffprobe may still be found in the system's own folders; the other two come from MORV_BIN_DIR.
    EXPECT_EQ(line.rfind("helpers: ffmpeg=" + (tmp.path() / "bin" / "ffmpeg").string() + " ffprobe=", 0), 0u) << line;
    // Searched for anywhere in the line, since the ffprobe entry before it has no fixed length.
    EXPECT_NE(line.find(" yt-dlp=" + (tmp.path() / "bin" / "yt-dlp").string()), std::string::npos) << line;
}

}  // namespace
