#pragma once
// The sound of an export: the inputs of every combine run of ffmpeg (the film, the voice track,
// the music), the filter graph that mixes them into one stereo [mix], the loudnorm filter that
// brings [mix] to the target loudness as [out], and the reading of loudnorm's measurement.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/combine/ffmpeg_run.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/media/probe.hpp"
#include "core/records/combine.hpp"

namespace core::combine {

/// Returns the input arguments: for the video, the voice track and the music (when set), each
/// "-i" and its path, preceded by "-ss" and the sample's start when a sample is made.
std::vector<std::string> ffmpeg_seek_inputs(const records::CombineSettings& settings);

/// Returns the filter graph that ends in [mix]: the music and the film's sound as the bed, the
/// voice shifted by offset_ms and padded without end, ducked under or summed with the bed. The
/// film's sound is its `sound` track. Fails when the voice is muted and nothing else sounds.
Result<std::string> combine_mix_graph(const records::CombineSettings& settings, bool has_original_sound,
                                      const media::SoundTrack& sound = {});

/// Returns "[mix]loudnorm=…,aresample=48000[out]": the target alone (pass 1) or the target with
/// pass 1's measurement (the render), and the stats file when one is named.
std::string loudnorm_filter(float lufs, const std::optional<records::Loudness>& measured,
                            std::optional<std::string_view> stats_file);

/// Returns the -filter_complex value of a pass: the graph, ";", and the loudnorm filter as this
/// ffmpeg needs it (the stats file only when it can write one, the stereo layout when it must be
/// named).
std::string mix_with_loudnorm(const std::string& graph, float lufs,
                              const std::optional<records::Loudness>& measured, std::string_view stats_file,
                              const LoudnormSupport& support);

/// Returns one number of loudnorm's measurement: a JSON string holding a finite decimal number.
/// Anything else means the mix was silent.
Result<double> loudness_number(const json::JsonValue& stats, std::string_view key);

/// Reads loudnorm's measurement; Json when the text is not one JSON value, and "The mix is silent,
/// …" when a number is missing or unusable.
Result<records::Loudness> parse_loudnorm_json(std::string_view text);

}  // namespace core::combine
