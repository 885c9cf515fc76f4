/*
 * Carries out the plugin commands a page calls and answers each through its reply.
 * run_plugin_command splits the key into plugin and command and picks a helper; most helpers
 * return an Outcome that is replied at once, while the file chooser, restart and slow work take
 * the reply along and answer later. The helpers share ShellState, which gives them the platform,
 * configuration, listeners, updater and automation settings. Since window queries go straight to
 * the platform, the dispatcher must run on the window's thread. It does not consult the allowed
 * commands itself, so that decision has to be made before it is called.
 */
#include "shell/plugins.hpp"

#include <fstream>
#include <map>
#include <thread>

#include "core/json/json.hpp"
#include "shell/close_handshake.hpp"
#include "shell/navigation.hpp"

namespace shell {

namespace {

using core::json::Array;
using core::json::JsonValue;
using core::json::Object;

// An Answer carries JSON text, so values are serialised here, and a value that cannot be written
// becomes a failed outcome instead of a broken answer.
app::Outcome answer(const JsonValue& v) {
    auto text = core::json::to_compact_json(v);
    if (!text) return core::fail("JSON error: " + text.error().text());
    return app::Answer(std::move(text).value());
}

// For commands with nothing to report: the text is the JSON literal null, which needs no
// serialising.
app::Outcome null_answer() { return app::Answer(std::string("null")); }

// Null stands both for a missing key and for a value that is not a string, so callers report the
// two alike. The pointer leads into args and must not outlive it.
const std::string* string_arg(const JsonValue& args, std::string_view key) {
    const JsonValue* v = args.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string missing(std::string_view key, std::string_view arg) {
    return "invalid args `" + std::string(arg) + "` for command `" + std::string(key) + "`: command " +
           std::string(key) + " missing required key " + std::string(arg);
}

JsonValue size_json(Size s) {
    Object o;
    o.set("width", s.width);
    o.set("height", s.height);
    return o;
}

JsonValue point_json(Point p) {
    Object o;
    o.set("x", p.x);
    o.set("y", p.y);
    return o;
}

// No monitor becomes JSON null, not an error, so a page can tell an unknown monitor from a failed
// command. A monitor without a name keeps the name key with null as its value.
JsonValue monitor_json(const std::optional<MonitorFacts>& m) {
    if (!m) return nullptr;
    Object o;
    o.set("name", m->name ? JsonValue(*m->name) : JsonValue(nullptr));
    o.set("size", size_json(m->size));
    o.set("position", point_json(m->position));
    Object work;
    work.set("position", point_json(m->work_position));
    work.set("size", size_json(m->work_size));
    o.set("workArea", work);
    o.set("scaleFactor", JsonValue::floating_point(m->scale_factor));
    return o;
}

// The file is opened in append mode and closed again for each line, so earlier entries are kept
// and a line has been written out by the time the function returns. Without a configured path it
// does nothing.
void log_opened(const ShellState& state, const std::string& line) {
    if (!state.automation.opened_log) return;
    std::ofstream out(*state.automation.opened_log, std::ios::app);
    out << line << "\n";
}

// Runs slow work off the window's thread; the application waits for it before it is taken down.
void off_thread(ShellState& state, app::Reply reply, std::function<app::Outcome()> work) {
    // The call is counted before the thread exists, so there is no moment when the work is under
    // way but not yet counted. The end is counted after the reply, because both the work and the
    // reply may still use state, which the thread holds only by reference. An exception leaving
    // work would end the program, so failures must come back as an Outcome.
    if (state.app) state.app->calls.begin();
    std::thread([&state, reply = std::move(reply), work = std::move(work)] {
        reply(work());
        if (state.app) state.app->calls.end();
    }).detach();
}

// Answers from three sources: the platform for monitors and the cursor, one reading of the
// window's facts for its live state, and the configuration for properties that are not read back.
// Names that match nothing reach the failure at the end.
app::Outcome window_query(ShellState& state, std::string_view command, const JsonValue& args) {
    Platform& p = *state.platform;
    if (command == "get_all_windows") return answer(Array{JsonValue("main")});
    if (command == "activity_name" || command == "scene_identifier")
        return core::fail("plugin:window|" + std::string(command) + " is not available on this system.");
    if (command == "current_monitor") return answer(monitor_json(p.current_monitor()));
    if (command == "primary_monitor") return answer(monitor_json(p.primary_monitor()));
    if (command == "available_monitors") {
        Array all;
        for (auto& m : p.monitors()) all.push_back(monitor_json(m));
        return answer(all);
    }
    if (command == "monitor_from_point") {
        const JsonValue* x = args.find("x");
        const JsonValue* y = args.find("y");
        if (!x || !x->is_number() || !y || !y->is_number())
            return core::fail(missing("plugin:window|monitor_from_point", "x"));
        // JsonValue keeps whole numbers, negative ones and fractions as separate kinds with an
        // accessor each, so the kind has to be chosen before reading. The conversion to int
        // afterwards cuts the fraction towards zero: 10.7 becomes 10 and -3.5 becomes -3.
        auto num = [](const JsonValue& v) {
            if (v.kind() == JsonValue::Kind::unsigned_int) return static_cast<double>(v.as_unsigned());
            if (v.kind() == JsonValue::Kind::negative_int) return static_cast<double>(v.as_negative());
            return v.as_float();
        };
        return answer(
            monitor_json(p.monitor_from_point({static_cast<int>(num(*x)), static_cast<int>(num(*y))})));
    }
    if (command == "cursor_position") {
        auto c = p.cursor_position();
        if (!c) return core::fail(std::string("The cursor's position is not known."));
        return answer(point_json(*c));
    }
    if (command == "internal_toggle_maximize") {
        // A window that cannot be resized is left as it is, and the page still gets null and no
        // error.
        if (p.window_facts().resizable) p.toggle_maximize();
        return null_answer();
    }
    // The facts are read once, after the commands that do not need them have returned.
    WindowFacts f = p.window_facts();
    // Maps a command to the member that answers it, so a further yes-or-no fact needs one row here
    // and no branch. The keys are views of literals and stay valid as long as the static map.
    static const std::map<std::string_view, bool WindowFacts::*> flags = {
        {"is_fullscreen", &WindowFacts::fullscreen}, {"is_maximized", &WindowFacts::maximized},
        {"is_minimized", &WindowFacts::minimized},   {"is_focused", &WindowFacts::focused},
        {"is_decorated", &WindowFacts::decorated},   {"is_resizable", &WindowFacts::resizable},
        {"is_visible", &WindowFacts::visible}};
    if (auto it = flags.find(command); it != flags.end()) return answer(f.*(it->second));
    // These come from the configuration, so they report what was configured, not what the desktop
    // currently does with the window.
    const WindowConfig& w = state.context.config->window;
    if (command == "is_maximizable") return answer(w.maximizable);
    if (command == "is_minimizable") return answer(w.minimizable);
    if (command == "is_closable") return answer(w.closable);
    if (command == "is_enabled") return answer(true);
    if (command == "is_always_on_top") return answer(w.always_on_top);
    if (command == "title") return answer(f.title);
    if (command == "scale_factor") return answer(JsonValue::floating_point(f.scale_factor));
    if (command == "inner_size") return answer(size_json(f.inner_size));
    if (command == "outer_size") return answer(size_json(f.outer_size));
    if (command == "inner_position") return answer(point_json(f.inner_position));
    if (command == "outer_position") return answer(point_json(f.outer_position));
    if (command == "theme") return answer(f.theme ? JsonValue(*f.theme) : JsonValue(nullptr));
    // Setters such as set_title end here even when a permission exists for them: being in the
    // catalogue does not mean that a command is carried out.
    return core::fail("plugin:window|" + std::string(command) + " is not available in this version.");
}

// An absent or null options value gives the defaults: one file, no title, no filters. Nullopt is
// kept for options of the wrong kind, which dialog_open turns into an argument error. Inside the
// object, values of the wrong type are passed over and do not fail the call.
std::optional<DialogOptions> dialog_options(const JsonValue& args) {
    DialogOptions d;
    const JsonValue* o = args.find("options");
    if (!o || o->is_null()) return d;
    if (!o->is_object()) return std::nullopt;
    // Only a JSON true switches a flag on; a missing key, the number 1 or the string true all
    // count as false.
    auto flag = [&](std::string_view k) {
        const JsonValue* v = o->find(k);
        return v && v->is_bool() && v->as_bool();
    };
    d.multiple = flag("multiple");
    d.directory = flag("directory");
    if (auto t = string_arg(*o, "title")) d.title = *t;
    if (auto p = string_arg(*o, "defaultPath")) d.default_path = *p;
    if (const JsonValue* fs = o->find("filters"); fs && fs->is_array()) {
        for (auto& f : fs->as_array()) {
            // A filter is added even when its name or extensions are missing, with those parts
            // left empty. Extensions that are not strings are skipped one at a time.
            DialogFilter filter;
            if (auto n = string_arg(f, "name")) filter.name = *n;
            if (const JsonValue* ex = f.find("extensions"); ex && ex->is_array())
                for (auto& e : ex->as_array())
                    if (e.is_string()) filter.extensions.push_back(e.as_string());
            d.filters.push_back(std::move(filter));
        }
    }
    return d;
}

// The shape depends on the request, not on the number of paths: with multiple set, one chosen file
// still comes back as a list of one, and without it a plain string is returned. Cancelling gives
// null in both cases.
app::Outcome dialog_answer(const DialogOptions& d, const std::optional<std::vector<std::string>>& paths) {
    if (!paths || paths->empty()) return null_answer();
    if (!d.multiple) return answer(JsonValue(paths->front()));
    Array list;
    for (auto& p : *paths) list.push_back(JsonValue(p));
    return answer(list);
}

void dialog_open(ShellState& state, const JsonValue& args, app::Reply reply) {
    auto options = dialog_options(args);
    if (!options) return reply(core::fail(missing("plugin:dialog|open", "options")));
    if (state.automation.on) {
        // A test driver cannot reach the desktop's chooser: the answers come from its file.
        std::optional<std::vector<std::string>> paths;
        // With automation on but no file configured, paths stays unset and the page sees the same
        // null as for a cancelled chooser.
        if (state.automation.dialog_file) paths = state.scripted_dialog.next(*state.automation.dialog_file);
        return reply(dialog_answer(*options, paths));
    }
    DialogOptions d = *options;
    // The callback may run after this function has returned, so it holds its own copies of the
    // options and the reply. The options are needed again there to choose between a string and a
    // list.
    state.platform->open_dialog(
        d, [d, reply](std::optional<std::vector<std::string>> paths) { reply(dialog_answer(d, paths)); });
}

// The scope is checked before the automation branch, so a test run refuses the same addresses as a
// normal one, and a refused address is neither opened nor logged.
app::Outcome open_url(ShellState& state, const JsonValue& args) {
    const std::string* url = string_arg(args, "url");
    if (!url) return core::fail(missing("plugin:opener|open_url", "url"));
    if (!opener_scope_allows(state.access, *url))
        return core::fail("The address " + *url +
                          " cannot be opened: only web, mail and telephone addresses can.");
    if (state.automation.on) {
        // Tests never start a browser: the address is noted instead.
        log_opened(state, "open_url " + *url);
        return null_answer();
    }
    if (auto opened = state.platform->open_uri(*url); !opened)
        return core::fail("Could not open " + *url + ": " + opened.error().message());
    return null_answer();
}

// Accepts a list under paths or a single string under path; the list wins when both are given.
// Entries that are not strings are dropped, and a list left empty succeeds without asking the file
// manager. It is run through off_thread, so it must not call the parts of the platform that belong
// to the window's thread.
app::Outcome reveal(ShellState& state, const JsonValue& args) {
    std::vector<std::filesystem::path> paths;
    if (const JsonValue* list = args.find("paths"); list && list->is_array()) {
        for (auto& p : list->as_array())
            if (p.is_string()) paths.emplace_back(p.as_string());
    } else if (auto one = string_arg(args, "path")) {
        paths.emplace_back(*one);
    } else {
        return core::fail(missing("plugin:opener|reveal_item_in_dir", "paths"));
    }
    if (paths.empty()) return null_answer();
    if (state.automation.on) {
        for (auto& p : paths) log_opened(state, "reveal " + p.string());
        return null_answer();
    }
    // The platform's answer is the whole sentence, with the path when nothing could show it.
    if (auto shown = state.platform->reveal_items(paths); !shown) return core::fail(shown.error().message());
    return null_answer();
}

app::Outcome notify(ShellState& state, const JsonValue& args) {
    const JsonValue* o = args.find("options");
    // The fields may sit inside an options object or directly in the arguments, so a title is
    // found in either form. Once options is an object, the outer level is no longer looked at.
    const JsonValue& opts = o && o->is_object() ? *o : args;
    const std::string* title = string_arg(opts, "title");
    if (!title) return core::fail(missing("plugin:notification|notify", "title"));
    std::optional<std::string> body;
    if (auto b = string_arg(opts, "body")) body = *b;
    state.platform->notify(*title, body);
    return null_answer();
}

// Handles listening, unlistening and emitting. The event name is checked first because each of
// them needs it.
app::Outcome event_command(ShellState& state, std::string_view command, const JsonValue& args) {
    const std::string* event = string_arg(args, "event");
    std::string key = "plugin:event|" + std::string(command);
    if (!event) return core::fail(missing(key, "event"));
    if (command == "listen") {
        const JsonValue* handler = args.find("handler");
        if (!handler || handler->kind() != JsonValue::Kind::unsigned_int)
            return core::fail(missing(key, "handler"));
        // The handler's number doubles as the listener's id: listening with handler 7 registers 7
        // and answers 7, and the page later sends 7 as eventId to unlisten.
        state.listeners.listen(*event, handler->as_unsigned());
        return answer(*handler);
    }
    if (command == "unlisten") {
        const JsonValue* id = args.find("eventId");
        if (!id || id->kind() != JsonValue::Kind::unsigned_int) return core::fail(missing(key, "eventId"));
        state.listeners.unlisten(*event, id->as_unsigned());
        return null_answer();
    }
    // emit and emit_to: the one window is every target.
    const JsonValue* payload = args.find("payload");
    // The page's answer to a close request arrives as an ordinary emit. It is handed to the close
    // handshake and not passed on to listeners; a missing payload counts as null.
    if (*event == close_answered_event) {
        take_close_answer(state, payload ? *payload : JsonValue(nullptr));
        return null_answer();
    }
    auto text = core::json::to_compact_json(payload ? *payload : JsonValue(nullptr));
    if (!text) return core::fail("JSON error: " + text.error().text());
    state.emit(*event, std::move(text).value());
    return null_answer();
}

}  // namespace

// Each path hands the reply on once and returns, or falls to the last line, so a call gets one
// answer and a new branch must keep to that. Commands unknown within app, webview or notification
// also drop through to that last reply.
void run_plugin_command(ShellState& state, std::string_view key, const JsonValue& args, app::Reply reply) {
    // The prefix is cut by length without being looked at, so the key must start with plugin:. For
    // plugin:event|listen the rest is event|listen, the bar is at 5, and the parts are event and
    // listen. Without a bar the whole rest is the plugin and the command is empty.
    std::string_view rest = key.substr(std::string_view("plugin:").size());
    std::size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    const AppConfig& config = *state.context.config;

    if (plugin == "event" && command != "") return reply(event_command(state, command, args));
    if (plugin == "window") return reply(window_query(state, command, args));
    if (plugin == "app") {
        if (command == "version") return reply(answer(JsonValue(std::string(config.version))));
        if (command == "name") return reply(answer(JsonValue(std::string(config.product_name))));
        if (command == "identifier") return reply(answer(JsonValue(std::string(config.identifier))));
        if (command == "toolkit_version") return reply(answer(JsonValue(std::string(shell_version))));
        if (command == "bundle_type") return reply(null_answer());  // not installed from a bundle
        if (command == "supports_multiple_windows") return reply(answer(false));
    }
    if (plugin == "webview") {
        if (command == "get_all_webviews") {
            Object o;
            o.set("label", "main");
            o.set("windowLabel", "main");
            return reply(answer(Array{JsonValue(o)}));
        }
        // The view is reported as filling the window's content: its size is the window's inner
        // size and its position is fixed at 0, 0.
        if (command == "webview_size")
            return reply(answer(size_json(state.platform->window_facts().inner_size)));
        if (command == "webview_position") return reply(answer(point_json(Point{0, 0})));
    }
    if (plugin == "dialog" && command == "open") return dialog_open(state, args, std::move(reply));
    if (plugin == "opener" && command == "open_url") return reply(open_url(state, args));
    if (plugin == "opener" && command == "reveal_item_in_dir")
        // Asking the file manager waits on the session bus: never on the window's thread.
        return off_thread(state, std::move(reply), [&state, args]() -> app::Outcome { return reveal(state, args); });
    if (plugin == "notification") {
        // No permission is asked of the user: the queries always report it as granted, as a
        // boolean for the first and as the word granted for the others.
        if (command == "is_permission_granted") return reply(answer(true));
        if (command == "request_permission" || command == "permission_state")
            return reply(answer(JsonValue("granted")));
        if (command == "notify" || command == "show") return reply(notify(state, args));
    }
    if (plugin == "process" && command == "restart")
        // The page writes its edits first, as for a close; a failed one asks the user.
        return request_restart(state, std::move(reply));
    if (plugin == "updater" && command == "check") {
        // The updater's result has three outcomes: an error, success without an offer, which the
        // page sees as null, and an offer. The offer's JSON is wrapped directly, since passing
        // text through answer would quote it as a string.
        return off_thread(state, std::move(reply), [&state]() -> app::Outcome {
            auto offer = state.updater.check();
            if (!offer) return core::fail(offer.error());
            if (!*offer) return null_answer();
            return app::Answer(offer_json(**offer));
        });
    }
    if (plugin == "updater" && command == "download_and_install") {
        return off_thread(state, std::move(reply), [&state]() -> app::Outcome {
            // Progress travels to the page as events, separate from the reply, which only says how
            // the whole run ended. The callback hands its payload to state.emit as it is, so it
            // must already be JSON text.
            auto done = state.updater.download_and_install(
                [&state](std::string payload) { state.emit("updater://progress", std::move(payload)); });
            if (!done) return core::fail(done.error());
            return null_answer();
        });
    }
    // Reached by commands that have a permission but no branch here, such as plugin:process|exit,
    // as well as by unknown names. Without this reply the page would wait for an answer that never
    // comes.
    reply(core::fail(std::string(key) + " is not available in this version."));
}

}  // namespace shell
