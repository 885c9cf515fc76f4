#pragma once
// What the main view may show: only the application's own pages. Other addresses are refused,
// and web, mail and telephone addresses go to the desktop's programs through the opener.

#include <string_view>

#include "shell/permissions.hpp"

namespace shell {

enum class NavigationVerdict { allow, refuse, open_outside };

/// Tells whether an address belongs to the application's own origin.
bool is_app_address(std::string_view uri, std::string_view app_origin);

/// Decides a navigation or a new-window request of the main view.
NavigationVerdict decide_navigation(std::string_view uri, std::string_view app_origin, bool main_frame,
                                    bool new_window);

/// Tells whether the opener's scope lets it open an address (mailto, tel, http, https).
bool opener_scope_allows(const ResolvedAccess& access, std::string_view url);

}  // namespace shell
