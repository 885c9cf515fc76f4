#pragma once
// The window's close, with the page given a turn first: the shell asks the page to write its
// pending edits, waits a bounded time for the answer, and closes once they are on disk. When
// they are not (a failed write, or no answer in time) the user is told so and chooses to close
// anyway or to stay. The restart after an update goes the same way, and ends the program to
// start it again instead of closing. Everything here runs on the window's thread.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "app/call.hpp"
#include "core/json/value.hpp"

namespace shell {

struct ShellState;

inline constexpr std::string_view close_requested_event = "window://close-requested";
inline constexpr std::string_view close_answered_event = "window://close-answered";

// Long enough for a slow disk to take a transcript; short enough that a hung page does not seem
// to have hung the window too.
inline constexpr std::chrono::milliseconds close_answer_limit{5000};

struct CloseHandshake {
    enum class Stage { open, asking_page, asking_user, closing };
    Stage stage = Stage::open;
    // The request the page is answering; an answer to an older one is stale.
    std::uint64_t token = 0;
    // The close under way ends in a restart (an update was installed).
    bool restart = false;
    // The page's restart call: answered when the user chooses to stay, so the page knows the
    // program goes on; a restart that goes ahead ends the program with it unanswered.
    app::Reply restart_reply;
};

/// Starts closing the window, as its close button or a driver asks: at once when the page does
/// not listen, else once the page has answered. A request while one is under way is dropped.
void request_close(ShellState& state);

/// Starts the restart after an update as a close: the program starts again once the page has
/// written its edits, or once the user chose to restart anyway; staying keeps it running and
/// answers `reply`. A close already under way refuses the restart with a sentence.
void request_restart(ShellState& state, app::Reply reply);

/// Takes the page's answer to a close request: `{"token": n, "saved": bool}`.
void take_close_answer(ShellState& state, const core::json::JsonValue& payload);

}  // namespace shell
