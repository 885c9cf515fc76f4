// The Download screen in the real application window over the real back end: a page on
// 127.0.0.1 holding a film made with ffmpeg is read by the system's yt-dlp, queued with the
// rights box ticked and downloaded into a new film folder; with "Send the audio to 2 Transcribe"
// ticked, the Transcribe screen opens on that film and starts the recorded-answer engine by itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/window_app.hpp"
#include "tests/support/media_site.hpp"
#include "tests/support/scribe_replies.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using e2e::js_quote;
using e2e::read_file;
using e2e::write_file;

// One speaker over the film's two seconds: two cues.
const std::string recorded_reply = testing_support::scribe_reply_of(
    {{"Hello", "0.0", "0.4", 0, "0"}, {"there.", "0.45", "0.9", 0, "0"}, {"Bye.", "1.5", "1.9", 0, "0"}});

class DownloadWindow : public e2e::WindowTest {
protected:
    static inline std::unique_ptr<testing_support::MediaSite> site;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        if (!e2e::make_test_film(sources / "clip.mp4", 2)) {
            setup_error = "ffmpeg could not make the test film";
            return;
        }
        site = std::make_unique<testing_support::MediaSite>();
        site->add("/clip.mp4", read_file(sources / "clip.mp4"), "video/mp4");
        site->add("/harbour.html",
                  "<html><head><title>Harbour Walk</title></head><body><video src=\"clip.mp4\"></video></body></html>",
                  "text/html");
        write_file(root / "recorded.json", recorded_reply);
        ::setenv("MORV_TRANSCRIBE_FIXTURE", (root / "recorded.json").c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        site.reset();
        ::unsetenv("MORV_TRANSCRIBE_FIXTURE");
    }

    static std::string status() { return page_text(".strip-status"); }
    static std::string errors() { return page_text(".app-error"); }
};

TEST_F(DownloadWindow, ALinkIsReadQueuedDownloadedAndSentToTranscribe) {
    std::string tab = by_text(".tab", "Download");
    ASSERT_NE(tab, "");
    ASSERT_EQ(driver->click(tab), "");
    ASSERT_TRUE(wait_until("document.querySelector('.dl-empty')")) << page_text("body");
    // The system's yt-dlp is found: no missing-tool card.
    EXPECT_EQ(page_text(".dl-missing"), "<no .dl-missing>");

    // The page's link, read by yt-dlp's generic extractor.
    set_input(".dl-settings input[type=url]", site->url("/harbour.html"));
    std::string read = by_text(".dl-settings button", "Read");
    ASSERT_NE(read, "");
    ASSERT_EQ(driver->click(read), "");
    ASSERT_TRUE(wait_until("document.querySelector('.dl-info h2')")) << page_text(".dl-center") << errors();
    // yt-dlp names the page's video after the page's title (adding a number of its own), and
    // its generic extractor does not know the length.
    const std::string title = page_text(".dl-info h2");
    EXPECT_EQ(title.rfind("Harbour Walk", 0), 0u) << title;
    EXPECT_TRUE(wait_until("document.querySelector('.dl-info input[type=radio]:checked')"));
    EXPECT_NE(page_text(".strip .port").find("127.0.0.1 link"), std::string::npos) << page_text(".strip .port");
    keep_screenshot("download-info.png");

    // Blocked until the rights box is ticked; then queued, with the sound sent on when done.
    ASSERT_TRUE(wait_until("[...document.querySelectorAll('.strip button')].find(b => b.textContent === 'Download')?.disabled"));
    ASSERT_EQ(driver->click(".dl-rights input"), "");
    ASSERT_EQ(driver->click(by_text(".panel-right .row-setting", "Send the audio to 2 Transcribe") + " input"), "");
    ASSERT_TRUE(wait_until("![...document.querySelectorAll('.strip button')].find(b => b.textContent === 'Download')?.disabled"));
    ASSERT_EQ(driver->click(by_text(".strip button", "Download")), "");

    // The download runs into a new film folder; once done, Transcribe opens on that film and
    // starts by itself with the free recorded-answer engine.
    ASSERT_TRUE(wait_until("document.querySelector('.tab[aria-current]')?.textContent.includes('Transcribe')"))
        << page_text(".dl-center") << status() << errors();
    ASSERT_TRUE(wait_until("document.getElementById('cue-2')")) << status() << errors();
    EXPECT_EQ(page_text(".film-select-value"), title);

    JsonValue jobs = invoke("list_jobs");
    const JsonValue* list = jobs.find("ok");
    ASSERT_TRUE(list && list->is_array()) << e2e::json(jobs);
    fs::path dir, output;
    for (const JsonValue& job : list->as_array()) {
        if (e2e::text_of(job.find("tool")) != "download") continue;
        dir = e2e::text_of(job.find("dir"));
        output = e2e::text_of(job.find("output"));
    }
    ASSERT_FALSE(dir.empty()) << e2e::json(jobs);
    EXPECT_EQ(dir.parent_path(), library);
    EXPECT_EQ(dir.filename(), title);
    ASSERT_EQ(output.parent_path(), dir);
    ASSERT_EQ(output.extension(), ".mp4");
    const std::string file_stem = output.stem().string();
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(fs::exists(dir / (file_stem + ".info.json")));
    EXPECT_NE(read_file(dir / (file_stem + ".en.srt")).find("Hello there."), std::string::npos);

    // Back on the Download screen the queue shows the download done, with its files.
    ASSERT_EQ(driver->click(by_text(".tab", "Download")), "");
    ASSERT_TRUE(wait_until("document.querySelector('.dl-row')?.dataset.tone === 'done'")) << page_text(".dl-queue");
    EXPECT_EQ(page_text(".dl-row-state"), "Done");
    EXPECT_EQ(page_text(".dl-row-note"), "Saved as " + output.filename().string());
    EXPECT_TRUE(wait_until("document.querySelector('.dl-row')?.hasAttribute('data-selected')"));
    EXPECT_TRUE(wait_until("[...document.querySelectorAll('.dl-file')].some(f => f.textContent.includes('The video, for 5 Combine'))"))
        << page_text(".panel-right");
    EXPECT_NE(page_text(".panel-right").find("Title, channel, link and licence"), std::string::npos);
    keep_screenshot("download-done.png");
}

}  // namespace
