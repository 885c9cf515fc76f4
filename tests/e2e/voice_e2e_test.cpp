// The Voice screen in the real application window over the real back end: a film made with
// ffmpeg and its Khmer cues are voiced by the test tones, which are free, so the run starts
// without asking; the done track is not taken as out of date by its own job's settings, a
// line edited just before going home reaches the .km.srt on disk and waits to be voiced again,
// a voicing slower than its cues' pace shows its count and rows moving while it runs, and a
// second start of the program while it runs leaves it to the one copy that runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/jobs/recovery.hpp"
#include "core/records/srt.hpp"
#include "tests/e2e/window_app.hpp"

namespace {

namespace fs = std::filesystem;
using core::records::Cue;
using e2e::js_quote;
using e2e::read_file;

class VoiceWindow : public e2e::WindowTest {
protected:
    static void SetUpTestSuite() {
        if (!add_cued_film(MORV_E2E_ARTEFACTS, "River Crossing.mp4", 8,
                           {Cue{1, 1000, 2500, 1, "សួស្តី"}, Cue{2, 3000, 5000, 2, "ទូកមកយឺត"},
                            Cue{3, 5500, 7000, 1, "អរគុណ"}}))
            return;
        ::setenv("MORV_VOICE_FIXTURE", "1", 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_VOICE_FIXTURE");
    }

    static std::string status() { return page_text(".strip-status"); }
    static std::string strip_button(const std::string& label) { return by_text(".strip button", label); }

    static void open_voice(const std::string& film = "River Crossing") {
        ASSERT_NO_FATAL_FAILURE(choose_film(film));
        open_tab("Voice");
    }
};

TEST_F(VoiceWindow, TheTestTonesVoiceEveryCueAndATextEditedBeforeLeavingIsWrittenAndWaits) {
    open_voice();
    const fs::path km = film_dir / (stem + ".km.srt");
    const fs::path wav = film_dir / (stem + ".km.wav");

    // The test tones cost nothing, so no price is shown and the run starts without a sheet.
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '3 cues'"))
        << status() << page_text(".app-error");
    ASSERT_TRUE(wait_until("document.querySelector('.vsettings')?.textContent.includes('Test tones')"))
        << page_text(".vsettings");
    keep_screenshot("voice-ready.png");
    std::string start = strip_button("Voice all 3 cues");
    ASSERT_NE(start, "") << page_text(".strip");
    ASSERT_EQ(driver->click(start), "");

    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('Finished · 3 cues voiced')"))
        << status() << page_text(".app-error");
    EXPECT_EQ(page_text("[role=dialog][open]"), "<no [role=dialog][open]>");
    EXPECT_TRUE(fs::exists(wav));
    keep_screenshot("voice-done.png");

    // The done job keeps its speed limit as the back end's 32-bit value, widened; the screen still
    // takes the track as made from the present draft.
    auto jobs = invoke("list_jobs");
    ASSERT_NE(jobs.find("ok"), nullptr) << e2e::json(jobs);
    double max_speed = 0;
    for (const auto& job : jobs.find("ok")->as_array())
        if (const auto* settings = job.find("settings"); settings && e2e::text_of(job.find("tool")) == "voice")
            max_speed = e2e::number(settings->find("max_speed"));
    EXPECT_NE(max_speed, 1.15);
    EXPECT_NEAR(max_speed, 1.15, 1e-6);
    EXPECT_EQ(status().find("Settings changed"), std::string::npos) << status();
    ASSERT_NE(strip_button("Send to 5 Combine"), "") << page_text(".strip");

    // Cue 2's text changed and committed with Enter, then home at once: the change is written on
    // leaving, before its pause has passed.
    ASSERT_EQ(driver->click("#vcue-2 .vcue-n"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.vtext') !== null")) << page_text(".panel-right");
    ASSERT_EQ(driver->type(".vtext", "ទៀត\xEE\x80\x87"), "");  // typed at the end, then Enter
    ASSERT_TRUE(wait_until("document.querySelector('#vcue-2 .vcue-km')?.textContent === " + js_quote("ទូកមកយឺតទៀត")))
        << page_text("#vcue-2");
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(km).find("ទូកមកយឺតទៀត") != std::string::npos; }))
        << read_file(km) << page_text(".app-error");
    EXPECT_EQ(read_file(km), core::records::srt_write({Cue{1, 1000, 2500, 1, "សួស្តី"}, Cue{2, 3000, 5000, 2, "ទូកមកយឺតទៀត"},
                                                      Cue{3, 5500, 7000, 1, "អរគុណ"}}));

    // Back on the screen, that cue waits for its voice and the strip offers to voice it.
    std::string tab = by_text(".tab", "Voice");
    ASSERT_EQ(driver->click(tab), "");
    ASSERT_TRUE(wait_until("document.querySelector('#vcue-2 .vcue-state')?.textContent === 'Waiting: the text changed'"))
        << page_text("#vcue-2");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('1 to voice')")) << status();
    keep_screenshot("voice-changed.png");
}

TEST_F(VoiceWindow, TextTypedForAClipsCueIsWrittenToThatCueWhenAnotherClipIsClicked) {
    const fs::path km = film_dir / (stem + ".km.srt");
    const std::string before = read_file(km);
    const std::string first = "[S1] សួស្តី\n";
    ASSERT_NE(before.find(first), std::string::npos) << before;
    open_voice();
    ASSERT_TRUE(wait_until("document.querySelector(\".tl .clip[aria-label^='Cue 3,']\") !== null")) << page_text(".work");

    // Cue 1's clip, its text typed into without Enter, then cue 3's clip: the clip is picked as
    // the button goes down, and the field holding the change goes away with it.
    ASSERT_EQ(driver->click(".tl .clip[aria-label^='Cue 1,']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.vsel h2')?.textContent === 'Cue 1'")) << page_text(".panel-right");
    ASSERT_EQ(driver->type(".vtext", "ណា"), "");
    ASSERT_EQ(driver->click(".tl .clip[aria-label^='Cue 3,']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.vsel h2')?.textContent === 'Cue 3'")) << page_text(".panel-right");
    EXPECT_TRUE(wait_until("document.querySelector('.vtext')?.value === " + js_quote("អរគុណ")));

    // On disk: cue 1 holds what was typed for it, every other cue its old text.
    ASSERT_TRUE(comes_to_hold_one_change(km, before, first, "[S1] សួស្តីណា\n")) << page_text(".app-error");
    keep_screenshot("voice-clip-click.png");
}

// A suite of its own: twelve cues, each of whose tones comes 400 ms after it is asked for, so
// that cues are voiced more often than the screen's 900 ms wait before reading the job again.
class VoiceWindowSlowTones : public VoiceWindow {
protected:
    static void SetUpTestSuite() { start_with_slow_tones("Long Road.mp4", 12); }

    // Starts the program over a film of `count` cues, one a second, whose tones come 400 ms late.
    static void start_with_slow_tones(const std::string& file_name, int count) {
        std::vector<Cue> cues;
        // Each its own text, so that no tone is taken from the cache of another.
        for (int n = 1; n <= count; ++n)
            cues.push_back(Cue{n, n * 1000, n * 1000 + 800, 1 + n % 2, "សួស្តី " + std::to_string(n)});
        if (!add_cued_film(MORV_E2E_ARTEFACTS, file_name, count + 2, cues)) return;
        ::setenv("MORV_VOICE_FIXTURE", "1", 1);
        ::setenv("MORV_FIXTURE_DELAY_MS", "400", 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_VOICE_FIXTURE");
        ::unsetenv("MORV_FIXTURE_DELAY_MS");
    }
};

TEST_F(VoiceWindowSlowTones, TheCountAndTheRowsFollowTheVoicingWhileItRuns) {
    open_voice("Long Road");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '12 cues'"))
        << status() << page_text(".app-error");
    std::string start = strip_button("Voice all 12 cues");
    ASSERT_NE(start, "") << page_text(".strip");
    ASSERT_EQ(driver->click(start), "");

    // Some cues voiced and others not yet, while the job still runs.
    ASSERT_TRUE(wait_until("/^([1-9]|1[01]) voiced/.test(document.querySelector('.strip-status')?.textContent ?? '') && "
                           "document.querySelector('#vcue-1 .vcue-state')?.textContent !== 'Waiting its turn'"))
        << status() << page_text("#vcue-1");
    keep_screenshot("voice-following.png");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('Finished · 12 cues voiced')"))
        << status() << page_text(".app-error");
}

// A suite of its own: twenty slow tones, voiced while the program is started again with the same
// settings folder, as a second click on its icon does.
class VoiceWindowSecondStart : public VoiceWindowSlowTones {
protected:
    static void SetUpTestSuite() { start_with_slow_tones("Two Copies.mp4", 20); }
};

TEST_F(VoiceWindowSecondStart, TheVoicingRunsToItsEndInTheOneCopyThatRuns) {
    open_voice("Two Copies");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '20 cues'"))
        << status() << page_text(".app-error");
    std::string start = strip_button("Voice all 20 cues");
    ASSERT_NE(start, "") << page_text(".strip");
    ASSERT_EQ(driver->click(start), "");
    ASSERT_TRUE(wait_until("/^([1-9]|1[0-9]) voiced/.test(document.querySelector('.strip-status')?.textContent ?? '')"))
        << status();

    e2e::ProgramStart again(default_program(), {}, root / "again.out");
    ASSERT_EQ(again.start_error(), "");
    EXPECT_EQ(again.wait_for_exit(), 0) << again.output();
    // The record on disk is the running copy's alone: nobody marked it paused.
    for (const auto& job : core::jobs::list_film_jobs(film_dir)) EXPECT_NE(job.state, core::records::JobStatus::paused);

    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('Finished · 20 cues voiced')"))
        << status() << page_text(".app-error");
    auto jobs = core::jobs::list_film_jobs(film_dir);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, core::records::JobStatus::done);
    std::vector<std::string> log;
    for (const auto& line : jobs[0].log) log.push_back(line.text);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Started"), 1) << testing::PrintToString(log);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Paused: the app closed while this was running"), 0)
        << testing::PrintToString(log);
}

}  // namespace
