#pragma once
// Showing files in the desktop's file manager, through GIO and the session bus.

#include <filesystem>
#include <vector>

#include "core/error.hpp"

namespace shell {

/// Asks the desktop's file manager to show the files selected in their folder (the freedesktop
/// FileManager1 interface on the session bus); without one, opens the first file's folder with the
/// desktop's default handler. When neither can, fails with a whole sentence that gives the first
/// file's path, so the user can still find it.
core::Result<void> show_in_file_manager(const std::vector<std::filesystem::path>& paths);

}  // namespace shell
