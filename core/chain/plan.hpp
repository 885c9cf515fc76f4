#pragma once
// Choosing a full dub's next step from the film's files, and planning it: the step's settings,
// the job to run and, for a paid step, what it would cost and send.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/jobs/registry.hpp"
#include "core/prices/prices.hpp"
#include "core/records/chain.hpp"
#include "core/records/job.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "core/records/transcribe.hpp"
#include "core/records/translate.hpp"
#include "core/records/voice_draft.hpp"

namespace core::chain {

/// The engines of one full dub, fixed when it starts.
struct ChainEngines {
    records::TranslatorChoice translator;
    records::EngineChoice transcribe_engine;
    records::VoiceChoice voice_engine;
};

/// What a paid step would cost, and what it would send to whom.
struct ChainQuote {
    prices::Estimate estimate;
    std::string sends;
};

/// The job the full dub runs for a step: its registered task, or none when another run (the
/// step's own tool, the job list) already holds the id, with `job` then as last saved.
struct ChainJob {
    std::optional<jobs::JobTask> task;
    records::Job job;
};

/// Opens a job of a folder under an id reserved and held first, as `jobs::Running::open_task`
/// does: the job's registered task, or none when another run of this process already holds the id.
using OpenTask = std::function<Result<std::optional<jobs::JobTask>>(
    const std::filesystem::path& dir, const std::string& id, const std::function<Result<records::Job>()>& open)>;

/// Opens a planned step's job through `OpenTask`, once: the id is reserved before anything is
/// opened, so a job running from its tool keeps its file and work folder.
class MakeJob {
public:
    MakeJob(std::filesystem::path dir, std::string id, std::function<Result<records::Job>()> open)
        : dir_(std::move(dir)), id_(std::move(id)), open_(std::move(open)) {}
    MakeJob(MakeJob&&) = default;
    MakeJob& operator=(MakeJob&&) = default;
    MakeJob(const MakeJob&) = delete;
    MakeJob& operator=(const MakeJob&) = delete;

    Result<ChainJob> operator()(const OpenTask& open_task);

    const std::string& id() const { return id_; }

private:
    std::filesystem::path dir_;
    std::string id_;
    std::function<Result<records::Job>()> open_;
};

/// A planned step: how to open its job, and its price when the user may have to agree to it.
struct StepPlan {
    MakeJob make_job;
    std::optional<ChainQuote> quote;
};

/// The film or its file list could not be read.
struct NextUnreadable {
    CoreError error;
};
/// Every step's output is present and current; `done` counts the lines the dub went without.
struct NextAllDone {
    records::ChainDone done;
};
/// A step after transcription is next, and the speakers are not confirmed.
struct NextCheckSpeakers {
    records::ChainStep step;
};
/// The step was chosen, but planning it failed.
struct NextPlanFailed {
    records::ChainStep step;
    CoreError error;
};
/// The step to run and its plan.
struct NextReady {
    records::ChainStep step;
    StepPlan plan;
};
using NextStep = std::variant<NextUnreadable, NextAllDone, NextCheckSpeakers, NextPlanFailed, NextReady>;

/// Returns the file whose presence and freshness mark a step done; none for transcription when
/// the film has no source cue file yet.
std::optional<std::filesystem::path> step_output_path(const records::Film& film, records::ChainStep step);

/// Returns the first step whose output is missing or has stale inputs; none when all are current.
Result<std::optional<records::ChainStep>> first_unfinished_step(const records::Film& film);

/// Counts what a finished dub went without: the lines of the Khmer cue file that its translation
/// record keeps as failed, and the lines with text whose clip failed, as the Voice screen shows
/// them with the draft and the dub's voice engine.
records::ChainDone finished_dub(const records::Film& film, const ChainEngines& engines);

/// Plans a step with the full dub's own settings, or with what was made before.
Result<StepPlan> plan_chain_step(const records::Film& film, records::ChainStep step, const ChainEngines& engines,
                                 const records::Settings& settings);

/// Reads the film, chooses its next step and plans it; the speaker check comes before any step
/// after transcription.
NextStep next_chain_step(const std::filesystem::path& film_dir, const records::Settings& settings,
                         const ChainEngines& engines, bool need_speaker_check);

}  // namespace core::chain
