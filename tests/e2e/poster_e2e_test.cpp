// The Poster screen in the real application window over the real back end: an artwork made by
// ffmpeg is chosen through the shell's dialog, the OpenAI key's state comes from the credential
// store, and making both pictures asks first with the back end's own quote. Drawing would reach
// OpenAI's host, so the sheet is only ever cancelled; every outward https request of the program
// goes to a silent proxy on 127.0.0.1, which must never see one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/window_app.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;

class PosterWindow : public e2e::WindowTest {
protected:
    static inline fs::path art_folder;
    static inline fs::path artwork;
    static inline std::unique_ptr<testing_support::SilentServer> proxy;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        // Loopback addresses go direct; anything else would have to pass the silent proxy.
        proxy = std::make_unique<testing_support::SilentServer>();
        ::setenv("https_proxy", proxy->url().c_str(), 1);
        ::setenv("HTTPS_PROXY", proxy->url().c_str(), 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        // Every paid picture asks first.
        write_settings(",\n  \"dont_ask_under_usd\": 0");
        art_folder = sources / "Key art";
        artwork = art_folder / "The Sea King key art.jpg";
        fs::create_directories(art_folder);
        if (!e2e::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", artwork.string()})) {
            setup_error = "ffmpeg could not make the artwork";
            return;
        }
        // One line per dialog call: the artwork is chosen once without the key and once with it.
        e2e::write_file(root / "dialog.txt", artwork.string() + "\n" + artwork.string() + "\n");
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        proxy.reset();
    }

    static void open_poster() {
        std::string tab = by_text(".tab", "Poster");
        ASSERT_NE(tab, "");
        ASSERT_EQ(driver->click(tab), "");
        ASSERT_TRUE(wait_until("document.querySelector('.strip-title')?.textContent === 'Poster and banner'"))
            << page_text("main");
    }

    static void choose_artwork() {
        std::string choose = by_text(".strip .port-btn", "Choose");
        ASSERT_NE(choose, "") << page_text(".strip");
        ASSERT_EQ(driver->click(choose), "");
        ASSERT_TRUE(wait_until("document.querySelector('.poster-folder')?.textContent === " +
                               e2e::js_quote(art_folder.string())))
            << page_text(".poster-folder");
    }

    static std::string primary_state() {
        JsonValue v = driver->execute(
            "const b = [...document.querySelectorAll('.strip button')].find(x => x.textContent.startsWith('Make'));"
            "return b ? b.textContent + (b.disabled ? ' (disabled)' : '') : 'no make button';");
        return e2e::text_of(&v);
    }

    static std::vector<std::string> files_beside_artwork() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(art_folder)) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(PosterWindow, QuotesBothPicturesInTheSheetAndCancelDrawsNothing) {
    ASSERT_EQ(setup_error, "");
    // Without the throw-away keyring the key would go into the user's own.
    if (const char* p = std::getenv("MORV_PRIVATE_KEYRING"); !p || std::string(p) != "1")
        GTEST_SKIP() << "needs the private keyring of tests/run_with_keyring.sh";
    // Without a saved OpenAI key the screen says so and nothing can be made.
    ASSERT_NO_FATAL_FAILURE(open_poster());
    EXPECT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === \"Choose the film's artwork first.\""))
        << page_text(".strip-status");
    ASSERT_NO_FATAL_FAILURE(choose_artwork());
    EXPECT_TRUE(wait_until("document.querySelector('.strip-status')?.textContent === 'Add your OpenAI key in Settings first.'"))
        << page_text(".strip-status");
    EXPECT_EQ(primary_state(), "Make poster and banner (disabled)");

    JsonValue saved = invoke("set_key", R"({"id":"openai","key":"e2e-openai-key"})");
    ASSERT_TRUE(saved.find("ok")) << e2e::json(saved);

    // The screen is shown afresh: it reads the key's state again and has forgotten the artwork.
    ASSERT_EQ(driver->click("[aria-label='Home']"), "");
    ASSERT_TRUE(wait_until("!document.querySelector('.poster-work')"));
    ASSERT_NO_FATAL_FAILURE(open_poster());
    ASSERT_NO_FATAL_FAILURE(choose_artwork());
    EXPECT_NE(page_text(".strip .port").find("The Sea King key art.jpg"), std::string::npos) << page_text(".strip .port");
    EXPECT_NE(page_text(".side-section:has(.poster-folder) .note")
                  .find("Saved as “The Sea King key art poster.png” and “… banner.png”"),
              std::string::npos)
        << page_text(".side-section:has(.poster-folder)");
    ASSERT_TRUE(wait_until("!document.querySelector('.strip-status .strip-warn') && [...document.querySelectorAll("
                           "'.strip button')].some(b => b.textContent === 'Make poster and banner' && !b.disabled)"))
        << page_text(".strip-status") << " / " << primary_state();

    // Making both asks first, with the back end's quote for two medium pictures.
    std::string make = by_text(".strip button", "Make poster and banner");
    ASSERT_NE(make, "");
    ASSERT_EQ(driver->click(make), "");
    ASSERT_TRUE(wait_until("document.querySelector('dialog.sheet')?.open")) << page_text(".app-error");
    EXPECT_EQ(page_text("dialog.sheet .sheet-title"), "Ask OpenAI to draw the poster and banner?");
    JsonValue rows =
        driver->execute("return [...document.querySelectorAll('dialog.sheet dd')].map(d => d.textContent).join('\\n');");
    EXPECT_EQ(e2e::text_of(&rows),
              "Your artwork, at most 2048 px a side, and a brief for each picture\n"
              "Poster 1024 × 1536, Banner 1920 × 600, without words. The app sets your title on them.\n"
              "OpenAI gpt-image-2.6-sunburst · medium quality · cloud\n"
              "≈ $0.14");
    EXPECT_EQ(page_text("dialog.sheet .note"),
              "2 pictures at about $0.07 each (estimated 2026-11-26; OpenAI bills per token). The real cost shows "
              "when they are back. Each new try costs the same.");
    // The rows wrap between words, never inside one.
    JsonValue split_words = driver->execute(
        "const split = [];"
        "for (const dd of document.querySelectorAll('dialog.sheet dd')) {"
        "  const text = dd.firstChild; if (!text || text.nodeType !== Node.TEXT_NODE) continue;"
        "  for (const m of text.data.matchAll(/\\S+/g)) {"
        "    const r = document.createRange(); r.setStart(text, m.index); r.setEnd(text, m.index + m[0].length);"
        "    if (r.getClientRects().length > 1) split.push(m[0]);"
        "  }"
        "}"
        "return split.join(' ');");
    EXPECT_EQ(e2e::text_of(&split_words), "");
    keep_screenshot("poster-window-sheet.png");

    // Cancel closes the sheet in the same render as any drawing would have started.
    std::string cancel = by_text("dialog.sheet button", "Cancel");
    ASSERT_NE(cancel, "");
    ASSERT_EQ(driver->click(cancel), "");
    ASSERT_TRUE(wait_until("!document.querySelector('dialog.sheet').open"));
    EXPECT_EQ(page_text(".strip-status"), "");
    EXPECT_EQ(primary_state(), "Make poster and banner");
    JsonValue cards = driver->execute(
        "return [...document.querySelectorAll('.poster-card')].map(c => c.dataset.kind + ': ' + "
        "c.querySelector('.poster-frame').textContent + (c.querySelector('img') ? ' +img' : '') + "
        "(c.querySelector('[aria-busy=true]') ? ' busy' : '')).join('; ');");
    EXPECT_EQ(e2e::text_of(&cards), "poster: Not made yet; banner: Not made yet");
    EXPECT_EQ(page_text(".app-error"), "<no .app-error>");
    EXPECT_EQ(files_beside_artwork(), std::vector<std::string>{"The Sea King key art.jpg"});
    EXPECT_EQ(proxy->accepted(), 0);
    keep_screenshot("poster-window-cancelled.png");
}

}  // namespace
