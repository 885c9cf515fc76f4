#pragma once
// The lines of a translate job as its batches come back, shown while it runs or stays paused.

#include "core/error.hpp"
#include "core/records/job.hpp"
#include "core/records/translate_commands.hpp"

namespace core::translate {

/// Builds the view from the job's files alone: one line per source cue, the job's cues with the
/// text and failures of the batches saved so far, its other cues as the Khmer file has them, and
/// the cues of the earliest batch still without a result. Fails when the job is no translate job
/// or its source changed since it started.
Result<records::TranslateProgress> translation_progress(const records::Job& job);

}  // namespace core::translate
