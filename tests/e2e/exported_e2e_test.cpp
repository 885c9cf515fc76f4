// The exported film's view in the real application window over the real back end: a 70-second
// film with its Khmer voice track is exported by ffmpeg through the Combine screen; the view then
// cuts it into episodes, finds its best moments as real frames, and saves a thumbnail drawn by the
// page with the Khmer words in the bundled face.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/media_files.hpp"

namespace {

namespace fs = std::filesystem;
using core::records::Cue;

// The export renders the whole film; the sanitizer build is slow, and this only bounds a broken run.
constexpr std::chrono::seconds render_limit{180};

class ExportedWindow : public e2e::WindowTest {
protected:
    static void SetUpTestSuite() {
        if (!add_cued_film(MORV_E2E_ARTEFACTS, "Night Harbour.mp4", 70,
                           {Cue{1, 2000, 6000, 1, "សួស្តី"}, Cue{2, 14000, 17000, 2, "អរគុណ"}}))
            return;
        if (auto error = testing_support::make_voice(film_dir / (stem + ".km.wav"), 70, "between(t,2,30)");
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

    // Width, height and codec of a picture file, as ffprobe reads it.
    static std::string picture_facts(const fs::path& file) {
        core::process::ChildRun run;
        run.program = "/usr/bin/ffprobe";
        run.args = {"-v", "error", "-show_entries", "stream=width,height,codec_name", "-of", "csv=p=0", file.string()};
        auto exit = core::process::run_child(run);
        return exit && exit->success() ? exit->stdout_bytes : "ffprobe failed";
    }
};

TEST_F(ExportedWindow, AnExportIsCutIntoEpisodesAndGetsAThumbnailFromItsBestMoment) {
    ASSERT_EQ(setup_error, "");
    ASSERT_NO_FATAL_FAILURE(choose_film("Night Harbour"));
    ASSERT_NO_FATAL_FAILURE(open_tab("Combine"));
    ASSERT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === 'Ready to export'"))
        << page_text(".strip-status");
    std::string export_button = by_text(".strip button", "Export");
    ASSERT_NE(export_button, "");
    ASSERT_EQ(driver->click(export_button), "");
    ASSERT_TRUE(wait_long("document.querySelector('.exported-main')")) << page_text(".strip-status") << page_text(".app-error");
    EXPECT_EQ(page_text(".exported-head h2"), "Night Harbour is dubbed");
    EXPECT_NE(page_text(".exported-files").find(stem + ".km.mp4"), std::string::npos) << page_text(".exported-files");

    // One-minute episodes of a 70-second film: two files in the film's episodes folder.
    set_input(".episodes-minutes", "1");
    std::string split = by_text(".episodes button", "Split into 2 episodes");
    ASSERT_NE(split, "") << page_text(".episodes");
    ASSERT_EQ(driver->click(split), "");
    ASSERT_TRUE(wait_long("document.querySelector('.episodes [role=status]')?.textContent.includes("
                          "'2 episodes · Night Harbour ep-01.mp4 … Night Harbour ep-02.mp4')"))
        << page_text(".episodes");
    EXPECT_TRUE(fs::is_regular_file(film_dir / "episodes" / "Night Harbour ep-01.mp4"));
    EXPECT_TRUE(fs::is_regular_file(film_dir / "episodes" / "Night Harbour ep-02.mp4"));

    // The best moments come back as real frames, drawn in the grid at their size.
    std::string find = by_text(".covers button", "Find the best moments");
    ASSERT_NE(find, "");
    ASSERT_EQ(driver->click(find), "");
    ASSERT_TRUE(wait_long("(() => { const pictures = [...document.querySelectorAll('.moment img')];"
                          " return pictures.length > 0 && pictures.every(p => p.complete && p.naturalWidth === 320 "
                          "&& p.naturalHeight === 180); })()"))
        << page_text(".covers");
    EXPECT_TRUE(wait_until("document.querySelector('.moment[aria-pressed=true]')"));

    // The thumbnail: saved beside the film at 1280 × 720 under 2,000,000 bytes, its Khmer badge
    // set in the bundled face.
    std::string make = by_text(".cover-box[data-kind=thumbnail] button", "Make thumbnail");
    ASSERT_NE(make, "");
    ASSERT_EQ(driver->click(make), "");
    ASSERT_TRUE(wait_long("document.querySelector('.cover-box[data-kind=thumbnail] .cover-foot .mono')?.textContent === " +
                          e2e::js_quote(stem + ".thumbnail.jpg")))
        << page_text(".covers");
    const fs::path thumbnail = film_dir / (stem + ".thumbnail.jpg");
    ASSERT_TRUE(fs::is_regular_file(thumbnail));
    EXPECT_LT(fs::file_size(thumbnail), 2'000'000u);
    EXPECT_EQ(picture_facts(thumbnail), "mjpeg,1280,720\n");
    auto face = driver->execute(
        "return document.fonts.check('800 64px \"Noto Sans Khmer Variable\"', 'និយាយខ្មែរ') && "
        "[...document.fonts].some(f => f.family.replace(/\"/g, '') === 'Noto Sans Khmer Variable' && "
        "f.status === 'loaded' && f.unicodeRange.includes('1780'));");
    EXPECT_TRUE(face.is_bool() && face.as_bool()) << e2e::json(face);
    EXPECT_EQ(page_text(".covers > .cover-error"), "<no .covers > .cover-error>");
    driver->execute("document.querySelector('.cover-boxes').scrollIntoView();");
    keep_screenshot("exported-window-thumbnail.png");
}

}  // namespace
