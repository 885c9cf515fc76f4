/*
 * Sorts addresses for the main view by comparing text, without keeping state. decide_navigation
 * keeps the application's pages inside, sends web, mail and telephone addresses outside and
 * refuses the rest; opener_scope_allows is a separate test of an address against the opener's
 * patterns.
 */
#include "shell/navigation.hpp"

namespace shell {

namespace {

// The prefix must be given in lower case, since only s is folded.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool is_app_address(std::string_view uri, std::string_view app_origin) {
    if (uri.size() < app_origin.size() || uri.substr(0, app_origin.size()) != app_origin) return false;
    if (uri.size() == app_origin.size()) return true;
    char next = uri[app_origin.size()];
    return next == '/' || next == '?' || next == '#';
}

NavigationVerdict decide_navigation(std::string_view uri, std::string_view app_origin, bool main_frame,
                                    bool new_window) {
    // A new window is not allowed even for the application's own address, which falls through to
    // the scheme test.
    if (!new_window && is_app_address(uri, app_origin)) return NavigationVerdict::allow;
    // Frames inside the application's page may be blank documents of its own making.
    if (!main_frame && !new_window && (uri == "about:blank" || uri == "about:srcdoc"))
        return NavigationVerdict::allow;
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"})
        if (starts_with_ci(uri, scheme)) return NavigationVerdict::open_outside;
    return NavigationVerdict::refuse;
}

bool opener_scope_allows(const ResolvedAccess& access, std::string_view url) {
    auto it = access.global_scopes.find("opener");
    if (it == access.global_scopes.end()) return false;
    // Deny patterns go first, so they win over a matching allow; an address matching neither is
    // refused.
    for (auto& pattern : it->second.deny)
        if (glob_match(pattern, url)) return false;
    for (auto& pattern : it->second.allow)
        if (glob_match(pattern, url)) return true;
    return false;
}

}  // namespace shell
