#pragma once
// Key art's cost check before a paid key-art run. Gemini draws the key art
// (core/engines/gemini_key_art.hpp).

#include "core/error.hpp"
#include "core/records/settings.hpp"

namespace core::publish {

/// Passes a paid key-art run: a Gemini key must be saved, and a picture that is not under the
/// don't-ask threshold needs a confirmed amount (any amount).
Result<void> require_gemini_art_confirmed(const records::Settings& settings, bool confirmed);

}  // namespace core::publish
