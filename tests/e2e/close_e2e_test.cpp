// Closing the real application window, driven through WebKitWebDriver under a virtual display:
// a job whose helper program sleeps, a key check against a service that takes the connection and
// never answers, and an add-on install whose uv never ends are all in flight when the window
// closes. The program and every program it started end on their own, and the job's file reads
// paused. The test waits for the ending with a wide bound and prints how long it took; the
// two-second goal is a figure to watch, not a pass mark, since a loaded machine can miss it. Runs inside a private D-Bus session with a keyring of its own, for the key.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/beside_program.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/e2e/webdriver.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using Clock = std::chrono::steady_clock;

using e2e::js_quote;
using e2e::json;
using e2e::read_file;
using e2e::write_file;
using testing_support::process_alive;

void write_program(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

// Reads "pid parent-pid" as the sleeping helpers write it; zeros while the file is not there.
std::pair<pid_t, pid_t> read_pids(const fs::path& file) {
    std::istringstream in(read_file(file));
    pid_t pid = 0, parent = 0;
    in >> pid >> parent;
    return {pid, parent};
}

class CloseWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* p = std::getenv("MORV_PRIVATE_KEYRING"); !p || std::string(p) != "1")
            GTEST_SKIP() << "needs the private keyring of tests/run_with_keyring.sh";
        fs::path root = tmp.path();
        fs::path config = root / "config";
        write_file(config / "com.morvell.app" / "settings.json",
                   "{\n  \"library_dir\": " + js_quote(library.string()) + "\n}");
        fs::create_directories(root / "home");
        // The add-on's uv: says where it runs, then waits for ever.
        write_program(bin / "uv", "echo $$ $PPID > \"" + (root / "uv.pid").string() + ".tmp\" && mv \"" +
                                      (root / "uv.pid").string() + ".tmp\" \"" + (root / "uv.pid").string() +
                                      "\"\nexec sleep 600\n");

        // A job left paused in its film's folder, for the page to resume.
        fs::create_directories(film);
        auto opened = core::jobs::open_job(film, job_id, core::records::JobTool::split, {}, nullptr, 2);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        opened->state = core::records::JobStatus::paused;
        ASSERT_TRUE(core::jobs::save_job(*opened).ok());

        ::setenv("MORV_AUTOMATION", "1", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("MORV_BIN_DIR", bin.c_str(), 1);
        ::setenv("MORV_ASSEMBLYAI_URL", silent.url().c_str(), 1);
        ::setenv("MORV_AUTOMATION_OPENED", (root / "opened.txt").c_str(), 1);
        ::setenv("MORV_UPDATER_ENDPOINT", "https://127.0.0.1:1/latest.json", 1);
        // Leak reports of the desktop libraries are not this program's to fix.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

        driver = std::make_unique<e2e::WebDriver>(root / "webdriver.log");
        ASSERT_TRUE(driver->running() && driver->start_error().empty()) << driver->start_error();
        ASSERT_EQ(driver->new_session(testing_support::beside_this_program(MORV_CLOSE_TEST_APP), {}), "");
        ASSERT_TRUE(
            wait_until("typeof window.__MORVELL__ === 'object' && document.readyState === 'complete'"))
            << driver->last_error();
    }

    static bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        do {
            if (test()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < end);
        return test();
    }

    bool wait_until(const std::string& expression) {
        return eventually(
            [&] {
                JsonValue v = driver->execute("return !!(" + expression + ");");
                return v.is_bool() && v.as_bool();
            },
            std::chrono::seconds(30));
    }

    JsonValue invoke(const std::string& name, const std::string& args_json = "{}") {
        return driver->execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__MORVELL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v === undefined ? "
            "null : v}),"
            "  e => done({error: String(e)}));",
            "[" + js_quote(name) + "," + args_json + "]");
    }

    // Sends a call and leaves it in flight.
    void send(const std::string& name, const std::string& args_json = "{}") {
        driver->execute("window.__MORVELL__.invoke(arguments[0], arguments[1]).catch(() => {});",
                        "[" + js_quote(name) + "," + args_json + "]");
    }

    testing_support::TempDir tmp;
    fs::path library = tmp.path() / "library";
    fs::path film = library / "Film One";
    fs::path bin = tmp.path() / "bin";
    const std::string job_id = "split-0123456789ab";
    testing_support::SilentServer silent;
    std::unique_ptr<e2e::WebDriver> driver;
    // Every program the scenario saw start; any still running at the end is ended here.
    std::vector<pid_t> started;

    void end_leftovers() {
        for (pid_t pid : started)
            if (pid > 0 && process_alive(pid)) ::kill(pid, SIGKILL);
    }
    void TearDown() override {
        end_leftovers();
        driver.reset();
    }
};

TEST_F(CloseWindow, EndsEveryJobCallAndProgramItStarted) {
    JsonValue saved = invoke("set_key", R"({"id":"assemblyai","key":"e2e-key"})");
    ASSERT_TRUE(saved.find("ok")) << json(saved);
    send("check_key", R"({"id":"assemblyai"})");
    ASSERT_TRUE(eventually([&] { return silent.accepted() >= 1; }, std::chrono::seconds(30)));
    send("addon_install");
    JsonValue resumed =
        invoke("resume_job", "{\"dir\":" + js_quote(film.string()) + ",\"id\":" + js_quote(job_id) + "}");
    ASSERT_TRUE(resumed.find("ok")) << json(resumed);

    auto [child, starter] = std::pair<pid_t, pid_t>{0, 0};
    ASSERT_TRUE(eventually(
        [&] {
            std::tie(child, starter) = read_pids(film / "child.pid");
            return child > 0;
        },
        std::chrono::seconds(30)));
    // The helper's parent is the program's helper starter, whose parent is the program.
    const auto starter_stat = testing_support::process_stat(starter);
    ASSERT_TRUE(starter_stat);
    const pid_t app = starter_stat->parent;
    pid_t uv = 0;
    ASSERT_TRUE(eventually(
        [&] {
            uv = read_pids(tmp.path() / "uv.pid").first;
            return uv > 0;
        },
        std::chrono::seconds(30)));
    started = {child, uv, starter, app};
    ASSERT_TRUE(process_alive(app));
    ASSERT_TRUE(process_alive(child));
    ASSERT_TRUE(process_alive(uv));
    auto running = core::jobs::read_job(core::jobs::job_path(film, job_id));
    ASSERT_TRUE(running.ok());
    EXPECT_EQ(running->state, core::records::JobStatus::running);

    // The window is closed and the program left to end on its own: ending the session instead
    // would have the driver kill it straight after the close, before its jobs could save. The
    // driver answers once the program has gone, so it is asked from a thread of its own while the
    // test watches the processes.
    const auto closed = Clock::now();
    std::thread closer([&] { driver->close_window(); });
    bool ended = eventually([&] { return !process_alive(app); }, std::chrono::seconds(20));
    EXPECT_TRUE(ended) << "the program still runs twenty seconds after its window closed";
    // A killed program can take a moment to finish dying on a loaded machine; one the program
    // left running would still be there after the bound.
    EXPECT_TRUE(eventually([&] { return !process_alive(child); }, std::chrono::seconds(20)))
        << "the job's helper program outlived the window";
    EXPECT_TRUE(eventually([&] { return !process_alive(uv); }, std::chrono::seconds(20)))
        << "the add-on's uv outlived the window";
    EXPECT_TRUE(eventually([&] { return !process_alive(starter); }, std::chrono::seconds(20)))
        << "the helper starter outlived the window";
    std::cerr << "gone "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed).count()
              << " ms after the close\n";
    end_leftovers();
    closer.join();

    auto after = core::jobs::read_job(core::jobs::job_path(film, job_id));
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(after->state, core::records::JobStatus::paused);
    ASSERT_FALSE(after->log.empty());
    EXPECT_EQ(after->log.back().text, "Paused during part 1");
    // No sanitizer found anything on the way out.
    EXPECT_EQ(e2e::sanitizer_report(tmp.path() / "webdriver.log"), "");
}

}  // namespace
