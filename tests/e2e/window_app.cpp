/*
 * Runs the real program in a temporary folder for the window tests and gives them helpers to act
 * on its page. prepare_folders makes the folder and points the environment at it, the film helpers
 * fill its library, and start_app has a WebDriver start the program, which inherits that
 * environment; so variables must be set before it. A failed step leaves its reason in setup_error,
 * which start_app respects and SetUp turns into a failure of each test. The page helpers run small
 * scripts through the driver, and stop_app takes everything down again.
 */
#include "tests/e2e/window_app.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/library.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "shell/minisign.hpp"
#include "tests/support/beside_program.hpp"

namespace e2e {

namespace fs = std::filesystem;
using core::json::JsonValue;

// A file that is missing or cannot be opened reads as empty text, so a test can poll for a file
// before the program has written it.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the folders above the file and replaces what the file held.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string json(const JsonValue& v) {
    auto t = core::json::to_compact_json(v);
    return t ? *t : "<not JSON>";
}

// A JSON string is also a JavaScript string literal, so text with quotes, backslashes or Khmer
// letters can be put into a script or an argument list as it is: a"b becomes "a\"b".
std::string js_quote(const std::string& s) { return json(JsonValue(s)); }

// A JSON number is held as one of three kinds, and each has to be read through its own accessor. A
// missing value or one that is not a number gives -1.
double number(const JsonValue* v) {
    if (!v || !v->is_number()) return -1;
    if (v->kind() == JsonValue::Kind::unsigned_int) return static_cast<double>(v->as_unsigned());
    if (v->kind() == JsonValue::Kind::negative_int) return static_cast<double>(v->as_negative());
    return v->as_float();
}

std::string text_of(const JsonValue* v) { return v && v->is_string() ? v->as_string() : "<none>"; }

bool ffmpeg(const std::vector<std::string>& args) {
    core::process::ChildRun run;
    run.program = "/usr/bin/ffmpeg";
    // These go in front of the caller's arguments, whose last one is the output file. -y
    // overwrites an existing file without asking.
    run.args = {"-hide_banner", "-loglevel", "error", "-y"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    auto done = core::process::run_child(run);
    return done && done->success();
}

// A moving test picture with a 440 Hz tone. The picture source yields RGB, so the pixel format is
// set to yuv420p, which players and web views can commonly decode.
bool make_test_film(const fs::path& file, int seconds) {
    const std::string d = std::to_string(seconds);
    fs::create_directories(file.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=160x120:rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-shortest", file.string()});
}

// At 25 frames a second, "-g 25" puts key frames at most one second apart, so a cut made at a
// whole number of seconds has a key frame close by.
bool make_split_video(const fs::path& file) {
    fs::create_directories(file.parent_path());
    return ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=25:size=160x120:rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-shortest", file.string()});
}

// The port was closed a moment ago, so a connection to it is refused at once unless another
// process has taken it since. As the updater's endpoint it keeps the tests off the network.
std::string closed_https_url() {
    return "https://127.0.0.1:" + std::to_string(free_loopback_port()) + "/latest.json";
}

namespace {

// Whether the process was started with this entry in its environment.
bool started_with(const fs::path& process, const std::string& entry) {
    // If the process has ended or belongs to another user, the file cannot be read and the answer
    // is no.
    std::ifstream environment(process / "environ", std::ios::binary);
    std::string item;
    while (std::getline(environment, item, '\0'))
        if (item == entry) return true;
    return false;
}

}  // namespace

// Both the executable and the data folder have to match, so another copy of the same program, such
// as one run by a parallel test, is not taken for this one. `program` is compared with the link as
// the kernel gives it, which is an absolute path.
std::optional<pid_t> program_pid(const fs::path& program) {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!data) {
        ADD_FAILURE() << "program_running looks for the data folder prepare_folders sets, and none is set";
        return std::nullopt;
    }
    const std::string mine = std::string("XDG_DATA_HOME=") + data;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::error_code link_ec;
        // When the link cannot be read, the path comes back empty and equals no program.
        if (fs::read_symlink(entry.path() / "exe", link_ec) == program && started_with(entry.path(), mine))
            return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

bool program_running(const fs::path& program) { return program_pid(program).has_value(); }

// Asks for more than the program's own end: no process with this data folder in its environment
// may be left either, since the web view's helpers can outlive the program and still write there.
// Without a data folder set, the answer is no.
bool program_ended(const fs::path& program) {
    const char* data = std::getenv("XDG_DATA_HOME");
    return !program_running(program) && data && !program_processes_running(std::string("XDG_DATA_HOME=") + data);
}

// Starts the program directly, with no driver in between. It gets this process's environment as it
// is now, with the entries of `env` put in place of those of the same name.
ProgramStart::ProgramStart(const fs::path& program, const std::vector<std::pair<std::string, std::string>>& env,
                           fs::path output_file)
    : output_file_(std::move(output_file)) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The "=" is part of the comparison, so replacing HOME does not also drop a variable such
        // as HOME_DIR.
        const bool replaced = std::any_of(env.begin(), env.end(),
                                          [&](const auto& kv) { return entry.rfind(kv.first + "=", 0) == 0; });
        if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    // The pointers lead into the strings of `entries`, so that list must not change from here
    // until the spawn is done. posix_spawn finds the end of the array by its null pointer.
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With nothing to read on standard input, the program cannot take input from the terminal the
    // tests run in.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The pid is not to be relied on after a failed spawn; -1 makes running() and the destructor
    // treat the object as having no process.
    if (rc != 0) {
        pid_ = -1;
        start_error_ = program.string() + " could not be started: " + std::strerror(rc);
    }
}

ProgramStart::~ProgramStart() {
    // running() collects the exit status if the program has ended meanwhile, so the pid signalled
    // below still belongs to this child.
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Asks without blocking, and is also what collects the exit status. That can be done only once for
// a child, so the status is kept and later calls answer from it.
bool ProgramStart::running() {
    if (pid_ < 0 || status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // A program ended by a signal is given -1, which no exit code can be, as those run from 0 to
    // 255.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

// Gives nothing when the program is still running after poll_until's 30 seconds, and also when it
// was never started.
std::optional<int> ProgramStart::wait_for_exit() {
    if (!poll_until([&] { return !running(); })) return std::nullopt;
    return status_;
}

std::string ProgramStart::output() const { return read_file(output_file_); }

// Has to come first in a suite's setup: the other helpers use the paths set here, and the program
// finds its folders through the variables, which it copies when it starts.
void WindowTest::prepare_folders(const fs::path& artefact_folder) {
    artefacts = testing_support::beside_this_program(artefact_folder);
    tmp = std::make_unique<testing_support::TempDir>();
    root = tmp->path();
    library = root / "library";
    sources = root / "sources";
    const fs::path config = root / "config";
    settings_file = config / "com.morvell.app" / "settings.json";
    fs::create_directories(library);
    fs::create_directories(sources);
    fs::create_directories(root / "home");
    // An error left by an earlier suite in this process would otherwise stop this one from
    // starting.
    setup_error.clear();

    server = std::make_unique<testing_support::LoopbackServer>();

    ::setenv("MORV_AUTOMATION", "1", 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("MORV_AUTOMATION_DIALOG", (root / "dialog.txt").c_str(), 1);
    ::setenv("MORV_AUTOMATION_OPENED", (root / "opened.txt").c_str(), 1);
    ::setenv("MORV_UPDATER_ENDPOINT", closed_https_url().c_str(), 1);
    // Leak reports of the desktop libraries are not this program's to fix.
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
}

// `more` is pasted as raw JSON behind the first member, so it has to begin with a comma: `, "a":
// 1` gives an object with two members.
void WindowTest::write_settings(const std::string& more) {
    write_file(settings_file, "{\n  \"library_dir\": " + js_quote(library.string()) + more + "\n}");
}

// The film is made in the sources folder and then taken into the library from there, as a user's
// own file would be. On failure the reason is in setup_error and nothing is returned.
std::optional<core::records::Film> WindowTest::add_test_film(const std::string& file_name, int seconds) {
    if (!make_test_film(sources / file_name, seconds)) {
        setup_error = "ffmpeg could not make the test film";
        return std::nullopt;
    }
    auto film = core::library::create_film_from_source(library, sources / file_name);
    if (!film) {
        setup_error = "the film could not be made: " + film.error().message();
        return std::nullopt;
    }
    return std::move(film).value();
}

// Gives the film a transcript as if a transcribe job had made it: the text is written beside the
// film, the source is hashed as it is now, and the two are recorded together. The film's manifest
// must name a source, since it is read without a check.
bool WindowTest::record_transcript(core::records::Film& film, const std::string& english) {
    const std::string name = film.manifest.stem + ".en.srt";
    write_file(film.dir / name, english);
    auto read = core::library::hash_film_files(film.dir, {*film.manifest.source});
    if (!read) {
        setup_error = "the source could not be hashed: " + read.error().message();
        return false;
    }
    if (auto recorded =
            core::library::record_output(film, name, core::records::JobTool::transcribe, nullptr, *read);
        !recorded) {
        setup_error = "the transcript could not be recorded: " + recorded.error().message();
        return false;
    }
    return true;
}

// The title is matched as a part of the option's text. A failed ASSERT only leaves this method, so
// a caller that must stop as well has to wrap the call in ASSERT_NO_FATAL_FAILURE.
void WindowTest::choose_film(const std::string& title) {
    ASSERT_EQ(driver->click(".film-select-btn"), "");
    // The picker lists the films once the film list is in, which may be after the window opened.
    ASSERT_TRUE(wait_until("[...document.querySelectorAll('[role=option]')].some(o => o.textContent.includes(" +
                           js_quote(title) + "))"))
        << page_text("body");
    const std::string option = by_text("[role=option]", title);
    ASSERT_NE(option, "") << page_text("body");
    ASSERT_EQ(driver->click(option), "");
}

void WindowTest::open_tab(const std::string& name) {
    const std::string tab = by_text(".tab", name);
    ASSERT_NE(tab, "") << page_text("header");
    ASSERT_EQ(driver->click(tab), "");
}

std::string WindowTest::chain_text() { return page_text(".continue-card .chain-box"); }

// When the button is not there, the failure message shows the chain's own text and the page's
// error.
void WindowTest::press_chain(const std::string& label) {
    const std::string button = by_text(".continue-card .chain-box button", label);
    ASSERT_NE(button, "") << chain_text() << page_text(".app-error");
    ASSERT_EQ(driver->click(button), "");
}

void WindowTest::dub_until_the_first_cue_is_voiced() {
    const std::string box = "document.querySelector('.continue-card .chain-box')";
    // The transcript is there, so the dub stops first for the speakers.
    ASSERT_TRUE(wait_until("document.querySelector('.continue-card .chain-start')"))
        << page_text(".continue-card");
    ASSERT_EQ(driver->click(".continue-card .chain-start"), "");
    ASSERT_TRUE(wait_until(box + "?.dataset.state === 'check_speakers'")) << chain_text() << page_text(".app-error");
    press_chain("Speakers are right, go on");
    // "Voicing cue 1" does not match the pattern, while cue 2 to 9 or a two-digit number does, so
    // at least one cue is behind the job when this returns. The longer wait leaves room for the
    // steps between the speakers and the voice.
    ASSERT_TRUE(wait_long(box + "?.textContent.startsWith('Running 4 Voice') && "
                                "[...document.querySelectorAll('.job-card')].some(c => /4 Voice/.test(c.textContent) && "
                                "/Voicing cue ([2-9]|\\d\\d)/.test(c.textContent))"))
        << chain_text() << page_text(".jobs-card");
}

// To be called before start_app, since a program that is already running does not see a later
// change of these variables.
void WindowTest::use_dub_test_engines(const fs::path& replay, const std::string& delay_ms) {
    ::setenv("MORV_TRANSLATE_FIXTURE", replay.c_str(), 1);
    ::setenv("MORV_VOICE_FIXTURE", "1", 1);
    ::setenv("MORV_FIXTURE_DELAY_MS", delay_ms.c_str(), 1);
}

// The variables belong to the whole test process, so without this a later suite's program would
// inherit them.
void WindowTest::drop_dub_test_engines() {
    ::unsetenv("MORV_TRANSLATE_FIXTURE");
    ::unsetenv("MORV_VOICE_FIXTURE");
    ::unsetenv("MORV_FIXTURE_DELAY_MS");
}

// Uses the folders that prepare_folders made, so that has to be called first. film_dir and stem
// are set before the transcript is recorded.
bool WindowTest::add_silent_transcribed_film(const std::string& file_name, int seconds, const std::string& english) {
    const fs::path source = sources / file_name;
    fs::create_directories(sources);
    const std::string d = std::to_string(seconds);
    // The silent sound source has no end of its own, so "-t" is what stops the output at
    // `seconds`.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=" + d + ":size=160x120:rate=25", "-f", "lavfi", "-i",
                 "anullsrc=r=48000:cl=stereo", "-t", d, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", source.string()})) {
        setup_error = "ffmpeg could not make the silent test film";
        return false;
    }
    auto film = core::library::create_film_from_source(library, source);
    if (!film) {
        setup_error = "the film could not be made: " + film.error().message();
        return false;
    }
    film_dir = film->dir;
    stem = film->manifest.stem;
    return record_transcript(*film, english);
}

// Does all the setup that comes before start_app. A suite can still set further variables between
// the two calls, as long as the program has not been started.
bool WindowTest::add_cued_film(const fs::path& artefact_folder, const std::string& file_name, int seconds,
                               const std::vector<core::records::Cue>& cues) {
    prepare_folders(artefact_folder);
    write_settings();
    const auto film = add_test_film(file_name, seconds);
    if (!film) return false;
    film_dir = film->dir;
    stem = film->manifest.stem;
    // The cues are only written as a file beside the film; no job is recorded for them here.
    write_file(film_dir / (stem + ".km.srt"), core::records::srt_write(cues));
    return true;
}

fs::path WindowTest::default_program() { return testing_support::beside_this_program(MORV_APP_EXE); }

::testing::AssertionResult WindowTest::comes_to_hold_one_change(const fs::path& file, std::string before,
                                                                const std::string& old_line,
                                                                const std::string& new_line) {
    // Builds the expected file by replacing the first place that holds `old_line`, then waits
    // until the file equals it byte for byte. A change anywhere else in the file therefore fails
    // too. `before` is a copy, since the replacement alters it.
    const std::size_t at = before.find(old_line);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no line " << old_line << " in " << before;
    const std::string after = before.replace(at, old_line.size(), new_line);
    if (poll_until([&] { return read_file(file) == after; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << read_file(file);
}

// Each step runs only if the one before it worked, and the first failure is kept in setup_error.
// Assertions are not used, so that the tests themselves report it.
void WindowTest::start_app(const fs::path& program) {
    if (!setup_error.empty()) return;
    fs::create_directories(artefacts);
    // stop_app and TearDown read the log under this same name.
    driver = std::make_unique<WebDriver>(root / "webdriver.log");
    if (!driver->running() || !driver->start_error().empty()) {
        setup_error = driver->start_error();
        return;
    }
    if (auto error = driver->new_session(program, {}); !error.empty()) {
        setup_error = "no session: " + error;
        return;
    }
    // The driver's session can be open before the page is ready, so the bridge that invoke() calls
    // is waited for first.
    if (!wait_until("typeof window.__MORVELL__ === 'object' && document.readyState === 'complete'"))
        setup_error = "the page never got its bridge: " + driver->last_error();
    // The screens draw after the page has loaded; the tests click the header's buttons.
    else if (!wait_until("document.querySelector(\"[aria-label='Home']\") && "
                         "document.querySelector(\"[aria-label='Settings and API keys']\")"))
        setup_error = "the page never drew its header: " + driver->last_error();
    // The tests that wait for the program to end look for it so; it must be seen while it runs.
    else if (!program_running(program))
        setup_error = "the program the driver started is not seen running with this test's data folder";
}

// The order matters: ending the driver ends the program, so its last output is in the log before
// that is searched, and the temporary folder that holds the log goes last.
void WindowTest::stop_app() {
    // A suite whose setup failed before a driver was made has no log to search.
    const bool started = driver != nullptr;
    driver.reset();
    if (started && tmp) {
        EXPECT_EQ(sanitizer_report(tmp->path() / "webdriver.log"), "");
    }
    server.reset();
    tmp.reset();
}

// Fails each test with the setup's reason before its body can use a driver that may not be there.
void WindowTest::SetUp() {
    if (!setup_error.empty()) GTEST_FAIL() << setup_error;
}

void WindowTest::TearDown() {
    // The window is still open here, so the report shows the page as the failed test left it.
    if (!HasFailure() || !driver) return;
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::printf("%s\n", driver->page_report(artefacts / ("failed-" + name + ".png")).c_str());
    // The driver's log holds the program's own output too: a page that stopped, a crash.
    if (tmp) {
        const std::string log = read_file(tmp->path() / "webdriver.log");
        // Of a long log only about the last 8000 bytes are shown, from the next line break on, so
        // the text does not begin in the middle of a line. For 10000 bytes the search starts at
        // 2000; a break at 2040 makes the output begin at 2041. A shorter log is printed whole.
        const std::size_t from = log.size() > 8000 ? log.find('\n', log.size() - 8000) : std::string::npos;
        std::printf("The driver's log ended:\n%s\n", from == std::string::npos ? log.c_str() : log.c_str() + from + 1);
    }
}

// `expression` is set inside brackets, so it must be a single expression and not a statement; null
// and undefined count as false. If it throws, as it may while the page is still loading, the
// driver gives no boolean and it is simply tried again.
bool WindowTest::wait_until(const std::string& expression) {
    return poll_until([&] {
        JsonValue v = driver->execute("return !!(" + expression + ");");
        return v.is_bool() && v.as_bool();
    });
}

// The same as wait_until with 120 seconds in place of 30, for waits that depend on a job's work.
bool WindowTest::wait_long(const std::string& expression) {
    return poll_until(
        [&] {
            JsonValue v = driver->execute("return !!(" + expression + ");");
            return v.is_bool() && v.as_bool();
        },
        std::chrono::seconds(120));
}

// `out` is the folder the page is expected to name for the chunks once a file has been chosen.
void WindowTest::choose_video_at_a_fifth_of_a_minute(const fs::path& out) {
    std::string tab = by_text(".tab", "Split");
    ASSERT_NE(tab, "");
    ASSERT_EQ(driver->click(tab), "");
    std::string choose = by_text("button", "Choose a file");
    ASSERT_NE(choose, "") << page_text("main");
    ASSERT_EQ(driver->click(choose), "");
    ASSERT_TRUE(wait_until("document.querySelector('.split-work')")) << page_text(".app-error");
    EXPECT_EQ(page_text(".split-folder"), out.string());
    // 0.2 minutes are 12 seconds, so a 25-second video, as make_split_video makes, needs three
    // chunks: two full ones and a short last one.
    set_input(".split-settings input", "0.2");
    ASSERT_TRUE(wait_until("document.querySelector('.strip .btn-primary')?.textContent === 'Split into 3 chunks'"))
        << page_text(".strip");
}

// Looks at the first match only, and its text includes parts that are hidden from view. A missing
// element gives a marker naming the selector, so it can be told from an empty one.
std::string WindowTest::page_text(const std::string& selector) {
    JsonValue v = driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                                  "[" + js_quote(selector) + "]");
    return v.is_string() ? v.as_string() : "<no " + selector + ">";
}

// CSS cannot select by text, so the script marks the first element whose text contains `text` and
// returns a selector for that mark, "[data-e2e='m1']" for the first call. The mark is lost when
// the page replaces the element, and a later call that finds the same element overwrites it, so
// the selector should be used soon. Empty when nothing matches.
std::string WindowTest::by_text(const std::string& selector, const std::string& text) {
    static int counter = 0;
    std::string mark = "m" + std::to_string(++counter);
    JsonValue found = driver->execute(
        "const [sel, text, mark] = arguments;"
        "const e = [...document.querySelectorAll(sel)].find(x => x.textContent.includes(text));"
        "if (!e) return false; e.setAttribute('data-e2e', mark); return true;",
        "[" + js_quote(selector) + "," + js_quote(text) + "," + js_quote(mark) + "]");
    return found.is_bool() && found.as_bool() ? "[data-e2e='" + mark + "']" : "";
}

// Goes through the prototype's own setter because a user interface library may watch the element's
// `value` property and disregard a plain assignment. The event bubbles so that listeners placed
// higher in the page hear it too.
void WindowTest::set_input(const std::string& selector, const std::string& value) {
    driver->execute(
        "const e = document.querySelector(arguments[0]);"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, arguments[1]);"
        "e.dispatchEvent(new Event('input', {bubbles: true}));",
        "[" + js_quote(selector) + "," + js_quote(value) + "]");
}

// Gives an object with "ok" or "error". An undefined result is turned into null, since JSON drops
// undefined members and "ok" would be missing. `args_json` is set into the argument list as it is
// and has to be valid JSON, or the script would get no arguments.
JsonValue WindowTest::invoke(const std::string& name, const std::string& args_json) {
    return driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__MORVELL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v === undefined ? "
        "null : v}),"
        "  e => done({error: String(e)}));",
        "[" + js_quote(name) + "," + args_json + "]");
}

// A missing picture marks the test as failed but lets it go on.
void WindowTest::keep_screenshot(const std::string& name) {
    auto bytes = shell::base64_decode(driver->screenshot_base64());
    EXPECT_TRUE(bytes && !bytes->empty()) << "no screenshot for " << name << ": " << driver->last_error();
    if (bytes) write_file(artefacts / name, *bytes);
}

// A file that is missing or does not parse gives JSON null, so a test can ask again until the
// settings are there.
JsonValue WindowTest::saved_settings() {
    auto v = core::json::json_value_from_str(read_file(settings_file));
    return v ? *v : JsonValue(nullptr);
}

}  // namespace e2e
