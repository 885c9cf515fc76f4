#pragma once
// The voice step's draft (a voice per speaker, the speed limit, the overrun rule, per-cue fixes
// and two output switches) and the settings of a voice job, which add the engine, the track to
// write, the film's length and the cue file's hash to the draft's own keys.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"

namespace core::records {

/// What happens to a clip still longer than its cue at the allowed speed.
enum class Overrun { flag, gap, cut };
constexpr auto describe(std::type_identity<Overrun>) {
    using namespace core::json;
    return enumeration<Overrun>("Overrun",
                                {{"flag", Overrun::flag}, {"gap", Overrun::gap}, {"cut", Overrun::cut}});
}

/// One speaker's voice: the catalogue id, a pitch shift in semitones and a pace factor.
struct CastEntry {
    std::string voice;
    std::int8_t pitch_st = 0;
    float pace = 1.0f;

    friend bool operator==(const CastEntry&, const CastEntry&) = default;
};
constexpr auto describe(std::type_identity<CastEntry>) {
    using namespace core::json;
    return record<CastEntry>("CastEntry", field("voice", &CastEntry::voice),
                             field("pitch_st", &CastEntry::pitch_st), field("pace", &CastEntry::pace));
}

/// One cue's own overrides; `take` counts the user's requests to voice the cue again.
struct CueFix {
    std::optional<float> max_speed;
    std::optional<Overrun> rule;
    std::uint32_t take = 0;

    friend bool operator==(const CueFix&, const CueFix&) = default;
};
constexpr auto describe(std::type_identity<CueFix>) {
    using namespace core::json;
    // Absent overrides are left out when written, in every form; take is always written.
    return record<CueFix>("CueFix", field("max_speed", &CueFix::max_speed, defaulted | skip_absent),
                          field("rule", &CueFix::rule, defaulted | skip_absent),
                          field("take", &CueFix::take, defaulted));
}

/// The user's voice choices for one film. Every key may be absent and takes these defaults.
struct Draft {
    std::map<std::string, CastEntry> cast;  // by speaker key ("S1", "all"), byte order
    float max_speed = 1.15f;
    Overrun overrun = Overrun::flag;
    std::map<std::uint32_t, CueFix> fixes;  // by cue number
    bool per_speaker = true;
    bool clips = false;

    friend bool operator==(const Draft&, const Draft&) = default;
};
constexpr auto describe(std::type_identity<Draft>) {
    using namespace core::json;
    return record<Draft>(
        "Draft", field("cast", &Draft::cast, defaulted), field("max_speed", &Draft::max_speed, defaulted),
        field("overrun", &Draft::overrun, defaulted), field("fixes", &Draft::fixes, defaulted),
        field("per_speaker", &Draft::per_speaker, defaulted), field("clips", &Draft::clips, defaulted));
}

struct AzureVoice {
    std::string region;
    friend bool operator==(const AzureVoice&, const AzureVoice&) = default;
};
constexpr auto describe(std::type_identity<AzureVoice>) {
    using namespace core::json;
    return variant_record<AzureVoice>("VoiceChoice::Azure", field("region", &AzureVoice::region));
}
struct KiriVoice {
    friend bool operator==(const KiriVoice&, const KiriVoice&) = default;
};
struct VoxcpmVoice {
    friend bool operator==(const VoxcpmVoice&, const VoxcpmVoice&) = default;
};
struct VoxcpmLocalVoice {
    friend bool operator==(const VoxcpmLocalVoice&, const VoxcpmLocalVoice&) = default;
};
struct FixtureVoice {
    friend bool operator==(const FixtureVoice&, const FixtureVoice&) = default;
};

/// The voice engine of a job, tagged inside by "kind".
using VoiceChoice = std::variant<AzureVoice, KiriVoice, VoxcpmVoice, VoxcpmLocalVoice, FixtureVoice>;
constexpr auto describe(std::type_identity<VoiceChoice>) {
    using namespace core::json;
    return tagged_inside<VoiceChoice>("VoiceChoice", "kind", struct_variant<AzureVoice>("azure"),
                                      unit_variant<KiriVoice>("kiri"), unit_variant<VoxcpmVoice>("voxcpm"),
                                      unit_variant<VoxcpmLocalVoice>("voxcpm_local"),
                                      unit_variant<FixtureVoice>("fixture"));
}

/// A voice job's settings: the draft's keys among the job's own.
struct VoiceSettings {
    Draft draft;
    VoiceChoice engine;
    std::filesystem::path out;                 // the voice track to write
    std::optional<std::uint64_t> duration_ms;  // the film's length, when known
    std::string srt_hash;                      // SHA-256 of the Khmer cue file, lower-case hex

    friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};
constexpr auto describe(std::type_identity<VoiceSettings>) {
    using namespace core::json;
    return record<VoiceSettings>("Settings", field("draft", &VoiceSettings::draft, flatten),
                                 field("engine", &VoiceSettings::engine), field("out", &VoiceSettings::out),
                                 field("duration_ms", &VoiceSettings::duration_ms),
                                 field("srt_hash", &VoiceSettings::srt_hash));
}

/// Reads a draft file's bytes (object or array form; absent keys take the defaults).
Expected<Draft, json::Error> parse_draft_json(std::string_view bytes);

/// Writes a draft as its file holds it: pretty, every key every time.
std::string draft_to_pretty_json(const Draft& draft);

/// Makes a voice job's settings value; fails only on an out path that is not UTF-8.
Expected<json::JsonValue, json::Error> serialize_voice_settings(const VoiceSettings& settings);

/// Reads a voice job's settings value; only an object is accepted.
Expected<VoiceSettings, json::Error> voice_settings_from_value(const json::JsonValue& value);

/// Reads a voice engine from a value: an object (kind anywhere) or an array (kind first).
Expected<VoiceChoice, json::Error> deserialize_voice_choice(const json::JsonValue& value);

}  // namespace core::records
