#pragma once
// The shell's plugin commands (`plugin:<plugin>|<command>`) that the page may call once the
// permission table allows them.

#include <string_view>

// app/call.hpp uses core::CoreError without including its header.
#include "core/error.hpp"
//
#include "app/call.hpp"
#include "core/json/value.hpp"
#include "shell/shell_state.hpp"

namespace shell {

/// Runs an allowed plugin command on the window's thread and answers it once (possibly later,
/// from another thread). A command the shell does not offer answers that it is not available.
void run_plugin_command(ShellState& state, std::string_view key, const core::json::JsonValue& args,
                        app::Reply reply);

/// The shell's own version, answered by `plugin:app|toolkit_version`.
inline constexpr std::string_view shell_version = "1.0.0";

}  // namespace shell
