// The sound of an export as text for ffmpeg: inputs with their seeks, the mix graph, the loudnorm
// filter and the reading of its measurement.

#include "core/combine/mix_graph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace core::combine;
using core::records::CombineSettings;
using core::records::Loudness;

// Every sound input in the expected graphs is brought to this one format before its gain and the
// mix. The whole-graph test spells the same text out, so a change of the format has to be made in
// both places.
constexpr std::string_view voice_chain = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";

// The starting point of the graph and seek tests: all three channels audible, ducking on and the
// voice 250 ms late. Each test or case changes its own copy, so an expected graph differs from the
// whole-graph text only by what that case sets.
CombineSettings settings() {
    CombineSettings s;
    s.video = "/f/Film.mp4";
    s.voice = "/f/Film.km.wav";
    s.music = "/f/Film.music.wav";
    s.mix.voice = {0, false};
    s.mix.music = {-3, false};
    s.mix.original = {-8, false};
    s.mix.duck = true;
    s.offset_ms = 250;
    s.lufs = -16;
    s.out = "/f/Film.km.mp4";
    return s;
}

// A refused graph is recorded as a failure and comes back as an empty string, so the caller's
// comparison fails too instead of reading a value that is not there. EXPECT is used because
// gtest's ASSERT macros cannot stand in a function that returns a value.
std::string graph_of(const CombineSettings& s, bool has_sound = true) {
    auto graph = combine_mix_graph(s, has_sound);
    EXPECT_TRUE(graph.ok()) << graph.error().message();
    return graph.ok() ? *graph : std::string();
}

TEST(SeekInputs, EveryInputGetsTheSameSeek) {
    CombineSettings s = settings();
    // The order fixes the numbers the graph uses: the film is input 0, the voice 1 and the music
    // 2, read there as [0:a:0], [1:a:0] and [2:a:0].
    EXPECT_EQ(ffmpeg_seek_inputs(s), (std::vector<std::string>{"-i", "/f/Film.mp4", "-i", "/f/Film.km.wav",
                                                               "-i", "/f/Film.music.wav"}));
    s.music.reset();
    // ffmpeg applies -ss to the input that follows it, so each -i needs its own or the voice would
    // play from its start against a later picture. The seconds are written with three decimals:
    // 754.2 becomes 754.200.
    s.sample_from = 754.2;
    EXPECT_EQ(ffmpeg_seek_inputs(s), (std::vector<std::string>{"-ss", "754.200", "-i", "/f/Film.mp4", "-ss",
                                                               "754.200", "-i", "/f/Film.km.wav"}));
}

TEST(MixGraph, TheWholeGraphOfPassOneByteForByte) {
    const std::string filter =
        mix_with_loudnorm(graph_of(settings()), -16, std::nullopt, "measure.json.part", LoudnormSupport{});
    // Music and film sound are first joined into the bed. The voice is then split, one copy to be
    // heard and one as the key that presses the bed down. As apad makes the voice endless and the
    // last amix lasts as long as its first input, a bed that ends early does not end the mix; the
    // length is set outside the graph.
    EXPECT_EQ(filter,
              "[2:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,volume=-3dB[music];"
              "[0:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,volume=-8dB[orig];"
              "[music][orig]amix=inputs=2:normalize=0[bed];"
              "[1:a:0]aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo,adelay=250:all=1,"
              "volume=0dB,"
              "apad[voice];[voice]asplit=2[v][key];"
              "[bed][key]sidechaincompress=threshold=0.03:ratio=8:attack=20:release=400[ducked];"
              "[v][ducked]amix=inputs=2:normalize=0:duration=first[mix];"
              "[mix]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json:stats_file=measure.json.part,aresample="
              "48000[out]");
}

TEST(MixGraph, BedsVoiceAndShifts) {
    // The voice at no shift and no gain: neither adelay nor atrim appears, but volume=0dB is still
    // written.
    const std::string voice = "[1:a:0]" + std::string(voice_chain) + ",volume=0dB,apad[voice]";
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas of the table cannot capture anything.
        void (*change)(CombineSettings&);
        bool has_sound;
        std::string graph;
    };
    const std::vector<Case> cases = {
        {"music muted, duck off: the film's sound is the bed itself",
         [](CombineSettings& s) {
             // With one sound left under the voice there is no inner amix and no [bed] label, and
             // with duck off the voice needs no split. [orig] goes straight into the last amix.
             s.mix.music.mute = true;
             s.mix.duck = false;
             s.offset_ms = 0;
         },
         true,
         "[0:a:0]" + std::string(voice_chain) + ",volume=-8dB[orig];" + voice +
             ";[voice][orig]amix=inputs=2:normalize=0:duration=first[mix]"},
        {"no music and a silent film: duck has no effect",
         [](CombineSettings& s) {
             // duck is still true from settings(), but nothing is left to press down, so the voice
             // reaches [mix] through anull alone.
             s.music.reset();
             s.offset_ms = 0;
         },
         false, voice + ";[voice]anull[mix]"},
        {"voice muted over the music alone",
         [](CombineSettings& s) {
             // Without a voice the music takes over the padding: apad now sits on it, so that the
             // mix still cannot end before the picture.
             s.mix.voice.mute = true;
             s.mix.original.mute = true;
         },
         true, "[2:a:0]" + std::string(voice_chain) + ",volume=-3dB[music];[music]apad[mix]"},
        {"an earlier voice and fractional gains",
         [](CombineSettings& s) {
             s.music.reset();
             s.mix.original.mute = true;
             s.mix.voice.db = 0.5f;
             // A negative shift cuts the voice's start: -1500 ms becomes atrim=start=1.500. The
             // asetpts after it sets the clock back to zero, as atrim keeps the old timestamps and
             // the cut would otherwise not move the voice.
             s.offset_ms = -1500;
         },
         true,
         "[1:a:0]" + std::string(voice_chain) +
             ",atrim=start=1.500,asetpts=PTS-STARTPTS,volume=0.5dB,apad[voice];"
             "[voice]anull[mix]"},
        {"a later voice",
         [](CombineSettings& s) {
             s.music.reset();
             s.mix.original.mute = true;
             s.mix.voice.db = -12;
             s.offset_ms = 40;
         },
         true,
         "[1:a:0]" + std::string(voice_chain) +
             ",adelay=40:all=1,volume=-12dB,apad[voice];[voice]anull[mix]"},
    };
    for (const Case& c : cases) {
        CombineSettings s = settings();
        c.change(s);
        EXPECT_EQ(graph_of(s, c.has_sound), c.graph) << c.name;
    }
}

TEST(MixGraph, AFilmSoundThatStartsLateIsMixedOnTheFilmsClock) {
    // The film's own sound, its second track, starts after its picture: its silence is filled in
    // before it goes into the bed, as it would not be by amix.
    core::media::SoundTrack late;
    // The index counts from zero, so 1 is the film's second sound track and is read as [0:a:1].
    late.index = 1;
    late.count = 2;
    late.starts_late = true;
    CombineSettings s = settings();
    s.music.reset();
    s.mix.duck = false;
    s.offset_ms = 0;
    auto graph = combine_mix_graph(s, true, late);
    ASSERT_TRUE(graph.ok()) << graph.error().message();
    EXPECT_EQ(*graph,
              "[0:a:1]aresample=async=1:first_pts=0," + std::string(voice_chain) +
                  ",volume=-8dB[orig];[1:a:0]" + std::string(voice_chain) +
                  ",volume=0dB,apad[voice];[voice][orig]amix=inputs=2:normalize=0:duration=first[mix]");
}

TEST(MixGraph, EverythingMutedIsRefused) {
    const std::string message =
        "Every channel is muted, so the export would be silent. Unmute the Khmer voices.";
    CombineSettings s = settings();
    s.mix.voice.mute = true;
    s.mix.music.mute = true;
    s.mix.original.mute = true;
    EXPECT_EQ(combine_mix_graph(s, true).error().message(), message);
    // Unmuting the film's sound changes nothing when has_sound is false. A channel counts only
    // when it is both unmuted and there to be heard.
    s.mix.original.mute = false;
    s.music.reset();
    EXPECT_EQ(combine_mix_graph(s, false).error().message(), message);  // no music track, a silent film
}

TEST(Loudnorm, TheRenderCarriesThePassOneMeasurement) {
    // The two zeros are the output level and peak, and the last field is the normalization type.
    // None of them reaches the filter, which takes the four input values and the offset.
    Loudness measured{-23.5, -4.2, 7.1, -34.1, 0, 0, 0.4, ""};
    EXPECT_EQ(loudnorm_filter(-16, measured, "render-stats.json"),
              "[mix]loudnorm=I=-16:TP=-1.5:LRA=20:measured_I=-23.5:measured_TP=-4.2:measured_LRA=7.1:"
              "measured_thresh=-34.1:offset=0.4:linear=true:print_format=json:stats_file=render-stats.json,"
              "aresample=48000[out]");
    EXPECT_EQ(loudnorm_filter(-14, std::nullopt, std::nullopt),
              "[mix]loudnorm=I=-14:TP=-1.5:LRA=20:print_format=json,aresample=48000[out]");
}

TEST(Loudnorm, WhatThisFfmpegNeedsGoesIntoTheFilter) {
    const std::string graph = "[1:a:0]anull[mix]";
    // The first flag decides whether stats_file may be written, the second whether the output is
    // forced to stereo. With {false, true} the given file name is dropped and print_format=json
    // alone remains.
    EXPECT_EQ(mix_with_loudnorm(graph, -16, std::nullopt, "measure.json.part", {false, true}),
              "[1:a:0]anull[mix];[mix]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json,aresample=48000,"
              "aformat=channel_layouts=stereo[out]");
    EXPECT_EQ(
        mix_with_loudnorm(graph, -16, std::nullopt, "measure.json.part", {true, true}),
        "[1:a:0]anull[mix];[mix]loudnorm=I=-16:TP=-1.5:LRA=20:print_format=json:stats_file=measure.json.part,"
        "aresample=48000,aformat=channel_layouts=stereo[out]");
}

TEST(ParseLoudnorm, AMeasurementOfStrings) {
    // loudnorm writes its numbers as quoted strings. output_lra and output_thresh have no place in
    // the expected Loudness and are passed over.
    auto loudness = parse_loudnorm_json(R"({
	"input_i" : "-23.53",
	"input_tp" : "-4.20",
	"input_lra" : "7.10",
	"input_thresh" : "-34.10",
	"output_i" : "-16.02",
	"output_tp" : "-1.61",
	"output_lra" : "6.00",
	"output_thresh" : "-26.60",
	"normalization_type" : "linear",
	"target_offset" : "0.02"
})");
    ASSERT_TRUE(loudness.ok()) << loudness.error().message();
    EXPECT_EQ(*loudness, (Loudness{-23.53, -4.2, 7.1, -34.1, -16.02, -1.61, 0.02, "linear"}));
}

TEST(ParseLoudnorm, UnusableNumbersMeanASilentMix) {
    const std::string silent =
        "The mix is silent, so its loudness cannot be measured. Check that the voice track has sound.";
    // Every other field is usable here, so in the first four cases input_i alone causes the
    // refusal.
    const std::string rest =
        R"("input_tp":"-4","input_lra":"7","input_thresh":"-34","output_i":"-16","output_tp":"-1","target_offset":"0")";
    struct Case {
        std::string text;
        std::string message;
    };
    // loudnorm reports "-inf" for silence. A bare number, a word, a missing field and an array
    // instead of an object get the same message, while text that is not exactly one JSON value,
    // with something before or after it, is a reading error.
    const std::vector<Case> cases = {
        {R"({"input_i":"-inf",)" + rest + "}", silent},
        {R"({"input_i":-23.5,)" + rest + "}", silent},
        {R"({"input_i":"loud",)" + rest + "}", silent},
        {"{" + rest + "}", silent},
        {"[1,2]", silent},
        {R"({"a":1} {"b":2})", "could not read JSON: "},
        {R"(Parsed {"input_i":"-1"})", "could not read JSON: "},
    };
    for (const Case& c : cases) {
        auto loudness = parse_loudnorm_json(c.text);
        ASSERT_FALSE(loudness.ok()) << c.text;
        // Only the start is compared, since the reading error goes on with details of its own
        // after the colon.
        EXPECT_EQ(loudness.error().message().substr(0, c.message.size()), c.message) << c.text;
    }
    // The normalization type may be missing: it is left empty and the measurement still counts.
    auto untyped = parse_loudnorm_json(R"({"input_i":"-23",)" + rest + "}");
    ASSERT_TRUE(untyped.ok());
    EXPECT_EQ(untyped->normalization_type, "");
}

}  // namespace
