#pragma once
// Key art drawn by Gemini: the frame choice (which stills show a usable face, and a two-line hook
// in Khmer), and the picture itself, made through an interaction that is polled until it finishes.
// The cost check before a paid key-art run is publishing's (core/publish/key_art.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/publish/timings.hpp"
#include "core/records/combine_commands.hpp"
#include "core/records/settings.hpp"

namespace core::engines {

/// Returns, in order and with repeats, n - 1 for each element of the "frames" array that is a
/// whole number n (written without fraction or exponent) from 1 to the number of frames shown;
/// other elements are skipped.
std::vector<std::size_t> frame_choices(const json::JsonValue& frames, std::size_t shown);

/// The generateContent body that shows Gemini the stills with the title and the dialogue.
json::JsonValue gemini_art_frames_request(std::string_view title, const std::vector<std::string>& dialogue,
                                          const std::vector<std::string>& frames);

/// Reads the frame choice from the answer's text, for `shown` stills: at most three indices, no
/// repeat right after itself, and the hook's non-blank lines.
Result<records::ArtPlan> gemini_art_frames_reply(std::string_view text, std::size_t shown);

/// Asks the model of the settings at `root` (the v1beta root) which stills to use.
Result<records::ArtPlan> gemini_art_choose_frames(std::string_view root, const records::Settings& settings,
                                                  std::string_view title, const std::vector<std::string>& dialogue,
                                                  const std::vector<std::string>& frames,
                                                  const jobs::ControlReceiver& control);

/// The interactions body that asks for the picture of `kind` from the stills.
json::JsonValue gemini_art_request(records::ArtKind kind, const std::vector<std::string>& frames);

/// Reads the picture's bytes from a finished interaction, or why there is none.
Result<std::string> gemini_art_reply(const json::JsonValue& reply);

/// Creates the picture's interaction and polls it every `timings.art_poll` until it is neither
/// queued nor in progress, for at most `timings.art_limit`; each request may take 120 seconds.
Result<std::string> gemini_art_draw(records::ArtKind kind, const std::vector<std::string>& frames,
                                    const publish::PublishTimings& timings,
                                    const jobs::ControlReceiver& control);

}  // namespace core::engines
