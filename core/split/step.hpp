#pragma once
// The split job: one part that cuts a video into chunks with ffmpeg, without re-encoding, then
// names them after the video in the output folder beside a `.chunks.json` manifest.

#include <filesystem>

#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/jobs/step_context.hpp"
#include "core/records/job.hpp"
#include "core/records/split.hpp"

namespace core::split {

/// What the split's part works from: the job's settings and the video's length.
struct PreparedSplit {
    records::SplitSettings settings;
    double duration_s = 0;
};

/// Reads what a chosen video is, refusing a file with nothing to split: an empty one, or one with
/// neither a moving picture nor sound.
Result<records::MediaFacts> split_source_facts(const std::filesystem::path& video);

/// Refuses a chunk length under one second (or not a number) and makes the output folder: what
/// `start_split` checks before a job is opened.
Result<void> check_split_start(const records::SplitSettings& settings);

/// Opens (or finds again) the split job of a video and output folder, whose folder is the output
/// folder; the settings must have passed `check_split_start`.
Result<records::Job> split_open_job(const records::SplitSettings& settings);

/// Reads the job's settings and the video's length before the job starts.
Result<PreparedSplit> split_probe_duration(const records::Job& job);

/// Cuts the video into chunks, from the start whatever an earlier attempt left.
Result<void> split_part(const jobs::StepContext& ctx, const PreparedSplit& prepared);

/// Prepares a split job for the runner and answers its part.
Result<jobs::PartWork> split_part_work(const records::Job& job);

/// Reads a chunk manifest.
Result<records::Chunks> split_read_chunks(const std::filesystem::path& manifest);

}  // namespace core::split
