#pragma once
// A full dub whose record says running while nothing runs it: the application closed under it, or
// its film's folder went while it ran.

#include <filesystem>

#include "core/records/chain.hpp"

namespace core::chain {

/// Turns a record that stands running at a step into paused at the same step; answers whether it
/// changed. Any other state is left alone.
bool pause_left_running(records::Chain& chain);

/// Turns a chain record that stands running at a step into paused at the same step and saves it,
/// unless another process of the program holds the dub; any other state, or a missing or
/// unreadable record, is left alone. Never fails.
void pause_chain_after_restart(const std::filesystem::path& film_dir);

}  // namespace core::chain
