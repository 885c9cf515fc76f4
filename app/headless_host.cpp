/*
 * Keeps what the application tells its host (events, opened folders, error lines) in lists behind
 * one mutex and hands out copies, so a test can read them while other threads still add to them.
 * The call functions turn the application's reply callback into a blocking wait: both build a call
 * and pass it to one helper, which sends it and returns the answer.
 */
#include "app/headless_host.hpp"

#include <future>

#include "app/command_table.hpp"

namespace app {

void HeadlessHost::emit(std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
}

core::Result<void> HeadlessHost::allow_asset_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    allowed_.push_back(folder);
    return {};
}

core::Result<std::filesystem::path> HeadlessHost::app_data_dir() {
    std::lock_guard lock(mutex_);
    if (data_dir_error_) return core::fail(core::CoreError::message(*data_dir_error_));
    return data_dir_;
}

void HeadlessHost::error_line(std::string_view line) {
    std::lock_guard lock(mutex_);
    error_lines_.emplace_back(line);
}

std::vector<HeadlessHost::Event> HeadlessHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> HeadlessHost::error_lines() const {
    std::lock_guard lock(mutex_);
    return error_lines_;
}

std::vector<std::filesystem::path> HeadlessHost::allowed_folders() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

namespace {
// The promise is shared so that the callback holding it can be copied, and the name is copied
// before the call is moved away because the not-found answer needs it. Only a call that was taken
// is waited for; the wait has no time limit.
Outcome deliver(App& app, Call call) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answer = promise->get_future();
    std::string name = call.command;
    call.reply = [promise](Outcome o) { promise->set_value(std::move(o)); };
    if (!invoke(app, std::move(call))) return core::fail(command_not_found(name));
    return answer.get();
}
}  // namespace

Outcome call_command(App& app, std::string_view name, std::string_view json_args) {
    auto args = core::json::json_value_from_str(json_args);
    if (!args) return core::fail("the test's arguments are not JSON: " + args.error().text());
    return deliver(app, Call{std::string(name), std::move(args).value(), nullptr});
}

Outcome call_command_bytes(App& app, std::string_view name, std::string bytes) {
    return deliver(app, Call{std::string(name), Bytes{std::move(bytes)}, nullptr});
}

}  // namespace app
