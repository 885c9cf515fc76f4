#pragma once
// How the command benchmarks show the threads a command's body runs on: the pool's kept threads
// (the command as the page calls it) beside a thread made for the one call, as every command ran
// before the pool, and beside the benchmark's own thread.

#include <chrono>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "app/call.hpp"
#include "app/command_table.hpp"

namespace bench {

/// Runs one command's body on a thread started for it and waits for the answer; answers the
/// seconds from the start of the thread to the answer, and whether the body answered a value.
inline std::pair<double, bool> seconds_on_own_thread(app::App& application, std::string_view name,
                                                     const std::variant<core::json::JsonValue, app::Bytes>& payload) {
    const app::Command* command = app::find_command(name);
    if (!command || !command->body) return {0, false};
    bool ok = false;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread([&] { ok = command->body(application, app::Args(command->name, payload)).ok(); }).join();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), ok};
}

}  // namespace bench
