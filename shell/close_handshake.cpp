/*
 * Moves a close or a restart through the stages kept in state.closing. request_close goes from
 * open to asking_page, or straight to closing when the page has no listener. The page's answer or
 * the timer then leads to close_now or ask_user, and the user's choice either closes or returns to
 * open. A restart sets its flag first and takes the same path; close_now reads the flag at the
 * end.
 */
#include "shell/close_handshake.hpp"

#include <string>
#include <utility>

#include "shell/shell_state.hpp"

namespace shell {

namespace {

constexpr std::string_view not_saved_text =
    "Some of your latest edits could not be saved. If you close now, they are lost; stay to see what "
    "went wrong and try again.";

constexpr std::string_view closing_refuses_restart_text =
    "The app is already closing, so it did not restart. Open it again to use the new version.";

std::string no_answer_text() {
    return "The window did not confirm within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(close_answer_limit).count()) +
           " seconds that your latest edits were saved. If you close now, edits not yet written may be lost.";
}

void close_now(ShellState& state) {
    // The stage is set before the platform is called, so a close request arriving from here on
    // goes straight to close_window and does not ask the page again.
    state.closing.stage = CloseHandshake::Stage::closing;
    if (state.closing.restart) {
        state.restart_requested = true;
        state.platform->quit_for_restart();
    } else {
        state.platform->close_window();
    }
}

void ask_user(ShellState& state, const std::string& why) {
    state.closing.stage = CloseHandshake::Stage::asking_user;
    state.platform->ask_close_anyway(why, [&state](bool close_anyway) {
        if (state.closing.stage != CloseHandshake::Stage::asking_user) return;
        if (close_anyway) {
            close_now(state);
        } else {
            state.closing.stage = CloseHandshake::Stage::open;
            state.closing.restart = false;
            // The exchange empties the stored reply before it is called, so it is answered once at
            // most. A plain close has stored none.
            if (auto reply = std::exchange(state.closing.restart_reply, nullptr)) reply(app::null_answer());
        }
    });
}

}  // namespace

void request_close(ShellState& state) {
    if (!state.platform) return;
    CloseHandshake& c = state.closing;
    if (c.stage == CloseHandshake::Stage::closing) return state.platform->close_window();
    if (c.stage != CloseHandshake::Stage::open) return;
    // A page still loading, or one that never listened, holds nothing to write.
    if (state.listeners.listeners_of(std::string(close_requested_event)).empty()) return close_now(state);
    c.stage = CloseHandshake::Stage::asking_page;
    // Each request gets its own number. If the user stayed after request 1 and request 2 is now
    // waiting, the timer of request 1 finds token 2 and does nothing.
    std::uint64_t token = ++c.token;
    state.emit(close_requested_event, "{\"token\":" + std::to_string(token) + "}");
    state.platform->post_after(close_answer_limit, [&state, token] {
        if (state.closing.stage == CloseHandshake::Stage::asking_page && state.closing.token == token)
            ask_user(state, no_answer_text());
    });
}

void request_restart(ShellState& state, app::Reply reply) {
    if (!state.platform || state.closing.stage != CloseHandshake::Stage::open)
        return reply(core::fail(std::string(closing_refuses_restart_text)));
    state.closing.restart = true;
    state.closing.restart_reply = std::move(reply);
    request_close(state);
}

void take_close_answer(ShellState& state, const core::json::JsonValue& payload) {
    CloseHandshake& c = state.closing;
    const auto* token = payload.find("token");
    if (c.stage != CloseHandshake::Stage::asking_page || !token ||
        token->kind() != core::json::JsonValue::Kind::unsigned_int || token->as_unsigned() != c.token)
        return;
    const auto* saved = payload.find("saved");
    // Only a true boolean closes; a missing value or one of another type counts as not saved.
    if (saved && saved->is_bool() && saved->as_bool())
        close_now(state);
    else
        ask_user(state, std::string(not_saved_text));
}

}  // namespace shell
