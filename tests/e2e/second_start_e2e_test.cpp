// Starting the program again while it runs, as a second click on its icon does: the real program
// in its window under a virtual display, and further starts of it as plain child processes. A
// start with the same settings folder brings the running copy's window to the front and ends
// without touching a record; a start with a folder of its own runs beside it; and a start after
// the running copy was killed outright runs and pauses what the killed copy left running.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/process/child.hpp"
#include "core/records/chain.hpp"
#include "tests/e2e/window_app.hpp"

namespace {

namespace fs = std::filesystem;
using core::records::JobStatus;
using e2e::ProgramStart;
using e2e::read_file;

// The environment of a copy with folders of its own under `root`: settings, data, caches and home.
std::vector<std::pair<std::string, std::string>> folders_of_its_own(const fs::path& root) {
    return {{"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"HOME", (root / "home").string()}};
}

class SecondStart : public e2e::WindowTest {
protected:
    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        const auto film = add_test_film("Harbour Lights.mp4", 1);
        if (!film) return;
        film_dir = film->dir;
        start_app();
    }
    static void TearDownTestSuite() { stop_app(); }

    // A job and a full dub that stand running on disk, as a copy that runs them keeps them; this
    // copy's start-up has passed, so only another start could take them for interrupted.
    static void leave_running(const std::string& id) {
        core::records::Job job;
        job.id = id;
        job.tool = core::records::JobTool::voice;
        job.dir = film_dir;
        job.state = JobStatus::running;
        core::jobs::job_log(job, "Started");
        ASSERT_TRUE(core::jobs::save_job(job).ok());
        core::records::Chain chain;
        chain.state = core::records::ChainRunning{core::records::ChainStep::voice};
        ASSERT_TRUE(core::records::save_chain(film_dir, chain).ok());
    }

    static bool window_focused() {
        auto v = invoke("plugin:window|is_focused");
        const auto* ok = v.find("ok");
        return ok && ok->is_bool() && ok->as_bool();
    }
};

// The second start ends at once, and the job and the full dub that stand running, which another
// copy's start-up would take for interrupted and mark paused, keep every byte. The window it asks
// for, which has the focus on its own, is first put behind the window of a copy with a folder of
// its own, which takes the focus.
TEST_F(SecondStart, ASecondStartBringsTheWindowToTheFrontAndEndsWithoutTouchingARecord) {
    leave_running("voice-second-start");
    const fs::path job_file = core::jobs::job_path(film_dir, "voice-second-start");
    const fs::path chain_file = core::records::chain_path(film_dir);
    const std::string job_before = read_file(job_file), chain_before = read_file(chain_file);

    ProgramStart over(default_program(), folders_of_its_own(root / "over"), root / "over.out");
    ASSERT_EQ(over.start_error(), "");
    ASSERT_TRUE(e2e::poll_until([&] { return !window_focused(); })) << over.output();

    ProgramStart again(default_program(), {}, root / "again.out");
    ASSERT_EQ(again.start_error(), "");
    EXPECT_EQ(again.wait_for_exit(), 0) << again.output();
    EXPECT_EQ(again.output(), "Morvell is already running: its window was brought to the front.\n");
    EXPECT_TRUE(e2e::poll_until([&] { return window_focused(); }));
    EXPECT_EQ(read_file(job_file), job_before);
    EXPECT_EQ(read_file(chain_file), chain_before);
    EXPECT_TRUE(over.running()) << over.output();
}

// The window tests run several copies on one display and one session bus, each with folders of
// its own: none of them is taken for another's second start.
TEST_F(SecondStart, AStartWithFoldersOfItsOwnRunsBesideIt) {
    ProgramStart beside(default_program(), folders_of_its_own(root / "beside"), root / "beside.out");
    ASSERT_EQ(beside.start_error(), "");
    // Its set-up has run once its helpers line is out: the window is open.
    ASSERT_TRUE(e2e::poll_until([&] { return beside.output().find("helpers:") != std::string::npos; }))
        << beside.output();
    EXPECT_TRUE(beside.running()) << beside.output();
    EXPECT_TRUE(e2e::program_running(default_program()));
    EXPECT_NE(e2e::json(invoke("plugin:window|title")).find("Morvell"), std::string::npos);
}

// Another program holds the settings folder's lock and nothing answers for it: the start says
// so in a sentence and ends.
TEST_F(SecondStart, AStartThatCannotReachTheCopyHoldingItsFolderSaysSoAndEnds) {
    const fs::path held = root / "held";
    const fs::path folder = held / "config" / "com.morvell.app";
    fs::create_directories(folder);
    const fs::path ready = held / "ready";
    core::process::ChildRun lock;
    lock.program = "flock";
    lock.args = {(folder / "instance.lock").string(), "sh", "-c", "touch \"$1\"; exec sleep 600", "sh", ready.string()};
    auto holder = core::process::LongChild::start(lock, held / "flock.err");
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    ASSERT_TRUE(e2e::poll_until([&] { return fs::exists(ready); }));

    ProgramStart start(default_program(), folders_of_its_own(held), held / "start.out");
    ASSERT_EQ(start.start_error(), "");
    EXPECT_EQ(start.wait_for_exit(), 1) << start.output();
    EXPECT_EQ(start.output(), "Morvell is already running with the settings folder " + folder.string() +
                                  ", but it did not answer, so its window could not be brought to the front.\n");
}

// A copy killed outright, as a crash ends it, leaves its job and its full dub
// standing running; the next start runs, and takes them for interrupted as it always has.
class SecondStartAfterACrash : public SecondStart {};

TEST_F(SecondStartAfterACrash, AStartAfterTheCopyWasKilledRunsAndPausesWhatItLeftRunning) {
    leave_running("voice-killed");
    const auto killed = e2e::program_pid(default_program());
    ASSERT_TRUE(killed);
    ASSERT_EQ(::kill(*killed, SIGKILL), 0);
    ASSERT_TRUE(e2e::poll_until([&] { return !e2e::program_running(default_program()); }));

    ProgramStart next(default_program(), {}, root / "next.out");
    ASSERT_EQ(next.start_error(), "");
    // The helpers line comes after the interrupted work was taken care of.
    ASSERT_TRUE(e2e::poll_until([&] { return next.output().find("helpers:") != std::string::npos; }))
        << next.output();
    EXPECT_TRUE(next.running()) << next.output();
    auto job = core::jobs::read_job(core::jobs::job_path(film_dir, "voice-killed"));
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->state, JobStatus::paused);
    EXPECT_EQ(job->note, "Paused when the app closed");
    ASSERT_FALSE(job->log.empty());
    EXPECT_EQ(job->log.back().text, "Paused: the app closed while this was running");
    auto chain = core::records::load_chain(film_dir);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->state, core::records::ChainState(core::records::ChainPaused{core::records::ChainStep::voice}));
}
}  // namespace
