#pragma once
// A full dub left running when the application closed.

#include <filesystem>

namespace core::chain {

/// Turns a chain record that stands running at a step into paused at the same step and saves it;
/// any other state, or a missing or unreadable record, is left alone. Never fails.
void pause_chain_after_restart(const std::filesystem::path& film_dir);

}  // namespace core::chain
