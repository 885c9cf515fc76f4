#pragma once
// The per-cue voice plan that the voice step and the voice screen both start from, and how a
// voiced clip is fitted into its cue: the speed-up it gets, what is left over and its state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/cues.hpp"
#include "core/records/voice_draft.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// One Khmer cue as it is to be voiced.
struct ClipPlan {
    std::string text;  // the cue's text as it is
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::uint32_t n = 0;
    std::optional<std::uint8_t> speaker;
    std::string voice;  // the engine's voice id
    std::string key;    // the voice-cache key of the clip: 24 lower-case hex digits
    float pace = 1.0f;  // within the engine's limits
    std::int8_t pitch = 0;
    std::uint64_t gap_ms = 0;  // silence after the cue
    float max_speed = 1.15f;   // 1.0 to 1.3
    records::Overrun rule = records::Overrun::flag;

    friend bool operator==(const ClipPlan&, const ClipPlan&) = default;
};

/// Returns the engine's label in cache keys, which is also its price key: "azure_tts_neural",
/// "kiritts", "voxcpm", "voxcpm_local" or "fixture".
std::string_view voice_engine_label(const records::VoiceChoice& engine);

/// Writes a speed or pace with exactly two decimals ("1.25"); every cache key and clip name
/// uses this one form, so that keys stay stable.
std::string format_speed(float speed);

/// Plans one item per cue, in order. `sorted_starts` holds every cue's start, ascending, repeats
/// kept; `track_end` is where the track ends (the caller's choice: the film's length when known,
/// else the largest cue end).
std::vector<ClipPlan> plan_clips(std::span<const records::Cue> cues, const records::Draft& draft,
                                        const records::VoiceChoice& engine,
                                        std::span<const std::uint64_t> sorted_starts, std::uint64_t track_end);

/// How a fitted clip ends: within its cue (sped up or not), still over but into the silence
/// after the cue, left to run on, or cut at the cue's end.
enum class FitStatus { fits, into_gap, too_long, cut };

/// Returns the voice screen's state of a clip that fitted so: ready for one that fits, else the
/// state of the same name.
records::ClipState clip_state_of(FitStatus status);

/// How a clip of `voice_ms` fits its slot: the speed-up, the milliseconds still over and how it ends.
struct ClipFit {
    float speed = 1.0f;
    std::uint64_t over_ms = 0;
    FitStatus status = FitStatus::fits;

    friend bool operator==(const ClipFit&, const ClipFit&) = default;
};

/// Fits a clip into a slot: sped up in steps of 0.01 as far as needed, up to `max_speed` (at
/// least 1.0); what is still over the slot is flagged, let into the silence after the cue when
/// it fits there (rule gap), or cut.
ClipFit fit_clip_to_cue(std::uint64_t voice_ms, std::uint64_t slot_ms, float max_speed, records::Overrun rule,
                 std::uint64_t gap_ms);

/// Returns an item's slot: its end minus its start, 0 when it ends before it starts.
std::uint64_t slot_ms(const ClipPlan& item);

/// Fits a clip of `voice_ms` into an item's slot with the item's speed limit, rule and gap.
ClipFit fit_clip_to_cue(const ClipPlan& item, std::uint64_t voice_ms);

/// Names the clip file of a cached clip for its speed, time over and rule.
using ClipPathFor = std::function<std::filesystem::path(float speed, std::uint64_t over_ms, records::Overrun rule)>;

/// Builds the voice screen's row of an item. Without a cached clip (`cached` none) the row waits,
/// or has failed when there is an error text; with one it is fitted as `fit_clip_to_cue` says and its
/// clip named by `clip_path`. A blank text is empty whatever else holds. `chars` is the number
/// of characters the cue is billed for.
records::ClipRow clip_row(const ClipPlan& item, const std::optional<records::Meta>& cached,
                          std::optional<std::string> error_text, const ClipPathFor& clip_path, std::uint64_t chars);

}  // namespace core::voice
