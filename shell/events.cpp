/*
 * Keeps the handler ids of each event under one mutex and writes the script that delivers an event
 * to a list of ids. The ids are handed out as a copy, so no lock is held while a script is built
 * or run.
 */
#include "shell/events.hpp"

#include "core/json/json.hpp"

namespace shell {

void EventListeners::listen(std::string event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // A set, so an id that listens twice to one event is kept once and removed by one unlisten.
    by_event_[std::move(event)].insert(id);
}

bool EventListeners::unlisten(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return false;
    bool removed = it->second.erase(id) != 0;
    if (it->second.empty()) by_event_.erase(it);
    return removed;
}

std::vector<std::uint64_t> EventListeners::listeners_of(const std::string& event) const {
    std::lock_guard lock(mutex_);
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return {};
    return {it->second.begin(), it->second.end()};
}

void EventListeners::clear() {
    std::lock_guard lock(mutex_);
    by_event_.clear();
}

std::string json_string(std::string_view text) {
    auto written = core::json::to_compact_json(std::string(text));
    if (written) return *written;
    // Text that is not UTF-8 cannot be a JSON string; its bytes are dropped rather than sent broken.
    return "\"\"";
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<std::uint64_t>& ids) {
    std::string list = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) list += (i ? "," : "") + std::to_string(ids[i]);
    list += "]";
    // The payload goes in as it stands and must already be JSON; ids 3 and 7 end the call with
    // [3,7].
    return "window.__MORVELL_IPC__&&window.__MORVELL_IPC__.deliver(" + json_string(event) + "," +
           std::string(payload_json) + "," + list + ");";
}

}  // namespace shell
