// The Combine screen's live preview: one minute of a generated 75-second film playing with its
// Khmer voice track in the application's window, beside a bare WebKitGTK window whose page only
// plays the same video at the same size and the same voice track in an audio element (the floor),
// and one that plays the video alone (the floor as it was first measured, shown beside it). The
// counters give the seeks the preview asked of its media elements in that minute (the goal is a
// handful, not one per frame), and the CPU time of each page's main thread, the web process's
// first thread, with their ratio (the goal is under 2).
// Without a display, a virtual one (Xvfb) is started for the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/short_run.hpp"
#include "bench/startup/virtual_display.hpp"
#include "core/library/library.hpp"
#include "core/records/srt.hpp"
#include "tests/e2e/webdriver.hpp"
#include "tests/e2e/window_app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;

const std::uint32_t film_seconds = bench::sized(75u, 15u);
const auto played =
    bench::sized<std::chrono::milliseconds>(std::chrono::seconds(60), std::chrono::seconds(2));

// The parent of a process and its short name, from /proc/{pid}/stat.
struct ProcStat {
    pid_t parent = 0;
    std::string name;
    double cpu_s = 0;  // user and system time
};

std::optional<ProcStat> read_stat(const fs::path& stat_file) {
    std::ifstream in(stat_file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ProcStat stat;
    stat.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // After the name: state, ppid, ..., utime is the 12th and stime the 13th.
    if (fields.size() < 13) return std::nullopt;
    stat.parent = static_cast<pid_t>(std::stol(fields[1]));
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    stat.cpu_s = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
    return stat;
}

// Whether a folder of /proc is a process's.
bool is_process(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The process whose parent is `parent` and whose name is `name`; 0 when there is none.
pid_t child_named(pid_t parent, const std::string& name) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        if (!is_process(entry)) continue;
        auto stat = read_stat(entry.path() / "stat");
        if (stat && stat->parent == parent && stat->name == name) return std::stoi(entry.path().filename());
    }
    return 0;
}

// The process running `binary`; 0 when there is none.
pid_t process_of(const fs::path& binary) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        if (!is_process(entry)) continue;
        std::error_code link_ec;
        if (fs::read_symlink(entry.path() / "exe", link_ec) == binary) return std::stoi(entry.path().filename());
    }
    return 0;
}

// CPU seconds of a process's first thread, where the page's script, style and layout run.
double main_thread_cpu(pid_t pid) {
    const std::string id = std::to_string(pid);
    auto stat = read_stat(fs::path("/proc") / id / "task" / id / "stat");
    return stat ? stat->cpu_s : -1;
}

// The web process's name as the kernel keeps it (15 characters).
const std::string web_process = "WebKitWebProces";

// The floor: the bare window playing the video, and the voice track when there is one. Gives the
// main thread's CPU seconds over the minute, or a negative number when the window never played it.
double bare_page_cpu(const fs::path& video, const std::optional<fs::path>& voice) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string video_arg = video.string(), voice_arg = voice ? voice->string() : "";
    char* argv[] = {const_cast<char*>(MORV_BARE_WINDOW_EXE), video_arg.data(), voice ? voice_arg.data() : nullptr,
                    nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, MORV_BARE_WINDOW_EXE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return -1;
    }
    std::string seen;
    char buf[256];
    while (seen.find("playing") == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) break;
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    double cpu = -1;
    const pid_t web = child_named(pid, web_process);
    if (seen.find("playing") != std::string::npos && web > 0) {
        const double before = main_thread_cpu(web);
        std::this_thread::sleep_for(played);
        cpu = main_thread_cpu(web) - before;
    }
    ::close(out[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return cpu;
}

// Polls a script expression in the window until it is true, for at most `limit`.
bool window_shows(e2e::WebDriver& driver, const std::string& expression,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return e2e::poll_until(
        [&] {
            JsonValue v = driver.execute("return !!(" + expression + ");");
            return v.is_bool() && v.as_bool();
        },
        limit);
}

// Clicks the first element of `selector` whose text holds `text`, as a user would.
bool click_text(e2e::WebDriver& driver, const std::string& selector, const std::string& text) {
    JsonValue found = driver.execute(
        "const [sel, text] = arguments;"
        "const e = [...document.querySelectorAll(sel)].find(x => x.textContent.includes(text));"
        "if (!e) return false; e.setAttribute('data-bench', 'target'); return true;",
        "[" + e2e::js_quote(selector) + "," + e2e::js_quote(text) + "]");
    if (!found.is_bool() || !found.as_bool()) return false;
    const bool clicked = driver.click("[data-bench='target']").empty();
    driver.execute("document.querySelector(\"[data-bench='target']\")?.removeAttribute('data-bench');");
    return clicked;
}

// Every seek a page asks of a media element, whether it is in the document or not.
constexpr const char* count_seeks =
    "const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');"
    "window.__benchSeeks = 0;"
    "Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {configurable: true, get: d.get,"
    "  set(v) { window.__benchSeeks++; d.set.call(this, v); }});";

void BM_CombinePreviewMinute(benchmark::State& state) {
    if (!bench::display().ensure()) {
        state.SkipWithError("no display, and Xvfb could not be started");
        return;
    }
    // The film, its Khmer voices and subtitles in a library of the run's own.
    const fs::path root = fs::temp_directory_path() / ("morv-preview-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path library = root / "library", source = root / "sources" / "Long Take.mp4";
    fs::create_directories(library);
    fs::create_directories(source.parent_path());
    const std::string d = std::to_string(film_seconds);
    if (!e2e::ffmpeg({"-f", "lavfi", "-i", "testsrc2=duration=" + d + ":size=640x360:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                      "yuv420p", "-c:a", "aac", source.string()})) {
        state.SkipWithError("ffmpeg could not make the film");
        return;
    }
    auto film = core::library::create_film_from_source(library, source);
    if (!film) {
        state.SkipWithError(film.error().message().c_str());
        return;
    }
    const fs::path dir = film->dir;
    const std::string stem = film->manifest.stem;
    if (!e2e::ffmpeg({"-f", "lavfi", "-i", "aevalsrc='0.4*sin(2*PI*300*t)*gt(sin(t),0)':s=48000:d=" + d, "-ac", "1",
                      "-c:a", "pcm_s16le", (dir / (stem + ".km.wav")).string()})) {
        state.SkipWithError("ffmpeg could not make the voice track");
        return;
    }
    std::vector<core::records::Cue> cues;
    for (std::uint32_t i = 0; i < film_seconds / 5; ++i)
        cues.push_back({i + 1, i * 5000ull, i * 5000ull + 3000, 1, "សួស្តី " + std::to_string(i + 1)});
    e2e::write_file(dir / (stem + ".km.srt"), core::records::srt_write(cues));
    e2e::write_file(root / "config" / "com.morvell.app" / "settings.json",
                    "{\"library_dir\": " + e2e::js_quote(library.string()) + "}");
    ::setenv("MORV_AUTOMATION", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("MORV_UPDATER_ENDPOINT", e2e::closed_https_url().c_str(), 1);

    for (auto _ : state) {
        const fs::path video = dir / film->manifest.source.value_or("");
        const double video_cpu = bare_page_cpu(video, std::nullopt);
        const double bare_cpu = bare_page_cpu(video, dir / (stem + ".km.wav"));
        if (bare_cpu < 0 || video_cpu < 0) {
            state.SkipWithError("the bare window did not play the video within 30 s");
            break;
        }
        e2e::WebDriver driver(root / "webdriver.log");
        if (!driver.running() || !driver.new_session(MORV_APP_EXE, {}).empty()) {
            state.SkipWithError("the application could not be started under WebKitWebDriver");
            break;
        }
        const bool ready =
            window_shows(driver, "document.querySelector('.film-select-btn')") &&
            driver.click(".film-select-btn").empty() && click_text(driver, "[role=option]", "Long Take") &&
            click_text(driver, ".tab", "Combine") &&
            window_shows(driver, "document.querySelector('.cb-video')?.readyState >= 2") &&
            window_shows(driver, "document.querySelector('.strip-status')?.textContent === 'Ready to export'");
        const pid_t app = process_of(MORV_APP_EXE);
        const pid_t web = app > 0 ? child_named(app, web_process) : 0;
        if (!ready || web == 0) {
            state.SkipWithError("the Combine screen did not show the film ready to play");
            break;
        }
        driver.execute(count_seeks);
        const double before = main_thread_cpu(web);
        if (!driver.click(".cb-transport [aria-label='Play']").empty() ||
            !window_shows(driver, "document.querySelector('.cb-video')?.currentTime > 0.5")) {
            state.SkipWithError("the preview did not start playing");
            break;
        }
        std::this_thread::sleep_for(played);
        const double app_cpu = main_thread_cpu(web) - before;
        JsonValue seeks = driver.execute("return window.__benchSeeks;");
        JsonValue at = driver.execute("return document.querySelector('.cb-video').currentTime;");
        driver.delete_session();
        state.SetIterationTime(app_cpu);
        state.counters["seeks"] = e2e::number(&seeks);
        state.counters["video_s"] = e2e::number(&at);
        state.counters["app_main_cpu_s"] = app_cpu;
        state.counters["bare_main_cpu_s"] = bare_cpu;
        state.counters["ratio"] = bare_cpu > 0 ? app_cpu / bare_cpu : 0;
        state.counters["video_only_cpu_s"] = video_cpu;
        state.counters["ratio_video_only"] = video_cpu > 0 ? app_cpu / video_cpu : 0;
    }
    // The program's web processes may still write their caches as they end: the folder goes once
    // they have, and what a straggler leaves is the temporary folder's to keep.
    e2e::poll_until([] { return process_of(MORV_APP_EXE) <= 0; });
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_CombinePreviewMinute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
