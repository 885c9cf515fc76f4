// The home and settings screens in the real application window over the real back end, driven
// through WebKitWebDriver under a virtual display: the film list, adding a film through the
// open-file dialog, the library search, saving, checking and removing a key, saving a setting
// and the helper programs. Runs inside a private D-Bus session with a keyring of its own; the
// key check goes to a loopback server, and every folder the program uses is the test's own.
// A picture of each screen is kept in the build folder for review.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/library/library.hpp"
#include "core/process/child.hpp"
#include "shell/minisign.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/e2e/webdriver.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;

constexpr const char* winget_missing =
    "winget was not found, and it is what installs the helper programs on Windows. Get App Installer from "
    "the "
    "Microsoft Store, then try again.";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string json(const JsonValue& v) {
    auto t = core::json::to_compact_json(v);
    return t ? *t : "<not JSON>";
}

std::string js_quote(const std::string& s) { return json(JsonValue(s)); }

double number(const JsonValue* v) {
    if (!v || !v->is_number()) return -1;
    if (v->kind() == JsonValue::Kind::unsigned_int) return static_cast<double>(v->as_unsigned());
    if (v->kind() == JsonValue::Kind::negative_int) return static_cast<double>(v->as_negative());
    return v->as_float();
}

std::string text_of(const JsonValue* v) { return v && v->is_string() ? v->as_string() : "<none>"; }

bool ffmpeg(const std::vector<std::string>& args) {
    core::process::ChildRun run;
    run.program = "ffmpeg";
    run.args = {"-hide_banner", "-loglevel", "error", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    auto done = core::process::run_child(run);
    return done && done->success();
}

// The key check's loopback server is to be the only place a check goes; this address is where
// the update check goes, and nothing listens there.
std::string closed_https_url() {
    return "https://127.0.0.1:" + std::to_string(e2e::free_loopback_port()) + "/latest.json";
}

class ScreensWindow : public ::testing::Test {
protected:
    static inline std::unique_ptr<testing_support::TempDir> tmp;
    static inline std::unique_ptr<testing_support::LoopbackServer> key_server;
    static inline std::unique_ptr<e2e::WebDriver> driver;
    static inline fs::path library, settings_file, sources;
    static inline std::string setup_error;

    static void SetUpTestSuite() {
        tmp = std::make_unique<testing_support::TempDir>();
        fs::path root = tmp->path();
        library = root / "library";
        sources = root / "sources";
        fs::path config = root / "config";
        settings_file = config / "com.morvell.app" / "settings.json";
        // Fields the screens never show, to see that a save carries them unchanged.
        write_file(settings_file, "{\n  \"library_dir\": " + js_quote(library.string()) +
                                      ",\n  \"voice_engine\": \"kiri\",\n  \"azure_region\": \"eastus\","
                                      "\n  \"gemini_model\": \"gemini-e2e\"\n}");
        fs::create_directories(library);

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
        if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                     "yuv420p", "-c:a", "aac", "-shortest", (sources / "Small Clip.mp4").string()})) {
            setup_error = "ffmpeg could not make the test film";
            return;
        }
        write_file(root / "dialog.txt", (sources / "Small Clip.mp4").string() + "\n");

        key_server = std::make_unique<testing_support::LoopbackServer>();

        // The program's settings, keys' neighbours, page data and caches all live in the temp folder.
        ::setenv("MORV_AUTOMATION", "1", 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        fs::create_directories(root / "home");
        ::setenv("MORV_AUTOMATION_DIALOG", (root / "dialog.txt").c_str(), 1);
        ::setenv("MORV_AUTOMATION_OPENED", (root / "opened.txt").c_str(), 1);
        ::setenv("MORV_ASSEMBLYAI_URL", key_server->url().c_str(), 1);
        ::setenv("MORV_KIRI_URL", key_server->url().c_str(), 1);
        ::setenv("MORV_UPDATER_ENDPOINT", closed_https_url().c_str(), 1);
        // Leak reports of the desktop libraries are not this program's to fix.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

        fs::create_directories(MORV_E2E_ARTEFACTS);
        driver = std::make_unique<e2e::WebDriver>(root / "webdriver.log");
        if (!driver->running() || !driver->start_error().empty()) {
            setup_error = driver->start_error();
            return;
        }
        if (auto error = driver->new_session(MORV_APP_EXE, {}); !error.empty()) {
            setup_error = "no session: " + error;
            return;
        }
        if (!wait_until("typeof window.__MORVELL__ === 'object' && document.readyState === 'complete'"))
            setup_error = "the page never got its bridge: " + driver->last_error();
        // The screens draw after the page has loaded; the tests click the header's buttons.
        else if (!wait_until("document.querySelector(\"[aria-label='Home']\") && "
                             "document.querySelector(\"[aria-label='Settings and API keys']\")"))
            setup_error = "the page never drew its header: " + driver->last_error();
    }

    static void TearDownTestSuite() {
        // Ending the session closes the window; the program's way out is checked too.
        driver.reset();
        EXPECT_EQ(e2e::sanitizer_report(tmp->path() / "webdriver.log"), "");
        key_server.reset();
        tmp.reset();
    }

    void SetUp() override {
        if (!setup_error.empty()) GTEST_FAIL() << setup_error;
    }

    void TearDown() override {
        if (!HasFailure() || !driver) return;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::printf("%s\n",
                    driver->page_report(fs::path(MORV_E2E_ARTEFACTS) / ("failed-" + name + ".png")).c_str());
    }

    // Polls a script expression until it is true; the sanitizer build is slow, hence the margin.
    static bool wait_until(const std::string& expression) {
        return e2e::poll_until([&] {
            JsonValue v = driver->execute("return !!(" + expression + ");");
            return v.is_bool() && v.as_bool();
        });
    }

    static JsonValue saved_settings() {
        auto v = core::json::json_value_from_str(read_file(settings_file));
        return v ? *v : JsonValue(nullptr);
    }

    static std::string page_text(const std::string& selector) {
        JsonValue v = driver->execute(
            "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
            "[" + js_quote(selector) + "]");
        return v.is_string() ? v.as_string() : "<no " + selector + ">";
    }

    // Gives the first element matching the selector whose text holds `text` a selector of its own.
    static std::string by_text(const std::string& selector, const std::string& text) {
        static int counter = 0;
        std::string mark = "m" + std::to_string(++counter);
        JsonValue found = driver->execute(
            "const [sel, text, mark] = arguments;"
            "const e = [...document.querySelectorAll(sel)].find(x => x.textContent.includes(text));"
            "if (!e) return false; e.setAttribute('data-e2e', mark); return true;",
            "[" + js_quote(selector) + "," + js_quote(text) + "," + js_quote(mark) + "]");
        return found.is_bool() && found.as_bool() ? "[data-e2e='" + mark + "']" : "";
    }

    // Sets an input's value as React sees typing, for replacing what a field holds.
    static void set_input(const std::string& selector, const std::string& value) {
        driver->execute(
            "const e = document.querySelector(arguments[0]);"
            "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, arguments[1]);"
            "e.dispatchEvent(new Event('input', {bubbles: true}));",
            "[" + js_quote(selector) + "," + js_quote(value) + "]");
    }

    static JsonValue invoke(const std::string& name, const std::string& args_json = "{}") {
        JsonValue v = driver->execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__MORVELL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v === undefined ? "
            "null : v}),"
            "  e => done({error: String(e)}));",
            "[" + js_quote(name) + "," + args_json + "]");
        return v;
    }

    static bool key_is_saved(const std::string& id) {
        JsonValue v = invoke("key_statuses");
        const JsonValue* ok = v.find("ok");
        const JsonValue* slot = ok ? ok->find(id) : nullptr;
        return slot && slot->is_bool() && slot->as_bool();
    }

    // Keeps a picture of the window in the build folder.
    static void keep_screenshot(const std::string& name) {
        auto bytes = shell::base64_decode(driver->screenshot_base64());
        EXPECT_TRUE(bytes && !bytes->empty()) << "no screenshot for " << name << ": " << driver->last_error();
        if (bytes) write_file(fs::path(MORV_E2E_ARTEFACTS) / name, *bytes);
    }

    // Opens the settings screen and waits until everything on it has been read.
    static void open_settings() {
        ASSERT_EQ(driver->click("[aria-label='Settings and API keys']"), "");
        ASSERT_TRUE(wait_until("document.querySelector('main.settings')?.getAttribute('aria-busy') === 'false'"));
        ASSERT_EQ(page_text("main.settings .path-row .path"), library.string());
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
    ASSERT_TRUE(wait_until("document.querySelector('.hit-row')")) << page_text(".files-card");
    EXPECT_EQ(page_text(".files-scroll"), "Harbour Night0:00:01The lighthouse keeper waits.");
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

    key_server->answer(200);
    ASSERT_EQ(driver->type("#key-assemblyai", "e2e-good-key"), "");
    ASSERT_EQ(driver->click(form + " button[type=submit]"), "");
    ASSERT_TRUE(
        wait_until("document.querySelector(" + js_quote(form + " .chip") + ")?.textContent === 'Key works'"))
        << page_text(form);
    EXPECT_EQ(page_text(form + " p.note"), "The engine accepted the key.");
    auto seen = key_server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/transcript?limit=1");
    EXPECT_TRUE(key_is_saved("assemblyai"));
    EXPECT_EQ(json(driver->execute("return document.getElementById('key-assemblyai').value;")), "\"\"");
    ASSERT_TRUE(wait_until("[...document.querySelectorAll(" + js_quote(form + " button") +
                           ")].some(b => b.textContent === 'Remove')"));
    keep_screenshot("settings-key.png");

    // A key the service turns away is still saved, and the card says so.
    key_server->answer(401);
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

TEST_F(ScreensWindow, ShowsTheHelperProgramsAndPassesOnWingetsWord) {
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

    // No winget on this system: each button ends in its word, shown in the banner.
    for (const char* name : {"ffmpeg", "yt-dlp"}) {
        SCOPED_TRACE(name);
        std::string row = std::string("li[data-tool='") + name + "']";
        ASSERT_EQ(driver->click(row + " button"), "");
        ASSERT_TRUE(wait_until("document.querySelector('.app-error span')")) << page_text("main");
        EXPECT_EQ(page_text(".app-error span"), winget_missing);
        ASSERT_TRUE(
            wait_until("![...document.querySelectorAll('li[data-tool] button')].some(b => b.disabled)"));
        keep_screenshot(std::string("settings-") + name + "-banner.png");
        ASSERT_EQ(driver->click(".app-error button[aria-label=Dismiss]"), "");
        ASSERT_TRUE(wait_until("!document.querySelector('.app-error')"));
    }
    // Install is offered only for a missing program; this system has them all, so its command is
    // asked directly.
    JsonValue install = invoke("install_tool", R"({"name":"yt-dlp"})");
    EXPECT_EQ(text_of(install.find("error")), winget_missing);
}

}  // namespace
