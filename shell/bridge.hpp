#pragma once
// The bridge between the page and the application: the script injected into the application's
// page at document start (`window.__MORVELL__`), and the routing of each call it sends.

#include <string>
#include <string_view>
#include <variant>

// app/call.hpp uses core::CoreError without including its header.
#include "core/error.hpp"
//
#include "app/call.hpp"
#include "shell/shell_state.hpp"

namespace shell {

/// Writes the script injected into the application's page. `key` is the secret that marks the
/// page's own messages; `asset_base` starts every asset address.
std::string bridge_script(std::string_view key, std::string_view asset_base);

/// Routes one call from the application's page and answers it exactly once: plugin commands
/// through the permission table, the application's own commands to the command table.
void dispatch_call(ShellState& state, std::string name,
                   std::variant<core::json::JsonValue, app::Bytes> payload, app::Reply reply);

/// The answer a page from elsewhere gets for any call.
inline constexpr std::string_view foreign_page_refusal = "This page may not call the application.";

}  // namespace shell
