// The Split screen in the real application window over the real back end: a 25-second video made
// with ffmpeg, outside the library, is split at 0.2 minutes. The first cut is held inside an
// ffmpeg that never finishes and the application is closed under it; started again, the same
// video and folder split again by the job's id, and the three chunks listed match what ffprobe
// reads of the files written.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/process/child.hpp"
#include "core/split/names.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using e2e::js_quote;

class SplitWindow : public e2e::WindowTest {
protected:
    static inline fs::path video, out, held_pid;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        video = sources / "Night Harbour.mp4";
        out = sources / "Night Harbour chunks";
        held_pid = root / "held.pid";
        if (!e2e::make_split_video(video)) {
            setup_error = "ffmpeg could not make the test video";
            return;
        }
        e2e::write_file(root / "dialog.txt", video.string() + "\n");
        // The first run's ffmpeg: every call but the cut goes to the real one; the cut reports a
        // fifth of the video done and then waits until it is ended.
        const fs::path bin = root / "bin";
        e2e::write_file(bin / "ffmpeg", "#!/bin/sh\n"
                                        "case \" $* \" in *\" -segment_time \"*) ;; *) exec /usr/bin/ffmpeg \"$@\" ;; esac\n"
                                        "echo $$ > '" + held_pid.string() + "'\n"
                                        "echo out_time_us=5000000\n"
                                        "echo progress=continue\n"
                                        "exec sleep 600\n");
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        ::setenv("MORV_BIN_DIR", bin.c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() {
        ::unsetenv("MORV_BIN_DIR");
        stop_app();
    }

    static std::string status() { return page_text(".strip-status"); }

    // The listed rows: each cell's text, row by row.
    static std::vector<std::vector<std::string>> rows(const std::string& selector) {
        JsonValue v = driver->execute(
            "return [...document.querySelectorAll(arguments[0])].map(li => [...li.children].map(c => c.textContent));",
            "[" + js_quote(selector) + "]");
        std::vector<std::vector<std::string>> out_rows;
        if (!v.is_array()) return out_rows;
        for (const auto& row : v.as_array()) {
            std::vector<std::string> cells;
            if (row.is_array())
                for (const auto& cell : row.as_array()) cells.push_back(e2e::text_of(&cell));
            out_rows.push_back(cells);
        }
        return out_rows;
    }

    // A file's length as ffprobe reads it, or -1.
    static double probed_length(const fs::path& file) {
        core::process::ChildRun run;
        run.program = "/usr/bin/ffprobe";
        run.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()};
        auto exit = core::process::run_child(run);
        if (!exit || !exit->success()) return -1;
        return std::atof(exit->stdout_bytes.c_str());
    }

    // Seconds as the screen writes a length under an hour: "m:ss".
    static std::string clock_text(double seconds) {
        const long total = std::lround(seconds);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
        return text;
    }
};

TEST_F(SplitWindow, AVideoCutShortByClosingTheAppIsSplitAgainByItsIdIntoChunksFfprobeAgreesWith) {
    choose_video_at_a_fifth_of_a_minute(out);
    if (HasFatalFailure()) return;
    EXPECT_EQ(rows(".split-plan li"), (std::vector<std::vector<std::string>>{
                                          {"01", "from 0:00", "≈ 0:12"}, {"02", "from 0:12", "≈ 0:12"}, {"03", "from 0:24", "≈ 0:01"}}));
    keep_screenshot("split-window-plan.png");

    // The first cut holds at a fifth of the video.
    std::string split = by_text(".strip .btn-primary", "Split into 3 chunks");
    ASSERT_NE(split, "");
    ASSERT_EQ(driver->click(split), "");
    ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent === 'Cutting the video into chunks · 20%'"))
        << status() << page_text(".app-error");
    const std::string id = core::split::split_job_id(video, out);
    auto running = core::jobs::read_job(core::jobs::job_path(out, id));
    ASSERT_TRUE(running.ok()) << running.error().message();
    EXPECT_EQ(running->state, core::records::JobStatus::running);
    const pid_t held = std::atoi(e2e::read_file(held_pid).c_str());
    ASSERT_GT(held, 0);

    // The window is closed as the user closes it; the program ends, and the cut with it.
    std::thread closer([&] { driver->close_window(); });
    EXPECT_TRUE(e2e::poll_until([] { return !e2e::program_running(default_program()); }, std::chrono::seconds(30)))
        << "the program still runs after its window closed";
    closer.join();
    // A killed program can take a moment to finish dying on a loaded machine; one the program left
    // running would still be there after the bound.
    EXPECT_TRUE(e2e::poll_until([&] { return !testing_support::process_alive(held); }))
        << "the held ffmpeg outlived the window";
    auto stopped = core::jobs::read_job(core::jobs::job_path(out, id));
    ASSERT_TRUE(stopped.ok()) << stopped.error().message();
    EXPECT_NE(stopped->state, core::records::JobStatus::done);
    EXPECT_FALSE(fs::exists(out / "Night Harbour part-01.mp4"));

    // Started again with the real ffmpeg. The split is outside the library, so the job list does
    // not hold it; the same video and folder split again take it up by its id.
    driver.reset();
    ::unsetenv("MORV_BIN_DIR");
    start_app();
    ASSERT_EQ(setup_error, "");
    JsonValue listed = invoke("list_jobs");
    ASSERT_TRUE(listed.find("ok")) << e2e::json(listed);
    EXPECT_EQ(e2e::json(*listed.find("ok")), "[]");
    choose_video_at_a_fifth_of_a_minute(out);
    if (HasFatalFailure()) return;
    split = by_text(".strip .btn-primary", "Split into 3 chunks");
    ASSERT_NE(split, "");
    ASSERT_EQ(driver->click(split), "");
    ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent === '3 chunks written'"))
        << status() << page_text(".app-error");
    auto done = core::jobs::read_job(core::jobs::job_path(out, id));
    ASSERT_TRUE(done.ok()) << done.error().message();
    EXPECT_EQ(done->state, core::records::JobStatus::done);
    EXPECT_EQ(done->created_at, running->created_at) << "the same job, taken up again";
    keep_screenshot("split-window-chunks.png");

    // Each listed chunk is a file whose length ffprobe reads as listed, and it starts where the
    // ones before it end.
    const auto listed_rows = rows(".split-chunks li");
    ASSERT_EQ(listed_rows.size(), 3u) << page_text(".split-work");
    double start = 0;
    for (std::size_t i = 0; i < listed_rows.size(); ++i) {
        const std::string name = "Night Harbour part-0" + std::to_string(i + 1) + ".mp4";
        const double length = probed_length(out / name);
        ASSERT_GT(length, 0) << name;
        EXPECT_EQ(listed_rows[i], (std::vector<std::string>{"0" + std::to_string(i + 1), name,
                                                            "from " + clock_text(start), clock_text(length), "Show"}))
            << name << " is " << length << " s long";
        start += length;
    }
    EXPECT_NEAR(start, probed_length(video), 0.5);
    const std::string strip = page_text(".strip");
    EXPECT_NE(strip.find("Night Harbour chunks/3 files"), std::string::npos) << strip;
}

}  // namespace
