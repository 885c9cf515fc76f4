// The home and settings screens in the real application window over the real back end, driven
// through WebKitWebDriver under a virtual display: the film list, adding a film through the
// open-file dialog, the library search, saving, checking and removing a key, saving a setting
// and the helper programs. Runs inside a private D-Bus session with a keyring of its own; the
// key check goes to a loopback server, and every folder the program uses is the test's own.
// A picture of each screen is kept in the build folder for review.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/library/library.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/fake_installers.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using e2e::js_quote;
using e2e::json;
using e2e::number;
using e2e::read_file;
using e2e::text_of;
using e2e::write_file;

class ScreensWindow : public e2e::WindowTest {
protected:
    // The installers the window's Install and Update run: fakes in the bin folder, found before
    // the system's own, so nothing is ever installed on the test machine.
    static fs::path installers() { return root / "installers"; }

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        // Fields the screens never show, to see that a save carries them unchanged.
        write_settings(",\n  \"voice_engine\": \"kiri\",\n  \"azure_region\": \"eastus\","
                       "\n  \"gemini_model\": \"gemini-e2e\"");

        // One film already in the library, made from subtitles, for the list and the search.
        write_file(sources / "Harbour Night.srt",
                   "1\n00:00:01,000 --> 00:00:03,500\nThe lighthouse keeper waits.\n\n"
                   "2\n00:00:04,000 --> 00:00:06,000\nA ship comes in at dawn.\n");
        if (auto film = core::library::create_film_from_source(library, sources / "Harbour Night.srt");
            !film) {
            setup_error = "the first film could not be made";
            return;
        }
        // The film the test adds through the window.
        if (!e2e::make_test_film(sources / "Small Clip.mp4")) {
            setup_error = "ffmpeg could not make the test film";
            return;
        }
        write_file(root / "dialog.txt", (sources / "Small Clip.mp4").string() + "\n");

        // The key checks go to the loopback server only.
        ::setenv("MORV_ASSEMBLYAI_URL", server->url().c_str(), 1);
        ::setenv("MORV_KIRI_URL", server->url().c_str(), 1);
        fs::create_directories(installers());
        ::setenv("MORV_BIN_DIR", installers().c_str(), 1);
        ::setenv("MORV_TEST_LOG", (root / "installers.log").c_str(), 1);
        start_app();
    }

    static void TearDownTestSuite() { stop_app(); }

    static bool key_is_saved(const std::string& id) {
        JsonValue v = invoke("key_statuses");
        const JsonValue* ok = v.find("ok");
        const JsonValue* slot = ok ? ok->find(id) : nullptr;
        return slot && slot->is_bool() && slot->as_bool();
    }

    // Opens the settings screen and waits until everything on it has been read.
    static void open_settings() {
        ASSERT_EQ(driver->click("[aria-label='Settings and API keys']"), "");
        ASSERT_TRUE(wait_until("document.querySelector('main.settings')?.getAttribute('aria-busy') === 'false'"));
        ASSERT_EQ(page_text("main.settings .path-row .path-tail"), library.string());
    }

    // Opens the home screen and waits until the film list has been read.
    static void open_home() {
        ASSERT_EQ(driver->click("[aria-label='Home']"), "");
        ASSERT_TRUE(wait_until("document.querySelector('.files-card')?.getAttribute('aria-busy') === 'false'"));
    }
};

TEST_F(ScreensWindow, ListsTheFilmsOfTheLibrary) {
    open_home();
    ASSERT_TRUE(wait_until(
        "[...document.querySelectorAll('.film-title')].some(e => e.textContent === 'Harbour Night')"))
        << page_text("main");
    EXPECT_EQ(page_text(".film-group .note"), "subtitles only");
    EXPECT_EQ(page_text(".film-group .file-name"), "SRTharbour-night.srt");
    EXPECT_EQ(page_text(".continue-card h2"), "Continue · Harbour Night");
    keep_screenshot("home.png");
}

TEST_F(ScreensWindow, AddsAFilmThroughTheDropZoneAndTheDialog) {
    open_home();
    ASSERT_EQ(driver->click(".dropzone"), "");
    ASSERT_TRUE(
        wait_until("[...document.querySelectorAll('.film-title')].some(e => e.textContent === 'Small Clip')"))
        << page_text("main") << page_text(".app-error");
    // The newest film comes first and is the one to continue.
    EXPECT_EQ(page_text(".film-title"), "Small Clip");
    EXPECT_EQ(page_text(".continue-card h2").rfind("Continue · Small Clip", 0), 0u)
        << page_text(".continue-card h2");
    EXPECT_NE(page_text(".film-group .note"), "subtitles only");  // the video's facts were read

    // On disk: a folder of its own holding the film, and the chosen file left where it was.
    EXPECT_TRUE(fs::is_regular_file(library / "small-clip" / "film.json"));
    EXPECT_TRUE(fs::is_regular_file(library / "small-clip" / "small-clip.mp4"));
    EXPECT_TRUE(fs::is_regular_file(sources / "Small Clip.mp4"));
    JsonValue films = invoke("list_films");
    ASSERT_TRUE(films.find("ok") && films.find("ok")->is_array()) << json(films);
    ASSERT_EQ(films.find("ok")->as_array().size(), 2u);
    const auto& list = films.find("ok")->as_array();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const JsonValue& film) {
        return text_of(film.find("dir")) == (library / "small-clip").string();
    })) << json(films);
    keep_screenshot("home-film-added.png");
}

TEST_F(ScreensWindow, SearchesTheLibrary) {
    open_home();
    const std::string search = "input[type=search]";
    ASSERT_EQ(driver->type(search, "lighthouse"), "");
    // The keys go in one by one, and on a busy machine a search of the first letters can answer
    // before the last key: wait for the hits of the whole word.
    ASSERT_TRUE(wait_until("document.querySelector('.files-scroll')?.textContent === "
                           "'Harbour Night0:00:01The lighthouse keeper waits.'"))
        << page_text(".files-card");
    keep_screenshot("home-search.png");

    // A title hit says "film" where a cue gives its time.
    set_input(search, "small clip");
    ASSERT_TRUE(wait_until("document.querySelector('.hit-row')?.textContent === 'Small ClipfilmSmall Clip'"))
        << page_text(".files-card");

    set_input(search, "  zebra  ");
    ASSERT_TRUE(wait_until("document.querySelector('.files-card .empty-line')")) << page_text(".files-card");
    EXPECT_EQ(page_text(".files-card .empty-line"),
              "Nothing in your films or their subtitles matches \"zebra\".");

    // Blank text brings the films back.
    set_input(search, " ");
    EXPECT_TRUE(wait_until("document.querySelectorAll('.film-group').length === 2")) << page_text(".files-card");
}

TEST_F(ScreensWindow, SavesChecksAndRemovesAKey) {
    // Without the throw-away keyring this would write into the user's own.
    if (const char* p = std::getenv("MORV_PRIVATE_KEYRING"); !p || std::string(p) != "1")
        GTEST_SKIP() << "needs the private keyring of tests/run_with_keyring.sh";
    open_settings();
    ASSERT_TRUE(wait_until("document.getElementById('key-assemblyai')"));
    const std::string form = "form.key-card:has(#key-assemblyai)";
    EXPECT_FALSE(key_is_saved("assemblyai"));
    EXPECT_EQ(page_text(form + " .chip"), "Key needed");

    server->answer(200);
    ASSERT_EQ(driver->type("#key-assemblyai", "e2e-good-key"), "");
    ASSERT_EQ(driver->click(form + " button[type=submit]"), "");
    ASSERT_TRUE(
        wait_until("document.querySelector(" + js_quote(form + " .chip") + ")?.textContent === 'Key works'"))
        << page_text(form);
    EXPECT_EQ(page_text(form + " p.note"), "The engine accepted the key.");
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/transcript?limit=1");
    EXPECT_TRUE(key_is_saved("assemblyai"));
    EXPECT_EQ(json(driver->execute("return document.getElementById('key-assemblyai').value;")), "\"\"");
    ASSERT_TRUE(wait_until("[...document.querySelectorAll(" + js_quote(form + " button") +
                           ")].some(b => b.textContent === 'Remove')"));
    keep_screenshot("settings-key.png");

    // A key the service turns away is still saved, and the card says so.
    server->answer(401);
    ASSERT_EQ(driver->type("#key-assemblyai", "e2e-bad-key"), "");
    ASSERT_EQ(driver->click(form + " button[type=submit]"), "");
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(form + " .chip") +
                           ")?.textContent === 'Key not accepted'"))
        << page_text(form);
    EXPECT_EQ(page_text(form + " [role=alert]"),
              "The engine did not accept this key. Paste it again, or make a new one.");
    EXPECT_TRUE(key_is_saved("assemblyai"));

    std::string remove = by_text(form + " button", "Remove");
    ASSERT_NE(remove, "");
    ASSERT_EQ(driver->click(remove), "");
    ASSERT_TRUE(
        wait_until("document.querySelector(" + js_quote(form + " .chip") + ")?.textContent === 'Key needed'"))
        << page_text(form);
    EXPECT_FALSE(key_is_saved("assemblyai"));
    // Keys never reach the settings file.
    EXPECT_EQ(read_file(settings_file).find("e2e-"), std::string::npos);
}

TEST_F(ScreensWindow, SavesASettingWithTheRestUnchanged) {
    open_settings();
    std::string box = by_text("label.check", "Don't ask before runs under $1");
    ASSERT_NE(box, "");
    const std::string input = "document.querySelector(" + js_quote(box + " input") + ")";
    auto stored_is = [](double usd) {
        return e2e::poll_until([&] { return number(saved_settings().find("dont_ask_under_usd")) == usd; });
    };
    ASSERT_TRUE(wait_until("!" + input + ".disabled && !" + input + ".checked"));
    ASSERT_EQ(driver->click(box + " input"), "");
    ASSERT_TRUE(wait_until(input + ".checked"));
    ASSERT_TRUE(stored_is(1)) << read_file(settings_file);
    JsonValue after = saved_settings();
    EXPECT_EQ(text_of(after.find("library_dir")), library.string());
    EXPECT_EQ(text_of(after.find("voice_engine")), "kiri");
    EXPECT_EQ(text_of(after.find("azure_region")), "eastus");
    EXPECT_EQ(text_of(after.find("gemini_model")), "gemini-e2e");

    ASSERT_EQ(driver->click(box + " input"), "");
    ASSERT_TRUE(wait_until("!" + input + ".checked"));
    ASSERT_TRUE(stored_is(0)) << read_file(settings_file);
    EXPECT_EQ(text_of(saved_settings().find("voice_engine")), "kiri");
}

TEST_F(ScreensWindow, SavesATranslationModelWithTheRestUnchanged) {
    open_settings();
    const std::string field = "#model-claude_model";
    ASSERT_TRUE(wait_until("document.querySelector('" + field + "')?.value === 'sonnet'")) << page_text("main");
    // The stored name is taken out key by key, the new one typed, and the field left.
    std::string keys;
    for (int i = 0; i < 6; ++i) keys += "\uE003";  // Backspace
    ASSERT_EQ(driver->type(field, keys + "opus-e2e"), "");
    ASSERT_EQ(driver->click("main.settings h1"), "");
    ASSERT_TRUE(e2e::poll_until([] { return text_of(saved_settings().find("claude_model")) == "opus-e2e"; }))
        << read_file(settings_file);
    JsonValue after = saved_settings();
    EXPECT_EQ(text_of(after.find("gemini_model")), "gemini-e2e");
    EXPECT_EQ(text_of(after.find("voice_engine")), "kiri");
    EXPECT_EQ(text_of(after.find("library_dir")), library.string());
}

TEST_F(ScreensWindow, ShowsTheHelperProgramsAndInstallsThemTheLinuxWay) {
    open_settings();
    ASSERT_TRUE(wait_until("document.querySelectorAll('li[data-tool]').length === 3")) << page_text("main");
    for (const char* name : {"ffmpeg", "ffprobe", "yt-dlp"}) {
        SCOPED_TRACE(name);
        // The same search the back end makes, from this process: the window shows what is there.
        core::helpers::ToolStatus status = core::helpers::helper_version(name);
        std::string row = std::string("li[data-tool='") + name + "']";
        EXPECT_EQ(page_text(row + " .chip"), status.path ? "Found" : "Missing");
        EXPECT_EQ(page_text(row + " .ellipsis"), status.version.value_or("Not found on this computer"));
        JsonValue title = driver->execute("return document.querySelector(arguments[0]).title;",
                                          "[" + js_quote(row + " .ellipsis") + "]");
        EXPECT_EQ(text_of(&title), status.path.value_or(""));
        std::string button = page_text(row + " button");
        if (!status.path)
            EXPECT_EQ(button, "Install");
        else if (std::string(name) == "ffprobe")
            EXPECT_EQ(button, "<no " + row + " button>");  // it comes and goes with ffmpeg
        else
            EXPECT_EQ(button, "Update");
    }
    driver->execute("document.querySelector(\"li[data-tool='ffmpeg']\").scrollIntoView();");
    keep_screenshot("settings-helpers.png");

    const std::string card = "main.settings section:has(li[data-tool])";
    const std::string ffmpeg_row = "li[data-tool='ffmpeg']", ytdlp_row = "li[data-tool='yt-dlp']";
    const std::string ffmpeg_version = core::helpers::helper_version("ffmpeg").version.value_or("");
    const bool system_ytdlp = core::helpers::helper_version("yt-dlp").path.has_value();

    // Update of ffmpeg goes to PackageKit, which holds on until the test lets it end: the card is
    // busy all that time and says what is running.
    const fs::path go = root / "pkcon-go";
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The ffmpeg found is the newest there is: PackageKit lists no update for it.
    testing_support::write_packagekit_pkcon(installers(), installers(), {"5.1.6-0+deb12u1", "5.1.6-0+deb12u1"},
                                            "read line < '" + go.string() + "'\n");
    ASSERT_EQ(driver->click(ffmpeg_row + " button"), "");
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(card) + ").getAttribute('aria-busy') === 'true'"));
    EXPECT_EQ(page_text(card + " [role=status]").rfind("PackageKit is updating the ffmpeg package", 0), 0u);
    EXPECT_EQ(page_text(ffmpeg_row + " button"), "Updating…");
    keep_screenshot("settings-helper-busy.png");
    // The fake has started once it has logged its command line; then it waits on the pipe.
    ASSERT_TRUE(e2e::poll_until([] { return e2e::read_file(root / "installers.log").find("pkcon") != std::string::npos; }));
    std::ofstream(go) << "go\n";
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(card) + ").getAttribute('aria-busy') === 'false'"));
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(ffmpeg_row + " .ellipsis") +
                           ").textContent.endsWith('Already the newest')"))
        << page_text(ffmpeg_row);
    EXPECT_EQ(page_text(ffmpeg_row + " .ellipsis"), ffmpeg_version + " · Already the newest");

    // yt-dlp is this user's own copy made by uv, which is then found before the system's one.
    testing_support::write_fake_uv(
        installers(), "if [ \"$2\" = upgrade ]; then echo 'error: `yt-dlp` is not installed' >&2; exit 2; fi\n" +
                          testing_support::uv_installs_ytdlp("2026.12.01"));
    ASSERT_EQ(driver->click(ytdlp_row + " button"), "");
    ASSERT_TRUE(wait_until("document.querySelector(" + js_quote(ytdlp_row + " .ellipsis") +
                           ").textContent.startsWith('2026.12.01')"))
        << page_text(ytdlp_row) << page_text(".app-error");
    const fs::path users_copy = root / "home" / ".local" / "bin" / "yt-dlp";
    JsonValue title = driver->execute("return document.querySelector(arguments[0]).title;",
                                      "[" + js_quote(ytdlp_row + " .ellipsis") + "]");
    EXPECT_EQ(text_of(&title), users_copy.string());
    EXPECT_EQ(page_text(ytdlp_row + " .chip"), "Found");
    EXPECT_EQ(e2e::read_file(root / "installers.log"),
              "pkcon --noninteractive get-updates\n" +
                  std::string(system_ytdlp ? "uv tool upgrade yt-dlp\n" : "") + "uv tool install yt-dlp\n");
    keep_screenshot("settings-helper-updated.png");

    // A run that leaves this user no copy ends in uv's last words, in the banner, even with the
    // system's older copy still there.
    fs::remove(users_copy);
    const std::string fetch_failed = "error: Failed to fetch: `https://pypi.org/simple/yt-dlp/`";
    testing_support::write_fake_uv(installers(), "echo '" + fetch_failed + "' >&2; exit 2\n");
    ASSERT_EQ(driver->click(ytdlp_row + " button"), "");
    ASSERT_TRUE(wait_until("document.querySelector('.app-error span')")) << page_text("main");
    EXPECT_EQ(page_text(".app-error span"), "uv could not update yt-dlp: " + fetch_failed);
    ASSERT_TRUE(wait_until("![...document.querySelectorAll('li[data-tool] button')].some(b => b.disabled)"));
    keep_screenshot("settings-yt-dlp-banner.png");
    ASSERT_EQ(driver->click(".app-error button[aria-label=Dismiss]"), "");
    ASSERT_TRUE(wait_until("!document.querySelector('.app-error')"));
    // Install is offered only for a missing program; its command is asked directly.
    JsonValue install = invoke("install_tool", R"({"name":"yt-dlp"})");
    EXPECT_EQ(text_of(install.find("error")), "uv could not install yt-dlp: " + fetch_failed);
}

}  // namespace
