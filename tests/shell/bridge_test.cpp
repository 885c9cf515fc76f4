// The bridge's routing of calls: application commands, the permission table, plugin commands,
// events, the automation answers and the close that asks the page first, with a stand-in for the
// window system.

#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "app/headless_host.hpp"
#include "core/json/json.hpp"
#include "shell/close_handshake.hpp"
#include "shell/plugins.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Tests the bridge without a window: this platform records what it is asked to do, and holds
// posted functions, timers and the close question until a test releases them. The Bridge fixture
// joins it to a real application on a headless host, and sends calls through dispatch_call as the
// page would. Events travel from emit through the posted queue to a page script, so tests call
// run_posted before they look at scripts. The close tests use the same path, with a numbered
// request going out and the page's answer coming back as an event.
struct FakePlatform final : shell::Platform {
    std::vector<std::string> scripts;
    std::vector<std::string> opened;
    bool quit = false;
    int toggles = 0;
    std::vector<std::function<void()>> queue;

    void post(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
    // Runs what is queued now. The queue is moved out first, so a function that posts again does
    // not disturb the loop and its work waits for the next call.
    void run_posted() {
        auto now = std::move(queue);
        queue.clear();
        for (auto& fn : now) fn();
    }
    void run_page_script(const std::string& s) override { scripts.push_back(s); }
    shell::WindowFacts window_facts() override {
        shell::WindowFacts f;
        f.title = "Morvell";
        f.inner_size = {1440, 900};
        return f;
    }
    std::vector<shell::MonitorFacts> monitors() override { return {shell::MonitorFacts{}}; }
    std::optional<shell::MonitorFacts> current_monitor() override { return shell::MonitorFacts{}; }
    std::optional<shell::MonitorFacts> primary_monitor() override { return std::nullopt; }
    std::optional<shell::MonitorFacts> monitor_from_point(shell::Point) override { return std::nullopt; }
    std::optional<shell::Point> cursor_position() override { return shell::Point{3, 4}; }
    void toggle_maximize() override { ++toggles; }
    // Answers before it returns and ignores the options, so any difference between single and
    // multiple choice in a result comes from the bridge.
    void open_dialog(const shell::DialogOptions&,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::vector<std::string>{"/picked"});
    }
    core::Result<void> open_uri(const std::string& uri) override {
        opened.push_back(uri);
        return {};
    }
    // Opened addresses, revealed files and notifications share one list, with a word in front of
    // the latter two, so a test can check their order as well.
    core::Result<void> reveal_items(const std::vector<fs::path>& paths) override {
        for (auto& p : paths) opened.push_back("reveal " + p.string());
        return {};
    }
    void notify(const std::string& title, const std::optional<std::string>&) override {
        opened.push_back("notify " + title);
    }
    void quit_for_restart() override { quit = true; }
    // Timers are kept with their delay and do not fire by themselves. Entries are not removed, so
    // a test can run one late, after its request has been settled.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers.emplace_back(delay, std::move(fn));
    }
    int closes = 0;
    void close_window() override { ++closes; }
    std::vector<std::string> questions;
    // Holds the callback of the latest question; calling it with true means close anyway, with
    // false stay.
    std::function<void(bool)> answer_question;
    void ask_close_anyway(const std::string& why, std::function<void(bool)> done) override {
        questions.push_back(why);
        answer_question = std::move(done);
    }
};

class Bridge : public ::testing::Test {
protected:
    // Sets the platform and the application on the state before any call is made. The state is
    // declared last, so it is destroyed first, while both pointers are still good.
    explicit Bridge(shell::Automation a = {})
        : state(context, shell::ProcessImage{"/bin/true", {"true"}}, std::move(a)) {
        state.platform = &platform;
        state.app = &application;
    }

    // Sends one call and waits for its answer. The callback refers to locals, which holds because
    // get() does not return before the answer is set; a command that does not answer would hang
    // here, which is why restarts use ask_restart.
    app::Outcome call(const std::string& name, const std::string& args = "{}") {
        auto value = core::json::json_value_from_str(args);
        std::promise<app::Outcome> answer;
        auto got = answer.get_future();
        shell::dispatch_call(state, name, *value, [&](app::Outcome o) { answer.set_value(std::move(o)); });
        return got.get();
    }
    // Asks for the restart after an update without waiting for its answer: a restart that goes
    // ahead ends the program unanswered. Its answers are kept in `restart_answers`.
    void ask_restart() {
        // The callback stores into the fixture and not into a local, because the answer may come
        // long after this function has returned.
        shell::dispatch_call(state, "plugin:process|restart", *core::json::json_value_from_str("{}"),
                             [this](app::Outcome o) { restart_answers.push_back(text(o)); });
    }
    std::vector<std::string> restart_answers;

    // Puts both results into one string that a test can compare. A success must hold text:
    // std::get throws if the outcome holds bytes.
    static std::string text(const app::Outcome& o) {
        return o.ok() ? std::get<std::string>(*o) : "<error> " + o.error();
    }

    testing_support::TempDir tmp;
    shell::Context context = *shell::build_context(shell::app_config(), false);
    FakePlatform platform;
    app::HeadlessHost host{tmp.path()};
    app::App application{host};
    shell::ShellState state;
};

TEST_F(Bridge, SendsApplicationCommandsToTheCommandTable) {
    EXPECT_EQ(text(call("debug_log", R"({"text":"hi"})")), "null");
    // The first 15 characters are the brace, the quoted key and the colon; the value after them
    // depends on the temporary directory.
    EXPECT_EQ(text(call("get_settings")).substr(0, 15), "{\"library_dir\":");
    EXPECT_EQ(text(call("no_such")), "<error> Command no_such not found");
    // Without the colon the word plugin is an ordinary command name and gets the ordinary answer.
    EXPECT_EQ(text(call("plugin")), "<error> Command plugin not found");
    std::promise<app::Outcome> answer;
    // Sends raw bytes in place of JSON, which call cannot do. The command then finds no text
    // argument and must answer with an error.
    shell::dispatch_call(state, "debug_log", app::Bytes{"\x01"},
                         [&](app::Outcome o) { answer.set_value(std::move(o)); });
    EXPECT_EQ(text(answer.get_future().get()).rfind("<error> invalid args `text`", 0), 0u);
}

// Three wordings are kept apart: a command that the permissions refuse, one that this version does
// not offer, and one that this system does not have. A page can tell from the text which of them
// it met.
TEST_F(Bridge, KeepsRefusalsApartFromCommandsThatAreNotOffered) {
    EXPECT_EQ(text(call("plugin:window|set_title", R"({"value":"x"})")),
              "<error> plugin:window|set_title is not allowed in this window.");
    EXPECT_EQ(text(call("plugin:process|exit", R"({"code":0})")),
              "<error> plugin:process|exit is not allowed in this window.");
    EXPECT_EQ(text(call("plugin:tray|new")), "<error> plugin:tray|new is not available in this version.");
    EXPECT_EQ(text(call("plugin:path|join")), "<error> plugin:path|join is not available in this version.");
    EXPECT_EQ(text(call("plugin:window|activity_name")),
              "<error> plugin:window|activity_name is not available on this system.");
    EXPECT_EQ(text(call("plugin:window|title")), "\"Morvell\"");
    EXPECT_EQ(text(call("plugin:window|inner_size")), R"({"height":900,"width":1440})");
    EXPECT_EQ(text(call("plugin:window|cursor_position")), R"({"x":3,"y":4})");
    EXPECT_EQ(text(call("plugin:window|is_closable")), "true");
    // The fake has no primary monitor, and the missing value reaches the page as null, not as an
    // error.
    EXPECT_EQ(text(call("plugin:window|primary_monitor")), "null");
    EXPECT_EQ(text(call("plugin:window|get_all_windows")), R"(["main"])");
    EXPECT_EQ(text(call("plugin:window|internal_toggle_maximize")), "null");
    EXPECT_EQ(platform.toggles, 1);
    EXPECT_EQ(text(call("plugin:app|version")), "\"0.2.0\"");
    EXPECT_EQ(text(call("plugin:app|name")), "\"Morvell\"");
    EXPECT_EQ(text(call("plugin:app|identifier")), "\"com.morvell.app\"");
    EXPECT_EQ(text(call("plugin:app|toolkit_version")), "\"" + std::string(shell::shell_version) + "\"");
    EXPECT_EQ(text(call("plugin:webview|get_all_webviews")), R"([{"label":"main","windowLabel":"main"}])");
    EXPECT_EQ(text(call("plugin:notification|is_permission_granted")), "true");
    EXPECT_EQ(
        text(call("plugin:notification|notify", R"({"options":{"title":"Voice finished","body":"b"}})")),
        "null");
    // The list holds one entry, so asking about the permission showed nothing.
    EXPECT_EQ(platform.opened, std::vector<std::string>{"notify Voice finished"});
}

TEST_F(Bridge, DeliversEventsOnlyToListeners) {
    // The handler number 4 comes back as the id of the listener, and the same number later ends it
    // through eventId.
    EXPECT_EQ(text(call("plugin:event|listen",
                        R"({"event":"job://progress","target":{"kind":"Any"},"handler":4})")),
              "4");
    state.emit("job://progress", R"({"id":"j1"})");
    state.emit("chain://state", R"({"dir":"d"})");  // nobody listens
    // emit has only queued the script so far. Of the two events one had a listener, so one script
    // comes out.
    platform.run_posted();
    ASSERT_EQ(platform.scripts.size(), 1u);
    EXPECT_EQ(platform.scripts[0], shell::event_delivery_script("job://progress", R"({"id":"j1"})", {4}));
    // The page's own emit goes the same way, its payload written again by the shell.
    EXPECT_EQ(text(call("plugin:event|emit", R"({"event":"job://progress","payload":{"b":[1, 2]}})")),
              "null");
    platform.run_posted();
    ASSERT_EQ(platform.scripts.size(), 2u);
    // The space in [1, 2] is gone: the payload was parsed and written anew, not pasted into the
    // script as it came.
    EXPECT_EQ(platform.scripts[1], shell::event_delivery_script("job://progress", R"({"b":[1,2]})", {4}));
    EXPECT_EQ(text(call("plugin:event|unlisten", R"({"event":"job://progress","eventId":4})")), "null");
    state.emit("job://progress", "{}");
    platform.run_posted();
    // Still 2: with the last listener gone the event produces no script.
    EXPECT_EQ(platform.scripts.size(), 2u);
    EXPECT_EQ(text(call("plugin:event|listen", R"({"handler":1})")),
              "<error> invalid args `event` for command `plugin:event|listen`: command plugin:event|listen "
              "missing required key event");
}

TEST_F(Bridge, OpensOnlyScopedAddressesAndRestarts) {
    EXPECT_EQ(text(call("plugin:opener|open_url", R"({"url":"https://example.com/key"})")), "null");
    EXPECT_EQ(text(call("plugin:opener|open_url", R"({"url":"file:///etc/passwd"})")),
              "<error> The address file:///etc/passwd cannot be opened: only web, mail and telephone "
              "addresses can.");
    EXPECT_EQ(text(call("plugin:opener|reveal_item_in_dir", R"({"paths":["/a/b.mp4"]})")), "null");
    // The file address is missing from the list, so it was refused before it reached the platform.
    EXPECT_EQ(platform.opened, (std::vector<std::string>{"https://example.com/key", "reveal /a/b.mp4"}));
    // The fake picks the same single path both times; with multiple it is returned as a list,
    // without it as a plain string.
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{"multiple":true}})")), R"(["/picked"])");
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{}})")), R"("/picked")");
    // No page listens for close requests here, so the restart goes ahead at once, without a
    // question or a posted step.
    ask_restart();
    EXPECT_TRUE(platform.quit);
    EXPECT_TRUE(state.restart_requested);
    EXPECT_TRUE(restart_answers.empty());
}

shell::Automation scripted(const fs::path& dialog, const fs::path& log) {
    shell::Automation a;
    a.on = true;
    a.dialog_file = dialog;
    a.opened_log = log;
    return a;
}

class AutomatedBridge : public Bridge {
protected:
    // Static because the base constructor takes paths inside this directory and runs before the
    // ordinary members of this class exist. The tests of this class therefore share the directory.
    static inline testing_support::TempDir files;
    AutomatedBridge() : Bridge(scripted(files.path() / "dialog.txt", files.path() / "opened.txt")) {}
};

TEST_F(AutomatedBridge, AnswersTheDialogAndNotesAddressesInsteadOfOpeningThem) {
    // Each dialog uses up one line: a JSON list, a bare path, which may contain spaces, or null
    // for a cancelled dialog.
    std::ofstream(files.path() / "dialog.txt") << "[\"/a\",\"/b\"]\n/c d/e.mkv\nnull\n";
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{"multiple":true}})")), R"(["/a","/b"])");
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{"multiple":true}})")), R"(["/c d/e.mkv"])");
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{}})")), "null");
    EXPECT_EQ(text(call("plugin:dialog|open", R"({"options":{}})")), "null");  // the lines ran out
    EXPECT_EQ(text(call("plugin:opener|open_url", R"({"url":"mailto:x@y.z"})")), "null");
    // With a log file set, the address is written there and the platform is not asked to open it.
    EXPECT_TRUE(platform.opened.empty());
    std::ifstream in(files.path() / "opened.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "open_url mailto:x@y.z");
    // Without an update address of its own, a test window is told there is no update, and
    // nothing is fetched.
    EXPECT_EQ(text(call("plugin:updater|check")), "null");
}

TEST(BridgeScript, CarriesItsKeyAndAssetAddress) {
    std::string s = shell::bridge_script("k\"ey", "http://127.0.0.1:5/t/");
    // The quote inside the key comes out escaped; pasted in as it is, it would end the script's
    // string early.
    EXPECT_NE(s.find(R"(var key = "k\"ey";)"), std::string::npos);
    EXPECT_NE(s.find(R"(var assetBase = "http://127.0.0.1:5/t/";)"), std::string::npos);
    EXPECT_NE(s.find("\"__MORVELL__\""), std::string::npos);
    EXPECT_EQ(s.find('@'), std::string::npos);
}

class CloseHandshake : public Bridge {
protected:
    // The page listening to close requests, as its editors do.
    void page_listens() {
        // The listener's id is 7, the number that request_script expects in the delivered event.
        ASSERT_EQ(text(call("plugin:event|listen", R"({"event":"window://close-requested","handler":7})")), "7");
    }
    // The page's answer, through the bridge as the page sends it.
    void page_answers(std::uint64_t token, bool saved) {
        // The emit itself answers null even for a stale token, so a test must look at closes or
        // questions to see whether the answer counted.
        EXPECT_EQ(text(call("plugin:event|emit", R"({"event":"window://close-answered","payload":{"token":)" +
                                                      std::to_string(token) + ",\"saved\":" +
                                                      (saved ? "true" : "false") + "}}")),
                  "null");
    }
    // The exact script for one request. Tokens count up from 1 in each test, as the state is new
    // each time.
    std::string request_script(std::uint64_t token) {
        return shell::event_delivery_script("window://close-requested", "{\"token\":" + std::to_string(token) + "}",
                                            {7});
    }
};

TEST_F(CloseHandshake, ClosesAtOnceWhenNoPageListens) {
    // With nobody to answer, waiting would only delay the close, so no question is asked either.
    shell::request_close(state);
    EXPECT_EQ(platform.closes, 1);
    EXPECT_TRUE(platform.questions.empty());
}

TEST_F(CloseHandshake, ClosesOnlyOnceThePageSaysItsEditsAreOnDisk) {
    page_listens();
    shell::request_close(state);
    platform.run_posted();
    // The first request carries token 1, and its time limit is set along with it.
    ASSERT_EQ(platform.scripts, std::vector<std::string>{request_script(1)});
    ASSERT_EQ(platform.timers.size(), 1u);
    EXPECT_EQ(platform.timers[0].first, shell::close_answer_limit);
    // A second click while the page writes asks nothing more; an answer to another request is stale.
    shell::request_close(state);
    platform.run_posted();
    // Token 0 belongs to no request made here, so the answer must not close the window although it
    // says saved.
    page_answers(0, true);
    EXPECT_EQ(platform.scripts.size(), 1u);
    EXPECT_EQ(platform.closes, 0);
    page_answers(1, true);
    EXPECT_EQ(platform.closes, 1);
    // The wait running out after the close asks nothing.
    platform.timers[0].second();
    EXPECT_TRUE(platform.questions.empty());
}

TEST_F(CloseHandshake, AsksTheUserWhenEditsWereNotSavedAndStaysOrClosesAsTold) {
    const std::string not_saved =
        "Some of your latest edits could not be saved. If you close now, they are lost; stay to see what went "
        "wrong and try again.";
    const std::string no_answer =
        "The window did not confirm within 5 seconds that your latest edits were saved. If you close now, edits "
        "not yet written may be lost.";
    page_listens();
    shell::request_close(state);
    // The request's script is still in the queue here. The answer is accepted all the same, since
    // the token counts from the moment of the request.
    page_answers(1, false);
    ASSERT_EQ(platform.questions, std::vector<std::string>{not_saved});
    EXPECT_EQ(platform.closes, 0);
    platform.answer_question(false);  // stay
    EXPECT_EQ(platform.closes, 0);
    // If this timer did not check its request, the user would be asked a second time after
    // choosing to stay.
    platform.timers[0].second();  // the first request's wait, long answered
    EXPECT_EQ(platform.questions.size(), 1u);

    // The next close asks the page again (its failed write is tried once more); this time it hangs.
    shell::request_close(state);
    platform.run_posted();
    // Looks at the last script because run_posted also delivered the first request, which had been
    // waiting in the queue.
    EXPECT_EQ(platform.scripts.back(), request_script(2));
    ASSERT_EQ(platform.timers.size(), 2u);
    // Firing the second timer by hand stands for a page that stays silent, and the question now
    // gives that reason.
    platform.timers[1].second();
    ASSERT_EQ(platform.questions.size(), 2u);
    EXPECT_EQ(platform.questions[1], no_answer);
    page_answers(2, true);  // too late: the user is being asked
    EXPECT_EQ(platform.closes, 0);
    platform.answer_question(true);  // close anyway
    EXPECT_EQ(platform.closes, 1);
}

TEST_F(CloseHandshake, RestartsForAnUpdateOnlyOnceThePageHasWrittenItsEditsOrTheUserSaysSo) {
    page_listens();
    ask_restart();
    platform.run_posted();
    // A restart asks the page with the same event as a close, and its token comes from the same
    // count.
    EXPECT_EQ(platform.scripts.back(), request_script(1));
    EXPECT_FALSE(platform.quit);
    EXPECT_TRUE(restart_answers.empty());
    page_answers(1, false);
    ASSERT_EQ(platform.questions.size(), 1u);
    // The restart call stays open while the user decides: it is neither refused nor done yet.
    EXPECT_TRUE(restart_answers.empty());
    platform.answer_question(false);  // stay: the program goes on, and a later close is a close
    EXPECT_FALSE(platform.quit);
    EXPECT_FALSE(state.restart_requested);
    // Only now is the page told: its restart did not happen.
    EXPECT_EQ(restart_answers, std::vector<std::string>{"null"});
    shell::request_close(state);
    // The restart used token 1, so this close has token 2. It must end as a plain close, which
    // shows that staying also dropped the wish to restart.
    page_answers(2, true);
    EXPECT_EQ(platform.closes, 1);
    EXPECT_FALSE(platform.quit);
}

TEST_F(CloseHandshake, RestartsOnceThePageSaysItsEditsAreOnDisk) {
    page_listens();
    ask_restart();
    // The flag is set once the page has confirmed, not when the restart is asked; until then the
    // request may still come to nothing.
    EXPECT_FALSE(state.restart_requested);
    page_answers(1, true);
    EXPECT_TRUE(platform.quit);
    EXPECT_TRUE(state.restart_requested);
    // A restart leaves through quit_for_restart, so close_window is not called as well.
    EXPECT_EQ(platform.closes, 0);
    EXPECT_TRUE(restart_answers.empty());
}

// A restart asked while a close is under way is refused in words, whether the page is still
// writing or the user is being asked, and the close goes on as a close.
TEST_F(CloseHandshake, ARestartAskedDuringACloseIsRefused) {
    const std::string refused =
        "<error> The app is already closing, so it did not restart. Open it again to use the new version.";
    page_listens();
    shell::request_close(state);
    ask_restart();
    // The refusal comes at once, without waiting for the page, and does not replace the purpose of
    // the close under way.
    EXPECT_EQ(restart_answers, std::vector<std::string>{refused});
    page_answers(1, false);
    ASSERT_EQ(platform.questions.size(), 1u);
    // The same request in the next stage, with the page's answer in and the user's question open.
    ask_restart();
    EXPECT_EQ(restart_answers, (std::vector<std::string>{refused, refused}));
    platform.answer_question(true);  // close anyway
    EXPECT_EQ(platform.closes, 1);
    // Two restarts were asked along the way, and still the confirmed close does not turn into one.
    EXPECT_FALSE(platform.quit);
    EXPECT_FALSE(state.restart_requested);
    ask_restart();  // the window is going
    // The third stage, after the window was told to close: the call is still answered, so the page
    // is not left waiting.
    EXPECT_EQ(restart_answers.size(), 3u);
    EXPECT_FALSE(state.restart_requested);
}

}  // namespace
