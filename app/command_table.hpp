#pragma once
// The table of the application's 73 commands and the dispatcher that answers every call once.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/app.hpp"
#include "app/call.hpp"

namespace app {

/// How a command runs: inside the dispatcher on the delivering thread; its body on one of the
/// application's kept pool threads; or on a thread of its own, for the few that only wait on one
/// web request or read one small file.
enum class RunKind { at_once, pool, task };

/// A command's body: reads its arguments and answers.
using Body = Outcome (*)(App&, const Args&);

/// Finds the folder of the film a call reads, from its arguments; none when they name none (an
/// argument that does not read is left for the body to answer).
using FilmOf = std::optional<std::filesystem::path> (*)(const Args&);

struct Command {
    std::string_view name;
    RunKind kind;
    Body body;  // null while the command's feature is not built yet
    // For a command that reads a film: a call whose film folder is gone, or does not answer, is
    // answered with the folder's sentence before the body runs.
    FilmOf film = nullptr;
};

/// Returns the whole table, in the order of the feature families.
std::span<const Command> command_table();

/// Finds a command by its exact name; null when there is none.
const Command* find_command(std::string_view name);

/// Takes a call over and answers it exactly once; false (the call left unanswered) when no command
/// has that name, so the host answers "Command {} not found".
bool invoke(App& app, Call call);

/// The host's answer to a call whose name is no command.
std::string command_not_found(std::string_view name);

}  // namespace app
