// The permission catalogue, the capability resolved against it, and the check of each call.

#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Each pair gives the number of permissions under a key and the size of its default set, so adding
// a permission means changing its pair and the total of 393.
TEST(Permissions, CatalogueHoldsFifteenPluginKeys) {
    const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
        {"core", {0, 9}},           {"core:app", {32, 8}},   {"core:event", {8, 4}},
        {"core:image", {10, 5}},    {"core:menu", {44, 22}}, {"core:path", {16, 8}},
        {"core:resources", {2, 1}}, {"core:tray", {24, 12}}, {"core:webview", {36, 4}},
        {"core:window", {158, 28}}, {"dialog", {10, 3}},     {"notification", {34, 17}},
        {"opener", {7, 3}},         {"process", {4, 2}},     {"updater", {8, 4}}};
    std::size_t total = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>> found;
    for (auto& m : shell::permission_catalogue()) {
        // A key listed twice would overwrite its first entry here, but the total adds both, so the
        // repeat would still show.
        found[m.key] = {m.permissions.size(), m.default_set.size()};
        total += m.permissions.size();
        std::set<std::string> ids;
        // insert gives false in its second value when the identifier is already there, which is
        // how a duplicate within one key is caught.
        for (auto& p : m.permissions)
            EXPECT_TRUE(ids.insert(p.identifier).second) << m.key << ":" << p.identifier;
        for (auto& member : m.default_set) {
            // "core" has no permissions of its own, yet its default set has nine members, so
            // looking them up among its own identifiers would fail for each one.
            if (m.key == "core") continue;
            EXPECT_TRUE(ids.count(member)) << m.key << " default names " << member;
        }
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(total, 393u);
}

// Holds the naming rule across the whole catalogue: apart from "allow-default-urls", a permission
// carries exactly one command, and its identifier tells which.
TEST(Permissions, NamesCommandsWithUnderscoresAndTheDialogKindsAsMessage) {
    for (auto& m : shell::permission_catalogue()) {
        for (auto& p : m.permissions) {
            // The exception names no command on either side, so the rule below cannot be applied
            // to it.
            if (p.identifier == "allow-default-urls") {
                EXPECT_TRUE(p.allow.empty() && p.deny.empty());
                continue;
            }
            // The prefix tells which list to read: "allow-" puts the command under allow, and
            // everything else is read from deny.
            const auto& commands = p.identifier.rfind("allow-", 0) == 0 ? p.allow : p.deny;
            ASSERT_EQ(commands.size(), 1u) << p.identifier;
            // Cuts at the first hyphen only, then turns the others into underscores:
            // "allow-set-title" gives "set-title", then "set_title".
            std::string expected = p.identifier.substr(p.identifier.find('-') + 1);
            for (char& c : expected)
                if (c == '-') c = '_';
            // "ask" and "confirm" are not commands of their own. Both are carried out by
            // "message", so allowing either of them allows that command.
            if (expected == "ask" || expected == "confirm") expected = "message";
            EXPECT_EQ(commands[0], expected) << m.key << ":" << p.identifier;
        }
    }
}

// The full list of what the main window may call. It is compared in order with the keys of a
// sorted map, so a new command must go in at its place in byte order, not at the end of its group.
std::vector<std::string> expected_keys() {
    std::vector<std::string> keys;
    // Builds a key as the page's calls spell it, for example "plugin:app|name". The plugin is
    // written without the "core:" its catalogue key has.
    auto add = [&](std::string plugin, std::initializer_list<const char*> commands) {
        for (auto c : commands) keys.push_back("plugin:" + plugin + "|" + c);
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "toolkit_version", "version"});
    add("dialog", {"open"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
    add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                         "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                         "permission_state", "register_action_types", "register_listener", "remove_active",
                         "remove_listener", "request_permission", "show"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    // Only restart: "process:default" would bring exit as well, as the resolution test below
    // shows, and exit must stay refused.
    add("process", {"restart"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                 "set_title", "set_tooltip", "set_visible"});
    add("updater", {"check", "download", "download_and_install", "install"});
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                   "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                   "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                   "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                   "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                   "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                   "scale_factor",       "scene_identifier",   "theme",           "title"});
    return keys;
}

// Checks the access the program really uses, so a permission added to or taken from the capability
// fails here until expected_keys is changed to match.
TEST(Permissions, ResolvesToExactlyTheHundredAndSeventeenAllowedCommands) {
    const shell::ResolvedAccess& access = shell::app_access();
    std::vector<std::string> keys;
    for (auto& [key, grants] : access.allowed) {
        keys.push_back(key);
        // One grant for each command, even where several permissions lead to it. The lines below
        // read grants[0], so an empty list has to stop the test.
        ASSERT_EQ(grants.size(), 1u) << key;
        // "local" ties the grant to the application's own pages; it is why the same command is
        // refused further down when the call comes from another page.
        EXPECT_EQ(grants[0].context, "local");
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(grants[0].webviews.empty());
        // No command has a scope of its own. The one limit on arguments is the opener's, kept
        // under global_scopes for the whole plugin.
        EXPECT_FALSE(grants[0].scope_id);
    }
    // The map's own order is byte order, which the expected list is written in.
    EXPECT_EQ(keys, expected_keys());
    EXPECT_EQ(keys.size(), 117u);
    EXPECT_TRUE(access.denied.empty());
    EXPECT_TRUE(access.command_scopes.empty());
    ASSERT_EQ(access.global_scopes.size(), 1u);
    const auto& opener = access.global_scopes.at("opener");
    // The patterns opener_scope_allows matches addresses against. The comparison is of vectors, so
    // their order counts too.
    EXPECT_EQ(opener.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());
    EXPECT_FALSE(access.app_acl);
}

// A call must pass on three points, the command, the window and the page, and a failure on each
// gives a different sentence.
TEST(Permissions, RefusesWhatIsNotGrantedAndOtherWindowsAndPages) {
    const auto& access = shell::app_access();
    // The first ten are commands or spellings without a grant; "plugin:core:window|title" shows
    // that the catalogue's "core:" must not appear in a call. The last two lack a command name and
    // the plugin form, and they too are answered with the plain refusal.
    for (const char* key :
         {"plugin:dialog|save", "plugin:dialog|message", "plugin:process|exit", "plugin:opener|open_path",
          "plugin:window|set_title", "plugin:window|start_dragging", "plugin:window|close",
          "plugin:window|set_size", "plugin:webview|create_webview", "plugin:core:window|title",
          "plugin:window|", "get_settings"}) {
        auto r = shell::authorize_plugin_call(access, key, "main", true);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error(), std::string(key) + " is not allowed in this window.");
    }
    EXPECT_TRUE(shell::authorize_plugin_call(access, "plugin:window|internal_toggle_maximize", "main", true));
    EXPECT_TRUE(shell::authorize_plugin_call(access, "plugin:process|restart", "main", true));
    // This call and the next differ from a granted one in one argument each, first the window's
    // label, then whether the page is local, so each message has a single cause.
    auto other = shell::authorize_plugin_call(access, "plugin:window|title", "second", true);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "plugin:window|title is not allowed in the window second.");
    auto remote = shell::authorize_plugin_call(access, "plugin:window|title", "main", false);
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "plugin:window|title is not allowed from this page.");
}

// One capability is reused, with its permission list replaced before each resolution, so every
// result depends on that list alone.
TEST(Permissions, ResolutionExpandsSetsAndReportsUnknownNames) {
    // The braces fill the fields by position, with the window labels first and the permissions
    // last; a field added in between would shift them.
    shell::Capability cap{{"main"}, {}, false, {"process:default"}};
    auto r = shell::resolve_access(cap, shell::permission_catalogue());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->allowed.size(), 2u);  // exit and restart
    // A command reached twice keeps one grant.
    cap.permissions = {"process:allow-restart", "process:default"};
    r = shell::resolve_access(cap, shell::permission_catalogue());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->allowed.at("plugin:process|restart").size(), 1u);
    // A deny permission grants nothing: exit lands under denied, allowed stays empty, and the call
    // is refused.
    cap.permissions = {"process:deny-exit"};
    r = shell::resolve_access(cap, shell::permission_catalogue());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->allowed.empty());
    EXPECT_EQ(r->denied.count("plugin:process|exit"), 1u);
    EXPECT_FALSE(shell::authorize_plugin_call(*r, "plugin:process|exit", "main", true));
    // An unknown name makes the whole resolution fail instead of being left out, so a misspelt
    // permission cannot go unnoticed. A known plugin with an unknown permission and an unknown
    // plugin get separate sentences.
    cap.permissions = {"process:allow-fly"};
    auto bad = shell::resolve_access(cap, shell::permission_catalogue());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "No permission process:allow-fly is known.");
    cap.permissions = {"teleport:default"};
    bad = shell::resolve_access(cap, shell::permission_catalogue());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "No plugin is known as teleport.");
}

TEST(Permissions, GlobMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A pattern must cover the whole text, so "main" does not match "main2". A star stands for any
    // run of characters, an empty one included, and a question mark for exactly one, which is why
    // "a?c" fails on "ac". Case counts, as the last row shows.
    const Case cases[] = {{"main", "main", true},
                          {"main", "main2", false},
                          {"ma*", "main", true},
                          {"*", "", true},
                          {"https://*", "https://a.b/c", true},
                          {"https://*", "http://a", false},
                          {"a?c", "abc", true},
                          {"a?c", "ac", false},
                          {"*b*", "aaabaaa", true},
                          {"mailto:*", "MAILTO:x", false}};
    for (auto& c : cases)
        EXPECT_EQ(shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
