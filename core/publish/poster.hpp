#pragma once
// The checks around a poster or banner: that a paid picture may be drawn, and where a drawn
// picture may be saved.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/records/poster.hpp"
#include "core/records/settings.hpp"

namespace core::publish {

/// Passes when an OpenAI key is saved; else the sentence asking for one.
Result<void> require_openai_key();

/// Passes one picture at a quality: one that is not under the don't-ask threshold needs a
/// confirmed amount (any amount); a quality without a price needs none.
Result<void> require_poster_confirmed(const records::Settings& settings, records::Quality quality,
                                      bool confirmed);

/// Writes PNG bytes to a path whose name ends in ".png" (lower case) and does not start with a
/// dot, in a folder that exists, replacing an older file; answers the path.
Result<std::filesystem::path> poster_save_file(const std::filesystem::path& path, std::string_view png);

}  // namespace core::publish
