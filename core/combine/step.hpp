#pragma once
// The combine step: part 0 makes the music track when it is to be split from the film's sound
// and measures the mix (loudness pass 1); part 1 renders the export.

#include <cstdint>
#include <filesystem>

#include "core/combine/job.hpp"
#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/jobs/step_context.hpp"

namespace core::combine {

/// Runs one part of a combine job: 0 measures, any other index renders.
Result<void> combine_step(const jobs::StepContext& ctx, const PreparedCombine& prepared, std::uint32_t part);

/// Moves a finished file into place; across file systems it is copied to a temporary sibling of
/// the target first and renamed from there, so the target is never left half-written.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

/// Prepares a combine job for the runner and answers its parts.
Result<jobs::PartWork> combine_part_work(const records::Job& job);

}  // namespace core::combine
