// The real application window, driven through WebKitWebDriver under a virtual display: the
// bridge, the permission table, the asset server, events, media, the automation dialog, page
// storage across a restart, the updater against a loopback HTTPS server, file drops and
// navigation.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/json/json.hpp"
#include "core/process/child.hpp"
#include "shell/asset_scope.hpp"
#include "shell/bridge.hpp"
#include "shell/minisign.hpp"
#include "tests/e2e/tls_server.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/e2e/webdriver.hpp"
#include "tests/support/beside_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;

using e2e::ffmpeg;
using e2e::js_quote;
using e2e::json;
using e2e::read_file;
using e2e::write_file;

// One raw request to the asset server, so the Host header and the path go out exactly as written.
int raw_status(int port, const std::string& target, const std::string& host) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), 0);
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (answer.size() < 12) return -1;
    return std::atoi(answer.substr(9, 3).c_str());
}

struct Invoked {
    bool ok = false;
    JsonValue value;
    std::string error;
    std::string error_type;
};

// Runs an asynchronous script body that may use `await`; it ends by calling `done(value)`.
// `until(test)` waits for a state of the page (the script's own time limit ends a wait that never
// ends).
static std::string async_body(const std::string& body) {
    return "const done = arguments[arguments.length - 1];"
           "const until = test => new Promise(ok => { const tick = () => test() ? ok() : setTimeout(tick, 20);"
           " tick(); });"
           "(async () => {" +
           body + "})().catch(e => done({thrown: String(e)}));";
}

constexpr const char* update_marker = "\n#morvell-update-0.3.0\n";

class ShellWindow : public ::testing::Test {
protected:
    static inline std::unique_ptr<testing_support::TempDir> tmp;
    static inline std::unique_ptr<e2e::WebDriver> driver;
    static inline std::unique_ptr<e2e::TlsServer> updates;
    static inline fs::path binary, library, outside, opened_log;
    static inline std::string setup_error;
    static inline shell::SecretKey update_key;
    static inline std::string new_program;

    static void SetUpTestSuite() {
        tmp = std::make_unique<testing_support::TempDir>();
        fs::path root = tmp->path();
        library = root / "library";
        outside = root / "outside";
        fs::path data = root / "data";
        // The program runs from a copy, which the updater test replaces.
        binary = root / "bin" / "morvell";
        fs::create_directories(binary.parent_path());
        fs::copy_file(testing_support::beside_this_program(MORV_APP_EXE), binary);
        fs::permissions(binary, fs::perms::owner_all);
        write_file(data / "com.morvell.app" / "settings.json",
                   "{\n  \"library_dir\": " + js_quote(library.string()) + "\n}");
        fs::create_directories(library / "Film One" / ".work");
        fs::create_directories(outside);
        if (!ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1",
                     (library / "Film One" / "poster.png").string()}) ||
            !ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1",
                     (library / "Film One" / ".work" / "frame.png").string()}) ||
            !ffmpeg({"-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1",
                     (outside / "secret.png").string()}) ||
            !ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=320x240:rate=25", "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                     "-shortest", "-movflags", "+faststart", (library / "Film One" / "film.mp4").string()})) {
            setup_error = "ffmpeg could not make the test media";
            return;
        }
        // A picture that could hold script: it is sandboxed when opened on its own, and shows as before.
        write_file(library / "Film One" / "poster.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8' "
                   "fill='#ff0000'/></svg>");
        write_file(root / "dialog.txt",
                   "[\"/films/a.mp4\",\"/films/b.mp4\"]\n/films/single path.mkv\nnull\n");
        opened_log = root / "opened.txt";

        // The update server and a key pair made now. The new program starts the old one: a few
        // megabytes, so that it comes in many pieces, where a copy of the program with a marker
        // would be hundreds in the sanitizer build.
        updates = std::make_unique<e2e::TlsServer>(root / "updates-cert.pem");
        if (!updates->ok()) {
            setup_error = "the loopback HTTPS server could not start";
            return;
        }
        auto [pk, sk] = shell::generate_key_pair();
        update_key = sk;
        new_program = "#!/bin/sh\nexec '" + testing_support::beside_this_program(MORV_APP_EXE).string() + "' \"$@\"\n" + update_marker;
        new_program.resize(4 << 20, '#');
        serve_update(true);

        ::setenv("MORV_AUTOMATION", "1", 1);
        ::setenv("XDG_CONFIG_HOME", data.c_str(), 1);
        ::setenv("MORV_AUTOMATION_DIALOG", (root / "dialog.txt").c_str(), 1);
        ::setenv("MORV_AUTOMATION_OPENED", opened_log.c_str(), 1);
        std::string endpoint =
            "https://127.0.0.1:" + std::to_string(updates->port()) + "/downloads/latest.json";
        ::setenv("MORV_UPDATER_ENDPOINT", endpoint.c_str(), 1);
        ::setenv("MORV_UPDATER_PUBKEY", shell::base64_encode(shell::public_key_file(pk)).c_str(), 1);
        ::setenv("MORV_UPDATER_CA", (root / "updates-cert.pem").c_str(), 1);
        // Leak reports of the desktop libraries are not this program's to fix.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

        driver = std::make_unique<e2e::WebDriver>(root / "webdriver.log");
        if (!driver->running() || !driver->start_error().empty()) {
            setup_error = driver->start_error();
            return;
        }
        setup_error = open_window();
    }

    static void TearDownTestSuite() {
        // Ending the session closes the window; the program's way out is checked too.
        driver.reset();
        EXPECT_EQ(e2e::sanitizer_report(tmp->path() / "webdriver.log"), "");
        updates.reset();
        tmp.reset();
    }

    static void serve_update(bool good_signature) {
        std::string signature = shell::sign_data(update_key, new_program, "timestamp:1\tfile:morvell", true);
        if (!good_signature) {
            // Signed by another key with the same key id: only the signature check can tell.
            auto [other_pk, other_sk] = shell::generate_key_pair();
            other_sk.key_id = update_key.key_id;
            signature = shell::sign_data(other_sk, new_program, "timestamp:1\tfile:morvell", true);
        }
        std::string url = "https://127.0.0.1:" + std::to_string(updates->port()) + "/downloads/morvell-0.3.0";
        updates->set(
            "/downloads/latest.json",
            "{\"version\":\"0.3.0\",\"notes\":\"Faster voices.\",\"pub_date\":\"2025-01-02T03:04:05Z\","
            "\"platforms\":{\"linux-x86_64\":{\"url\":" +
                js_quote(url) + ",\"signature\":" + js_quote(shell::base64_encode(signature)) +
                "},\"windows-x86_64\":{\"url\":\"https://127.0.0.1/x.exe\",\"signature\":\"\"}}}");
        updates->set("/downloads/morvell-0.3.0", new_program);
    }

    // Starts the program and waits until its page has the bridge.
    static std::string open_window() {
        if (auto error = driver->new_session(binary, {}); !error.empty()) return "no session: " + error;
        const bool ready = e2e::poll_until([] {
            JsonValue v = driver->execute(
                "return typeof window.__MORVELL__ === 'object' && document.readyState === 'complete';");
            return v.is_bool() && v.as_bool();
        });
        return ready ? std::string() : "the page never got its bridge: " + driver->last_error();
    }

    void SetUp() override {
        if (!setup_error.empty()) GTEST_FAIL() << setup_error;
    }

    void TearDown() override {
        if (!HasFailure() || !driver) return;
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::printf("%s\n",
                    driver->page_report(testing_support::beside_this_program(MORV_E2E_ARTEFACTS) / ("failed-" + name + ".png")).c_str());
    }

    static Invoked invoke(const std::string& name, const std::string& args_json = "{}") {
        JsonValue v = driver->execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__MORVELL__.invoke(arguments[0], arguments[1]).then("
            "  v => done({ok: true, value: v === undefined ? null : v}),"
            "  e => done({ok: false, error: String(e), type: typeof e}));",
            "[" + js_quote(name) + "," + args_json + "]");
        Invoked out;
        if (!v.is_object()) {
            out.error = "no answer: " + driver->last_error();
            return out;
        }
        out.ok = v.find("ok") && v.find("ok")->is_bool() && v.find("ok")->as_bool();
        if (auto* value = v.find("value")) out.value = *value;
        if (auto* e = v.find("error"); e && e->is_string()) out.error = e->as_string();
        if (auto* t = v.find("type"); t && t->is_string()) out.error_type = t->as_string();
        return out;
    }

    static std::string asset_url(const fs::path& p) {
        JsonValue v = driver->execute("return window.__MORVELL__.assetUrl(arguments[0]);",
                                      "[" + js_quote(p.string()) + "]");
        return v.is_string() ? v.as_string() : "";
    }
};

TEST_F(ShellWindow, AnswersCommandsThroughTheBridge) {
    Invoked settings = invoke("get_settings");
    ASSERT_TRUE(settings.ok) << settings.error;
    ASSERT_TRUE(settings.value.find("library_dir"));
    EXPECT_EQ(settings.value.find("library_dir")->as_string(), library.string());

    Invoked unknown = invoke("no_such_command");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "Command no_such_command not found");
    EXPECT_EQ(unknown.error_type, "string");  // the promise rejects with the text itself

    // Bytes from the page arrive as bytes: this command wants JSON, and says so.
    JsonValue bytes = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__MORVELL__.invoke('debug_log', new Uint8Array([1, 2, 3])).then(v => done('answered'), e => "
        "done(e));");
    EXPECT_EQ(json(bytes),
              js_quote("invalid args `text` for command `debug_log`: command debug_log expected a value for "
                       "key text but the IPC call used a bytes payload"));

    Invoked bad_args = invoke("debug_log", "{}");
    EXPECT_FALSE(bad_args.ok);
    EXPECT_EQ(bad_args.error,
              "invalid args `text` for command `debug_log`: command debug_log missing required key text");
}

// No application command answers bytes yet: the bridge script itself is run against a stand-in
// channel in the page's engine, to see bytes cross both ways and errors reject with their text.
TEST_F(ShellWindow, BridgeScriptCarriesBytesBothWays) {
    JsonValue v = driver->execute_async(
        async_body("const fake = {webkit: {messageHandlers: {morvell: {postMessage: m => Promise.resolve("
                   "  m.name === 'picture' ? 'B' + btoa(String.fromCharCode(0, 1, 255)) :"
                   "  m.name === 'fails' ? 'E' + 'It failed.' : 'J' + JSON.stringify(m))}}}};"
                   "new Function('window', arguments[0])(fake);"
                   "const bytes = await fake.__MORVELL__.invoke('picture', {});"
                   "const echo = await fake.__MORVELL__.invoke('echo', new Uint8Array([1, 2, 3, 250]));"
                   "const json = await fake.__MORVELL__.invoke('echo', {a: 1});"
                   "const error = await fake.__MORVELL__.invoke('fails', {}).then(() => 'answered', e => e);"
                   "done({buffer: bytes instanceof ArrayBuffer, bytes: Array.from(new Uint8Array(bytes)), "
                   "echo, json, error,"
                   "  url: fake.__MORVELL__.assetUrl('/a b/c.png')});"),
        "[" + js_quote(shell::bridge_script("K", "http://127.0.0.1:1/T/")) + "]");
    EXPECT_EQ(json(v),
              R"({"buffer":true,"bytes":[0,1,255],"echo":{"bytes":"AQID+g==","key":"K","name":"echo"},)"
              R"("error":"It failed.","json":{"args":"{\"a\":1}","key":"K","name":"echo"},)"
              R"("url":"http://127.0.0.1:1/T/%2Fa%20b%2Fc.png"})")
        << driver->last_error();
}

TEST_F(ShellWindow, AppliesThePermissionTable) {
    for (const char* refused : {"plugin:window|set_title", "plugin:window|close", "plugin:dialog|save",
                                "plugin:dialog|message", "plugin:process|exit", "plugin:opener|open_path",
                                "plugin:webview|create_webview", "plugin:nothing|here"}) {
        Invoked r = invoke(refused, R"({"title":"Changed","value":1})");
        EXPECT_FALSE(r.ok) << refused;
        EXPECT_EQ(r.error, std::string(refused) + " is not allowed in this window.");
    }
    Invoked title = invoke("plugin:window|title");
    ASSERT_TRUE(title.ok) << title.error;
    EXPECT_EQ(json(title.value), "\"Morvell\"");
    Invoked version = invoke("plugin:app|version");
    EXPECT_EQ(json(version.value), "\"0.2.0\"");
    Invoked size = invoke("plugin:window|inner_size");
    ASSERT_TRUE(size.ok) << size.error;
    EXPECT_EQ(json(size.value), R"({"height":900,"width":1440})");
    Invoked tray = invoke("plugin:tray|new");
    EXPECT_FALSE(tray.ok);
    EXPECT_EQ(tray.error, "plugin:tray|new is not available in this version.");
    Invoked granted = invoke("plugin:notification|is_permission_granted");
    EXPECT_EQ(json(granted.value), "true");
    // The page's own Notification object is granted for the application's origin.
    EXPECT_EQ(json(driver->execute("return window.Notification ? Notification.permission : 'none';")),
              "\"granted\"");

    Invoked toggled = invoke("plugin:window|internal_toggle_maximize");
    EXPECT_TRUE(toggled.ok) << toggled.error;
    Invoked back = invoke("plugin:window|internal_toggle_maximize");
    EXPECT_TRUE(back.ok) << back.error;
}

TEST_F(ShellWindow, ServesLibraryPicturesOnly) {
    // Each picture is drawn on a canvas and read back, which also needs the server's
    // Access-Control-Allow-Origin answer for the application's origin.
    const std::string script =
        "const done = arguments[arguments.length - 1];"
        "const img = new Image(); img.crossOrigin = 'anonymous';"
        "img.onload = () => { const c = document.createElement('canvas'); c.width = 8; c.height = 8;"
        "  const g = c.getContext('2d'); g.drawImage(img, 0, 0);"
        "  try { const [r, gr, b] = g.getImageData(4, 4, 1, 1).data;"
        "    done(r > 200 && gr < 50 && b < 50 ? 'red' : b > 200 && r < 50 && gr < 50 ? 'blue' : 'other ' + "
        "[r, gr, b]); }"
        "  catch (e) { done('tainted: ' + e); } };"
        "img.onerror = () => done('error');"
        "img.src = window.__MORVELL__.assetUrl(arguments[0]);";
    auto pixel = [&](const fs::path& p) {
        JsonValue v = driver->execute_async(script, "[" + js_quote(p.string()) + "]");
        return v.is_string() ? v.as_string() : "no answer: " + driver->last_error();
    };
    EXPECT_EQ(pixel(library / "Film One" / "poster.png"), "red");
    EXPECT_EQ(pixel(library / "Film One" / ".work" / "frame.png"), "blue");
    EXPECT_EQ(pixel(library / "Film One" / "poster.svg"), "red");
    EXPECT_EQ(pixel(outside / "secret.png"), "error");
    EXPECT_EQ(pixel(library / ".." / "outside" / "secret.png"), "error");
    // Nor can the page reach a file directly, around the asset server.
    JsonValue direct = driver->execute_async(
        "const done = arguments[arguments.length - 1]; const img = new Image();"
        "img.onload = () => done('loaded'); img.onerror = () => done('error');"
        "img.src = 'file://' + arguments[0];",
        "[" + js_quote((library / "Film One" / "poster.png").string()) + "]");
    EXPECT_EQ(json(direct), "\"error\"");
}

TEST_F(ShellWindow, AnswersByteRanges) {
    fs::path film = library / "Film One" / "film.mp4";
    JsonValue v = driver->execute_async(
        async_body(""
                   "fetch(window.__MORVELL__.assetUrl(arguments[0]), {headers: {Range: 'bytes=4-11'}})"
                   "  .then(async r => done({status: r.status, range: r.headers.get('Content-Range'),"
                   "    bytes: new TextDecoder('latin1').decode(await r.arrayBuffer())}),"
                   "    e => done({error: String(e)}));"),
        "[" + js_quote(film.string()) + "]");
    ASSERT_TRUE(v.is_object()) << driver->last_error();
    EXPECT_EQ(json(v), "{\"bytes\":" + js_quote(read_file(film).substr(4, 8)) + ",\"range\":\"bytes 4-11/" +
                           std::to_string(fs::file_size(film)) + "\",\"status\":206}");
}

TEST_F(ShellWindow, RefusesRequestsWithoutTokenOrWithAnotherHost) {
    std::string url = asset_url(library / "Film One" / "poster.png");
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
    std::string rest = url.substr(std::string("http://127.0.0.1:").size());
    int port = std::atoi(rest.c_str());
    std::string target = rest.substr(rest.find('/'));
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string token = target.substr(1, 32);
    EXPECT_EQ(raw_status(port, target, host), 200);
    EXPECT_EQ(raw_status(port, target, "localhost:" + std::to_string(port)), 403);
    EXPECT_EQ(raw_status(port, target, "evil.example:" + std::to_string(port)), 403);
    EXPECT_EQ(raw_status(port, target.substr(33), host), 403);  // no token
    std::string wrong = target;
    wrong[1] = wrong[1] == 'a' ? 'b' : 'a';
    EXPECT_EQ(raw_status(port, wrong, host), 403);
    std::string escape =
        "/" + token + "/" + shell::encode_uri_component(library.string()) + "%2F..%2Foutside%2Fsecret.png";
    EXPECT_EQ(raw_status(port, escape, host), 403);
}

TEST_F(ShellWindow, DeliversEventsToListenersUntilUnlistened) {
    JsonValue v = driver->execute_async(async_body(
        " const seen = [];"
        "const stop = await window.__MORVELL__.listen('test://ping', e => seen.push(e.event + ':' + "
        "JSON.stringify(e.payload)));"
        "let pongs = 0;"
        "await window.__MORVELL__.listen('test://pong', () => { pongs += 1; });"
        "await window.__MORVELL__.invoke('plugin:event|emit', {event: 'test://ping', payload: {n: 1}});"
        "await until(() => seen.length === 1);"
        "await stop();"
        // Events arrive in the order they were sent: once the pong is in, a ping sent before it
        // would have been too.
        "await window.__MORVELL__.invoke('plugin:event|emit', {event: 'test://ping', payload: {n: 2}});"
        "await window.__MORVELL__.invoke('plugin:event|emit', {event: 'test://pong', payload: null});"
        "await until(() => pongs === 1);"
        "done(seen);"));
    EXPECT_EQ(json(v), R"(["test://ping:{\"n\":1}"])") << driver->last_error();
}

// A NUL inside a text is part of it, both ways across the bridge: an error that quotes the page's
// own value, an event's payload, and a command name that only starts like a real one.
TEST_F(ShellWindow, CarriesNulCharactersBothWays) {
    using namespace std::string_literals;
    Invoked bad = invoke("check_key", R"({"id":"pa\u0000used"})");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.rfind(
                  "invalid args `id` for command `check_key`: unknown variant `pa\0used`, expected "s, 0),
              0u)
        << json(JsonValue(bad.error));

    Invoked cut = invoke("get_settings\0 and more"s);
    EXPECT_FALSE(cut.ok) << json(cut.value);
    EXPECT_EQ(cut.error, "Command get_settings\0 and more not found"s);

    JsonValue v = driver->execute_async(
        async_body(" let seen = null;"
                   "await window.__MORVELL__.listen('test://nul', e => { seen = e.payload; });"
                   "await window.__MORVELL__.invoke('plugin:event|emit', {event: 'test://nul', payload: "
                   "{text: 'a\\u0000b'}});"
                   "for (let i = 0; i < 100 && seen === null; i++) await new Promise(r => setTimeout(r, 20));"
                   "done(seen);"));
    EXPECT_EQ(json(v), R"({"text":"a\u0000b"})") << driver->last_error();
}

TEST_F(ShellWindow, PlaysAndSeeksAFilmFromTheAssetServer) {
    fs::path film = library / "Film One" / "film.mp4";
    JsonValue v = driver->execute_async(
        async_body(
            ""
            "const video = document.createElement('video'); video.muted = true; "
            "document.body.appendChild(video);"
            "const until = (test, ms) => new Promise((ok, no) => { const t0 = Date.now();"
            "  const tick = () => test() ? ok() : Date.now() - t0 > ms ? no('timed out') : setTimeout(tick, "
            "50); tick(); });"
            "video.onerror = () => done({error: 'media error ' + (video.error && video.error.code)});"
            "video.src = window.__MORVELL__.assetUrl(arguments[0]);"
            "try {"
            "  await video.play();"
            "  await until(() => video.currentTime > 0.4, 15000);"
            "  const played = video.currentTime;"
            "  video.pause();"
            "  const seeked = new Promise(ok => video.addEventListener('seeked', ok, {once: true}));"
            "  video.currentTime = 2.5; await seeked;"
            "  done({played: played > 0.4, landed: Math.abs(video.currentTime - 2.5) < 0.3, duration: "
            "Math.round(video.duration)});"
            "} catch (e) { done({error: String(e), state: video.readyState, time: video.currentTime}); }"),
        "[" + js_quote(film.string()) + "]");
    EXPECT_EQ(json(v), R"({"duration":4,"landed":true,"played":true})") << driver->last_error();
}

TEST_F(ShellWindow, AnswersTheDialogFromTheAutomationFile) {
    Invoked several =
        invoke("plugin:dialog|open",
               R"({"options":{"multiple":true,"filters":[{"name":"Video","extensions":["mp4"]}]}})");
    ASSERT_TRUE(several.ok) << several.error;
    EXPECT_EQ(json(several.value), R"(["/films/a.mp4","/films/b.mp4"])");
    Invoked one = invoke("plugin:dialog|open", R"({"options":{"directory":true,"defaultPath":"/films"}})");
    EXPECT_EQ(json(one.value), "\"/films/single path.mkv\"");
    Invoked cancelled = invoke("plugin:dialog|open", R"({"options":{}})");
    ASSERT_TRUE(cancelled.ok) << cancelled.error;
    EXPECT_EQ(json(cancelled.value), "null");
}

TEST_F(ShellWindow, DeliversADropWithItsPaths) {
    JsonValue v = driver->execute_async(async_body(
        " const seen = [];"
        "for (const name of ['window://drag-enter', 'window://drag-over', 'window://drag-drop'])"
        "  await window.__MORVELL__.listen(name, e => seen.push({event: e.event, payload: e.payload}));"
        "window.webkit.messageHandlers.morvellAutomation.postMessage(JSON.stringify({paths: "
        "['/films/dropped.mp4'], x: 30, y: 40}));"
        "await until(() => seen.length === 3);"
        "done(seen);"));
    EXPECT_EQ(
        json(v),
        R"([{"event":"window://drag-enter","payload":{"paths":["/films/dropped.mp4"],"position":{"x":30,"y":40}}},)"
        R"({"event":"window://drag-over","payload":{"position":{"x":30,"y":40}}},)"
        R"({"event":"window://drag-drop","payload":{"paths":["/films/dropped.mp4"],"position":{"x":30,"y":40}}}])")
        << driver->last_error();
}

TEST_F(ShellWindow, KeepsOutsideAddressesOutOfTheWindow) {
    std::string before = driver->current_url();
    ASSERT_EQ(before.rfind("morvell://localhost/", 0), 0u) << before;
    driver->execute(
        "const a = document.createElement('a'); a.id = 'outside-link'; a.href = "
        "'https://example.invalid/page';"
        "a.textContent = 'outside'; a.style.cssText = "
        "'position:fixed;left:10px;top:200px;z-index:99999;font-size:30px';"
        "document.body.appendChild(a);"
        "const b = document.createElement('a'); b.id = 'file-link'; b.href = 'file:///etc/passwd'; b.target "
        "= '_blank';"
        "b.textContent = 'file'; b.style.cssText = "
        "'position:fixed;left:10px;top:300px;z-index:99999;font-size:30px';"
        "document.body.appendChild(b);");
    EXPECT_EQ(driver->click("#outside-link"), "");
    // The driver may report the refused new window as an error of its own; what counts is below.
    driver->click("#file-link");
    driver->execute("window.location.href = 'https://example.invalid/script';");
    // The refused navigation is noted last; the window must still be on its own page then.
    const std::string both = "open_url https://example.invalid/page\nopen_url https://example.invalid/script\n";
    EXPECT_TRUE(e2e::poll_until([&] { return read_file(opened_log) == both; })) << read_file(opened_log);
    EXPECT_EQ(driver->current_url(), before);
    EXPECT_EQ(json(driver->execute("return typeof window.__MORVELL__;")), "\"object\"");

    Invoked file_url = invoke("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})");
    EXPECT_FALSE(file_url.ok);
    Invoked js_url = invoke("plugin:opener|open_url", R"x({"url":"javascript:alert(1)"})x");
    EXPECT_FALSE(js_url.ok);
    Invoked mail = invoke("plugin:opener|open_url", R"({"url":"mailto:team@example.invalid"})");
    EXPECT_TRUE(mail.ok) << mail.error;
}

TEST_F(ShellWindow, InstallsOnlyASignedUpdate) {
    Invoked check = invoke("plugin:updater|check");
    ASSERT_TRUE(check.ok) << check.error;
    EXPECT_EQ(json(check.value),
              R"({"body":"Faster voices.","date":"2025-01-02T03:04:05Z","version":"0.3.0"})");

    JsonValue v = driver->execute_async(async_body(
        " const seen = [];"
        "await window.__MORVELL__.listen('updater://progress', e => seen.push(e.payload));"
        "try { const answer = await window.__MORVELL__.invoke('plugin:updater|download_and_install', {});"
        "  await until(() => seen.some(p => p.kind === 'finished'));"
        "  const total = seen.filter(p => p.kind === 'progress').reduce((n, p) => n + p.chunk, 0);"
        "  done({answer, first: seen[0], last: seen[seen.length - 1], total});"
        "} catch (e) { done({error: String(e)}); }"));
    std::string size = std::to_string(new_program.size());
    EXPECT_EQ(json(v), R"({"answer":null,"first":{"kind":"started","total":)" + size +
                           R"(},"last":{"kind":"finished"},"total":)" + size + "}")
        << driver->last_error();
    EXPECT_EQ(read_file(binary), new_program);
    EXPECT_TRUE((fs::status(binary).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // The same update signed by a stranger's key is refused, and the program stays as it was.
    serve_update(false);
    fs::resize_file(binary, fs::file_size(binary) - 1);  // marks the file, to see that nothing replaces it
    std::string kept = read_file(binary);
    Invoked again = invoke("plugin:updater|check");
    ASSERT_TRUE(again.ok) << again.error;
    Invoked refused = invoke("plugin:updater|download_and_install");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "The update's signature does not match the download; it was not installed.");
    EXPECT_EQ(read_file(binary), kept);
    write_file(binary, new_program);
    fs::permissions(binary, fs::perms::owner_all);
}

// WebKitWebDriver hands the program an inspector port it found free a moment before; another
// process can take it in between. Here the test takes it on the first start, as a busy machine
// may: the program cannot listen there and the driver would wait for it without end. The session
// is opened all the same, on a second start, and nothing of the first is left.
TEST_F(ShellWindow, OpensItsSessionAgainWhenTheInspectorPortWasTakenFirst) {
    const fs::path race = tmp->path() / "inspector-race";
    fs::create_directories(race / "config");
    const fs::path port_file = race / "port", taken = race / "taken";
    // Each start writes its process id (the program's, once exec'd) and the first waits until its
    // inspector port is taken. Its own folders, so as not to meet the suite's program.
    const fs::path wrapper = race / "morvell";
    write_file(wrapper, "#!/bin/sh\nrace='" + race.string() + "'\nprogram='" +
                            testing_support::beside_this_program(MORV_APP_EXE).string() + "'\n" + R"(n=1
[ -e "$race/start-1.pid" ] && n=2
echo $$ > "$race/start-$n.pid"
if [ $n = 1 ]; then
  echo "${WEBKIT_INSPECTOR_SERVER##*:}" > "$race/port.tmp" && mv "$race/port.tmp" "$race/port"
  while [ ! -e "$race/taken" ]; do sleep 0.05; done
fi
export XDG_CONFIG_HOME="$race/config" XDG_DATA_HOME="$race/data"
exec "$program" "$@"
)");
    fs::permissions(wrapper, fs::perms::owner_all);

    int holder = -1;
    std::thread take_port([&] {
        if (!e2e::poll_until([&] { return fs::exists(port_file); })) return;
        holder = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(std::atoi(read_file(port_file).c_str())));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ::listen(holder, 4);
        write_file(taken, "");
    });
    e2e::WebDriver second(race / "webdriver.log");
    ASSERT_EQ(second.start_error(), "");
    const std::string error = second.new_session(wrapper, {});
    take_port.join();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(e2e::poll_until([&] {
        JsonValue v = second.execute("return typeof window.__MORVELL__ === 'object';");
        return v.is_bool() && v.as_bool();
    })) << second.last_error();
    // The first start stood in the way: it was the one whose port was taken, and it is gone.
    EXPECT_NE(read_file(race / "webdriver.log").find("Failed to start remote inspector server"),
              std::string::npos);
    const pid_t first = std::atoi(read_file(race / "start-1.pid").c_str());
    EXPECT_GT(first, 0);
    EXPECT_FALSE(testing_support::process_alive(first));
    EXPECT_TRUE(testing_support::process_alive(std::atoi(read_file(race / "start-2.pid").c_str())));
    second.delete_session();
    if (holder >= 0) ::close(holder);
}

// Last: it ends the window and starts the (updated) program again.
TEST_F(ShellWindow, KeepsLocalStorageAcrossARestart) {
    std::string value = "kept-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    driver->execute("localStorage.setItem('morvell-e2e', arguments[0]);", "[" + js_quote(value) + "]");
    EXPECT_EQ(json(driver->execute("return localStorage.getItem('morvell-e2e');")), js_quote(value));
    driver->delete_session();
    // The next start must find the page storage that this one leaves when it has ended. Since
    // the update the program is a script that starts the real one, so it is known by its
    // environment, not its file.
    ASSERT_TRUE(e2e::poll_until(
        [] { return !e2e::program_processes_running("MORV_AUTOMATION_OPENED=" + opened_log.string()); }));
    setup_error = open_window();
    ASSERT_EQ(setup_error, "");
    EXPECT_EQ(json(driver->execute("return localStorage.getItem('morvell-e2e');")), js_quote(value));
}

}  // namespace
