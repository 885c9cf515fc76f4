#pragma once
// What changes a film's chain record: the user's answers, the chain task's moves from state to
// state, the sentence that explains a cost, and the step job a full dub takes up.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/prices/prices.hpp"
#include "core/records/chain.hpp"
#include "core/records/job.hpp"

namespace core::chain {

/// Sends a saved chain record on to the front end.
using EmitChain = std::function<void(const records::Chain&)>;

/// Returns a step's name as the chain record writes it ("transcribe", "translate", ...).
std::string_view chain_step_name(records::ChainStep step);

/// Applies the user's answer to the film's chain record (a fresh one, paused before transcription,
/// when none reads) and saves it. An answer never changes the state. Stop deletes the record
/// instead (a missing file is no error) and answers none.
Result<std::optional<records::Chain>> apply_chain_answer(const std::filesystem::path& film_dir,
                                                         const records::Answer& answer);

/// Puts the new state into the task's record and saves it; only a saved record is emitted, and
/// its copy answered. On a failed save the record keeps the new state in memory only; a stopping
/// state whose film folder is not there any more is emitted all the same. Once a copy on another
/// computer has taken the dub's hold over, nothing is saved: the Paused error of
/// `taken_over_message` is answered, and that copy's record emitted.
Result<records::Chain> set_chain_state(const std::filesystem::path& film_dir, records::Chain& chain,
                                       records::ChainState state, const EmitChain& emit);

/// Explains how an estimate was reached, for example "1.50 hours of sound at the listed $0.20
/// (read 2026-11-20) per hour. Your own plan may differ."
std::string cost_basis_text(const prices::Estimate& estimate);

/// Reads a step's saved job for the full dub to take up unchanged; none when it is missing,
/// unreadable, not the job asked for, or already done.
std::optional<records::Job> load_chain_job(const std::filesystem::path& film_dir, std::string_view id);

}  // namespace core::chain
