// A film whose folder is renamed from outside while the program runs, in the real application
// window over the real back end: a full dub voiced by slow test tones stops when its folder goes,
// nothing comes back at the old path, Home shows the dub stopped with its action, and that action
// finishes the dub in the renamed folder; and with nothing running, the Translate screen of a
// renamed film keeps its unsaved edit, leaves no "Opening …" behind, and the film list leads to
// the film where it now is.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/window_app.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js_quote;
using e2e::read_file;
using e2e::write_file;

// Six cues of two speakers over eight seconds, and the Khmer the translation replay gives each.
constexpr const char* english_cues =
    "1\n00:00:00,500 --> 00:00:01,500\n[S1] Good evening.\n\n"
    "2\n00:00:01,700 --> 00:00:02,700\n[S2] The river is high.\n\n"
    "3\n00:00:03,000 --> 00:00:04,000\n[S1] We cross at dawn.\n\n"
    "4\n00:00:04,200 --> 00:00:05,200\n[S2] The boat is ready.\n\n"
    "5\n00:00:05,500 --> 00:00:06,500\n[S1] Then we sleep.\n\n"
    "6\n00:00:06,700 --> 00:00:07,700\n[S2] Good night.\n";
constexpr const char* replay =
    R"({"1":"សួស្តីពេលល្ងាច","2":"ទន្លេឡើងខ្ពស់","3":"យើងឆ្លងពេលព្រឹក","4":"ទូករួចរាល់","5":"អញ្ចឹងយើងដេក","6":"រាត្រីសួស្តី"})";

// The chain box of Home's continue card, as a script expression.
constexpr const char* chain_box = "document.querySelector('.continue-card .chain-box')";

class MovedFilmWindow : public e2e::WindowTest {
protected:
    static inline fs::path film_dir, moved_dir;

    // A film made with ffmpeg, its English cues beside it, and the test engines: the replay for the
    // translation and the tones for the voices, each answer coming `delay_ms` after it is asked for.
    static void start_with_river_film(const char* delay_ms, const std::string& khmer = "") {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        auto film = add_test_film("River Tales.mp4", 8);
        if (!film) return;
        film_dir = film->dir;
        moved_dir = library / "River Tales (moved)";
        if (!record_transcript(*film, english_cues)) return;
        if (!khmer.empty()) write_file(film_dir / (film->manifest.stem + ".km.srt"), khmer);
        write_file(root / "replay.json", replay);
        use_dub_test_engines(root / "replay.json", delay_ms);
        start_app();
    }

    static void stop_river_film() {
        stop_app();
        drop_dub_test_engines();
    }

};

class MovedFilmDubWindow : public MovedFilmWindow {
protected:
    // Each tone comes 1.5 s after it is asked for: the six cues take long enough to rename the
    // folder while they are voiced.
    static void SetUpTestSuite() { start_with_river_film("1500"); }
    static void TearDownTestSuite() { stop_river_film(); }
};

TEST_F(MovedFilmDubWindow, ADubWhoseFolderIsRenamedWhileItVoicesStopsAndFinishesInTheNewFolder) {
    // Voicing, with its first cue done: the folder is renamed from outside.
    ASSERT_NO_FATAL_FAILURE(dub_until_the_first_cue_is_voiced());
    fs::rename(film_dir, moved_dir);

    // Within a few seconds Home shows the dub stopped, with its action, and the job card the
    // sentence; nothing was written at the old path.
    ASSERT_TRUE(wait_until(std::string(chain_box) + "?.dataset.state === 'paused'"))
        << chain_text() << page_text(".jobs-card");
    EXPECT_EQ(chain_text().find("Running"), std::string::npos) << chain_text();
    EXPECT_TRUE(wait_until("[...document.querySelectorAll('.job-card')].some(c => c.dataset.state === 'failed' && "
                           "c.textContent.includes(" +
                           js_quote("The film's folder " + film_dir.string() + " is not there any more.") + "))"))
        << page_text(".jobs-card");
    EXPECT_FALSE(fs::exists(film_dir));
    keep_screenshot("moved-dub-stopped.png");

    // Going on finishes the dub in the renamed folder, without a restart.
    press_chain("Go on");
    ASSERT_TRUE(wait_long(std::string(chain_box) + "?.dataset.state === 'done'"))
        << chain_text() << page_text(".jobs-card") << page_text(".app-error");
    EXPECT_TRUE(fs::exists(moved_dir / "river-tales.km.mp4"));
    EXPECT_TRUE(fs::exists(moved_dir / "river-tales.km.wav"));
    EXPECT_FALSE(fs::exists(film_dir));
    keep_screenshot("moved-dub-done.png");
}

// The Khmer file as the replay writes it.
constexpr const char* khmer_cues =
    "1\n00:00:00,500 --> 00:00:01,500\n[S1] សួស្តីពេលល្ងាច\n\n"
    "2\n00:00:01,700 --> 00:00:02,700\n[S2] ទន្លេឡើងខ្ពស់\n\n"
    "3\n00:00:03,000 --> 00:00:04,000\n[S1] យើងឆ្លងពេលព្រឹក\n\n"
    "4\n00:00:04,200 --> 00:00:05,200\n[S2] ទូករួចរាល់\n\n"
    "5\n00:00:05,500 --> 00:00:06,500\n[S1] អញ្ចឹងយើងដេក\n\n"
    "6\n00:00:06,700 --> 00:00:07,700\n[S2] រាត្រីសួស្តី\n\n";

// The film with its translation already made, and nothing running.
class MovedFilmTranslateWindow : public MovedFilmWindow {
protected:
    static void SetUpTestSuite() { start_with_river_film("0", khmer_cues); }
    static void TearDownTestSuite() { stop_river_film(); }
};

TEST_F(MovedFilmTranslateWindow, TheScreensOfARenamedFilmSayWhereItWentAndKeepItsEdit) {
    choose_film("River Tales");
    open_tab("Translate");
    ASSERT_TRUE(wait_until("document.querySelector('#tr-6 .tr-km')?.textContent === " + js_quote("រាត្រីសួស្តី")))
        << page_text("main") << page_text(".app-error");

    // The folder renamed from outside, then a line edited: it cannot be written, and stays.
    fs::rename(film_dir, moved_dir);
    ASSERT_TRUE(e2e::poll_until([] { return driver->click("#tr-2 .tr-n").empty(); })) << driver->last_error();
    ASSERT_TRUE(wait_until("document.getElementById('tr-2')?.getAttribute('aria-selected') === 'true'"));
    ASSERT_EQ(driver->type(".tr-list", "\xEE\x80\x87"), "");  // Enter
    ASSERT_TRUE(wait_until("document.querySelector('#tr-2 textarea.tr-edit') !== null")) << page_text("#tr-2");
    ASSERT_EQ(driver->type("#tr-2 textarea.tr-edit", " ណាស់\xEE\x80\x87"), "");
    const std::string gone = "The film's folder " + film_dir.string() + " is not there any more.";
    ASSERT_TRUE(wait_until("document.querySelector('.app-error')?.textContent.includes(" + js_quote(gone) + ")"))
        << page_text(".app-error");
    EXPECT_TRUE(wait_until("document.querySelector('.strip')?.textContent.includes('Not saved')")) << page_text(".strip");
    EXPECT_TRUE(wait_until("document.querySelector('#tr-2 .tr-km')?.textContent.startsWith(" +
                           js_quote("ទន្លេឡើងខ្ពស់ ណាស់") + ")"))
        << page_text("#tr-2");
    EXPECT_FALSE(fs::exists(film_dir));
    keep_screenshot("moved-translate-not-saved.png");

    // Voice and Transcribe of the gone folder: each shows that it could not open its file, in
    // place of its opening line, and the banner still says where the film went.
    for (const std::string tab : {"Voice", "Transcribe"}) {
        open_tab(tab);
        EXPECT_TRUE(wait_until("document.querySelector('.work .load-failed')?.textContent.includes('Could not open the')"))
            << tab << ": " << page_text("main") << page_text(".app-error");
        EXPECT_EQ(page_text("main").find("Opening "), std::string::npos) << tab << ": " << page_text("main");
        EXPECT_NE(page_text(".app-error").find(gone), std::string::npos) << tab << ": " << page_text(".app-error");
        keep_screenshot("moved-" + tab + "-not-opened.png");
    }

    // The film list leads to the film where it now is, and its Translate screen opens it there.
    choose_film("River Tales");
    open_tab("Translate");
    ASSERT_TRUE(wait_until("document.querySelector('#tr-1 .tr-km')?.textContent === " + js_quote("សួស្តីពេលល្ងាច")))
        << page_text("main") << page_text(".app-error");
    EXPECT_EQ(page_text(".app-error"), "<no .app-error>");
    EXPECT_NE(read_file(moved_dir / "river-tales.km.srt").find("ទន្លេឡើងខ្ពស់"), std::string::npos);
    EXPECT_FALSE(fs::exists(film_dir));
    keep_screenshot("moved-translate-found.png");
}

}  // namespace
