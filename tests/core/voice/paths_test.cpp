// The rates file beside a voice track.

#include "core/voice/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using core::voice::voice_timing_path;

TEST(VoiceTimingPath, TrackNameWithoutWavThenVoiceTiming) {
    const std::vector<std::pair<fs::path, fs::path>> cases = {
        {"/f/Film.km.wav", "/f/Film.km.voice-timing.json"},
        {"/f/Film.km.WAV", "/f/Film.km.WAV.voice-timing.json"},  // the ending is compared exactly
        {"/f/track", "/f/track.voice-timing.json"},
        {"/f/.wav", "/f/.voice-timing.json"},
        {"Film.km.wav", "Film.km.voice-timing.json"},
        {"/f/", "/f/out.voice-timing.json"},
        {"/f/\xFF.wav", "/f/out.voice-timing.json"},
    };
    for (const auto& [track, timing] : cases) EXPECT_EQ(voice_timing_path(track), timing) << track;
}

}  // namespace
