#pragma once
// A translate job as its parts read it: its settings, source cues and batches, built once each
// time the job starts or resumes, and the files it keeps in its work folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/records/cues.hpp"
#include "core/records/job.hpp"
#include "core/records/translate.hpp"
#include "core/translate/plan.hpp"

namespace core::translate {

/// A translate job's working record.
struct TranslateRun {
    records::TranslateSettings settings;
    std::filesystem::path source;     // the source cue file, the job's first input
    std::vector<records::Cue> cues;   // the source file's cues, in file order
    std::vector<Batch> batches;       // from plan_batches; counted from 0
};

/// Reads the job back: its settings, its unchanged source and the batches. Fails before any part
/// runs when the job has no input, its source changed since it was planned or holds no cue.
Result<TranslateRun> translate_settings_from_job(const records::Job& job);

/// Returns the first cue of the run with that number, or none.
const records::Cue* planned_cue(const TranslateRun& run, std::uint32_t n);

/// Returns the run's cues for the numbers, in the numbers' order (numbers with no cue skipped).
std::vector<records::Cue> collect_planned_cues(const TranslateRun& run, const std::vector<std::uint32_t>& numbers);

/// Returns the lines of a Khmer cue file by cue number; empty when it is missing or unreadable.
/// A file refused for its size, or for a cue longer than a cue can be, fails with that sentence:
/// it is not taken for an empty one, which a run would write over.
Result<records::CueTexts> known_khmer_lines(const std::filesystem::path& path);

/// Returns a batch's result file in the work folder: "batch-007.json".
std::filesystem::path batch_result_path(const std::filesystem::path& work, std::uint32_t batch);

/// Reads a batch's result; none when it is missing, unreadable or does not parse.
std::optional<records::BatchResult> read_batch_result(const std::filesystem::path& work, std::uint32_t batch);

/// Returns a batch's label: "cues 12–40", its first and last cue (an en dash between).
std::string batch_label(const Batch& batch);

}  // namespace core::translate
