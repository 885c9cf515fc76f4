#pragma once
// Finding a helper program (ffmpeg, ffprobe, yt-dlp, uv) by its name, and the version line the
// settings screen shows for it. Nothing is remembered between calls, so a helper installed while
// the application runs is found by the next step that asks for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"

namespace core::helpers {

/// The state of one helper program as the settings screen shows it.
struct ToolStatus {
    std::string name;                    // as asked: ffmpeg, ffprobe, yt-dlp, uv
    std::optional<std::string> path;     // none when not found; invalid characters replaced
    std::optional<std::string> version;  // none when not found, not started or silent

    friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};
constexpr auto describe(std::type_identity<ToolStatus>) {
    using namespace core::json;
    return record<ToolStatus>("ToolStatus", field("name", &ToolStatus::name), field("path", &ToolStatus::path),
                              field("version", &ToolStatus::version));
}

/// Returns the home folder: HOME, else USERPROFILE; none when neither is set.
std::optional<std::filesystem::path> home_dir();

/// Returns the folders a helper is looked for in, in the order they are tried, read from the
/// environment now: MORV_BIN_DIR, the executable's folder, the user's own program folders,
/// PATH, then the system's own folders.
/// Every folder is absolute: an empty or relative entry of PATH (or any other source) is left
/// out. Fails with a sentence when MORV_BIN_DIR is set to anything but an absolute folder.
Result<std::vector<std::filesystem::path>> helper_folders();

/// Finds a helper's file: the first candidate folder holding a regular file (or a link to one) of
/// the helper's file name that this user can run, so always an absolute path. Fails with Missing
/// when there is none, with a sentence naming the first such file when none of them can be run,
/// and with the sentence of `helper_folders` when MORV_BIN_DIR is not absolute.
Result<std::filesystem::path> find_helper(std::string_view name);

/// Reads a helper's state: where it is and the first line of its version output, cut before
/// " Copyright". Never fails; what cannot be learnt stays empty.
ToolStatus helper_version(std::string_view name);

/// Returns the version line from a helper's version output, or none when the output is empty.
std::optional<std::string> version_line(std::string_view stdout_bytes);

}  // namespace core::helpers
