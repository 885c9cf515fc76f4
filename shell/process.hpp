#pragma once
// The running program's own file and arguments, and starting it again.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace shell {

struct ProcessImage {
    std::filesystem::path executable;    // resolved once at start-up
    std::vector<std::string> arguments;  // argv as given, the program's name first
};

/// Resolves the running executable's path and keeps the arguments. Resolved at start-up
/// because after an update replaces the file, the process's own link names the old, deleted one.
ProcessImage current_process_image(int argc, char** argv);

/// Replaces the process by a fresh start of the executable with the same arguments; returns
/// only when that fails.
core::CoreError restart_process(const ProcessImage& image);

}  // namespace shell

namespace shell {

/// Runs a function on a new thread with the given stack size and name, and waits for it.
core::Expected<void, std::string> run_with_stack(std::size_t stack_bytes, const char* name,
                                                 const std::function<void()>& fn);

}  // namespace shell
