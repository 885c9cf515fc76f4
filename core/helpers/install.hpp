#pragma once
// Installing and updating helper programs with winget. Success is judged by whether the helper
// can be found afterwards; winget's own word only decides an update that changed nothing.

#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"

namespace core::helpers {

/// Returns the winget package that brings a helper, or none for a name this app does not install.
std::optional<std::string_view> winget_package_id(std::string_view name);

/// Runs winget with a verb ("install" or "upgrade") for a package, silently and without questions,
/// and answers its finished run whatever its exit code. Fails with a whole sentence when winget
/// cannot be started at all.
Result<process::ChildExit> run_winget(std::string_view package_id, std::string_view verb);

/// Installs or updates a helper and answers its state afterwards.
Result<ToolStatus> winget_helper(std::string_view name, bool update);

/// Installs a helper with winget and answers its state.
Result<ToolStatus> install_helper(std::string_view name);

/// Updates a helper with winget (installing it when winget has none installed) and answers its state.
Result<ToolStatus> update_helper(std::string_view name);

}  // namespace core::helpers
