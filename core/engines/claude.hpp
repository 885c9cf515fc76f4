#pragma once
// The claude translator: the command-line agent the user has signed in with, run once per request
// with the same prompt, content and answer schema Gemini gets, and the reading of its saved reply.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/gemini_translate.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/process/child.hpp"
#include "core/translate/prompt.hpp"

namespace core::engines {

/// What the user is told when the agent cannot be found.
inline constexpr std::string_view claude_missing_message =
    "The `claude` command was not found. Install Claude Code and sign in with your subscription "
    "(`claude`, then /login), then resume.";

/// Finds the agent: among the helper folders, else home/.local/bin/claude, else
/// home/.claude/local/claude. Without a home folder only the helper folders count, so that a
/// program lying in the current folder is never taken for it.
Result<std::filesystem::path> find_claude();

/// Returns the run of the agent for a request: its arguments, its environment without the two
/// API variables, its private working folder and the user content as its input.
Result<process::ChildRun> claude_run(const std::filesystem::path& program, std::string_view model,
                                     const translate::TranslateRequest& request);

/// Returns why the agent refused the run (`result` of an output whose `is_error` is true), or none.
std::optional<std::string> claude_error_reason(std::string_view output);

/// Judges a finished run: a refusal, a failure without a JSON answer, else the output as the reply.
Result<std::string> claude_outcome(const process::ChildExit& exit);

/// Runs the agent for one request and answers its output's bytes. A pause kills it (Paused).
Result<std::string> claude_translate(std::string_view model, const translate::TranslateRequest& request,
                                     const jobs::ControlReceiver& control);

/// Reads a saved reply of the agent into its (cue number, Khmer) pairs, in answer order.
Result<ReplyLines> parse_claude_reply(std::string_view bytes);

}  // namespace core::engines
