// The Transcribe screen and its review in the real application window over the real back end:
// a film made with ffmpeg is transcribed by the recorded-answer engine, which waits a while in
// its part so that the run can be paused and resumed there; the transcript then opens in the
// review, and a speaker set on a cue just before going home reaches the .srt on disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/jobs/job_file.hpp"
#include "core/records/job.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/scribe_replies.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js_quote;
using e2e::read_file;
using e2e::write_file;

// Two speakers over two seconds of sound: three cues, the middle one spoken by S2.
const std::string recorded_reply = testing_support::two_speaker_scribe_reply("1.0");

// How long the recorded-answer engine waits in its part: long enough to pause it there, even in
// the sanitizer build; a resumed run waits this long again before it finishes.
constexpr const char* engine_wait_ms = "4000";

class TranscribeWindow : public e2e::WindowTest {
protected:
    static inline fs::path film_dir;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        const auto film = add_test_film("Short Scene.mp4", 2);
        if (!film) return;
        film_dir = film->dir;
        write_file(root / "recorded.json", recorded_reply);
        ::setenv("MORV_TRANSCRIBE_FIXTURE", (root / "recorded.json").c_str(), 1);
        ::setenv("MORV_FIXTURE_DELAY_MS", engine_wait_ms, 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_TRANSCRIBE_FIXTURE");
        ::unsetenv("MORV_FIXTURE_DELAY_MS");
    }

    static std::string status() { return page_text(".strip-status"); }
    static bool status_starts(const std::string& text) {
        return wait_until("document.querySelector('.strip-status')?.textContent.startsWith(" + js_quote(text) + ")");
    }
    static std::string strip_button(const std::string& label) { return by_text(".strip button", label); }
};

TEST_F(TranscribeWindow, ATestRunIsPausedAndResumedAndItsReviewSavesBeforeLeaving) {
    // The film from the picker, then its Transcribe screen.
    ASSERT_NO_FATAL_FAILURE(choose_film("Short Scene"));
    ASSERT_NO_FATAL_FAILURE(open_tab("Transcribe"));

    // The recorded-answer engine is free, so the run starts without a sheet.
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.endsWith(' of sound · free test run')"))
        << status();
    keep_screenshot("transcribe-ready.png");
    std::string start = strip_button("Transcribe");
    ASSERT_NE(start, "");
    ASSERT_EQ(driver->click(start), "");

    // Paused while the engine's part waits for its answer.
    ASSERT_TRUE(status_starts("Sending")) << status() << page_text(".app-error");
    EXPECT_EQ(page_text("[role=dialog]"), "<no [role=dialog]>");
    ASSERT_TRUE(wait_until("document.querySelector('.run-card')?.dataset.state === 'running'"));
    std::string pause = strip_button("Pause");
    ASSERT_NE(pause, "");
    ASSERT_EQ(driver->click(pause), "");
    ASSERT_TRUE(status_starts("Paused at ")) << status();
    EXPECT_TRUE(wait_until("document.querySelector('.run-card')?.dataset.state === 'paused'"));
    EXPECT_EQ(driver->execute("return [...document.querySelectorAll('.run-card .parts > li')]"
                              ".map(li => li.dataset.state).join(' ');")
                  .as_string(),
              "done paused waiting");
    keep_screenshot("transcribe-paused.png");

    // Resumed, the part runs again and the transcript opens in the review.
    std::string resume = strip_button("Resume");
    ASSERT_NE(resume, "");
    ASSERT_EQ(driver->click(resume), "");
    ASSERT_TRUE(wait_until("document.querySelector('.run-card')?.dataset.state === 'running'")) << status();
    ASSERT_TRUE(wait_until("document.getElementById('cue-3')")) << status() << page_text(".app-error");
    EXPECT_EQ(status(), "Finished · 3 cues · 2 speakers · 2 to check");
    keep_screenshot("transcribe-review.png");

    const fs::path srt = film_dir / "short-scene.en.srt";
    ASSERT_EQ(read_file(srt),
              "1\n00:00:00,000 --> 00:00:00,900\n[S1] Hello there.\n\n"
              "2\n00:00:01,000 --> 00:00:01,600\n[S2] Hi again!\n\n"
              "3\n00:00:01,700 --> 00:00:02,000\n[S1] Bye.\n\n");

    // A click plays the cue from the extracted sound, which the window can reach.
    EXPECT_EQ(page_text(".rules-note").find("The extracted sound is gone"), std::string::npos);
    ASSERT_EQ(driver->click("#cue-1 .cue-time"), "");
    ASSERT_TRUE(wait_until("document.getElementById('cue-1').getAttribute('aria-selected') === 'true'"));
    EXPECT_TRUE(wait_until("document.getElementById('cue-1').hasAttribute('data-playing')"));

    // Speaker 2 on the first cue, then home at once: the change is written on leaving.
    ASSERT_EQ(driver->type(".cue-list", "2"), "");
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(srt).find("[S2] Hello there.") != std::string::npos; }))
        << read_file(srt) << page_text(".app-error");
    EXPECT_EQ(read_file(srt),
              "1\n00:00:00,000 --> 00:00:00,900\n[S2] Hello there.\n\n"
              "2\n00:00:01,000 --> 00:00:01,600\n[S2] Hi again!\n\n"
              "3\n00:00:01,700 --> 00:00:02,000\n[S1] Bye.\n\n");
}

}  // namespace
