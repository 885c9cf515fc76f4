// A film whose folder is renamed from outside while the program runs, in the real application
// window over the real back end: a full dub voiced by slow test tones stops when its folder goes,
// nothing comes back at the old path, Home shows the dub stopped with its action, and that action
// finishes the dub in the renamed folder; with nothing running, the Translate screen of a renamed
// film keeps its unsaved edit, the other screens say where the film went in place of their
// opening line, and the film list leads to the film where it now is; and a film folder removed
// while Home shows goes from Home with its job card at the next list.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/clock.hpp"
#include "core/jobs/job_file.hpp"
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
    // Voicing, with its first cue done: the folder is renamed from outside. The jobs that end
    // from then on are kept as their events come, since no job card of the old folder stays.
    ASSERT_NO_FATAL_FAILURE(dub_until_the_first_cue_is_voiced());
    driver->execute(
        "window.__ended = []; window.__MORVELL__.listen('job://progress', (e) => {"
        " if (e.payload.state === 'failed' || e.payload.state === 'done') window.__ended.push(e.payload); });"
        "return true;");
    fs::rename(film_dir, moved_dir);

    // Within a few seconds Home shows the dub stopped, with its action, and the job cards of the
    // old folder have gone with it (the renamed folder's job records name the old one, so none is
    // listed); nothing was written at the old path.
    ASSERT_TRUE(wait_until(std::string(chain_box) + "?.dataset.state === 'paused'"))
        << chain_text() << page_text(".jobs-card");
    EXPECT_EQ(chain_text().find("Running"), std::string::npos) << chain_text();
    EXPECT_TRUE(wait_until("document.querySelectorAll('.job-card').length === 0")) << page_text(".jobs-card");
    // The voicing under way failed with the folder's sentence; only then is it free to go on.
    EXPECT_TRUE(wait_until("window.__ended.some(j => j.tool === 'voice' && j.state === 'failed' && "
                           "(j.error ?? '').includes(" +
                           js_quote("The film's folder " + film_dir.string() + " is not there any more.") + "))"))
        << e2e::json(driver->execute("return window.__ended;"));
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

    // Voice, Transcribe and Combine of the gone folder: each shows that it could not open the
    // film's files, saying where the film went, in place of its opening line or what it last
    // held, and the banner still says so too.
    for (const std::string tab : {"Voice", "Transcribe", "Combine"}) {
        open_tab(tab);
        EXPECT_TRUE(wait_until("document.querySelector('.work .load-failed')?.textContent.startsWith('Could not open the')"))
            << tab << ": " << page_text("main") << page_text(".app-error");
        EXPECT_NE(page_text(".work .load-failed").find(gone), std::string::npos) << tab << ": " << page_text("main");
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

// Two films, one with the job record of its finished export; nothing running.
class RemovedFilmWindow : public e2e::WindowTest {
protected:
    static inline fs::path river_dir;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        auto river = add_test_film("River Tales.mp4", 1);
        auto lake = add_test_film("Lake Songs.mp4", 1);
        if (!river || !lake) return;
        river_dir = river->dir;
        core::records::Job job;
        job.id = "combine-0123456789abcdef";
        job.tool = core::records::JobTool::combine;
        job.dir = river_dir;
        job.state = core::records::JobStatus::done;
        job.parts_done = job.parts_total = 2;
        job.created_at = job.updated_at = core::unix_now();
        if (auto saved = core::jobs::save_job(job); !saved) {
            setup_error = "the job record could not be written: " + saved.error().message();
            return;
        }
        start_app();
    }
    static void TearDownTestSuite() { stop_app(); }
};

TEST_F(RemovedFilmWindow, AFilmFolderRemovedWhileHomeShowsGoesWithItsJobCardAndItsCommandsSayWhereItWent) {
    const std::string titles =
        "[...document.querySelectorAll('.files-card .film-title')].map(t => t.textContent).join('|')";
    const std::string cards = "document.querySelectorAll('.job-card')";
    ASSERT_TRUE(wait_until(titles + " === 'Lake Songs|River Tales'")) << page_text(".files-card");
    ASSERT_TRUE(wait_until(cards + ".length === 1 && " + cards + "[0].textContent.includes('Combine · River Tales')"))
        << page_text(".jobs-card");

    // Removed from outside while Home shows: the next lists have neither the film nor its card.
    fs::remove_all(river_dir);
    EXPECT_TRUE(wait_until(titles + " === 'Lake Songs'")) << page_text(".files-card");
    EXPECT_TRUE(wait_until(cards + ".length === 0")) << page_text(".jobs-card");
    EXPECT_TRUE(wait_until("document.querySelector('.continue-card h2')?.textContent === 'Continue · Lake Songs'"))
        << page_text(".continue-card");
    keep_screenshot("removed-film-home.png");

    // What its Open led to: each screen's opening read, and the job's own commands, answer the
    // folder's sentence through the window's bridge.
    const std::string gone = "The film's folder " + river_dir.string() + " is not there any more. It may have been renamed or moved.";
    const std::string dir = "\"dir\":" + js_quote(river_dir.string());
    const std::string video = js_quote((river_dir / "river-tales.mp4").string());
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"transcribe_quote", "{" + dir + ",\"engine\":\"scribe\"}"},
             {"open_transcript", "{\"path\":" + js_quote((river_dir / "river-tales.en.srt").string()) + "}"},
             {"translate_open", "{" + dir + "}"},
             {"voice_open", "{" + dir + "}"},
             {"combine_inputs", "{\"paths\":{\"video\":" + video + "}}"},
             {"publish_found", "{" + dir + ",\"stem\":\"river-tales\"}"},
             {"resume_job", "{" + dir + ",\"id\":\"combine-0123456789abcdef\"}"},
         }) {
        const core::json::JsonValue answer = invoke(name, args);
        EXPECT_EQ(e2e::text_of(answer.find("error")), gone) << name << ": " << e2e::json(answer);
    }
    EXPECT_FALSE(fs::exists(river_dir));
}

}  // namespace
