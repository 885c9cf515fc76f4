#pragma once
// A full dub's task: step after step, each chosen afresh from the film's files, until every output
// is current or something needs the user (the speaker check, a cost, a failure or a pause).

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/chain/plan.hpp"
#include "core/chain/state.hpp"
#include "core/error.hpp"
#include "core/jobs/registry.hpp"
#include "core/records/chain.hpp"
#include "core/records/job.hpp"

namespace core::chain {

/// The sentence of a step that ran to its end and is chosen again all the same.
inline constexpr std::string_view step_repeated_message =
    "This step finished, but its file is still missing or out of date, so it was not run again. Open the tool to "
    "see why.";

/// The sentence of a step whose price came out as no number at all.
inline constexpr std::string_view cost_unknown_message =
    "The cost of this step could not be worked out, so it was not run.";

/// Chooses and plans the next step, as `next_chain_step` does with the task's settings and engines.
using DecideStep = std::function<NextStep(bool need_speaker_check)>;
/// Runs a step's job for the full dub and answers it as it ended.
using RunChainJob = std::function<records::Job(ChainJob)>;

/// Runs the full dub of a film folder from its saved record (or, when none reads, from running
/// before transcription, unsaved). Answers the record as last saved, or the error that ended the
/// dub outside its steps: an unreadable film, a decision that threw, or a record that could not be
/// saved. A film whose folder went while a step ran is sent as failed at that step, unsaved. A dub
/// whose hold a copy on another computer took over (looked at before each step and each saving)
/// runs no further step and saves nothing: its step's job is paused, and the Paused error of
/// `taken_over_message` answered.
Result<records::Chain> run_chain(const std::filesystem::path& dir, const DecideStep& decide, const EmitChain& emit,
                                 jobs::Running& running, const RunChainJob& run_job);

/// Runs a step's job: its registered task on this thread, with every change sent as progress; or,
/// when another run holds the id, waits for that run to end (looking at once, then every `poll`)
/// and answers the job as that run saved it, else as it was handed in.
records::Job run_chain_job(jobs::Running& running, ChainJob job, std::chrono::milliseconds poll);

}  // namespace core::chain
