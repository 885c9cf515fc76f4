/*
 * Turns lists of command names into permissions, expands the application's capability against
 * them, and answers whether one plugin call may run. The catalogue groups allow- and deny-
 * permissions by plugin key; resolve_access follows the capability's references through it and
 * fills maps keyed by strings such as plugin:window|set_title. authorize_plugin_call then needs
 * only a lookup in those maps and a match on the window's label. Catalogue, capability and
 * resolved record are built on first use and kept, so app_access pulls in the other two. The
 * format made by command_key joins both halves: if it stops agreeing with the keys callers pass,
 * lookups miss and calls are refused.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <functional>

namespace shell {

namespace {

// Commands are written with underscores and permission identifiers with hyphens, so set_title
// becomes set-title and ends up in allow-set-title. A reference in a capability must use the
// hyphenated form, or the search by identifier in resolve_access fails.
std::string hyphenated(std::string_view command) {
    std::string id(command);
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

// The generated pair of permissions of each command, and a default set of allow- identifiers.
PluginManifest generated(std::string key, std::vector<std::string_view> commands,
                         std::vector<std::string_view> defaults) {
    // The defaults are not checked against the commands here. A default that is missing from the
    // command list gives an allow- identifier with no permission behind it, and resolve_access
    // then fails when it expands that plugin's default set.
    PluginManifest m;
    m.key = std::move(key);
    for (auto c : commands) {
        // The braces follow the field order of Permission: identifier, allow, deny, scope_allow,
        // scope_deny. The allow- entry puts the command in the second place and the deny- entry in
        // the third, so reordering the struct's fields would silently swap their meaning. The
        // identifier is hyphenated, while the command keeps its underscores because it becomes
        // part of the lookup key.
        m.permissions.push_back({"allow-" + hyphenated(c), {std::string(c)}, {}, {}, {}});
        m.permissions.push_back({"deny-" + hyphenated(c), {}, {std::string(c)}, {}, {}});
    }
    for (auto c : defaults) m.default_set.push_back("allow-" + hyphenated(c));
    return m;
}

// Builds the manifests in one pass. The views in the lists point at string literals, and generated
// copies them into strings, so nothing in the result depends on the local vectors.
std::vector<PluginManifest> make_catalogue() {
    std::vector<PluginManifest> all;
    // This manifest has no permissions of its own, only references to other manifests' default
    // sets. Its members therefore carry a plugin key before the last colon, unlike the bare allow-
    // members that generated writes. A new core module needs both its own manifest below and an
    // entry here if core:default is to cover it.
    PluginManifest core;
    core.key = "core";
    core.default_set = {"core:path:default",      "core:event:default", "core:window:default",
                        "core:webview:default",   "core:app:default",   "core:image:default",
                        "core:resources:default", "core:menu:default",  "core:tray:default"};
    all.push_back(core);

    std::vector<std::string_view> app_default = {"version",           "name",
                                                 "toolkit_version",   "identifier",
                                                 "bundle_type",       "supports_multiple_windows",
                                                 "register_listener", "remove_listener"};
    // The full list starts as a copy of the defaults, so that a permission is generated for every
    // default as well. The commands added after it exist in the catalogue but must be named one by
    // one in a capability, for example core:app:allow-app-show.
    std::vector<std::string_view> app_all = app_default;
    for (auto c : {"app_show", "app_hide", "default_window_icon", "fetch_data_store_identifiers",
                   "remove_data_store", "set_app_theme", "set_dock_visibility", "set_badge_label"})
        app_all.push_back(c);
    all.push_back(generated("core:app", app_all, app_default));

    std::vector<std::string_view> event = {"listen", "unlisten", "emit", "emit_to"};
    all.push_back(generated("core:event", event, event));

    std::vector<std::string_view> image = {"new", "from_bytes", "from_path", "rgba", "size"};
    all.push_back(generated("core:image", image, image));

    std::vector<std::string_view> menu = {"new",
                                          "append",
                                          "prepend",
                                          "insert",
                                          "remove",
                                          "remove_at",
                                          "items",
                                          "get",
                                          "popup",
                                          "create_default",
                                          "set_as_app_menu",
                                          "set_as_window_menu",
                                          "text",
                                          "set_text",
                                          "is_enabled",
                                          "set_enabled",
                                          "set_accelerator",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_as_help_menu_for_nsapp",
                                          "is_checked",
                                          "set_checked",
                                          "set_icon"};
    all.push_back(generated("core:menu", menu, menu));

    std::vector<std::string_view> path = {"resolve_directory", "resolve", "normalize", "join",
                                          "dirname",           "extname", "basename",  "is_absolute"};
    all.push_back(generated("core:path", path, path));

    all.push_back(generated("core:resources", {"close"}, {"close"}));

    std::vector<std::string_view> tray = {"new",
                                          "get_by_id",
                                          "remove_by_id",
                                          "set_icon",
                                          "set_menu",
                                          "set_tooltip",
                                          "set_title",
                                          "set_visible",
                                          "set_temp_dir_path",
                                          "set_icon_as_template",
                                          "set_icon_with_as_template",
                                          "set_show_menu_on_left_click"};
    all.push_back(generated("core:tray", tray, tray));

    std::vector<std::string_view> webview_default = {"get_all_webviews", "webview_position", "webview_size",
                                                     "internal_toggle_devtools"};
    // Same pattern as for the app module: a command added below can be granted by name, while one
    // added to the default list is granted to whoever holds core:webview:default, and through
    // core:default too.
    std::vector<std::string_view> webview_all = webview_default;
    for (auto c : {"create_webview", "create_webview_window", "webview_close", "set_webview_size",
                   "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_hide",
                   "webview_show", "print", "reparent", "clear_all_browsing_data",
                   "set_webview_background_color", "set_webview_auto_resize"})
        webview_all.push_back(c);
    all.push_back(generated("core:webview", webview_all, webview_default));

    std::vector<std::string_view> window_default = {"get_all_windows",    "scale_factor",
                                                    "inner_position",     "outer_position",
                                                    "inner_size",         "outer_size",
                                                    "is_fullscreen",      "is_minimized",
                                                    "is_maximized",       "is_focused",
                                                    "is_decorated",       "is_resizable",
                                                    "is_maximizable",     "is_minimizable",
                                                    "is_closable",        "is_visible",
                                                    "is_enabled",         "title",
                                                    "current_monitor",    "primary_monitor",
                                                    "monitor_from_point", "available_monitors",
                                                    "cursor_position",    "theme",
                                                    "is_always_on_top",   "activity_name",
                                                    "scene_identifier",   "internal_toggle_maximize"};
    // The defaults are queries about windows and monitors plus internal_toggle_maximize. The
    // commands that set or change something on the window are added below, outside the default
    // set, so core:default does not grant them.
    std::vector<std::string_view> window_all = window_default;
    for (auto c : {"create",
                   "center",
                   "request_user_attention",
                   "set_enabled",
                   "set_resizable",
                   "set_maximizable",
                   "set_minimizable",
                   "set_closable",
                   "set_title",
                   "maximize",
                   "unmaximize",
                   "minimize",
                   "unminimize",
                   "show",
                   "hide",
                   "close",
                   "destroy",
                   "set_decorations",
                   "set_shadow",
                   "set_effects",
                   "set_always_on_top",
                   "set_always_on_bottom",
                   "set_content_protected",
                   "set_size",
                   "set_min_size",
                   "set_max_size",
                   "set_size_constraints",
                   "set_position",
                   "set_fullscreen",
                   "set_simple_fullscreen",
                   "set_focus",
                   "set_focusable",
                   "set_skip_taskbar",
                   "set_cursor_grab",
                   "set_cursor_visible",
                   "set_cursor_icon",
                   "set_cursor_position",
                   "set_ignore_cursor_events",
                   "start_dragging",
                   "start_resize_dragging",
                   "set_progress_bar",
                   "set_badge_count",
                   "set_badge_label",
                   "set_overlay_icon",
                   "set_icon",
                   "set_visible_on_all_workspaces",
                   "set_title_bar_style",
                   "set_theme",
                   "toggle_maximize",
                   "set_background_color",
                   "set_parent"})
        window_all.push_back(c);
    all.push_back(generated("core:window", window_all, window_default));

    // The identifiers ask and confirm have no command of their own: both map to message. Granting
    // dialog:allow-ask therefore allows plugin:dialog|message, the same key that
    // dialog:allow-message allows, and dialog:deny-confirm denies that key for all three.
    PluginManifest dialog = generated("dialog", {"message", "open", "save"}, {"message", "save", "open"});
    for (auto kind : {"ask", "confirm"}) {
        dialog.permissions.push_back({std::string("allow-") + kind, {"message"}, {}, {}, {}});
        dialog.permissions.push_back({std::string("deny-") + kind, {}, {"message"}, {}, {}});
    }
    all.push_back(dialog);

    std::vector<std::string_view> notification = {"notify",
                                                  "request_permission",
                                                  "is_permission_granted",
                                                  "register_action_types",
                                                  "register_listener",
                                                  "remove_listener",
                                                  "cancel",
                                                  "get_pending",
                                                  "remove_active",
                                                  "get_active",
                                                  "check_permissions",
                                                  "show",
                                                  "batch",
                                                  "list_channels",
                                                  "delete_channel",
                                                  "create_channel",
                                                  "permission_state"};
    all.push_back(generated("notification", notification, notification));

    // open_path gets its pair of permissions but stays out of the default set, so it needs an
    // explicit opener:allow-open-path.
    PluginManifest opener = generated("opener", {"open_url", "reveal_item_in_dir", "open_path"},
                                      {"open_url", "reveal_item_in_dir"});
    // A permission with neither allowed nor denied commands is how resolve_access recognises a
    // pure scope. These patterns end up in global_scopes under opener. Adding a command to this
    // entry would send it down the command branch instead, and the patterns would no longer be
    // recorded.
    opener.permissions.push_back(
        {"allow-default-urls", {}, {}, {"mailto:*", "tel:*", "http://*", "https://*"}, {}});
    opener.default_set.push_back("allow-default-urls");
    all.push_back(opener);

    all.push_back(generated("process", {"exit", "restart"}, {"exit", "restart"}));

    std::vector<std::string_view> updater = {"check", "download", "install", "download_and_install"};
    all.push_back(generated("updater", updater, updater));
    return all;
}

// The result points into the catalogue passed in, so it is valid only while that vector lives
// unchanged. Null means that no manifest has the key; the comparison is exact, so core:window is
// not found as window.
const PluginManifest* manifest_of(const std::vector<PluginManifest>& catalogue, std::string_view key) {
    for (auto& m : catalogue)
        if (m.key == key) return &m;
    return nullptr;
}

// Builds the key under which a command is called. The core: prefix belongs to permission names
// only and is dropped: core:window with set_title gives plugin:window|set_title, while dialog with
// open gives plugin:dialog|open. The view is taken by value, so cutting it leaves the caller's
// name whole, which global_scopes still uses uncut.
std::string command_key(std::string_view plugin, std::string_view command) {
    constexpr std::string_view core_prefix = "core:";
    if (plugin.substr(0, core_prefix.size()) == core_prefix) plugin.remove_prefix(core_prefix.size());
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace

// The static is initialised once, even when several threads make the first call together, and
// callers share the same read-only vector.
const std::vector<PluginManifest>& permission_catalogue() {
    static const std::vector<PluginManifest> catalogue = make_catalogue();
    return catalogue;
}

const Capability& app_capability() {
    // The values follow the field order of Capability: windows, webviews, remote, permissions. The
    // dialog and process entries name single permissions instead of the default sets, so of those
    // plugins only open and restart are allowed; message, save and exit are not.
    static const Capability capability{{"main"},
                                       {},
                                       false,
                                       {"core:default", "dialog:allow-open", "notification:default",
                                        "opener:default", "process:allow-restart", "updater:default"}};
    return capability;
}

// Walks the capability's references and fills one record, stopping at the first that cannot be
// resolved. On failure the partly filled record is dropped and only the message is returned, so a
// caller never sees half a capability.
core::Expected<ResolvedAccess, std::string> resolve_access(const Capability& capability,
                                                           const std::vector<PluginManifest>& catalogue) {
    ResolvedAccess out;
    std::string error;
    // Expands one permission reference within a plugin, sets by their members, recursively.
    std::function<bool(std::string_view, std::string_view, int)> add = [&](std::string_view plugin,
                                                                           std::string_view name, int depth) {
        // Stops a set that leads back to itself before the stack runs out. Normal nesting is
        // shallow: core:default is entered at depth 0, core:window:default at 1 and allow-title at
        // 2. A catalogue nested deeper than eight levels would be refused with the same message
        // even without a cycle.
        if (depth > 8) {
            error =
                "The permission set " + std::string(plugin) + ":" + std::string(name) + " refers to itself.";
            return false;
        }
        const PluginManifest* m = manifest_of(catalogue, plugin);
        if (!m) {
            error = "No plugin is known as " + std::string(plugin) + ".";
            return false;
        }
        // The name default is reserved for the set and is handled before the permissions are
        // searched, so a permission with that identifier could not be reached.
        if (name == "default") {
            for (const std::string& member : m->default_set) {
                // The split is at the last colon because plugin keys may contain one:
                // core:window:default must give core:window and default, not core and
                // window:default. A member without a colon, such as allow-title, belongs to the
                // plugin being expanded.
                std::size_t colon = member.rfind(':');
                bool ok = colon == std::string::npos
                              ? add(plugin, member, depth + 1)
                              : add(std::string_view(member).substr(0, colon),
                                    std::string_view(member).substr(colon + 1), depth + 1);
                if (!ok) return false;
            }
            return true;
        }
        for (const Permission& p : m->permissions) {
            if (p.identifier != name) continue;
            // The grant copies the capability's window patterns, which authorize_plugin_call later
            // matches against the caller's label.
            Grant grant{"local", capability.windows, capability.webviews, std::nullopt};
            if (p.allow.empty() && p.deny.empty()) {
                // Scope values are keyed by the full plugin key and appended, so several scope
                // permissions of one plugin add up. Unlike the grants below, nothing removes
                // repeats: reaching the same scope twice lists its values twice.
                auto& scope = out.global_scopes[std::string(plugin)];
                scope.allow.insert(scope.allow.end(), p.scope_allow.begin(), p.scope_allow.end());
                scope.deny.insert(scope.deny.end(), p.scope_deny.begin(), p.scope_deny.end());
                return true;
            }
            // One grant per capability: a command reached twice keeps the grant it has.
            for (const std::string& c : p.allow) {
                // The lookup creates the list when the key is new, and the next line fills it at
                // once, so a key present in the map has at least one grant. authorize_plugin_call
                // relies on this for denied keys, where presence alone refuses.
                auto& grants = out.allowed[command_key(plugin, c)];
                if (grants.empty()) grants.push_back(grant);
            }
            for (const std::string& c : p.deny) {
                auto& grants = out.denied[command_key(plugin, c)];
                if (grants.empty()) grants.push_back(grant);
            }
            return true;
        }
        error = "No permission " + std::string(plugin) + ":" + std::string(name) + " is known.";
        return false;
    };
    for (const std::string& ref : capability.permissions) {
        // A capability's reference has no surrounding plugin to fall back on, unlike a member of a
        // default set, so here a missing colon is an error.
        std::size_t colon = ref.rfind(':');
        if (colon == std::string::npos) return core::fail("The permission " + ref + " names no plugin.");
        if (!add(std::string_view(ref).substr(0, colon), std::string_view(ref).substr(colon + 1), 0))
            return core::fail(error);
    }
    return out;
}

// If resolving fails, the record stays empty. With no allowed keys in it, authorize_plugin_call
// refuses each plugin command, so a broken catalogue closes access rather than opening it.
const ResolvedAccess& app_access() {
    static const ResolvedAccess access = [] {
        auto resolved = resolve_access(app_capability(), permission_catalogue());
        // The catalogue and the capability are both compiled in: a failure here is a fault of the build.
        if (!resolved) return ResolvedAccess{};
        return std::move(resolved).value();
    }();
    return access;
}

// Matches without recursion by remembering the last star and retrying from it. With ma*n and main,
// m and a match, the star is noted at text position 2, n fails against i, so the star takes in the
// i and n then matches at position 3. Only the latest star is ever retried.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing: the pattern moves past it while the text stays,
            // and mark records where the text it covers ends.
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the star takes in one more character and matching resumes just after
            // both, so mark only grows and the loop ends.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so whatever is left of the pattern must be stars. An empty text
    // thus matches an empty pattern or one made of stars alone.
    return p == pattern.size();
}

// The checks run from the general to the particular: the page first, then denial, then the allowed
// keys, then the window. Falling through to the end means refusal, so a call passes only when a
// grant positively matches.
core::Expected<void, std::string> authorize_plugin_call(const ResolvedAccess& access, std::string_view key,
                                                        std::string_view window_label, bool from_app_page) {
    auto refused = [&] { return core::fail(std::string(key) + " is not allowed in this window."); };
    if (!from_app_page) return core::fail(std::string(key) + " is not allowed from this page.");
    std::string k(key);
    // Denial is looked up before the allowed keys, so a command that is both allowed and denied is
    // refused.
    if (access.denied.count(k)) return refused();
    auto it = access.allowed.find(k);
    if (it == access.allowed.end()) return refused();
    for (const Grant& g : it->second) {
        if (g.context != "local") continue;
        // One matching pattern in one grant is enough. A grant with no window patterns matches no
        // window.
        for (const std::string& w : g.windows)
            if (glob_match(w, window_label)) return {};
    }
    return core::fail(std::string(key) + " is not allowed in the window " + std::string(window_label) + ".");
}

}  // namespace shell
