/*
 * Sets up the window's shared state and carries events from any thread to the page through the
 * platform's queue.
 */
#include "shell/shell_state.hpp"

namespace shell {

ShellState::ShellState(const Context& ctx, ProcessImage image, Automation a)
    : context(ctx),
      access(app_access()),
      process(std::move(image)),
      automation(std::move(a)),
      assets(scope, ctx.app_origin),
      updater(updater_settings(*ctx.config, automation), ctx.version, process.executable),
      bridge_key(make_token()) {}

// Without a platform the event is dropped. Name and payload are owned by the posted task, as the
// caller's view may be gone when it runs.
void ShellState::emit(std::string_view event, std::string payload_json) {
    if (!platform) return;
    platform->post([this, name = std::string(event), payload = std::move(payload_json)] {
        // Looked up when delivered: a page loaded meanwhile has no listeners yet.
        auto ids = listeners.listeners_of(name);
        if (ids.empty()) return;
        platform->run_page_script(event_delivery_script(name, payload, ids));
    });
}

}  // namespace shell
