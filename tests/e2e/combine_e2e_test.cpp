// The Combine screen in the real application window over the real back end: a 30-second film made
// with ffmpeg, whose folder holds a Khmer voice track and Khmer subtitles, shows its facts and the
// level lanes the back end measured, plays in the live preview, renders a sample and an export
// with ffmpeg, and keeps its mix draft across a restart of the application; a stored draft that
// does not read is dropped with a sentence saying so.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/media_files.hpp"

namespace {

namespace fs = std::filesystem;
using core::records::Cue;
using e2e::js_quote;
using e2e::read_file;

// A render of the whole film, measured first for its loudness, can take a while in the
// sanitizer build; this only bounds a broken run.
constexpr std::chrono::seconds render_limit{180};

class CombineWindow : public e2e::WindowTest {
protected:
    static void SetUpTestSuite() {
        if (!add_cued_film(MORV_E2E_ARTEFACTS, "Night Harbour.mp4", 30,
                           {Cue{1, 2000, 6000, 1, "សួស្តី"}, Cue{2, 14000, 17000, 2, "អរគុណ"},
                            Cue{3, 17500, 20000, 1, "លាហើយ"}}))
            return;
        // The voices speak in two stretches, so their lane has loud and silent parts.
        if (auto error = testing_support::make_voice(film_dir / (stem + ".km.wav"), 30,
                                                     "between(t,2,6)+between(t,14,20)");
            !error.empty()) {
            setup_error = "ffmpeg could not make the voice track: " + error;
            return;
        }
        start_app();
    }

    static void TearDownTestSuite() { stop_app(); }

    static bool wait_long(const std::string& expression) {
        return e2e::poll_until(
            [&] {
                auto v = driver->execute("return !!(" + expression + ");");
                return v.is_bool() && v.as_bool();
            },
            render_limit);
    }
    static std::string status() { return page_text(".strip-status"); }
    static std::string strip_button(const std::string& label) { return by_text(".strip button", label); }

    // The heights of a level lane's bars, in percent of the lane.
    static std::vector<double> lane_heights(const std::string& lane) {
        auto v = driver->execute(
            "return [...document.querySelectorAll(`.lane[data-lane='${arguments[0]}'] > span:not(.note)`)]"
            ".map(s => parseFloat(s.style.height));",
            "[" + js_quote(lane) + "]");
        std::vector<double> heights;
        if (v.is_array())
            for (const auto& h : v.as_array()) heights.push_back(e2e::number(&h));
        return heights;
    }

    static void open_combine() {
        ASSERT_NO_FATAL_FAILURE(choose_film("Night Harbour"));
        open_tab("Combine");
    }

    // The streams of the export: codec, type, default or not, and language.
    static std::string export_streams() {
        core::process::ChildRun run;
        run.program = "/usr/bin/ffprobe";
        run.args = {"-v", "error", "-show_entries",
                    "stream=codec_name,codec_type:stream_tags=language:stream_disposition=default", "-of",
                    "csv=p=0", (film_dir / (stem + ".km.mp4")).string()};
        auto exit = core::process::run_child(run);
        return exit && exit->success() ? exit->stdout_bytes : "ffprobe failed";
    }
};

TEST_F(CombineWindow, AFilmWithItsKhmerTracksIsPreviewedSampledExportedAndItsDraftOutlivesARestart) {
    open_combine();
    if (HasFatalFailure()) return;

    // The facts of the three inputs, and the lengths match.
    ASSERT_TRUE(wait_until("document.querySelector('.cb-inputs')?.textContent.includes('3 cues · from 3 Translate')"))
        << page_text(".cb-inputs");
    EXPECT_NE(page_text(".cb-inputs").find("from 4 Voice"), std::string::npos) << page_text(".cb-inputs");
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === 'Ready to export'")) << status();

    // The lanes show the levels measured from the files: the voices loud in their two stretches
    // and silent between, the film's steady tone loud all along.
    ASSERT_TRUE(wait_until("[...document.querySelectorAll(\".lane[data-lane='voice'] > span\")]"
                           ".some(s => parseFloat(s.style.height) > 50)"));
    ASSERT_TRUE(wait_until("[...document.querySelectorAll(\".lane[data-lane='original'] > span\")]"
                           ".every(s => parseFloat(s.style.height) > 50)"));
    const auto voice = lane_heights("voice");
    ASSERT_FALSE(voice.empty());
    EXPECT_EQ(*std::min_element(voice.begin(), voice.end()), 6) << "the silence between the voices";
    keep_screenshot("combine-window-editor.png");

    // The preview plays the film's picture, and the playhead moves with it; paused, it stays.
    ASSERT_EQ(driver->click(".cb-transport [aria-label='Play']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.cb-video')?.currentTime > 1.5 && "
                           "Number(document.querySelector('.lane-area').getAttribute('aria-valuenow')) >= 2"))
        << page_text(".cb-preview");
    EXPECT_TRUE(wait_until("document.querySelector('.frame-subs')?.textContent === 'សួស្តី'"));
    EXPECT_EQ(page_text(".cb-frame-label"), "KHMER MIX");
    ASSERT_EQ(driver->click(".cb-transport [aria-label='Pause']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.cb-video')?.paused"));

    // The voices a little later: two steps of the offset, the second undone and done again from
    // the header.
    const std::string offset_is = "document.querySelector(\"[aria-label='Audio offset in milliseconds']\")?.value === ";
    ASSERT_EQ(driver->click("[aria-label='Later by 40 milliseconds']"), "");
    ASSERT_EQ(driver->click("[aria-label='Later by 40 milliseconds']"), "");
    ASSERT_TRUE(wait_until(offset_is + "'80'"));
    ASSERT_EQ(driver->click("[aria-label='Undo']"), "");
    ASSERT_TRUE(wait_until(offset_is + "'40'"));
    ASSERT_EQ(driver->click("[aria-label='Redo']"), "");
    ASSERT_TRUE(wait_until(offset_is + "'80'"));

    // A sample renders from the start (the film is shorter than two minutes) and then plays.
    std::string sample = strip_button("Render a 2-minute sample");
    ASSERT_NE(sample, "");
    ASSERT_EQ(driver->click(sample), "");
    ASSERT_TRUE(wait_long("document.querySelector('.cb-frame-label')?.textContent.startsWith('SAMPLE · from ')"))
        << status() << page_text(".app-error");
    EXPECT_EQ(page_text(".cb-frame-label"), "SAMPLE · from 00:00:00");
    EXPECT_TRUE(fs::exists(film_dir / (stem + ".km.sample.mp4")));
    std::string back = by_text(".cb-transport button", "Back to the live mix");
    ASSERT_NE(back, "");
    ASSERT_EQ(driver->click(back), "");

    // The export: the Khmer mix first and default, the film's own sound, and the Khmer cues.
    std::string export_button = strip_button("Export");
    ASSERT_NE(export_button, "");
    ASSERT_EQ(driver->click(export_button), "");
    ASSERT_TRUE(wait_long("document.querySelector('.exported-main')")) << status() << page_text(".app-error");
    EXPECT_EQ(page_text(".exported-main h2"), "Night Harbour is dubbed");
    keep_screenshot("combine-window-exported.png");
    EXPECT_EQ(export_streams(), "h264,video,1,und\naac,audio,1,khm\naac,audio,0,und\nmov_text,subtitle,1,khm\n");

    // Back in the mix, one more step of the offset: the draft now differs from the export's settings.
    std::string to_mix = by_text(".exported-next button", "Back to the mix");
    ASSERT_NE(to_mix, "");
    ASSERT_EQ(driver->click(to_mix), "");
    ASSERT_TRUE(wait_until("document.querySelector(\"[aria-label='Later by 40 milliseconds']\")"));
    ASSERT_EQ(driver->click("[aria-label='Later by 40 milliseconds']"), "");
    ASSERT_TRUE(wait_until(offset_is + "'120'"));
    const std::string key = "combine:" + film_dir.string();
    ASSERT_TRUE(wait_until("localStorage.getItem(" + js_quote(key) + ")?.includes('\"offsetMs\":120')"))
        << e2e::json(driver->execute("return localStorage.getItem(arguments[0]);", "[" + js_quote(key) + "]"));

    // A restart of the application finds the draft: the export shows first, and the mix behind it
    // holds the offset that was never exported.
    driver->delete_session();
    ASSERT_TRUE(e2e::poll_until([] { return e2e::program_ended(default_program()); }));
    driver.reset();
    start_app();
    ASSERT_EQ(setup_error, "");
    open_combine();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until("document.querySelector('.exported-main')")) << page_text("main");
    to_mix = by_text(".exported-next button", "Back to the mix");
    ASSERT_NE(to_mix, "");
    ASSERT_EQ(driver->click(to_mix), "");
    ASSERT_TRUE(wait_until(offset_is + "'120'"))
        << page_text(".cb-inputs");
}

// A file without sound chosen as the voice track or the music, by the shell's dialog: text under a
// picture's name and a still picture. Each is refused in its slot with Sample and Export off; a
// voice track that goes bad after it was chosen fails the render with a sentence naming it.
TEST_F(CombineWindow, AFileWithoutSoundIsRefusedInItsSlotAndOneGoneBadFailsTheRenderInASentence) {
    const fs::path notes = sources / "notes.jpg";
    const fs::path still = sources / "still.jpg";
    const fs::path spoiled = sources / "spoiled.wav";
    e2e::write_file(notes, "not a picture at all");
    std::error_code ec;
    fs::copy_file(testing_support::media_file("poster.jpg"), still, fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(testing_support::make_voice(spoiled, 30, "1"), "");
    // One line per dialog: the voice track twice, the music twice, then a voice track with sound.
    e2e::write_file(root / "dialog.txt", notes.string() + "\n" + still.string() + "\n" + notes.string() + "\n" +
                                             still.string() + "\n" + spoiled.string() + "\n");

    open_combine();
    if (HasFatalFailure()) return;
    // After an export the screen shows it first: the mix is behind it.
    ASSERT_TRUE(wait_until("document.querySelector('.exported-main, .cb-inputs')"));
    // The suite shares one film, so an earlier case may have exported it already.
    if (page_text(".exported-main") != "<no .exported-main>") {
        std::string to_mix = by_text(".exported-next button", "Back to the mix");
        ASSERT_NE(to_mix, "");
        ASSERT_EQ(driver->click(to_mix), "");
    }
    const std::string voice_slot =
        "[...document.querySelectorAll('.slot')].find(s => s.querySelector('.slot-head b')?.textContent === "
        "'Khmer voice track')";
    const std::string file_choice = "document.querySelector(\"input[name='music-source'][value='file']\").closest('.cb-choice')";
    const std::string both_off =
        "[...document.querySelectorAll('.strip button')].filter(b => /^(Render a 2-minute sample|Export( again)?)$/"
        ".test(b.textContent)).every(b => b.disabled)";
    ASSERT_TRUE(wait_until(voice_slot + "?.querySelector('.note')?.textContent.endsWith('from 4 Voice')"))
        << page_text(".cb-inputs");

    for (const fs::path& chosen : {notes, still}) {
        SCOPED_TRACE(chosen.filename().string());
        driver->execute(voice_slot + ".querySelector('button').click();");
        ASSERT_TRUE(wait_until(voice_slot + ".querySelector('.mono')?.textContent === " +
                               js_quote(chosen.filename().string()) + " && " + voice_slot +
                               ".querySelector('.note')?.textContent === 'Could not read this file.'"))
            << page_text(".cb-inputs");
        EXPECT_EQ(status(), "Needs a Khmer voice track");
        EXPECT_TRUE(wait_until(both_off));
    }
    // Back to the film's own voice track, then music without sound.
    ASSERT_EQ(driver->click("[aria-label='Undo']"), "");
    ASSERT_EQ(driver->click("[aria-label='Undo']"), "");
    ASSERT_TRUE(wait_until(voice_slot + ".querySelector('.note')?.textContent.endsWith('from 4 Voice')"));
    ASSERT_EQ(driver->click("input[name='music-source'][value='file']"), "");
    ASSERT_TRUE(wait_until(file_choice + ".querySelector('.note').textContent === 'notes.jpg · Could not read this file.'"))
        << page_text(".cb-music");
    EXPECT_TRUE(wait_until(both_off));
    EXPECT_EQ(status(), "Could not read the music file");
    driver->execute(file_choice + ".querySelector('button').click();");
    ASSERT_TRUE(wait_until(file_choice + ".querySelector('.note').textContent === 'still.jpg · Could not read this file.'"))
        << page_text(".cb-music");
    EXPECT_TRUE(wait_until(both_off));

    // No music, and a voice track with sound: the export may start. The track then goes bad.
    ASSERT_EQ(driver->click("input[name='music-source'][value='none']"), "");
    driver->execute(voice_slot + ".querySelector('button').click();");
    ASSERT_TRUE(wait_until(voice_slot + ".querySelector('.note')?.textContent.endsWith('chosen by you')"))
        << page_text(".cb-inputs");
    ASSERT_TRUE(wait_until("!(" + both_off + ")")) << page_text(".strip");
    e2e::write_file(spoiled, "not a sound any more");
    std::string export_button = by_text(".strip button", "Export");
    ASSERT_NE(export_button, "");
    ASSERT_EQ(driver->click(export_button), "");
    ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent.startsWith('Failed: ')"))
        << status() << page_text(".app-error");
    EXPECT_EQ(status(), "Failed: spoiled.wav has no sound. Choose another Khmer voice track.");
    EXPECT_EQ(page_text(".cb-fail p"), "spoiled.wav has no sound. Choose another Khmer voice track.");
}

// The page's stored draft of the film damaged (a mix without its channels, as an older page or a
// broken store can leave it): the screen opens without it, says so, and the header stays; the
// entry is gone, so the next opening has nothing to say.
TEST_F(CombineWindow, AStoredDraftThatDoesNotReadIsDroppedAndTheScreenOpensWithoutIt) {
    const std::string key = "combine:" + film_dir.string();
    ASSERT_EQ(driver->click(".header [aria-label='Home']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.home')"));
    driver->execute("localStorage.setItem(arguments[0], arguments[1]);",
                    "[" + js_quote(key) + "," + js_quote(R"({"mix":{"voice":{"db":0,"mute":false}}})") + "]");
    open_combine();
    if (HasFatalFailure()) return;

    const std::string reset =
        "The Combine settings kept for Night Harbour could not be read, so they were reset. Check the mix before you render.";
    ASSERT_TRUE(wait_until("document.querySelector('.app-error')?.textContent === " + js_quote(reset)))
        << page_text(".app-error") << page_text("main");
    ASSERT_TRUE(wait_until("document.querySelector('.exported-main, .cb-inputs')")) << page_text("main");
    // The suite shares one film, so an earlier case may have exported it already.
    if (page_text(".exported-main") != "<no .exported-main>") {
        std::string to_mix = by_text(".exported-next button", "Back to the mix");
        ASSERT_NE(to_mix, "");
        ASSERT_EQ(driver->click(to_mix), "");
    }
    ASSERT_TRUE(wait_until("document.querySelectorAll('.channel').length === 3")) << page_text("main");
    EXPECT_TRUE(wait_until("document.querySelectorAll('.header .tab').length >= 7")) << page_text(".header");
    EXPECT_NE(page_text(".header .tab[aria-current=page]").find("Combine"), std::string::npos) << page_text(".header");
    EXPECT_TRUE(wait_until("localStorage.getItem(" + js_quote(key) + ") === null"));
    keep_screenshot("combine-window-draft-reset.png");
}

}  // namespace
