#pragma once
// The application in its real window for the screen tests: a fixture that gives the program
// folders of its own inside one temporary folder, starts it under WebKitWebDriver, and offers
// the small helpers every screen's test reads the window with. A loopback server stands in for
// every vendor a test points the program at.
//
// A test program derives its fixture from WindowTest; its SetUpTestSuite calls prepare_folders()
// with the folder its pictures go to,
// writes the settings and files it needs, points the program's addresses at `server`, and then
// calls start_app(). Its TearDownTestSuite calls stop_app().

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/manifest.hpp"
#include "core/records/srt.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/e2e/webdriver.hpp"
#include "tests/support/temp_dir.hpp"

namespace e2e {

std::string read_file(const std::filesystem::path& p);
/// Writes the file whole, making its folder first.
void write_file(const std::filesystem::path& p, const std::string& text);

/// The value as compact JSON, for messages and script arguments.
std::string json(const core::json::JsonValue& v);
/// The text as a JSON (and so JavaScript) string literal.
std::string js_quote(const std::string& s);
/// The number a value holds, or -1 when it is none.
double number(const core::json::JsonValue* v);
/// The text a value holds, or "<none>".
std::string text_of(const core::json::JsonValue* v);

/// Runs ffmpeg quietly with these arguments after the usual ones; true when it succeeded.
bool ffmpeg(const std::vector<std::string>& args);
/// Makes a small film with a test picture and a steady tone, `seconds` long.
bool make_test_film(const std::filesystem::path& file, int seconds = 1);
/// Makes the split screens' video: 25 seconds with a keyframe every second, so that cuts land
/// where they were asked for.
bool make_split_video(const std::filesystem::path& file);

/// An https address on 127.0.0.1 where nothing listens.
std::string closed_https_url();

/// Whether this test's run of the program is still there: a process of it started with the data
/// folder prepare_folders gave the test. Another copy of the same program (the user's, beside
/// the tests, or another run's) has a data folder of its own and is not seen.
bool program_running(const std::filesystem::path& program);
/// Whether that run of the program has ended with the web view's processes it left: only then may
/// a new start over the same folders read what it wrote.
bool program_ended(const std::filesystem::path& program);
/// The process id of that run of the program; none when it is not there.
std::optional<pid_t> program_pid(const std::filesystem::path& program);

/// A start of the program beside the one the driver started, as a second click on its icon
/// starts it: a plain child process with the test's environment and `env` on top, its standard
/// and error output kept in `output_file`. Killed and reaped when it goes, if it still runs.
class ProgramStart {
public:
    ProgramStart(const std::filesystem::path& program, const std::vector<std::pair<std::string, std::string>>& env,
                 std::filesystem::path output_file);
    ~ProgramStart();
    ProgramStart(const ProgramStart&) = delete;
    ProgramStart& operator=(const ProgramStart&) = delete;

    /// Why it could not be started; empty when it was.
    const std::string& start_error() const { return start_error_; }
    /// Whether it still runs (a process that ended is reaped here).
    bool running();
    /// Waits until it has ended on its own: its exit status (-1 when a signal ended it); none when
    /// it still ran at the bound that keeps a broken start from hanging the test.
    std::optional<int> wait_for_exit();
    /// What it has written so far.
    std::string output() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_file_;
    std::string start_error_;
};

class WindowTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<testing_support::TempDir> tmp;
    static inline std::unique_ptr<testing_support::LoopbackServer> server;
    static inline std::unique_ptr<WebDriver> driver;
    // root: the temporary folder; library: the film library the settings name; settings_file:
    // where the program keeps its settings; sources: where a test puts the files it adds.
    static inline std::filesystem::path root, library, settings_file, sources;
    // Where the pictures of the window are kept (a folder of the build).
    static inline std::filesystem::path artefacts;
    // Why the program could not be started; every test then fails with it.
    static inline std::string setup_error;
    // The film add_cued_film made: its folder and the stem of its file names.
    static inline std::filesystem::path film_dir;
    static inline std::string stem;

    /// Makes the folders, starts the loopback server and sets the environment the program is
    /// started with: its settings, data, caches and home in the temporary folder, the open-file
    /// dialog answered from root/dialog.txt, opened files noted in root/opened.txt, and the update
    /// check sent where nothing answers. Pictures go to `artefact_folder`.
    static void prepare_folders(const std::filesystem::path& artefact_folder);
    /// Writes the settings file: the library folder, then `more` (JSON members, each starting
    /// with a comma), which the screens may not show.
    static void write_settings(const std::string& more = "");
    /// Makes a film of `seconds` with ffmpeg as sources/`file_name` and adds it to the library; on
    /// failure sets setup_error and answers nothing.
    static std::optional<core::records::Film> add_test_film(const std::string& file_name, int seconds);
    /// Writes `english` as the film's transcript and records it as transcription's output from the
    /// source as it is, so that the film's full dub starts at the speakers' check; false, with
    /// setup_error set, on failure.
    static bool record_transcript(core::records::Film& film, const std::string& english);
    /// Makes a silent film of `seconds` as sources/`file_name`, so that all an export's sound is
    /// the Khmer voice, adds it to the library and records `english` as its transcript
    /// (record_transcript); film_dir and stem then name it. False, with setup_error set, on failure.
    static bool add_silent_transcribed_film(const std::string& file_name, int seconds, const std::string& english);
    /// The usual start of a suite over one film: the folders (pictures to `artefact_folder`) and
    /// the settings, a film of `seconds` as sources/`file_name` in the library, and `cues` as its
    /// Khmer cue file; film_dir and stem then name it. False, with setup_error set, on failure.
    static bool add_cued_film(const std::filesystem::path& artefact_folder, const std::string& file_name, int seconds,
                              const std::vector<core::records::Cue>& cues);
    /// Sets the test engines of a full dub for the program started next: the translation replayed
    /// from `replay` and the voices as tones, each answer coming `delay_ms` after it is asked for.
    static void use_dub_test_engines(const std::filesystem::path& replay, const std::string& delay_ms);
    /// Takes those test engines away again.
    static void drop_dub_test_engines();
    /// Starts the program under the driver and waits until the page has its bridge and its header;
    /// on failure, sets setup_error. The program is the application unless another is named.
    static void start_app(const std::filesystem::path& program = default_program());
    /// The application this build made.
    static std::filesystem::path default_program();
    /// Ends the session, which closes the window, and checks the program's way out.
    static void stop_app();

    void SetUp() override;
    void TearDown() override;

    /// Polls a script expression until it is true; the sanitizer build is slow, hence the margin.
    static bool wait_until(const std::string& expression);
    /// The same for work of the back end that takes longer (a cut, an upload); this only bounds a
    /// broken run.
    static bool wait_long(const std::string& expression);
    /// The text of the first element the selector finds, or "<no selector>".
    static std::string page_text(const std::string& selector);
    /// Gives the first element matching the selector whose text holds `text` a selector of its
    /// own; empty when there is none.
    static std::string by_text(const std::string& selector, const std::string& text);
    /// Sets an input's value as React sees typing, for replacing what a field holds.
    static void set_input(const std::string& selector, const std::string& value);
    /// Calls a command of the back end from the page: {"ok": value} or {"error": text}.
    static core::json::JsonValue invoke(const std::string& name, const std::string& args_json = "{}");
    /// Polls until `file` holds `before` with its line `old_line` replaced by `new_line` and
    /// nothing else changed: one cue edited and written, every other as it was.
    static ::testing::AssertionResult comes_to_hold_one_change(const std::filesystem::path& file, std::string before,
                                                               const std::string& old_line,
                                                               const std::string& new_line);
    /// Chooses the film of this title in the header's picker, once the picker lists it.
    static void choose_film(const std::string& title);
    /// Opens the tool whose tab holds this name.
    static void open_tab(const std::string& name);
    /// The text of the full dub's box on Home's continue card.
    static std::string chain_text();
    /// Presses the button of that box with this label.
    static void press_chain(const std::string& label);
    /// Starts the chosen film's full dub from Home, takes its speakers as they are, and waits until
    /// Voice has voiced the first cue and asks for the next ("Voicing cue 2" or later on its job
    /// card). The film's transcript must be recorded (record_transcript) and the tones slowed.
    static void dub_until_the_first_cue_is_voiced();
    /// Keeps a picture of the window in the build folder under `name`.
    static void keep_screenshot(const std::string& name);
    /// The settings file as it is on disk now (null when it cannot be read).
    static core::json::JsonValue saved_settings();
    /// Opens the Split screen, chooses the video the dialog file's next line names, checks that
    /// its chunks go to `out` and sets 0.2 minutes a chunk, which makes 3 of make_split_video's.
    static void choose_video_at_a_fifth_of_a_minute(const std::filesystem::path& out);
};

}  // namespace e2e
