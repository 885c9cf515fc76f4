#pragma once
// Everything the shell holds while the window is open, shared by the bridge, the plugins and
// the desktop host.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "shell/asset_scope.hpp"
#include "shell/asset_server.hpp"
#include "shell/automation.hpp"
#include "shell/close_handshake.hpp"
#include "shell/config.hpp"
#include "shell/events.hpp"
#include "shell/permissions.hpp"
#include "shell/platform.hpp"
#include "shell/process.hpp"
#include "shell/updater.hpp"

namespace shell {

struct ShellState {
    ShellState(const Context& ctx, ProcessImage image, Automation automation);

    const Context& context;
    const ResolvedAccess& access;
    ProcessImage process;
    Automation automation;
    ScriptedDialog scripted_dialog;
    AssetScope scope;
    AssetServer assets;
    EventListeners listeners;
    Updater updater;
    std::string bridge_key;  // known only to the script injected into the application's page
    Platform* platform = nullptr;
    app::App* app = nullptr;
    std::atomic<bool> restart_requested{false};
    CloseHandshake closing;  // window thread only

    /// Sends an event to the page's listeners; callable from any thread.
    void emit(std::string_view event, std::string payload_json);
};

}  // namespace shell
