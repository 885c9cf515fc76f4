// Downloads run one at a time, first come first served, through the real job registry and a fake
// yt-dlp that holds until the test lets it go: a waiting job paused never starts yt-dlp, and a
// running one paused takes yt-dlp and what it started down with it.

#include "core/download/slot.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/download/requests.hpp"
#include "core/jobs/job_file.hpp"
#include "core/jobs/registry.hpp"
#include "core/json/json.hpp"
#include "tests/support/fake_ytdlp.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using namespace core::download;
using records::JobStatus;
namespace fs = std::filesystem;
using testing_support::read_text;

using testing_support::wait_until;

using testing_support::process_alive;

TEST(DownloadSlot, GivesThePermitInTheOrderAskedAndToNobodyWhoPaused) {
    DownloadSlot slot;
    jobs::JobControl first_control, second_control, third_control;
    auto first = slot.acquire(first_control.subscribe());
    ASSERT_TRUE(first.ok());
    std::mutex mutex;
    std::vector<int> order;
    auto waiter = [&](int n, const jobs::JobControl& control) {
        return std::thread([&, n] {
            auto permit = slot.acquire(control.subscribe());
            std::lock_guard lock(mutex);
            order.push_back(permit.ok() ? n : -n);
        });
    };
    std::thread second = waiter(2, second_control);
    ASSERT_TRUE(wait_until([&] { return slot.waiting() == 1; }));
    std::thread third = waiter(3, third_control);
    ASSERT_TRUE(wait_until([&] { return slot.waiting() == 2; }));
    second_control.set(1);
    second.join();
    EXPECT_EQ(slot.waiting(), 1u);
    { auto done = std::move(first).value(); }
    third.join();
    EXPECT_EQ(order, (std::vector<int>{-2, 3}));
    // A pause already asked for ends the wait at once, even with the slot free.
    jobs::JobControl paused;
    paused.set(1);
    EXPECT_TRUE(slot.acquire(paused.subscribe()).error().is_paused());
    EXPECT_TRUE(slot.acquire(jobs::ControlReceiver()).ok());
}

class OneAtATime : public ::testing::Test {
protected:
    OneAtATime() {
        env.set("MORV_BIN_DIR", bin.string()).set("PATH", "/usr/bin:/bin").set("HOME", tmp.path().string());
        fs::create_directories(release);
        // Each run says it started, leaves a child of its own running, and holds until let go.
        testing_support::write_fake_ytdlp(
            bin, tmp.path() / "runs.log",
            "NAME=$(basename \"$URL\")\n"
            "sleep 600 >/dev/null 2>&1 &\n"
            "echo $! > '" + tmp.path().string() + "'/\"$NAME.child\"\n"
            "echo \"$NAME\" >> '" + starts.string() + "'\n"
            "while [ ! -e '" + release.string() + "'/\"$NAME\" ]; do sleep 0.01; done\n"
            "kill $!\n"
            "cp '" + testing_support::media_file("h264_aac.mp4").string() + "' \"$FILM/$STEM.mp4\"\n");
    }

    jobs::Job prepare(const std::string& name) {
        records::StartDownload request;
        request.info.url = "https://example.com/" + name;
        request.info.title = name;
        request.choices.rights = true;
        auto jobs = prepare_downloads(tmp.path() / "library", request, running);
        EXPECT_TRUE(jobs.ok() && jobs->size() == 1);
        return jobs.ok() ? jobs->front() : jobs::Job{};
    }
    std::string started() { return read_text(starts); }
    JobStatus state(const jobs::Job& job) {
        auto saved = jobs::read_job(jobs::job_path(job.dir, job.id));
        return saved.ok() ? saved->state : JobStatus::queued;
    }
    // The notes the job showed, from its progress events.
    std::vector<std::string> notes_of(const jobs::Job& job) {
        std::lock_guard lock(mutex);
        std::vector<std::string> notes;
        for (const std::string& payload : events) {
            auto sent = json::from_json_bytes<jobs::Job>(payload);
            if (sent.ok() && sent->id == job.id) notes.push_back(sent->note);
        }
        return notes;
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path bin = tmp.path() / "bin";
    fs::path release = tmp.path() / "release";
    fs::path starts = tmp.path() / "starts";
    std::mutex mutex;
    std::vector<std::string> events;
    jobs::Running running{[this](std::string_view, const std::string& payload) {
        std::lock_guard lock(mutex);
        events.push_back(payload);
    }};
};

TEST_F(OneAtATime, DownloadsTakeTheSlotInTurnAndAPauseStopsTheirYtdlp) {
    const jobs::Job a = prepare("a"), b = prepare("b"), c = prepare("c");
    ASSERT_TRUE(running.start_job(a).ok());
    ASSERT_TRUE(wait_until([&] { return started() == "a\n"; }));
    ASSERT_TRUE(running.start_job(b).ok());
    ASSERT_TRUE(wait_until([&] { return download_slot().waiting() == 1; }));
    ASSERT_TRUE(running.start_job(c).ok());
    ASSERT_TRUE(wait_until([&] { return download_slot().waiting() == 2; }));
    EXPECT_EQ(notes_of(b).back(), "Waiting for the download before it");

    // Paused while it waits, a download never starts yt-dlp, and gives up its place.
    ASSERT_TRUE(running.pause_job(c.id).ok());
    ASSERT_TRUE(wait_until([&] { return !running.contains(c.id); }));
    EXPECT_EQ(state(c), JobStatus::paused);
    EXPECT_EQ(download_slot().waiting(), 1u);

    std::ofstream(release / "a") << "go";
    ASSERT_TRUE(wait_until([&] { return started() == "a\nb\n"; }));
    ASSERT_TRUE(wait_until([&] { return !running.contains(a.id); }));
    EXPECT_EQ(state(a), JobStatus::done);

    // Paused while it downloads: yt-dlp and the child it started are killed.
    ASSERT_TRUE(wait_until([&] { return fs::exists(tmp.path() / "b.child"); }));
    const pid_t child = std::stoi(read_text(tmp.path() / "b.child"));
    EXPECT_TRUE(process_alive(child));
    ASSERT_TRUE(running.pause_job(b.id).ok());
    ASSERT_TRUE(wait_until([&] { return !running.contains(b.id); }));
    EXPECT_EQ(state(b), JobStatus::paused);
    EXPECT_TRUE(wait_until([&] { return !process_alive(child); }));
    EXPECT_FALSE(fs::exists(b.dir / "b.mp4"));

    // The slot is free again for whoever comes next.
    EXPECT_EQ(download_slot().waiting(), 0u);
    std::ofstream(release / "c") << "go";
    ASSERT_TRUE(running.resume_job(c.dir, c.id).ok());
    ASSERT_TRUE(wait_until([&] { return !running.contains(c.id); }));
    EXPECT_EQ(state(c), JobStatus::done);
    EXPECT_EQ(started(), "a\nb\nc\n");
    running.wait_idle();
}

}  // namespace
