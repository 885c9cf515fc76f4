#pragma once
// Installing and updating helper programs the way this system does it: winget on Windows; on
// Linux PackageKit for ffmpeg and ffprobe and uv for a per-user yt-dlp. Each system's file builds
// its own commands; success is judged by the helper found afterwards (and, for an update through
// PackageKit that had something newer to install, by PackageKit listing nothing newer of it after
// pkcon ended well).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"

namespace core::helpers {

/// Installs a helper and answers its state.
Result<ToolStatus> install_helper(std::string_view name);

/// Updates a helper (installing it when nothing is there to update) and answers its state.
Result<ToolStatus> update_helper(std::string_view name);

/// Returns the error for a name this app does not install.
CoreError not_an_installed_helper(std::string_view name);

/// Returns the error of an installer (`tool`) that ran without making the helper findable:
/// "{tool} could not {install|update} {name}: " and the last non-blank line of its output, or
/// "no reason given" when it printed nothing.
CoreError installer_failure(std::string_view tool, bool update, std::string_view name, const process::ChildExit& run);

#if defined(_WIN32)

/// Returns the winget package that brings a helper, or none for a name this app does not install.
std::optional<std::string_view> winget_package_id(std::string_view name);

/// Runs winget with a verb ("install" or "upgrade") for a package, silently and without questions,
/// and answers its finished run whatever its exit code. Fails with a whole sentence when winget
/// cannot be started at all.
Result<process::ChildExit> run_winget(std::string_view package_id, std::string_view verb);

/// Installs or updates a helper with winget and answers its state afterwards.
Result<ToolStatus> winget_helper(std::string_view name, bool update);

#else

/// Where Linux gets a helper from: the distribution's package through PackageKit, or a copy
/// for this user made by uv (for a program the distribution's package lags behind).
enum class HelperRoute { package_service, user_tool };

struct HelperSource {
    HelperRoute route;
    std::string_view package;
};

/// Returns where a helper comes from on Linux, or none for a name this app does not install.
std::optional<HelperSource> linux_helper_source(std::string_view name);

/// Installs or updates a helper the Linux way and answers its state afterwards.
Result<ToolStatus> linux_helper(std::string_view name, bool update);

#endif

}  // namespace core::helpers
