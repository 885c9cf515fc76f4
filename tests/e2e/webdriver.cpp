/*
 * Drives the program's window by sending JSON commands over HTTP to a WebKitWebDriver process on
 * loopback, and adds the polling and process checks that go with it. Constructing a WebDriver
 * spawns the driver and waits for its status answer; new_session then has that driver start the
 * program and keeps the session id that later commands put in their path. Commands go through
 * command(), which gives the answer's "value", or JSON null with the reason in last_error_. The
 * next command overwrites last_error_, so it has to be read before another is sent.
 */
#include "tests/e2e/webdriver.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "shell/minisign.hpp"
#include "tests/support/processes.hpp"

extern char** environ;

namespace e2e {

namespace {

// libcurl hands over the body in pieces that are not null-terminated, so each is appended by its
// length. Returning anything but that length would make curl end the transfer with a write error.
std::size_t collect(char* p, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// The pointer leads into `v`, so it is good only while `v` lives; command() copies what it points
// at before its parsed answer goes away.
const core::json::JsonValue* value_of(const core::json::JsonValue& v) { return v.find("value"); }

}  // namespace

// Binding to port 0 lets the kernel pick a port, and getsockname tells which one. The socket is
// closed again before returning, so the port is not reserved: a caller has to use it soon, and
// another process may still get it first.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket address keeps the port in network byte order. Without the conversion, port 8080
    // (0x1F90) would read as 36895 (0x901F) on a little-endian machine.
    return ntohs(addr.sin_port);
}

// A log that cannot be opened also gives an empty result, as the loop then reads no line. "runtime
// error:" is the wording of the undefined-behaviour sanitizer, whose lines carry no "ERROR:"
// heading.
std::string sanitizer_report(const std::filesystem::path& log) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos)
            return line;
    return {};
}

// Goes through /proc and compares whole environment entries, so "NAME=/tmp/a" does not match a
// process started with "NAME=/tmp/ab".
bool program_processes_running(const std::string& environment_entry) {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        if (entry.path().filename() == self) continue;
        std::error_code link_ec;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
        // The link cannot be read for kernel threads, for other users' processes and for one that
        // ended since the folder was listed; those are passed over. The driver is left out because
        // it inherits the same environment entry from the test.
        if (link_ec || exe.filename() == "WebKitWebDriver") continue;
        std::ifstream environment(entry.path() / "environ", std::ios::binary);
        // The kernel gives the environment as entries ended by a zero byte, not by line breaks.
        for (std::string item; std::getline(environment, item, '\0');)
            if (item == environment_entry) return true;
    }
    return false;
}

namespace {

// A result other than 0 makes curl abort the transfer. `user` is the caller's function object,
// passed by address, so it has to outlive curl_easy_perform.
int ask_give_up(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

}  // namespace

HttpAnswer http_request(const std::string& method, const std::string& url, const std::string& body,
                        const std::function<bool()>& give_up) {
    HttpAnswer out;
    CURL* curl = curl_easy_init();
    if (give_up) {
        // Asked about once a second while the answer is awaited, and more often while it comes.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ask_give_up);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &give_up);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Keeps a proxy named in the environment from being used for these loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Bounds the whole request in seconds, so a driver that never answers ends in an error instead
    // of a hung test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps only the pointer, so `body` must stay alive until the transfer is over, and it
    // measures the length up to the first zero byte. GET and DELETE are sent without a body.
    if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
    // The status stays 0 when no response came at all, which is how command() tells a dead driver
    // from one that refused the command.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return out;
}

// The test runs before the clock is looked at, so it is tried at least once even with a limit of
// zero, and once more after the last sleep. A test that is itself slow is not cut short, so the
// wait can run past `limit`. The steady clock keeps changes of the system time out of it.
bool poll_until(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (test()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WebDriver::WebDriver(const std::filesystem::path& log) : log_(log) { start(); }

WebDriver::~WebDriver() {
    // The session is ended first, while the driver is still there to carry out the command.
    if (!session_.empty()) delete_session();
    // After a failed spawn or end_with_program the pid is -1, and kill with -1 would signal every
    // process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

// Used by the constructor and again by new_session after end_with_program, so it resets the pid,
// error and port of the earlier start. A driver that was spawned but never answered leaves both a
// valid pid and an error text, so callers have to look at the error as well as running().
void WebDriver::start() {
    pid_ = -1;
    start_error_.clear();
    port_ = free_loopback_port();
    std::string port_arg = "--port=" + std::to_string(port_);
    std::string program = "WebKitWebDriver";
    char* argv[] = {program.data(), port_arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is appended to and not truncated, so a second start keeps what the first one wrote,
    // and the byte offset that new_session took stays valid. Standard error is then made a copy of
    // the same descriptor.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // The environment is passed as it stands now: variables that the test has set by this time
    // reach the driver, and through it the program. posix_spawnp searches PATH and returns the
    // error number itself.
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        start_error_ = "WebKitWebDriver could not be started (is webkit2gtk-driver installed?)";
        return;
    }
    // Kept before the wait below, so that the destructor also ends a driver that never answers.
    pid_ = pid;
    // Ready once it answers its status.
    for (int i = 0; i < 100; ++i) {
        // A refused connection gives status 0 at once, so 100 tries with 100 ms between them allow
        // about ten seconds.
        auto answer = http_request("GET", "http://127.0.0.1:" + std::to_string(port_) + "/status", "");
        if (answer.status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    start_error_ = "WebKitWebDriver did not answer on its port";
}

namespace {

// The processes below `root`: its children, theirs, and so on.
std::vector<pid_t> descendants(pid_t root) {
    // One snapshot of (process, parent) pairs is taken first, then searched once for each process
    // found.
    std::vector<std::pair<pid_t, pid_t>> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // Names in /proc that are not numbers, such as "meminfo", come out as 0 and are dropped by
        // the test for a positive pid.
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (auto stat = pid > 0 ? testing_support::process_stat(pid) : std::nullopt)
            parents.emplace_back(pid, stat->parent);
    }
    // The list is both result and queue: it grows while the loop walks it, which is why an index
    // is used and not an iterator. With root 10 and the pairs (11, 10) and (12, 11) it goes from
    // {10} to {10, 11} to {10, 11, 12}, and 11 and 12 are returned.
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

// What WebKit prints when the program cannot listen on the inspector port the driver gave it.
constexpr std::string_view inspector_port_taken = "Failed to start remote inspector server";

}  // namespace

void WebDriver::end_with_program() {
    if (pid_ <= 0) return;
    // The list has to be made before anything is killed: once a parent is gone its children get
    // another parent and can no longer be found from the driver's pid.
    const std::vector<pid_t> started = descendants(pid_);
    for (pid_t pid : started) ::kill(pid, SIGKILL);
    ::kill(pid_, SIGKILL);
    // Only the driver is this process's own child and can be waited for here; the ones below it
    // are polled for instead.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Keeps the destructor from signalling a pid that the system may have given to another
    // process, should the next start fail.
    pid_ = -1;
    // Once nothing of that start is left, its data folder is free for the next.
    poll_until([&] { return std::none_of(started.begin(), started.end(), testing_support::process_alive); });
}

// Reading from an offset keeps an earlier start's message from being taken for this one's. A log
// that cannot be opened counts as not holding the text.
bool WebDriver::log_says_since(std::uintmax_t from, std::string_view text) const {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    const std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return added.find(text) != std::string::npos;
}

// JSON null comes back both for a failure and for a command whose value is null, as a click's is.
// Only last_error_ tells the two apart: it is empty after a success.
core::json::JsonValue WebDriver::command(const std::string& method, const std::string& path,
                                         const std::string& body, const std::function<bool()>& give_up) {
    auto answer = http_request(method, "http://127.0.0.1:" + std::to_string(port_) + path, body, give_up);
    last_error_.clear();
    if (answer.status == 0) {
        last_error_ = "no answer from WebKitWebDriver: " + answer.error;
        return nullptr;
    }
    auto parsed = core::json::json_value_from_str(answer.body);
    if (!parsed) {
        last_error_ = "not JSON: " + answer.body;
        return nullptr;
    }
    const core::json::JsonValue* v = value_of(*parsed);
    // The driver explains a refused command in its answer's body, so the whole body goes into the
    // message.
    if (answer.status != 200) {
        last_error_ = "status " + std::to_string(answer.status) + ": " + answer.body;
        return nullptr;
    }
    return v ? *v : core::json::JsonValue(nullptr);
}

std::string WebDriver::new_session(const std::filesystem::path& binary,
                                   const std::vector<std::string>& args) {
    core::json::Array list;
    for (auto& a : args) list.push_back(core::json::JsonValue(a));
    core::json::Object options;
    options.set("binary", binary.string());
    options.set("args", list);
    // The request nests as capabilities, alwaysMatch, then the WebKitGTK options that name the
    // program and its arguments. An empty return from this method means success.
    core::json::Object always;
    always.set("webkitgtk:browserOptions", options);
    core::json::Object caps;
    caps.set("alwaysMatch", always);
    core::json::Object body;
    body.set("capabilities", caps);
    auto text = core::json::to_compact_json(core::json::JsonValue(body));
    // The driver gives the program an inspector port that it found free a moment before it started
    // the program. On a busy machine another process can take that port in between: the program
    // then says so, and the driver waits for it without end. That start is the driver's to lose,
    // not the program's, so it is ended with the program and made again on fresh ports.
    constexpr int starts = 3;
    for (int start_no = 1;; ++start_no) {
        std::error_code ec;
        // Taken before the request, so that only what this start writes to the log is searched for
        // the port message.
        const std::uintmax_t log_from = std::filesystem::file_size(log_, ec);
        const auto port_taken = [&] { return log_says_since(ec ? 0 : log_from, inspector_port_taken); };
        // The check also serves as give_up: the request ends soon after the message appears in the
        // log, not at the 120-second timeout.
        auto v = command("POST", "/session", *text, port_taken);
        if (const core::json::JsonValue* id = v.find("sessionId"); id && id->is_string()) {
            session_ = id->as_string();
            return {};
        }
        const std::string error = last_error_.empty() ? "no session id in the answer" : last_error_;
        // Other failures are returned at once; only the lost port leads to another start. The
        // third lost port is reported as an error.
        if (!port_taken()) return error;
        if (start_no == starts)
            return "the program could not listen on the inspector port the driver gave it, " +
                   std::to_string(starts) + " times: " + error;
        std::printf(
            "The program could not listen on the inspector port the driver gave it; starting "
            "the driver and the program again.\n");
        end_with_program();
        start();
        if (!start_error_.empty()) return start_error_;
    }
}

// The id is forgotten whatever the driver answered, so a second call, or the destructor after it,
// sends nothing.
void WebDriver::delete_session() {
    if (session_.empty()) return;
    command("DELETE", "/session/" + session_, "");
    session_.clear();
}

void WebDriver::close_window() {
    if (!session_.empty()) command("DELETE", "/session/" + session_ + "/window", "");
}

// `args_json` is the text of a JSON array; text that does not parse is replaced by an empty array,
// and the script then sees only its callback.
core::json::JsonValue WebDriver::execute_async(const std::string& script, const std::string& args_json) {
    core::json::Object body;
    body.set("script", script);
    auto args = core::json::json_value_from_str(args_json);
    body.set("args", args ? *args : core::json::JsonValue(core::json::Array{}));
    return command("POST", "/session/" + session_ + "/execute/async",
                   *core::json::to_compact_json(core::json::JsonValue(body)));
}

// The value is what the script returns, so it needs a `return` of its own. A script that throws
// gives JSON null, with the driver's answer in last_error_.
core::json::JsonValue WebDriver::execute(const std::string& script, const std::string& args_json) {
    core::json::Object body;
    body.set("script", script);
    auto args = core::json::json_value_from_str(args_json);
    body.set("args", args ? *args : core::json::JsonValue(core::json::Array{}));
    return command("POST", "/session/" + session_ + "/execute/sync",
                   *core::json::to_compact_json(core::json::JsonValue(body)));
}

// The standard's element reference is an object with one member under a fixed key, so the first
// entry's value is taken without naming the key. When nothing matches, the driver answers with an
// error status and the result is empty.
std::string WebDriver::element_id(const std::string& css_selector) {
    core::json::Object find;
    find.set("using", "css selector");
    find.set("value", css_selector);
    auto element = command("POST", "/session/" + session_ + "/element",
                           *core::json::to_compact_json(core::json::JsonValue(find)));
    if (!element.is_object() || element.as_object().empty()) return {};
    const auto& [key, id] = element.as_object().entries().front();
    return id.is_string() ? id.as_string() : std::string();
}

// The element is looked up anew for each click, since an id from before a redraw may belong to an
// element that is no longer in the page.
std::string WebDriver::click(const std::string& css_selector) {
    std::string id = element_id(css_selector);
    if (id.empty()) return "element not found: " + last_error_;
    command("POST", "/session/" + session_ + "/element/" + id + "/click", "{}");
    return last_error_;
}

// The text is added to what the field already holds. Code points in the private range stand for
// special keys, as U+E007 does for Enter.
std::string WebDriver::type(const std::string& css_selector, const std::string& text) {
    std::string id = element_id(css_selector);
    if (id.empty()) return "element not found: " + last_error_;
    core::json::Object body;
    body.set("text", text);
    command("POST", "/session/" + session_ + "/element/" + id + "/value",
            *core::json::to_compact_json(core::json::JsonValue(body)));
    return last_error_;
}

std::string WebDriver::type_into_focus(const std::string& text) {
    // One key a code point: a lead byte starts the next one.
    core::json::Array keys;
    for (std::size_t at = 0; at < text.size();) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. For the Khmer letter E1 9E 80,
        // `end` moves from 1 to 3 and all three bytes go out as one key.
        std::size_t end = at + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        // The actions of one source run in order, so each key is released before the next goes
        // down and none is left pressed.
        for (const char* kind : {"keyDown", "keyUp"}) {
            core::json::Object key;
            key.set("type", kind);
            key.set("value", text.substr(at, end - at));
            keys.push_back(core::json::JsonValue(std::move(key)));
        }
        at = end;
    }
    core::json::Object keyboard;
    keyboard.set("type", "key");
    keyboard.set("id", "keyboard");
    keyboard.set("actions", core::json::JsonValue(std::move(keys)));
    core::json::Array sources;
    sources.push_back(core::json::JsonValue(std::move(keyboard)));
    core::json::Object body;
    body.set("actions", core::json::JsonValue(std::move(sources)));
    command("POST", "/session/" + session_ + "/actions",
            *core::json::to_compact_json(core::json::JsonValue(body)));
    return last_error_;
}

std::string WebDriver::screenshot_base64() {
    auto v = command("GET", "/session/" + session_ + "/screenshot", "");
    return v.is_string() ? v.as_string() : "";
}

std::string WebDriver::page_report(const std::filesystem::path& picture) {
    // A document that has no body yet is reported by its markup instead.
    auto text =
        execute("return document.body ? document.body.innerText : document.documentElement.outerHTML;");
    std::string out =
        "The page showed:\n" + (text.is_string() ? text.as_string() : "(no text: " + last_error_ + ")");
    auto bytes = shell::base64_decode(screenshot_base64());
    if (!bytes || bytes->empty()) return out + "\nNo picture of the window could be taken: " + last_error_;
    std::error_code ec;
    // The error-code form does not throw, so a folder that cannot be made does not cost the failed
    // test its report.
    std::filesystem::create_directories(picture.parent_path(), ec);
    std::ofstream(picture, std::ios::binary) << *bytes;
    return out + "\nA picture of the window: " + picture.string();
}

std::string WebDriver::current_url() {
    auto v = command("GET", "/session/" + session_ + "/url", "");
    return v.is_string() ? v.as_string() : "";
}

}  // namespace e2e
