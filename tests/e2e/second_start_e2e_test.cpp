// Starting the program again while it runs, as a second click on its icon does: the real program
// in its window under a virtual display, and further starts of it as plain child processes. A
// start with the same settings folder brings the running copy's window to the front and ends
// without touching a record; a start with a folder of its own runs beside it; and a start after
// the running copy was killed outright runs and pauses what the killed copy left running. Two
// copies with settings of their own on one films folder: the one that does not run a dub leaves it
// to the one that does.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/jobs/hold.hpp"
#include "core/jobs/hold_record.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/recovery.hpp"
#include "core/media/probe.hpp"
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
        if (make_the_film()) start_app();
    }

    // The folders and the settings of the suite, and its film in the library.
    static bool make_the_film() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        const auto film = add_test_film("Harbour Lights.mp4", 1);
        if (!film) return false;
        film_dir = film->dir;
        return true;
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
    lock.program = "/usr/bin/flock";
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

// A copy on another computer holds the settings folder, through a share, by its fresh record beside
// the lock: the start, which claims that record while it builds its window, says so and ends
// before its set-up runs, so the job and the full dub that stand running keep every byte.
TEST_F(SecondStart, AStartWhoseSettingsFolderAnotherComputerHoldsSaysSoAndEndsBeforeItsSetUp) {
    leave_running("voice-other-computer");
    const fs::path job_file = core::jobs::job_path(film_dir, "voice-other-computer");
    const fs::path chain_file = core::records::chain_path(film_dir);
    const std::string job_before = read_file(job_file), chain_before = read_file(chain_file);
    const fs::path held = root / "other-computer";
    const fs::path folder = held / "config" / "com.morvell.app";
    fs::create_directories(folder);
    e2e::write_file(folder / "settings.json", "{\"library_dir\": " + e2e::js_quote(library.string()) + "}");
    ASSERT_TRUE(core::jobs::write_hold_record(folder / "instance.holder", {"studio-b", "machine-b", "boot-b", 77, 1, 0})
                    .ok());

    // What it has seen of other computers' records is its own too: this one is new to it.
    auto env = folders_of_its_own(held);
    env.emplace_back("XDG_RUNTIME_DIR", (held / "runtime").string());
    fs::create_directories(held / "runtime");
    ProgramStart start(default_program(), env, held / "start.out");
    ASSERT_EQ(start.start_error(), "");
    EXPECT_EQ(start.wait_for_exit(), 1) << start.output();
    EXPECT_NE(start.output().find("Morvell is already running with the settings folder " + folder.string() +
                                  " on another computer (studio-b). Close it there to start it here.\n"),
              std::string::npos)
        << start.output();
    EXPECT_EQ(start.output().find("helpers:"), std::string::npos) << start.output();
    EXPECT_EQ(read_file(job_file), job_before);
    EXPECT_EQ(read_file(chain_file), chain_before);
    EXPECT_FALSE(fs::exists(folder / "instance.socket"));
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

// Two copies of the program with settings and homes of their own that share one films folder, as
// two accounts or settings kept apart do. The first voices a film in its full dub; the second,
// started meanwhile in a window of its own, leaves the dub and its job to it, shows them running
// in another window with nothing to press, and refuses to resume them. The first copy's dub ends
// once, with the whole track.
class TwoCopiesOneFilmsFolder : public e2e::WindowTest {
protected:
    // Five cues of one speaker over ten seconds of a silent film, its transcript recorded, and
    // the test engines answering 6 s after each request: the voicing lasts while the second copy
    // starts and is looked at.
    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        std::string english, khmer = "{";
        for (int n = 1; n <= 5; ++n) {
            english += std::to_string(n) + "\n00:00:0" + std::to_string(2 * n - 2) + ",200 --> 00:00:0" +
                       std::to_string(2 * n - 1) + ",600\n[S1] Line " + std::to_string(n) + ".\n\n";
            khmer += std::string(n > 1 ? "," : "") + "\"" + std::to_string(n) + "\":\"សួស្តី " + std::to_string(n) + "\"";
        }
        if (!add_silent_transcribed_film("Shared Harbour.mp4", 10, english)) return;
        e2e::write_file(root / "replay.json", khmer + "}");
        use_dub_test_engines(root / "replay.json", "6000");
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        drop_dub_test_engines();
    }

    // The other copy, in its own window under a driver of its own: the helpers act on its window
    // while `look` runs. Its settings name the same films folder; its other folders are its own.
    static void in_the_other_copy(const std::function<void()>& look) {
        const fs::path own = root / "other";
        e2e::write_file(own / "config" / "com.morvell.app" / "settings.json",
                        "{\n  \"library_dir\": " + e2e::js_quote(library.string()) + "\n}");
        std::vector<std::pair<std::string, std::string>> kept;
        for (const auto& [name, value] : folders_of_its_own(own)) {
            kept.emplace_back(name, std::getenv(name.c_str()));
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        fs::create_directories(own / "home");
        auto first = std::exchange(driver, std::make_unique<e2e::WebDriver>(root / "other-webdriver.log"));
        // The driver starts the program with the environment it was started with.
        for (const auto& [name, value] : kept) ::setenv(name.c_str(), value.c_str(), 1);
        std::string error = driver->start_error();
        if (error.empty()) error = driver->new_session(default_program(), {});
        if (error.empty() && !wait_until("typeof window.__MORVELL__ === 'object' && document.readyState === 'complete' && "
                                         "document.querySelector(\"[aria-label='Home']\")"))
            error = "the other copy's page never drew its header";
        // Its set-up has run once its helpers line is out: what it takes for interrupted is marked.
        if (error.empty() && !e2e::poll_until([&] {
                return read_file(root / "other-webdriver.log").find("helpers:") != std::string::npos;
            }))
            error = "the other copy never finished its set-up";
        if (error.empty()) look();
        else ADD_FAILURE() << error << "\n" << read_file(root / "other-webdriver.log");
        if (HasFailure()) std::printf("%s\n", driver->page_report(artefacts / "failed-other-copy.png").c_str());
        driver = std::move(first);
    }

    static std::string voice_job_id() {
        for (const auto& job : core::jobs::list_film_jobs(film_dir))
            if (job.tool == core::records::JobTool::voice) return job.id;
        return "";
    }
};

TEST_F(TwoCopiesOneFilmsFolder, AnotherCopyLeavesTheVoicingToTheCopyThatRunsIt) {
    ASSERT_NO_FATAL_FAILURE(dub_until_the_first_cue_is_voiced());
    const std::string id = voice_job_id();
    ASSERT_NE(id, "");
    const fs::path chain_file = core::records::chain_path(film_dir);
    const std::string chain_before = read_file(chain_file);

    in_the_other_copy([&] {
        // Its start-up took nothing of the first copy's for interrupted.
        EXPECT_EQ(read_file(chain_file), chain_before);
        auto job = core::jobs::read_job(core::jobs::job_path(film_dir, id));
        ASSERT_TRUE(job.ok());
        EXPECT_EQ(job->state, JobStatus::running);
        for (const auto& line : job->log) EXPECT_NE(line.text, "Paused: the app closed while this was running");

        // Home shows the dub and its job running in another window, with nothing to press.
        ASSERT_TRUE(wait_until("/another window/i.test(document.querySelector('.continue-card .chain-box')?.textContent ?? '')"))
            << chain_text();
        EXPECT_EQ(e2e::json(driver->execute("return document.querySelectorAll('.continue-card .chain-box button').length")),
                  "0");
        // Its card may still open the tool; only the job's own actions are gone.
        ASSERT_TRUE(wait_until("[...document.querySelectorAll('.job-card')].some(c => /4 Voice/.test(c.textContent) && "
                               "/another window/i.test(c.textContent) && ![...c.querySelectorAll('button')].some(b => "
                               "/Pause|Resume|Try again|Start over/.test(b.textContent)))"))
            << page_text(".jobs-card");
        keep_screenshot("other-copy-home.png");

        const std::string where = R"({"dir":)" + e2e::js_quote(film_dir.string());
        EXPECT_EQ(e2e::text_of(invoke("resume_job", "{" + where.substr(1) + R"(,"id":)" + e2e::js_quote(id) + "}").find("error")),
                  core::jobs::job_elsewhere_message);
        EXPECT_EQ(e2e::text_of(invoke("chain_run", where + "}").find("error")), core::jobs::dub_elsewhere_message);
        EXPECT_EQ(read_file(chain_file), chain_before);
    });

    // The first copy's dub runs to its end, the voicing started once and never taken for paused.
    ASSERT_TRUE(wait_long("document.querySelector('.continue-card .chain-box')?.dataset.state === 'done'"))
        << chain_text() << page_text(".app-error");
    auto job = core::jobs::read_job(core::jobs::job_path(film_dir, id));
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->state, JobStatus::done);
    EXPECT_EQ(job->problems, 0u);
    std::vector<std::string> log;
    for (const auto& line : job->log) log.push_back(line.text);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Started"), 1) << testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Paused: the app closed while this was running"), 0)
        << testing::PrintToString(log);
    auto track = core::media::probe_media(film_dir / (stem + ".km.wav"));
    ASSERT_TRUE(track.ok()) << track.error().message();
    EXPECT_NEAR(track->duration_s, 10.0, 0.1);
}

}  // namespace

// The films folder on a share that hangs, which the test hook of the program's one first touch of
// it stands for (MORV_TEST_HUNG_FOLDER), as a start after a close finds it: the window starts and
// answers, Settings opens, and Home says that the folder is not answering, naming it; once the share
// answers, Home fills in without a restart and what the last run left running reads paused.
class StartBesideAShareThatHangs : public SecondStart {
protected:
    static void SetUpTestSuite() {
        if (!make_the_film()) return;
        leave_running("voice-left-running");
        e2e::write_file(hung_marker(), "");
        ::setenv("MORV_TEST_HUNG_FOLDER", library.c_str(), 1);
        start_app();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove(hung_marker(), ec);
        ::unsetenv("MORV_TEST_HUNG_FOLDER");
        stop_app();
    }
    static fs::path hung_marker() { return library.string() + ".hung"; }
};

TEST_F(StartBesideAShareThatHangs, TheWindowAnswersAndHomeSaysTheFolderIsNotAnsweringUntilItAnswers) {
    const std::string sentence = "The films folder " + library.string() +
                                 " is not answering. Its drive or share may be gone. Work on it will go on when it answers.";
    ASSERT_TRUE(wait_until("document.querySelector('.continue-card .empty p')?.textContent === " + e2e::js_quote(sentence)))
        << page_text(".continue-card");
    EXPECT_EQ(page_text(".files-card .empty-line"), sentence);
    keep_screenshot("films-folder-not-answering.png");
    // The commands answered on the window's thread answer, and the window's own calls too.
    EXPECT_NE(e2e::json(invoke("get_settings")).find("library_dir"), std::string::npos);
    EXPECT_EQ(e2e::json(invoke("pause_job", R"({"id":"voice-left-running"})")), R"({"error":"That job is not running."})");
    EXPECT_NE(e2e::json(invoke("price_table")).find("scribe_v2"), std::string::npos);
    EXPECT_NE(e2e::json(invoke("plugin:window|title")).find("Morvell"), std::string::npos);
    ASSERT_EQ(driver->click("[aria-label='Settings and API keys']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.settings > h1')?.textContent === 'Settings'"));
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.continue-card .empty p') !== null"));
    // Nothing of the films folder was read or written meanwhile.
    EXPECT_EQ(core::jobs::read_job(core::jobs::job_path(film_dir, "voice-left-running"))->state, JobStatus::running);

    fs::remove(hung_marker());
    EXPECT_TRUE(wait_until("document.querySelector('.continue-card .card-head h2')?.textContent === 'Full dub · Harbour Lights'"))
        << page_text(".continue-card");
    EXPECT_TRUE(e2e::poll_until([&] {
        auto job = core::jobs::read_job(core::jobs::job_path(film_dir, "voice-left-running"));
        return job && job->state == JobStatus::paused && job->note == "Paused when the app closed";
    }));
}
