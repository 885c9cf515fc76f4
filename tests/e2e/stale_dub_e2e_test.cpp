// A line edited on Translate while the full dub voices, in the real application window over the
// real back end: the voicing ends, Home shows the voice track out of date at once, and going on
// voices the edited line again, so the film's export holds the new line's clip. The program runs
// under a locale that writes a decimal comma, as many users' desktops do, so that dub is also the
// test that every number the steps hand ffmpeg keeps its point; the pitch guess answers there too.
// And a full dub whose cloud voice answers one line with a web page: it ends saying that line has
// no voice, and once the line is mended a later dub ends with the Khmer video whole.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/combine/report.hpp"
#include "core/library/library.hpp"
#include "core/voice/wav.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/comma_locale.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::js_quote;
using e2e::read_file;

// Three cues of two speakers over eight seconds, and the Khmer the translation replay gives each.
constexpr const char* english_cues =
    "1\n00:00:00,500 --> 00:00:02,500\n[S1] Good evening.\n\n"
    "2\n00:00:03,000 --> 00:00:05,000\n[S2] The boat is late.\n\n"
    "3\n00:00:05,500 --> 00:00:07,500\n[S1] Thank you.\n";
constexpr const char* replay = R"({"1":"សួស្តី","2":"ទូកមកយឺត","3":"អរគុណ"})";
// The first line as the user leaves it: 14 letters, where the replay gave 6.
constexpr const char* edited_first = "សួស្តី ពេលល្ងាច";

// The chain box of Home's continue card, as a script expression.
constexpr const char* chain_box = "document.querySelector('.continue-card .chain-box')";

class StaleDubWindow : public e2e::WindowTest {
protected:
    // A silent film, so that all the export's sound is the Khmer voice; its transcript recorded,
    // and the test engines answering 5 s after each request: time enough to edit a line on
    // Translate while the tones for the later cues are still to come.
    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        if (!add_silent_transcribed_film("Quiet Harbour.mp4", 8, english_cues)) return;
        if (!add_film_of_one_steady_voice()) return;
        e2e::write_file(root / "replay.json", replay);
        use_dub_test_engines(root / "replay.json", "5000");
        if (const char* before = std::getenv("LC_ALL")) lc_all_before = before;
        if (testing_support::comma_locale_installed()) ::setenv("LC_ALL", testing_support::kCommaLocale, 1);
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        drop_dub_test_engines();
        if (lc_all_before) ::setenv("LC_ALL", lc_all_before->c_str(), 1);
        else ::unsetenv("LC_ALL");
    }

    // A film outside the library whose one speaker's line is a steady 200 Hz tone, for the pitch
    // guess; steady_voice_dir then names it. False, with setup_error set, on failure.
    static bool add_film_of_one_steady_voice() {
        const fs::path source = root / "elsewhere" / "Steady Voice.mp4";
        fs::create_directories(source.parent_path());
        if (!e2e::ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=160x120:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=200:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-shortest", source.string()})) {
            setup_error = "ffmpeg could not make the film of one steady voice";
            return false;
        }
        auto film = core::library::create_film_from_source(source.parent_path(), source);
        if (!film) {
            setup_error = "the film could not be made: " + film.error().message();
            return false;
        }
        steady_voice_dir = film->dir;
        e2e::write_file(film->dir / (film->manifest.stem + ".km.srt"),
                        "1\n00:00:00,500 --> 00:00:03,500\n[S1] សួស្តី\n");
        return true;
    }

    static inline std::optional<std::string> lc_all_before;
    static inline fs::path steady_voice_dir;

    // Whether Home's file list shows the voice track with this state.
    static std::string voice_track_is(const std::string& state) {
        const std::string name = js_quote(stem + ".km.wav");
        return "[...document.querySelectorAll('.file-row')].some(r => "
               "r.querySelector('.file-name')?.textContent.endsWith(" + name + ") && "
               "r.querySelector('.file-state')?.textContent === " + js_quote(state) + ")";
    }
};

TEST_F(StaleDubWindow, ALineEditedWhileTheDubVoicesIsShownOutOfDateAndVoicedAgainWhenItGoesOn) {
    // Voicing, its first cue done: the first line is edited on Translate and written.
    ASSERT_NO_FATAL_FAILURE(dub_until_the_first_cue_is_voiced());
    ASSERT_NO_FATAL_FAILURE(choose_film("Quiet Harbour"));
    ASSERT_NO_FATAL_FAILURE(open_tab("Translate"));
    ASSERT_TRUE(wait_until("document.querySelector('#tr-1 .tr-km')?.textContent === " + js_quote("សួស្តី")))
        << page_text("#tr-1") << page_text(".app-error");
    // A row's contents are laid out once it has been drawn (the list skips rows out of sight):
    // until then a click at its number lands on the row, which the driver refuses.
    ASSERT_TRUE(wait_until(
        "(() => { const n = document.querySelector('#tr-1 .tr-n'); const r = n.getBoundingClientRect(); "
        "return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === n; })()"));
    ASSERT_EQ(driver->click("#tr-1 .tr-n"), "");
    ASSERT_TRUE(wait_until("document.getElementById('tr-1')?.getAttribute('aria-selected') === 'true'"));
    ASSERT_EQ(driver->type(".tr-list", "\xEE\x80\x87"), "");  // Enter
    ASSERT_TRUE(wait_until("document.querySelector('#tr-1 textarea.tr-edit') !== null"))
        << page_text("#tr-1");
    ASSERT_EQ(driver->type("#tr-1 textarea.tr-edit", " ពេលល្ងាច\xEE\x80\x87"), "");
    ASSERT_TRUE(wait_until("document.querySelector('#tr-1 textarea') === null"));
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    const fs::path km = film_dir / (stem + ".km.srt");
    ASSERT_TRUE(e2e::poll_until([&] { return read_file(km).find(edited_first) != std::string::npos; }))
        << read_file(km) << page_text(".app-error");

    // The edit reached the file before the tones for the later cues came, so the voicing read the
    // file as it was before: the dub stops at Voice, and within a few seconds Home shows the voice
    // track out of date.
    auto jobs = invoke("list_jobs");
    ASSERT_NE(jobs.find("ok"), nullptr) << e2e::json(jobs);
    EXPECT_NE(e2e::json(jobs).find("\"state\":\"running\""), std::string::npos)
        << "the voicing ended before the edit was written: " << e2e::json(jobs);
    ASSERT_TRUE(wait_long(std::string(chain_box) + "?.dataset.state === 'failed'"))
        << chain_text() << page_text(".jobs-card");
    EXPECT_NE(chain_text().find("4 Voice failed"), std::string::npos) << chain_text();
    EXPECT_TRUE(wait_until(voice_track_is("Out of date"))) << page_text(".files-card");
    EXPECT_FALSE(fs::exists(film_dir / (stem + ".km.mp4")));
    keep_screenshot("stale-dub-stopped.png");

    // Going on voices the edited line again and exports: the export's first sound is the new
    // line's tone (75 ms a letter), and the track shows current.
    press_chain("Try again");
    ASSERT_TRUE(wait_long(std::string(chain_box) + "?.dataset.state === 'done'"))
        << chain_text() << page_text(".jobs-card") << page_text(".app-error");
    EXPECT_TRUE(wait_until(voice_track_is("Current"))) << page_text(".files-card");
    keep_screenshot("stale-dub-done.png");
    const fs::path exported = film_dir / (stem + ".km.mp4");
    ASSERT_TRUE(fs::exists(exported));
    auto heard = core::combine::voice_sound(exported, 8.0, {});
    ASSERT_TRUE(heard && heard->spans) << (heard ? heard->not_run : heard.error().message());
    ASSERT_EQ(heard->spans->size(), 3u) << heard->spans->size();
    const auto first = heard->spans->front();
    EXPECT_NEAR(first.start, 0.5, 0.1);
    EXPECT_NEAR(first.end - first.start, 14 * 0.075, 0.15);
}

// Under the comma locale, the guess of a speaker's sex by pitch cuts the speaker's line out of the
// film's sound from 0.500 s for 3.000 s, and hears the steady 200 Hz as a woman's voice.
TEST_F(StaleDubWindow, UnderACommaLocaleThePitchGuessAnswers) {
    MORV_NEED_COMMA_LOCALE();
    const auto pid = e2e::program_pid(default_program());
    ASSERT_TRUE(pid);
    EXPECT_NE(read_file("/proc/" + std::to_string(*pid) + "/environ")
                  .find(std::string("LC_ALL=") + testing_support::kCommaLocale + '\0'),
              std::string::npos)
        << "the program was not started under the comma locale";

    const auto answer =
        invoke("voice_guess_sex", R"({"dir":)" + js_quote(steady_voice_dir.string()) + R"(,"with":"pitch"})");
    const auto* guess = answer.find("ok") ? answer.find("ok")->find("S1") : nullptr;
    ASSERT_NE(guess, nullptr) << e2e::json(answer);
    EXPECT_EQ(e2e::text_of(guess->find("gender")), "female") << e2e::json(answer);
    EXPECT_NEAR(e2e::number(guess->find("hz")), 200, 10) << e2e::json(answer);
}

// The cloud voice answers every line with a WAV of a tone, but cue 2's with a portal's sign-in
// page while `portal` holds; the translation is the replay, at once.
class PortalLineDubWindow : public StaleDubWindow {
protected:
    static inline std::atomic<bool> portal{true};

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        // Kiri's price is far under what the user lets run without asking.
        write_settings(",\n  \"voice_engine\": \"kiri\",\n  \"dont_ask_under_usd\": 100");
        if (!add_silent_transcribed_film("Night Ferry.mp4", 8, english_cues)) return;
        e2e::write_file(root / "replay.json", replay);
        ::setenv("MORV_TRANSLATE_FIXTURE", (root / "replay.json").c_str(), 1);
        ::setenv("MORV_KIRI_URL", server->url().c_str(), 1);
        std::vector<std::int16_t> tone(48 * 600);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<std::int16_t>(
                8000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / 48000));
        std::string wav = core::voice::wav_header(static_cast<std::uint32_t>(tone.size()));
        for (std::int16_t sample : tone) {
            wav.push_back(static_cast<char>(static_cast<std::uint16_t>(sample) & 0xFF));
            wav.push_back(static_cast<char>(static_cast<std::uint16_t>(sample) >> 8));
        }
        server->script([wav](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
            if (portal && seen.body.find("ទូកមកយឺត") != std::string::npos)
                return testing_support::answer(200, "<html><body>Sign in to the ferry's Wi-Fi</body></html>",
                                               "text/html");
            return testing_support::answer(200, wav, "audio/wav");
        });
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        ::unsetenv("MORV_TRANSLATE_FIXTURE");
        ::unsetenv("MORV_KIRI_URL");
    }
};

TEST_F(PortalLineDubWindow, TheDubSaysWhichLinesHaveNoVoiceAndALaterDubOfTheMendedLineIsWhole) {
    ASSERT_TRUE(wait_until("document.querySelector('.continue-card .chain-start')"))
        << page_text(".continue-card");
    ASSERT_EQ(driver->click(".continue-card .chain-start"), "");
    ASSERT_TRUE(wait_until(std::string(chain_box) + "?.dataset.state === 'check_speakers'"))
        << chain_text() << page_text(".app-error");
    press_chain("Speakers are right, go on");

    // The page stands in for cue 2's audio: the dub renders the rest and says what it went without,
    // in the box and aloud.
    const std::string missing = "1 line has no voice. Open 4 Voice to try it again.";
    ASSERT_TRUE(wait_long(std::string(chain_box) + "?.dataset.state === 'done'"))
        << chain_text() << page_text(".jobs-card") << page_text(".app-error");
    EXPECT_EQ(page_text(".continue-card .chain-text"), "Finished, but " + missing);
    EXPECT_EQ(page_text(".sr-only[role=status]"), "Full dub of Night Ferry finished, but " + missing);
    EXPECT_TRUE(fs::exists(film_dir / (stem + ".km.mp4")));
    // Nothing of the page is kept as if it were a clip.
    for (const auto& entry : fs::directory_iterator(film_dir / ".work" / "voice-cache")) {
        EXPECT_EQ(entry.path().string().find("raw.wav"), std::string::npos) << entry.path();
        EXPECT_EQ(read_file(entry.path()).find("<html>"), std::string::npos) << entry.path();
    }
    keep_screenshot("portal-line-done.png");

    // The line written anew, with the service now answering it: a later dub voices it and ends whole.
    portal = false;
    const fs::path km = film_dir / (stem + ".km.srt");
    auto saved = invoke("translate_save", "{\"path\":" + js_quote(km.string()) +
                                              R"(,"edits":[{"n":2,"text":"ទូកមកយឺតហើយ","edited":true}]})");
    ASSERT_NE(saved.find("ok"), nullptr) << e2e::json(saved);
    auto started = invoke("chain_run", "{\"dir\":" + js_quote(film_dir.string()) + "}");
    ASSERT_NE(started.find("ok"), nullptr) << e2e::json(started);
    const std::string whole = "Finished. " + stem + ".km.mp4 has the Khmer dub.";
    EXPECT_TRUE(wait_long(std::string(chain_box) +
                          "?.querySelector('.chain-text')?.textContent === " + js_quote(whole)))
        << chain_text() << page_text(".jobs-card") << page_text(".app-error");
    EXPECT_EQ(page_text(".sr-only[role=status]"), "Full dub of Night Ferry finished.");
}

}  // namespace
