// The Translate screen in the real application window over the real back end: a film made from a
// speaker-labelled English .srt is translated by the test replay, which is free, so the run starts
// without asking; a line edited just before going home, and one still in its field when the
// window is closed, reach the Khmer .srt on disk; a Voice screen opened while the translation
// runs shows the Khmer file once it is written; and a line whose save failed while its film's
// folder could not be written is not lost to an edit in another film, nor to going home and
// back, nor to an edit of another cue on Voice, before the window closes, and a failed line
// retyped there stays the user's on Translate once Voice's save writes it; and with a glossary of
// 5,000 terms, a term's Khmer typed while the claude agent's run is held and as it ends stays in
// its field, keeps the focus and the caret, and is written to the glossary file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>

#include "core/library/library.hpp"
#include "core/translate/output.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/fake_claude.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js_quote;
using e2e::read_file;
using e2e::write_file;

// Three cues of two speakers, and the Khmer the replay gives each.
constexpr const char* english_cues =
    "1\n00:00:01,000 --> 00:00:02,500\n[S1] Good evening.\n\n"
    "2\n00:00:03,000 --> 00:00:05,000\n[S2] The boat is late again.\n\n"
    "3\n00:00:05,500 --> 00:00:07,000\n[S1] Then we wait.\n";
constexpr const char* replay = R"({"1":"សួស្តីពេលល្ងាច","2":"ទូកមកយឺតទៀតហើយ","3":"អញ្ចឹងយើងរង់ចាំ"})";

// The Khmer file as the replay writes it, with `second` as the second cue's line: every time and
// speaker tag kept.
std::string khmer_cues(const std::string& second) {
    return "1\n00:00:01,000 --> 00:00:02,500\n[S1] សួស្តីពេលល្ងាច\n\n"
           "2\n00:00:03,000 --> 00:00:05,000\n[S2] " + second + "\n\n"
           "3\n00:00:05,500 --> 00:00:07,000\n[S1] អញ្ចឹងយើងរង់ចាំ\n\n";
}

class TranslateWindow : public e2e::WindowTest {
protected:
    static inline fs::path film_dir;

    // Fresh folders, the settings with `more` of them, and the film made from the English cues;
    // false, with the reason kept, when the film could not be made.
    static bool make_film(const std::string& more = "") {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings(more);
        write_file(sources / "Harbour Night.en.srt", english_cues);
        auto film = core::library::create_film_from_source(library, sources / "Harbour Night.en.srt");
        if (!film) {
            setup_error = "the film could not be made: " + film.error().message();
            return false;
        }
        film_dir = film->dir;
        return true;
    }

    static void SetUpTestSuite() {
        if (!make_film()) return;
        write_file(root / "replay.json", replay);
        ::setenv("MORV_TRANSLATE_FIXTURE", (root / "replay.json").c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_TRANSLATE_FIXTURE");
    }

    static std::string status() { return page_text(".strip-status"); }
    static std::string strip_button(const std::string& label) { return by_text(".strip button", label); }
    static std::string khmer_of(int n) { return page_text("#tr-" + std::to_string(n) + " .tr-km"); }

    // The film from the picker, then its Translate screen.
    // Closes the window; true once the program has gone. The driver answers only then, so it is
    // asked from a thread of its own.
    static bool close_and_wait() {
        std::thread closer([] { driver->close_window(); });
        const bool gone = e2e::poll_until([] { return !e2e::program_running(default_program()); },
                                          std::chrono::seconds(60));
        closer.join();
        return gone;
    }

    static void open_translate(const std::string& film = "Harbour Night") {
        ASSERT_NO_FATAL_FAILURE(choose_film(film));
        open_tab("Translate");
    }
};

TEST_F(TranslateWindow, AFreeTestRunTranslatesWithoutASheetAndAnEditMadeBeforeLeavingIsWritten) {
    open_translate();

    // The replay is free and the whole film is asked for.
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '3 cues · free test run'"))
        << status() << page_text(".app-error");
    keep_screenshot("translate-ready.png");
    std::string start = strip_button("Translate");
    ASSERT_NE(start, "");
    ASSERT_EQ(driver->click(start), "");

    // No sheet: the run goes straight to the finished translation.
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('Finished')"))
        << status() << page_text(".app-error");
    EXPECT_EQ(page_text("[role=dialog]"), "<no [role=dialog]>");
    ASSERT_TRUE(wait_until("document.getElementById('tr-3')?.querySelector('.tr-km')?.textContent === " +
                           js_quote("អញ្ចឹងយើងរង់ចាំ")))
        << khmer_of(3);
    EXPECT_EQ(khmer_of(1), "សួស្តីពេលល្ងាច");
    EXPECT_EQ(khmer_of(2), "ទូកមកយឺតទៀតហើយ");

    const fs::path km = film_dir / "harbour-night.km.srt";
    EXPECT_EQ(read_file(km), khmer_cues("ទូកមកយឺតទៀតហើយ"));
    keep_screenshot("translate-editor.png");

    // Cue 2 picked, edited in place with Enter and committed, then home at once: the edit is
    // written on leaving, before its pause has passed.
    ASSERT_EQ(driver->click("#tr-2 .tr-n"), "");
    ASSERT_TRUE(wait_until("document.getElementById('tr-2')?.getAttribute('aria-selected') === 'true'"));
    ASSERT_EQ(driver->type(".tr-list", "\xEE\x80\x87"), "");  // Enter
    ASSERT_TRUE(wait_until("document.querySelector('#tr-2 textarea.tr-edit') !== null")) << page_text("#tr-2");
    ASSERT_EQ(driver->type("#tr-2 textarea.tr-edit", " ណាស់\xEE\x80\x87"), "");
    ASSERT_TRUE(wait_until("document.querySelector('#tr-2 textarea') === null && "
                           "document.querySelector('#tr-2 .tr-km')?.textContent.startsWith(" +
                           js_quote("ទូកមកយឺតទៀតហើយ ណាស់") + ")"))
        << khmer_of(2);
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(km).find("ទូកមកយឺតទៀតហើយ ណាស់") != std::string::npos; }))
        << read_file(km) << page_text(".app-error");
    EXPECT_EQ(read_file(km), khmer_cues("ទូកមកយឺតទៀតហើយ ណាស់"));
}

TEST_F(TranslateWindow, ALineTypedInTheCuePanelIsWrittenToItsOwnCueWhenAnotherRowIsClicked) {
    const fs::path km = film_dir / "harbour-night.km.srt";
    if (!fs::exists(km)) write_file(km, khmer_cues("ទូកមកយឺតទៀតហើយ"));
    const std::string before = read_file(km);
    const std::string first = "[S1] សួស្តីពេលល្ងាច\n";
    ASSERT_NE(before.find(first), std::string::npos) << before;

    open_translate();
    ASSERT_TRUE(wait_until("document.getElementById('tr-1')?.querySelector('.tr-km')?.textContent.startsWith(" +
                           js_quote("សួស្តីពេលល្ងាច") + ")"))
        << page_text("body");

    // Cue 1 picked and typed into in the panel, then row 3 clicked without Enter: the row is
    // picked as the button goes down, before the field is left.
    // Just after the screen opens the window may not take a click on the row yet; it is tried
    // until it does.
    ASSERT_TRUE(e2e::poll_until([] { return driver->click("#tr-1 .tr-n").empty(); })) << driver->last_error();
    ASSERT_TRUE(wait_until("document.querySelector('.cue-panel h2')?.textContent === 'Cue 1'")) << page_text(".panel-right");
    ASSERT_EQ(driver->type(".cue-panel textarea", " បង"), "");
    ASSERT_EQ(driver->click("#tr-3 .tr-n"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.cue-panel h2')?.textContent === 'Cue 3'")) << page_text(".panel-right");
    EXPECT_TRUE(wait_until("document.querySelector('.cue-panel textarea')?.value === " + js_quote("អញ្ចឹងយើងរង់ចាំ")));

    // On disk: cue 1 holds what was typed for it, every other cue its old line.
    ASSERT_TRUE(comes_to_hold_one_change(km, before, first, "[S1] សួស្តីពេលល្ងាច បង\n")) << page_text(".app-error");
    keep_screenshot("translate-panel-row-click.png");
}

// A suite of its own, as it ends the program: the window closed while a line typed in the cue
// panel is still only in the field.
class TranslateWindowClosing : public TranslateWindow {};

TEST_F(TranslateWindowClosing, ALineStillBeingTypedIsWrittenBeforeTheWindowCloses) {
    const fs::path km = film_dir / "harbour-night.km.srt";
    write_file(km, khmer_cues("ទូកមកយឺតទៀតហើយ"));
    const std::string before = read_file(km);
    const std::string second = "[S2] ទូកមកយឺតទៀតហើយ\n";
    ASSERT_NE(before.find(second), std::string::npos) << before;

    open_translate();
    ASSERT_TRUE(wait_until("document.getElementById('tr-2')?.querySelector('.tr-km')?.textContent.startsWith(" +
                           js_quote("ទូកមកយឺតទៀតហើយ") + ")"))
        << page_text("body");
    ASSERT_TRUE(e2e::poll_until([] { return driver->click("#tr-2 .tr-n").empty(); })) << driver->last_error();
    ASSERT_TRUE(wait_until("document.querySelector('.cue-panel h2')?.textContent === 'Cue 2'")) << page_text(".panel-right");
    ASSERT_EQ(driver->type(".cue-panel textarea", " បង"), "");
    // Neither Enter nor leaving the field: the line is only in the field when the window is closed.
    ASSERT_EQ(read_file(km), before);

    ASSERT_TRUE(close_and_wait()) << "the program still runs a minute after its window was closed";

    std::string after = before;
    after.replace(after.find(second), second.size(), "[S2] ទូកមកយឺតទៀតហើយ បង\n");
    EXPECT_EQ(read_file(km), after);
}

// A suite of its own, translating with the claude agent's stand-in, whose run the test holds so
// that another screen can be opened while the translation runs; the test tones stand in for a
// voice engine.
class TranslateWindowHeldRun : public TranslateWindow {
protected:
    static inline std::unique_ptr<testing_support::FakeClaude> agent;

    static void SetUpTestSuite() {
        ::setenv("MORV_VOICE_FIXTURE", "1", 1);
        if (!make_film(",\n  \"translate_engine\": \"claude\"")) return;
        agent = std::make_unique<testing_support::FakeClaude>(root / "agent");
        agent->answer_lines();
        agent->answer("");
        ::setenv("MORV_BIN_DIR", agent->folder().c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_BIN_DIR");
        ::unsetenv("MORV_VOICE_FIXTURE");
    }
};

TEST_F(TranslateWindowHeldRun, VoiceOpenedWhileTheTranslationRunsShowsTheKhmerFileOnceItIsWritten) {
    open_translate();
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '3 cues · on your Claude subscription'"))
        << status() << page_text(".app-error");
    // The run's agent is held before it answers: no Khmer file can be written until it is let go.
    ASSERT_TRUE(agent->hold());
    ASSERT_EQ(driver->click(strip_button("Translate")), "");
    ASSERT_TRUE(e2e::poll_until([] {
        const auto runs = agent->runs();
        return runs.size() == 1 && agent->held(runs[0]);
    })) << status() << page_text(".app-error");

    ASSERT_NO_FATAL_FAILURE(open_tab("Voice"));
    ASSERT_TRUE(wait_until("document.body.textContent.includes('Drop a Khmer .srt')")) << page_text(".work");
    EXPECT_FALSE(fs::exists(film_dir / "harbour-night.km.srt"));

    // The translation ends with the screen still shown: its file is taken up without leaving it.
    agent->release();
    ASSERT_TRUE(wait_until("document.querySelector('.vcue-list') !== null && "
                           "document.querySelector('.strip-status')?.textContent === '3 cues'"))
        << status() << page_text(".work") << page_text(".app-error");
    EXPECT_TRUE(fs::exists(film_dir / "harbour-night.km.srt"));
    EXPECT_NE(page_text(".strip").find("harbour-night.km.srt"), std::string::npos) << page_text(".strip");
    keep_screenshot("voice-after-translate.png");
}

// A suite of its own, translating with the claude agent's stand-in, whose run the test holds, and a
// film whose glossary has 5,000 terms, Mara's first.
class TranslateWindowHeldAgent : public TranslateWindow {
protected:
    static inline std::unique_ptr<testing_support::FakeClaude> agent;

    static void SetUpTestSuite() {
        if (!make_film(",\n  \"translate_engine\": \"claude\"")) return;
        write_file(film_dir / "glossary.json", glossary_file(""));
        agent = std::make_unique<testing_support::FakeClaude>(root / "agent");
        agent->answer_lines();
        agent->answer("");
        ::setenv("MORV_BIN_DIR", agent->folder().c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_BIN_DIR");
    }

    // The glossary with `more` after Mara's Khmer, in the layout the program writes.
    static std::string glossary_file(const std::string& more) {
        std::string text = "{\n  \"Mara\": \"ម៉ារ៉ា" + more + "\"";
        for (int i = 1; i < 5000; ++i) text += ",\n  \"term " + std::to_string(10000 + i) + "\": \"ពាក្យ" + std::to_string(i) + "\"";
        return text + "\n}";
    }
};

TEST_F(TranslateWindowHeldAgent, AGlossaryEditTypedAsARunEndsStaysInItsFieldAndReachesTheFile) {
    const fs::path glossary = film_dir / "glossary.json";
    const std::string field = ".glossary input[aria-label='Khmer for Mara']";
    open_translate();
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === '3 cues · on your Claude subscription'"))
        << status() << page_text(".app-error");
    ASSERT_TRUE(wait_until("document.querySelectorAll('.glossary-row').length > 0")) << page_text(".glossary");

    // The run starts at once, as the subscription has no price per run, and its agent is held
    // before it answers.
    ASSERT_TRUE(agent->hold());
    ASSERT_EQ(driver->click(strip_button("Translate")), "");
    ASSERT_TRUE(e2e::poll_until([] {
        const auto runs = agent->runs();
        return runs.size() == 1 && agent->held(runs[0]);
    })) << status() << page_text(".app-error");

    // Typed while the run is held; then the agent answers, and the typing goes on as the run ends
    // and after the translation is read again.
    ASSERT_EQ(driver->type(field, "ក"), "");
    agent->release();
    ASSERT_EQ(driver->type_into_focus("០"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent.startsWith('Finished')"))
        << status() << page_text(".app-error");
    ASSERT_TRUE(wait_until("document.getElementById('tr-3')?.querySelector('.tr-km')?.textContent === 'ក3'")) << khmer_of(3);
    ASSERT_EQ(driver->type_into_focus("ែ"), "");

    // The field shows it all, and keeps the focus and the caret at its end.
    const std::string typed = "ម៉ារ៉ាក០ែ";
    const std::string focused = "document.activeElement === document.querySelector(" + js_quote(field) + ")";
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(field) + ")?.value === " + js_quote(typed)))
        << page_text(".glossary-row");
    EXPECT_TRUE(wait_until(focused)) << driver->execute("return document.activeElement?.outerHTML ?? 'nothing';").as_string();
    EXPECT_TRUE(wait_until("document.activeElement?.selectionStart === document.activeElement?.value.length && "
                           "document.activeElement?.selectionEnd === document.activeElement?.value.length"));

    // On disk: Mara's Khmer as typed, every other term as it was.
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(glossary) == glossary_file("ក០ែ"); }))
        << read_file(glossary).substr(0, 200) << page_text(".app-error");
    keep_screenshot("translate-glossary-after-run.png");
}

// Sets or clears the immutable flag of a folder: nothing can be made, renamed or removed in it,
// even by root, who the tests run as and whom a plain chmod does not stop.
bool set_immutable(const fs::path& folder, bool on) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("chattr", "chattr", on ? "+i" : "-i", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Two films with Khmer lines of their own; the first one's folder cannot be written for a while.
// A suite of its own, as it ends the program.
class TranslateWindowUnwritable : public TranslateWindow {
protected:
    static inline fs::path first_dir, second_dir;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        for (auto [name, dir] : {std::pair{"Harbour Night", &first_dir}, std::pair{"Quiet Shore", &second_dir}}) {
            write_file(sources / (std::string(name) + ".en.srt"), english_cues);
            auto film = core::library::create_film_from_source(library, sources / (std::string(name) + ".en.srt"));
            if (!film) {
                setup_error = "the film could not be made: " + film.error().message();
                return;
            }
            *dir = film->dir;
        }
        write_file(first_dir / "harbour-night.km.srt", khmer_cues("ទូកមកយឺតទៀតហើយ"));
        write_file(second_dir / "quiet-shore.km.srt", khmer_cues("ទូកមកយឺតទៀតហើយ"));
        start_app();
    }

    void TearDown() override {
        // Undone whatever the test came to, so that the temporary folder can go.
        if (!first_dir.empty()) set_immutable(first_dir, false);
        TranslateWindow::TearDown();
    }

    // Picks the film, opens its Translate screen and types into cue 2 in the panel; clicking row 3
    // leaves the field, which commits the line to its own cue.
    static void edit_second_cue(const std::string& film, const std::string& typed) {
        open_translate(film);
        ASSERT_TRUE(wait_until("document.querySelector('.strip')?.textContent.includes(" +
                               js_quote(film == "Harbour Night" ? "harbour-night.km.srt" : "quiet-shore.km.srt") + ") && "
                               "document.getElementById('tr-2')?.querySelector('.tr-km')?.textContent.startsWith(" +
                               js_quote("ទូកមកយឺតទៀតហើយ") + ")"))
            << page_text(".strip") << page_text(".app-error");
        ASSERT_TRUE(e2e::poll_until([] { return driver->click("#tr-2 .tr-n").empty(); })) << driver->last_error();
        ASSERT_TRUE(wait_until("document.querySelector('.cue-panel h2')?.textContent === 'Cue 2'")) << page_text(".panel-right");
        ASSERT_EQ(driver->type(".cue-panel textarea", typed), "");
        ASSERT_EQ(driver->click("#tr-3 .tr-n"), "");
        ASSERT_TRUE(wait_until("document.querySelector('.cue-panel h2')?.textContent === 'Cue 3'")) << page_text(".panel-right");
    }

    // Makes the first film's folder unwritable and adds " បង" to its second cue on Translate, until
    // the screen says the line could not be saved.
    // Clicks the element until the page shows what the click leads to. Once the folder can be
    // written again, the waiting line's write may land at any moment, and the banner that said it
    // failed goes with it, moving the rows up: a click aimed before that lands beside its row
    // (seen on Voice), and is made again.
    static bool click_until(const std::string& selector, const std::string& shown) {
        return e2e::poll_until([&] {
            if (!driver->click(selector).empty()) return false;
            return e2e::poll_until(
                [&] {
                    const auto value = driver->execute("return " + shown + ";");
                    return value.is_bool() && value.as_bool();
                },
                std::chrono::seconds(2));
        });
    }

    static void second_cue_not_saved() {
        ASSERT_TRUE(set_immutable(first_dir, true)) << "chattr could not make " << first_dir << " unwritable";
        ASSERT_NO_FATAL_FAILURE(edit_second_cue("Harbour Night", " បង"));
        ASSERT_TRUE(wait_until("document.body.textContent.includes('Could not save the translation.') && "
                               "document.querySelector('.strip')?.textContent.includes('Not saved')"))
            << page_text(".strip") << page_text(".app-error");
    }
};

TEST_F(TranslateWindowUnwritable, ALineWhoseSaveFailedIsWrittenAtTheCloseAfterAnEditInAnotherFilm) {
    const fs::path first_km = first_dir / "harbour-night.km.srt";
    const fs::path second_km = second_dir / "quiet-shore.km.srt";
    const std::string before = read_file(first_km);
    const std::string second_line = "[S2] ទូកមកយឺតទៀតហើយ\n";
    ASSERT_NO_FATAL_FAILURE(second_cue_not_saved());
    EXPECT_EQ(read_file(first_km), before);

    ASSERT_NO_FATAL_FAILURE(edit_second_cue("Quiet Shore", " ណាស់"));
    ASSERT_TRUE(comes_to_hold_one_change(second_km, before, second_line, "[S2] ទូកមកយឺតទៀតហើយ ណាស់\n"))
        << page_text(".app-error");

    // The drive is back; the window is closed with the first film's line still waiting.
    ASSERT_TRUE(set_immutable(first_dir, false));
    ASSERT_TRUE(close_and_wait()) << "the program still runs a minute after its window was closed";

    std::string after = before;
    after.replace(after.find(second_line), second_line.size(), "[S2] ទូកមកយឺតទៀតហើយ បង\n");
    EXPECT_EQ(read_file(first_km), after);
}

// The same two films in a program of their own, as the test ends it, with the test tones as the
// voice engine: a failed line retyped on Translate whose save failed, then another cue's text
// changed on Voice once the folder can be written again; Voice writes the same Khmer file.
class TranslateWindowUnwritableThenVoice : public TranslateWindowUnwritable {
protected:
    static void SetUpTestSuite() {
        ::setenv("MORV_VOICE_FIXTURE", "1", 1);
        TranslateWindowUnwritable::SetUpTestSuite();
        // The translation failed the second cue; the screen reads the record once it opens.
        core::records::EditState record;
        record.failed = {{2, "The answer left this cue out."}};
        if (setup_error.empty() &&
            !core::translate::write_translation_record(record, first_dir / "harbour-night.km.srt"))
            setup_error = "the translation record could not be written";
    }

    static void TearDownTestSuite() {
        TranslateWindowUnwritable::TearDownTestSuite();
        ::unsetenv("MORV_VOICE_FIXTURE");
    }
};

TEST_F(TranslateWindowUnwritableThenVoice, ALineWhoseSaveFailedAndAnotherCueEditedOnVoiceAreBothInTheFileAfterTheClose) {
    const fs::path km = first_dir / "harbour-night.km.srt";
    const std::string before = read_file(km);
    const std::string second_line = "[S2] ទូកមកយឺតទៀតហើយ\n";
    const std::string third_line = "[S1] អញ្ចឹងយើងរង់ចាំ\n";
    ASSERT_NO_FATAL_FAILURE(second_cue_not_saved());

    // On Voice the line shows as typed, not as the file still holds it.
    std::string tab = by_text(".tab", "Voice");
    ASSERT_NE(tab, "");
    ASSERT_EQ(driver->click(tab), "");
    EXPECT_TRUE(wait_until("document.querySelector('#vcue-2 .vcue-km')?.textContent === " + js_quote("ទូកមកយឺតទៀតហើយ បង")))
        << page_text("#vcue-2") << page_text(".app-error");
    EXPECT_EQ(read_file(km), before);

    // The drive is back; the third cue's text changed on Voice, with Enter.
    ASSERT_TRUE(set_immutable(first_dir, false));
    ASSERT_TRUE(click_until("#vcue-3 .vcue-n", "document.querySelector('.vtext')?.value === " + js_quote("អញ្ចឹងយើងរង់ចាំ")))
        << page_text(".panel-right") << driver->last_error();
    ASSERT_EQ(driver->type(".vtext", " ទៀត\xEE\x80\x87"), "");  // typed at the end, then Enter
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(km).find("[S1] អញ្ចឹងយើងរង់ចាំ ទៀត\n") != std::string::npos; }))
        << read_file(km) << page_text(".app-error");
    ASSERT_TRUE(close_and_wait()) << "the program still runs a minute after its window was closed";

    std::string after = before;
    after.replace(after.find(second_line), second_line.size(), "[S2] ទូកមកយឺតទៀតហើយ បង\n");
    after.replace(after.find(third_line), third_line.size(), "[S1] អញ្ចឹងយើងរង់ចាំ ទៀត\n");
    EXPECT_EQ(read_file(km), after);
    // Both lines are the user's on Translate, though Voice's save wrote them: edited, none failed.
    const core::records::EditState record = *core::translate::read_translation_record(km);
    EXPECT_EQ(record.edited, (std::set<std::uint32_t>{2, 3}));
    EXPECT_TRUE(record.failed.empty());
}

// The same two films in a program of their own, as the test ends it: a line whose save failed is
// kept through Home and back, and a later line is written with it.
class TranslateWindowUnwritableThroughHome : public TranslateWindowUnwritable {};

TEST_F(TranslateWindowUnwritableThroughHome, ALineWhoseSaveFailedIsShownAfterHomeAndWrittenWithALaterEditAtTheClose) {
    const fs::path km = first_dir / "harbour-night.km.srt";
    const std::string before = read_file(km);
    const std::string second_line = "[S2] ទូកមកយឺតទៀតហើយ\n";
    const std::string third_line = "[S1] អញ្ចឹងយើងរង់ចាំ\n";
    ASSERT_NO_FATAL_FAILURE(second_cue_not_saved());

    // Home, and back: the line shows as typed and not saved, not as the file still holds it.
    ASSERT_EQ(driver->click("button.logo"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.home') !== null")) << page_text("body");
    std::string tab = by_text(".tab", "Translate");
    ASSERT_NE(tab, "");
    ASSERT_EQ(driver->click(tab), "");
    ASSERT_TRUE(wait_until("document.getElementById('tr-2')?.querySelector('.tr-km')?.textContent.startsWith(" +
                           js_quote("ទូកមកយឺតទៀតហើយ បង") + ") && "
                           "document.querySelector('.strip')?.textContent.includes('Not saved')"))
        << page_text(".strip") << page_text("#tr-2");
    EXPECT_EQ(read_file(km), before);

    // The drive is back; a later line in the third cue, and the window is closed at once.
    ASSERT_TRUE(set_immutable(first_dir, false));
    ASSERT_TRUE(click_until("#tr-3 .tr-n", "document.querySelector('.cue-panel h2')?.textContent === 'Cue 3'"))
        << page_text(".panel-right") << driver->last_error();
    ASSERT_EQ(driver->type(".cue-panel textarea", " ទៀត"), "");
    ASSERT_EQ(driver->click("#tr-1 .tr-n"), "");
    ASSERT_TRUE(wait_until("document.getElementById('tr-3')?.querySelector('.tr-km')?.textContent.startsWith(" +
                           js_quote("អញ្ចឹងយើងរង់ចាំ ទៀត") + ")"))
        << page_text("#tr-3");
    ASSERT_TRUE(close_and_wait()) << "the program still runs a minute after its window was closed";

    std::string after = before;
    after.replace(after.find(second_line), second_line.size(), "[S2] ទូកមកយឺតទៀតហើយ បង\n");
    after.replace(after.find(third_line), third_line.size(), "[S1] អញ្ចឹងយើងរង់ចាំ ទៀត\n");
    EXPECT_EQ(read_file(km), after);
}

}  // namespace
