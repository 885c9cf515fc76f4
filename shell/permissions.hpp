#pragma once
// Which shell plugin commands the window's pages may call: the permission catalogue of the
// shell's core modules and plugins, the application's one capability, and the access record
// resolved from the two.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace shell {

struct Permission {
    std::string identifier;                // "allow-set-title"
    std::vector<std::string> allow;        // commands it allows ("set_title")
    std::vector<std::string> deny;         // commands it denies
    std::vector<std::string> scope_allow;  // scope values ({"url": …} objects, by their url)
    std::vector<std::string> scope_deny;
};

struct PluginManifest {
    std::string key;                       // "core:window", "dialog"
    std::vector<std::string> default_set;  // members of its one set, `default`
    std::vector<Permission> permissions;
};

/// Returns the manifests of the shell's 15 plugin keys.
const std::vector<PluginManifest>& permission_catalogue();

struct Capability {
    std::vector<std::string> windows;  // glob patterns on window labels
    std::vector<std::string> webviews;
    bool remote = false;  // whether pages other than the application's own are granted
    std::vector<std::string> permissions;
};

/// Returns the application's one capability.
const Capability& app_capability();

struct Grant {
    std::string context = "local";  // execution context: the application's own pages
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::size_t> scope_id;
};

struct ScopeValues {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct ResolvedAccess {
    std::map<std::string, std::vector<Grant>> allowed;  // command key → grants, sorted by key
    std::map<std::string, std::vector<Grant>> denied;
    std::map<std::string, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;  // plugin key → scope
    bool app_acl = false;                              // the application's own commands carry no permissions
};

/// Resolves a capability against a catalogue; the error names an unknown permission.
core::Expected<ResolvedAccess, std::string> resolve_access(const Capability& capability,
                                                           const std::vector<PluginManifest>& catalogue);

/// Returns the application's resolved access record (resolved once).
const ResolvedAccess& app_access();

/// Matches a glob pattern where `*` stands for any run of characters and `?` for one.
bool glob_match(std::string_view pattern, std::string_view text);

/// Decides whether a plugin command may run: the key must be allowed (and not denied) for the
/// calling window's label, and the call must come from one of the application's own pages.
/// The error is the text the page's promise is rejected with.
core::Expected<void, std::string> authorize_plugin_call(const ResolvedAccess& access, std::string_view key,
                                                        std::string_view window_label, bool from_app_page);

}  // namespace shell
