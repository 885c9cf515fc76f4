// Installing and updating helper programs on Windows, through winget.
#if defined(_WIN32)

#include <string>

#include "core/helpers/install.hpp"

namespace core::helpers {

namespace {

// winget answers an upgrade with nothing to do with a failing exit code; these are its words for
// "already the newest", in the wording of its two kinds of answer.
bool says_nothing_newer(const std::string& text) {
    return text.find("No available upgrade found.") != std::string::npos ||
           text.find("No newer package versions are available from the configured sources.") != std::string::npos;
}

}  // namespace

std::optional<std::string_view> winget_package_id(std::string_view name) {
    if (name == "ffmpeg" || name == "ffprobe") return "Gyan.FFmpeg";
    if (name == "uv") return "astral-sh.uv";
    if (name == "yt-dlp") return "yt-dlp.yt-dlp";
    return std::nullopt;
}

Result<process::ChildExit> run_winget(std::string_view package_id, std::string_view verb) {
    process::ChildRun run;
    // A bare name: the system's own program search finds it, not the helper search.
    run.program = "winget";
    run.args = {std::string(verb),
                "--id",
                std::string(package_id),
                "--exact",
                "--source",
                "winget",
                "--silent",
                "--disable-interactivity",
                "--accept-package-agreements",
                "--accept-source-agreements"};
    auto exit = process::run_child(run);
    if (!exit)
        return fail(CoreError::message(
            "winget was not found, and it is what installs the helper programs on Windows. Get App Installer "
            "from the Microsoft Store, then try again."));
    return exit;
}

Result<ToolStatus> winget_helper(std::string_view name, bool update) {
    auto id = winget_package_id(name);
    if (!id) return fail(not_an_installed_helper(name));

    auto run = run_winget(*id, update ? "upgrade" : "install");
    if (!run) return fail(std::move(run).error());
    if (update) {
        std::string text = process::child_output_text(run->stdout_bytes, run->stderr_bytes);
        if (text.find("No installed package found") != std::string::npos) {
            run = run_winget(*id, "install");
            if (!run) return fail(std::move(run).error());
        } else if (!run->success() && !says_nothing_newer(text)) {
            // An upgrade that failed must not pass for "already the newest" just because the old
            // copy is still there.
            return fail(installer_failure("winget", update, name, *run));
        }
    }

    ToolStatus status = helper_version(name);
    if (status.path) return status;
    return fail(installer_failure("winget", update, name, *run));
}

Result<ToolStatus> install_helper(std::string_view name) { return winget_helper(name, false); }

Result<ToolStatus> update_helper(std::string_view name) { return winget_helper(name, true); }

}  // namespace core::helpers

#endif
