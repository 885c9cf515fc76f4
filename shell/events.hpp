#pragma once
// The page's event listeners as the shell knows them: which handler ids of the page listen to
// which event. Events go only to ids that listen through `plugin:event|listen`.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class EventListeners {
public:
    void listen(std::string event, std::uint64_t id);
    /// Removes one listener; false when it was not listening.
    bool unlisten(const std::string& event, std::uint64_t id);
    /// Returns the ids that listen to an event, in the order they were given.
    std::vector<std::uint64_t> listeners_of(const std::string& event) const;
    /// Forgets every listener (the page was loaded again).
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event_;
};

/// Writes the script that hands an event with its JSON payload to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json,
                                  const std::vector<std::uint64_t>& ids);

/// Writes a text as a JSON (and so JavaScript) string literal.
std::string json_string(std::string_view text);

}  // namespace shell
