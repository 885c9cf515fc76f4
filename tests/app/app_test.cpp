// The application's own life: closing it ends the jobs and the calls in flight, and it can be
// taken down as soon as they have ended, whichever way each one ends.

#include "app/app.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/process/child.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/processes.hpp"

namespace {

using namespace app;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace jobs = core::jobs;
using core::records::JobStatus;
using core::records::JobTool;
using testing_support::read_text;
using testing_support::write_program;

// Every job's one part runs a helper program that writes its process id into `pid_file` and sleeps.
jobs::PrepareStep sleeping_step(const fs::path& pid_file) {
    return [pid_file](const jobs::Job&) -> core::Result<jobs::PartWork> {
        return jobs::PartWork([pid_file](jobs::Job&, const jobs::ControlReceiver& control,
                                         const jobs::Progress&, std::uint32_t) -> core::Result<void> {
            core::process::ChildRun run;
            run.program = "/bin/sh";
            run.args = {"-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 600", "sh",
                        pid_file.string()};
            run.control = control;
            auto exit = core::process::run_child(run);
            if (!exit) return core::fail(std::move(exit).error());
            return {};
        });
    };
}

pid_t wait_for_pid(const fs::path& file) {
    if (!testing_support::wait_until([&] { return fs::exists(file); })) {
        ADD_FAILURE() << "no process id was ever written to " << file;
        return 0;
    }
    return static_cast<pid_t>(std::stoi(read_text(file)));
}

jobs::Job open_split_job(const fs::path& dir, const std::string& id) {
    fs::create_directories(dir);  // the film's folder, there before any job of it
    auto job = jobs::open_job(dir, id, JobTool::split, {}, nullptr, 1);
    EXPECT_TRUE(job.ok());
    return job.ok() ? *job : jobs::Job{};
}

TEST(App, ClosingPausesTheJobsAndStopsTheCallsInFlight) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    const fs::path bin = tmp.path() / "bin", film = tmp.path() / "Film";
    // The add-on's uv writes its process id and never ends.
    const std::string uv_pid = (tmp.path() / "uv.pid").string();
    write_program(bin / "uv", "echo $$ > \"" + uv_pid + ".tmp\" && mv \"" + uv_pid + ".tmp\" \"" + uv_pid +
                                  "\"\nexec sleep 600\n");
    env.set("HOME", (tmp.path() / "home").string())
        .unset("USERPROFILE")
        .set("MORV_BIN_DIR", bin.string())
        .set("PATH", bin.string() + ":/usr/bin:/bin");
    HeadlessHost host(tmp.path() / "data");
    App app(host, sleeping_step(tmp.path() / "job.pid"));

    ASSERT_TRUE(app.running.start_job(open_split_job(film, "split-1")).ok());
    Outcome install = core::fail(std::string("not answered"));
    std::thread installing([&] { install = call_command(app, "addon_install", "{}"); });
    const pid_t job_child = wait_for_pid(tmp.path() / "job.pid");
    const pid_t uv = wait_for_pid(tmp.path() / "uv.pid");

    app.close();
    installing.join();
    EXPECT_EQ(testing_support::error_of(install), "paused");
    EXPECT_TRUE(app.wait_settled(std::chrono::steady_clock::now() + 30s));
    // Both programs were killed and reaped.
    EXPECT_TRUE(testing_support::comes_to_be_reaped(job_child));
    EXPECT_TRUE(testing_support::comes_to_be_reaped(uv));
    auto saved = jobs::read_job(jobs::job_path(film, "split-1"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->state, JobStatus::paused);
    EXPECT_EQ(saved->log.back().text, "Paused during part 1");
    EXPECT_FALSE(fs::exists(tmp.path() / "home" / ".morvell" / "offline-addon" / "installed"));
}

// The application is taken down the moment its jobs and calls have ended, many times over, with
// jobs that end by themselves, jobs that pause and calls answered off the calling thread: nothing
// may still touch it after the last of them says it is done.
TEST(App, IsTakenDownAtOnceAfterItsWorkEnds) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    const fs::path film = tmp.path() / "Film";
    std::atomic<int> answered{0};
    jobs::PrepareStep step = [](const jobs::Job& job) -> core::Result<jobs::PartWork> {
        const bool waits = job.id != "split-0";
        return jobs::PartWork([waits](jobs::Job&, const jobs::ControlReceiver& control, const jobs::Progress&,
                                      std::uint32_t) -> core::Result<void> {
            while (waits)
                if (control.wait_for_pause(1ms)) return core::fail(core::CoreError::paused());
            return {};
        });
    };
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        auto app = std::make_unique<App>(host, step);
        for (int j = 0; j < 3; ++j)
            ASSERT_TRUE(app->running.start_job(open_split_job(film, "split-" + std::to_string(j))).ok());
        for (int c = 0; c < 3; ++c) {
            auto args = core::json::json_value_from_str(R"({"id":"huggingface"})");
            invoke(*app, Call{"check_key", *args, [&answered](Outcome) { ++answered; }});
        }
        app->close();
        app.reset();
    }
    EXPECT_EQ(answered, 3 * rounds);
    EXPECT_EQ(jobs::read_job(jobs::job_path(film, "split-1"))->state, JobStatus::paused);
}

}  // namespace
