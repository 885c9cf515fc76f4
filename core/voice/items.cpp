/*
 * Plans how each cue is to be voiced and measures a voiced clip against the time its cue leaves.
 * plan_clips merges a cue with the draft's cast, the draft's fixes and the engine's limits into
 * one item, including its cache key and the silence after it. Once a clip's length is known,
 * fit_clip_to_cue turns it and the item into a speed and a leftover, and clip_row puts plan, fit
 * and cached facts together as one screen row. Nothing is kept between calls.
 */
#include "core/voice/items.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/library/hashes.hpp"
#include "core/text/hex.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::voice {

// The label both selects the engine's controls and begins every cache key, so changing one of
// these strings orphans the clips already cached under it. An alternative not tested here falls
// through to "fixture".
std::string_view voice_engine_label(const records::VoiceChoice& engine) {
    if (std::holds_alternative<records::AzureVoice>(engine)) return "azure_tts_neural";
    if (std::holds_alternative<records::KiriVoice>(engine)) return "kiritts";
    if (std::holds_alternative<records::VoxcpmVoice>(engine)) return "voxcpm";
    if (std::holds_alternative<records::VoxcpmLocalVoice>(engine)) return "voxcpm_local";
    return "fixture";
}

std::string format_speed(float speed) { return text::fixed_decimals(static_cast<double>(speed), 2); }

std::vector<ClipPlan> plan_clips(std::span<const records::Cue> cues, const records::Draft& draft,
                                        const records::VoiceChoice& engine,
                                        std::span<const std::uint64_t> sorted_starts, std::uint64_t track_end) {
    const std::string_view label = voice_engine_label(engine);
    // Every label is a known engine, and the first voice of each catalogue is its default.
    const records::EngineControls controls = *records::engine_controls(label);
    std::vector<ClipPlan> items;
    items.reserve(cues.size());
    for (const records::Cue& cue : cues) {
        ClipPlan item;
        item.text = cue.text;
        item.start_ms = cue.start_ms;
        item.end_ms = cue.end_ms;
        item.n = cue.n;
        item.speaker = cue.speaker;

        // A speaker the cast does not hold gets the engine's first voice with pitch 0 and pace
        // 1.0, and those defaults pass through the clamps below as well.
        auto cast = draft.cast.find(records::speaker_key(cue.speaker));
        std::int8_t pitch = 0;
        float pace = 1.0f;
        if (cast != draft.cast.end()) {
            item.voice = cast->second.voice;
            pitch = cast->second.pitch_st;
            pace = cast->second.pace;
        } else {
            item.voice = controls.voices.front().id;
        }
        // Clamping comes before the key is built, so a pace beyond the engine's limit and the
        // limit itself share one clip.
        item.pitch = std::clamp(pitch, controls.pitch_st.first, controls.pitch_st.second);
        item.pace = std::clamp(pace, controls.pace.first, controls.pace.second);

        auto fix = draft.fixes.find(cue.n);
        const records::CueFix* cue_fix = fix == draft.fixes.end() ? nullptr : &fix->second;
        // The take is part of the key, so a new take number asks for a new clip even when voice
        // and text are unchanged.
        const std::uint32_t take = cue_fix ? cue_fix->take : 0;
        item.max_speed = records::clip_max_speed(draft, cue_fix);
        item.rule = records::clip_rule(draft, cue_fix);

        // Times, speed limit and rule stay out of the key: changing them needs no new clip.
        const std::string source = std::string(label) + "|" + item.voice + "|" + std::to_string(item.pitch) + "|" +
                                   format_speed(item.pace) + "|" + std::to_string(take) + "|" +
                                   std::string(text::trim_white_space(cue.text));
        // Only the key uses the trimmed text, so white space around a cue's text does not force a
        // new clip. Twelve digest bytes give the 24 digits.
        item.key = text::to_hex_prefix(library::sha256_digest(source), 12);

        // Finds the first start at or after this cue's end. With starts 1000, 3500 and 5200, a cue
        // ending at 4000 gets a gap of 1200, and one ending at 5200 gets 0.
        auto next = std::lower_bound(sorted_starts.begin(), sorted_starts.end(), cue.end_ms);
        // The larger of the two keeps the unsigned subtraction below from wrapping when the track
        // ends before the cue does.
        const std::uint64_t silence_end = next != sorted_starts.end() ? *next : std::max(track_end, cue.end_ms);
        item.gap_ms = silence_end - cue.end_ms;
        items.push_back(std::move(item));
    }
    return items;
}

records::ClipState clip_state_of(FitStatus status) {
    switch (status) {
        case FitStatus::fits: return records::ClipState::ready;
        case FitStatus::into_gap: return records::ClipState::into_gap;
        case FitStatus::too_long: return records::ClipState::too_long;
        case FitStatus::cut: return records::ClipState::cut;
    }
    return records::ClipState::ready;
}

ClipFit fit_clip_to_cue(std::uint64_t voice_ms, std::uint64_t slot_ms, float max_speed, records::Overrun rule,
                 std::uint64_t gap_ms) {
    if (voice_ms <= slot_ms) return {1.0f, 0, FitStatus::fits};
    const double v = static_cast<double>(voice_ms);
    // Rounded up to the next hundredth, since rounding down could leave the clip longer than its
    // slot. The tiny subtraction stops floating-point noise from lifting an exact hundredth by one
    // step: 2300 ms in 2000 ms needs 1.15. An empty slot counts as 1 ms to avoid dividing by zero.
    const double needed = std::ceil(v / static_cast<double>(std::max<std::uint64_t>(slot_ms, 1)) * 100 - 0.000001) / 100;
    // A limit that is not a number allows no speed-up at all.
    const double cap = std::isnan(max_speed) ? 1.0 : std::max(static_cast<double>(max_speed), 1.0);
    ClipFit fit;
    fit.speed = static_cast<float>(std::min(needed, cap));
    // With 3000 ms in a 2000 ms slot and a limit of 1.25, the needed 1.5 is capped, the clip lasts
    // 2400 ms and 400 ms are over.
    const auto sped_ms = static_cast<std::uint64_t>(std::round(v / static_cast<double>(fit.speed)));
    if (sped_ms <= slot_ms) return {fit.speed, 0, FitStatus::fits};
    fit.over_ms = sped_ms - slot_ms;
    switch (rule) {
        case records::Overrun::flag: fit.status = FitStatus::too_long; break;
        case records::Overrun::gap:
            // The silence must hold the whole overrun: 400 ms over goes into a gap of 400, but a
            // gap of 399 makes it too long.
            fit.status = gap_ms >= fit.over_ms ? FitStatus::into_gap : FitStatus::too_long;
            break;
        case records::Overrun::cut: fit.status = FitStatus::cut; break;
    }
    return fit;
}

std::uint64_t slot_ms(const ClipPlan& item) { return item.end_ms >= item.start_ms ? item.end_ms - item.start_ms : 0; }

ClipFit fit_clip_to_cue(const ClipPlan& item, std::uint64_t voice_ms) {
    return fit_clip_to_cue(voice_ms, slot_ms(item), item.max_speed, item.rule, item.gap_ms);
}

records::ClipRow clip_row(const ClipPlan& item, const std::optional<records::Meta>& cached,
                          std::optional<std::string> error_text, const ClipPathFor& clip_path, std::uint64_t chars) {
    records::ClipRow row;
    row.n = item.n;
    row.start_ms = item.start_ms;
    row.end_ms = item.end_ms;
    row.speaker = item.speaker;
    row.text = item.text;
    row.gap_ms = item.gap_ms;
    row.max_speed = item.max_speed;
    row.rule = item.rule;
    row.chars = chars;
    // An error text counts only while there is no cached clip; with one, the row shows the clip
    // and drops the error.
    if (!cached) {
        row.state = error_text ? records::ClipState::failed : records::ClipState::waiting;
        row.reason = std::move(error_text);
    } else {
        const ClipFit fit = fit_clip_to_cue(item, cached->ms);
        row.state = clip_state_of(fit.status);
        row.voice_ms = cached->ms;
        row.speed = fit.speed;
        row.over_ms = fit.over_ms;
        row.peaks = cached->peaks;
        if (clip_path) row.clip = clip_path(fit.speed, fit.over_ms, item.rule);
    }
    // Set last so that it overrides whichever state was chosen above.
    if (text::is_blank(item.text)) row.state = records::ClipState::empty;
    return row;
}

}  // namespace core::voice
