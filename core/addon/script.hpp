#pragma once
// The offline add-on's Python script, carried inside the application and written into the
// add-on folder before every run.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace core::addon {

/// Returns the text of the add-on's script, addons.py.
std::string_view addon_script();

/// Makes sure the add-on folder holds the current script and answers its path. An identical copy
/// is kept; any other is replaced in one step, so that a run reading it never sees half of it.
Result<std::filesystem::path> write_addon_script();

}  // namespace core::addon
