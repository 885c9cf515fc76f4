/*
 * Builds ffmpeg's inputs and filter text for an export's sound and reads back loudnorm's
 * measurement. The graph names streams by the order in which the inputs are listed, so the two
 * must change together. Its chains end in [mix], which the loudnorm filter takes up and turns into
 * [out]. A measurement parsed from one pass can be handed to that filter for the next. No state is
 * kept between calls.
 */
#include "core/combine/mix_graph.hpp"

#include <cmath>

#include "core/json/json.hpp"
#include "core/media/probe.hpp"
#include "core/text/numbers.hpp"

namespace core::combine {

namespace {

using records::CombineSettings;
using records::Loudness;

// Planar float, 48 kHz, stereo: where every chain starts.
constexpr std::string_view base = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

std::string gain(float db) { return "volume=" + text::shortest_decimal(db) + "dB"; }

// The text brings its own leading comma, so it can follow the base format directly and vanish at
// 0. For example, 250 gives ",adelay=250:all=1" and -1500 gives
// ",atrim=start=1.500,asetpts=PTS-STARTPTS". Without asetpts the trimmed voice would keep its old
// timestamps and not move earlier.
std::string voice_shift(std::int32_t offset_ms) {
    if (offset_ms > 0) return ",adelay=" + std::to_string(offset_ms) + ":all=1";
    if (offset_ms < 0)
        return ",atrim=start=" + text::fixed_decimals(-static_cast<double>(offset_ms) / 1000.0, 3) +
               ",asetpts=PTS-STARTPTS";
    return "";
}

std::string joined(const std::vector<std::string>& chains) {
    std::string graph;
    for (const std::string& chain : chains) {
        if (!graph.empty()) graph += ';';
        graph += chain;
    }
    return graph;
}

}  // namespace

std::vector<std::string> ffmpeg_seek_inputs(const CombineSettings& settings) {
    std::vector<std::string> args;
    auto input = [&](const std::filesystem::path& path) {
        // ffmpeg applies -ss to the next input only, so it is repeated before each one to keep
        // them all in step.
        if (settings.sample_from) {
            args.push_back("-ss");
            args.push_back(text::fixed_decimals(*settings.sample_from, 3));
        }
        args.push_back("-i");
        args.push_back(path.string());
    };
    // This order fixes the indexes: film 0, voice 1, music 2. Muted music is still listed, so an
    // input added after it keeps its number.
    input(settings.video);
    input(settings.voice);
    if (settings.music) input(*settings.music);
    return args;
}

Result<std::string> combine_mix_graph(const CombineSettings& settings, bool has_original_sound,
                                      const media::SoundTrack& sound) {
    std::vector<std::string> chains;
    std::vector<std::string> bed_labels;
    const records::Mix& mix = settings.mix;

    if (settings.music && !mix.music.mute) {
        chains.push_back("[2:a:0]" + std::string(base) + "," + gain(mix.music.db) + "[music]");
        bed_labels.push_back("[music]");
    }
    if (has_original_sound && !mix.original.mute) {
        // Mixed on the film's clock: a sound that starts late gets its silence before it.
        const std::string clock = media::sound_clock_filter(sound);
        chains.push_back("[" + media::sound_stream(sound) + "]" + (clock.empty() ? "" : clock + ",") +
                         std::string(base) + "," + gain(mix.original.db) + "[orig]");
        bed_labels.push_back("[orig]");
    }
    std::optional<std::string> bed;
    if (bed_labels.size() == 2) {
        // normalize=0 stops amix from scaling its inputs down, so the gains set above hold.
        chains.push_back("[music][orig]amix=inputs=2:normalize=0[bed]");
        bed = "[bed]";
    } else if (bed_labels.size() == 1) {
        bed = bed_labels.front();
    }

    if (mix.voice.mute) {
        if (!bed)
            return fail(CoreError::message(
                "Every channel is muted, so the export would be silent. Unmute the Khmer voices."));
        // apad never ends by itself; the render's -t sets the length.
        chains.push_back(*bed + "apad[mix]");
        return joined(chains);
    }

    // The shift comes before the padding, so the endless silence follows the moved voice.
    chains.push_back("[1:a:0]" + std::string(base) + voice_shift(settings.offset_ms) + "," +
                     gain(mix.voice.db) + ",apad[voice]");
    if (!bed) {
        chains.push_back("[voice]anull[mix]");
    } else if (mix.duck) {
        // A label can be read only once, so the voice is split: [v] is heard and [key] steers the
        // compressor.
        chains.push_back("[voice]asplit=2[v][key]");
        // The first input is the one turned down, the second the one listened to, so the bed must
        // come before the key.
        chains.push_back(*bed +
                         "[key]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[ducked]");
        chains.push_back("[v][ducked]amix=inputs=2:normalize=0:duration=first[mix]");
    } else {
        // duration=first follows the padded voice, so a bed that ends early does not cut the mix
        // short.
        chains.push_back("[voice]" + *bed + "amix=inputs=2:normalize=0:duration=first[mix]");
    }
    return joined(chains);
}

std::string loudnorm_filter(float lufs, const std::optional<Loudness>& measured,
                            std::optional<std::string_view> stats_file) {
    std::string filter = "[mix]loudnorm=I=" + text::shortest_decimal(lufs) + ":TP=-1.5:LRA=20";
    // With a measurement, loudnorm is asked for one linear gain; without it, the filter works from
    // the target alone.
    if (measured)
        filter += ":measured_I=" + text::shortest_decimal(measured->input_i) +
                  ":measured_TP=" + text::shortest_decimal(measured->input_tp) +
                  ":measured_LRA=" + text::shortest_decimal(measured->input_lra) +
                  ":measured_thresh=" + text::shortest_decimal(measured->input_thresh) +
                  ":offset=" + text::shortest_decimal(measured->target_offset) + ":linear=true";
    filter += ":print_format=json";
    if (stats_file) filter += ":stats_file=" + std::string(*stats_file);
    filter += ",aresample=48000[out]";
    return filter;
}

std::string mix_with_loudnorm(const std::string& graph, float lufs, const std::optional<Loudness>& measured,
                              std::string_view stats_file, const LoudnormSupport& support) {
    std::string loudness =
        loudnorm_filter(lufs, measured, support.stats_file ? std::optional(stats_file) : std::nullopt);
    // The suffix must land inside the chain, between "aresample=48000" and the closing "[out]"
    // label.
    if (support.needs_stereo_layout)
        loudness.insert(loudness.size() - std::string_view("[out]").size(), stereo_layout_suffix);
    return graph + ";" + loudness;
}

// The value must be a JSON string; a bare number, a missing key and a non-finite value all end in
// the same error.
Result<double> loudness_number(const json::JsonValue& stats, std::string_view key) {
    const json::JsonValue* value = stats.is_object() ? stats.find(key) : nullptr;
    if (value && value->is_string()) {
        auto number = text::parse_decimal(value->as_string());
        if (number && std::isfinite(*number)) return *number;
    }
    return fail(CoreError::message(
        "The mix is silent, so its loudness cannot be measured. Check that the voice track has sound."));
}

Result<Loudness> parse_loudnorm_json(std::string_view text) {
    auto stats = json::json_value_from_str(text);
    if (!stats) return fail(CoreError::json(std::move(stats).error()));
    Loudness loudness;
    struct Slot {
        std::string_view key;
        double Loudness::*field;
    };
    // The first unusable number ends the reading, so a caller never gets a partly filled record.
    for (auto [key, field] :
         {Slot{"input_i", &Loudness::input_i}, Slot{"input_tp", &Loudness::input_tp},
          Slot{"input_lra", &Loudness::input_lra}, Slot{"input_thresh", &Loudness::input_thresh},
          Slot{"output_i", &Loudness::output_i}, Slot{"output_tp", &Loudness::output_tp},
          Slot{"target_offset", &Loudness::target_offset}}) {
        auto number = loudness_number(*stats, key);
        if (!number) return fail(std::move(number).error());
        loudness.*field = *number;
    }
    // Unlike the numbers, the type may be missing; the field then keeps its default.
    const json::JsonValue* type = stats->is_object() ? stats->find("normalization_type") : nullptr;
    if (type && type->is_string()) loudness.normalization_type = type->as_string();
    return loudness;
}

}  // namespace core::combine
