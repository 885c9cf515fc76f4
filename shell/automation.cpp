/*
 * Reads test settings from environment variables and plays back scripted dialog answers. Unless
 * the switch variable is exactly "1", read_automation returns the defaults; an empty variable
 * counts as unset. ScriptedDialog::next opens its file anew on each call and keeps only the number
 * of lines used.
 */
#include "shell/automation.hpp"

#include <cstdlib>
#include <fstream>

#include "core/json/json.hpp"

namespace shell {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

Automation read_automation() {
    Automation a;
    auto flag = env("MORV_AUTOMATION");
    a.on = flag && *flag == "1";
    if (!a.on) return a;
    if (auto v = env("MORV_AUTOMATION_DIALOG")) a.dialog_file = *v;
    a.updater_endpoint = env("MORV_UPDATER_ENDPOINT");
    a.updater_pubkey = env("MORV_UPDATER_PUBKEY");
    if (auto v = env("MORV_UPDATER_CA")) a.updater_ca = *v;
    if (auto v = env("MORV_AUTOMATION_OPENED")) a.opened_log = *v;
    auto paint = env("MORV_AUTOMATION_FIRST_PAINT");
    a.report_first_paint = paint && *paint == "1";
    return a;
}

std::optional<std::vector<std::string>> ScriptedDialog::next(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    std::ifstream in(file);
    std::string line;
    // Reads line_ + 1 lines and keeps the last: with line_ at 2, the third line is the answer.
    // Running out returns before line_ moves, so a line appended later can still be taken.
    for (std::size_t i = 0; i <= line_; ++i)
        if (!std::getline(in, line)) return std::nullopt;
    ++line_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto value = core::json::json_value_from_str(line);
    if (!value) return std::vector<std::string>{line};  // a bare path
    if (value->is_null()) return std::nullopt;
    if (value->is_string()) return std::vector<std::string>{value->as_string()};
    std::vector<std::string> paths;
    if (value->is_array())
        for (auto& p : value->as_array())
            if (p.is_string()) paths.push_back(p.as_string());
    return paths;
}

}  // namespace shell
