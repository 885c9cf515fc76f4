#pragma once
// A small WebDriver client for the end-to-end tests: starts Debian's WebKitWebDriver on a
// loopback port and drives the real application window through it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace e2e {

/// Returns a port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

/// Sends one HTTP request to 127.0.0.1 and gives the status and body (status 0 when it failed).
struct HttpAnswer {
    long status = 0;
    std::string body;
    std::string error;
};
/// `give_up`, when given, is asked while the answer is awaited; true ends the request there.
HttpAnswer http_request(const std::string& method, const std::string& url, const std::string& body,
                        const std::function<bool()>& give_up = {});

/// Returns the first line of a sanitizer's report in the driver's log, which also holds the
/// program's error output; empty when there is none.
std::string sanitizer_report(const std::filesystem::path& log);

/// Whether a process started with `environment_entry` ("NAME=value") in its environment is still
/// there, other than this test and its driver: the program, whatever file started it (an updated
/// program is a script that starts the real one), and the web view's processes it leaves behind
/// for a moment when the driver ends it, the network process writing out its page storage.
bool program_processes_running(const std::string& environment_entry);

/// Asks `test` again and again until it is true or `limit` has passed; true when it was seen true.
/// The limit is only there so that a broken window ends the test instead of hanging it.
bool poll_until(const std::function<bool()>& test,
                std::chrono::milliseconds limit = std::chrono::seconds(30));

class WebDriver {
public:
    /// Starts WebKitWebDriver; its output goes to `log`.
    WebDriver(const std::filesystem::path& log);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& start_error() const { return start_error_; }

    /// Starts the program under automation and opens a session on its window; the error when it fails.
    /// A start in which the program could not take the inspector port the driver gave it (another
    /// process took it first) is ended, the driver and the program with it, and made again.
    std::string new_session(const std::filesystem::path& binary, const std::vector<std::string>& args);
    /// Ends the session: the program's window closes, and the driver kills the program at once
    /// after, whatever it was still doing.
    void delete_session();
    /// Closes the window as its close button does, and leaves the program to end on its own; the
    /// session stays until it is deleted.
    void close_window();

    /// Runs an asynchronous script (its last argument is the callback) and gives its value.
    core::json::JsonValue execute_async(const std::string& script, const std::string& args_json = "[]");
    /// Runs a script and gives its value.
    core::json::JsonValue execute(const std::string& script, const std::string& args_json = "[]");
    /// Finds an element by CSS selector and clicks it as the user would.
    std::string click(const std::string& css_selector);
    /// Finds an element by CSS selector and types the text into it key by key; the error, if any.
    std::string type(const std::string& css_selector, const std::string& text);
    /// Types the text key by key into whatever has the focus, as a user who goes on typing would,
    /// without focusing anything first; the error, if any.
    std::string type_into_focus(const std::string& text);
    /// Takes a picture of the window as it is now: PNG bytes, base64-encoded; empty when it failed.
    std::string screenshot_base64();
    std::string current_url();

    /// Describes what the window shows, for a failed test: the page's text, and a picture of the
    /// window kept at `picture` (its path is named, or why there is none).
    std::string page_report(const std::filesystem::path& picture);

    /// The text of the last failure of a command, for messages.
    const std::string& last_error() const { return last_error_; }

private:
    // The driver's id of the first element the selector finds; empty when there is none.
    std::string element_id(const std::string& css_selector);
    core::json::JsonValue command(const std::string& method, const std::string& path, const std::string& body,
                                  const std::function<bool()>& give_up = {});
    // Starts WebKitWebDriver on a free port and waits until it answers.
    void start();
    // Ends the driver and every process below it (the program it started and the web view's
    // processes), and waits until they are gone.
    void end_with_program();
    // Whether the log holds `text` in what was written to it from byte `from` on.
    bool log_says_since(std::uintmax_t from, std::string_view text) const;

    std::filesystem::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string session_;
    std::string start_error_;
    std::string last_error_;
};

}  // namespace e2e
