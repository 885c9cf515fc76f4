// The rates file beside a voice track.

#include "core/voice/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace core::voice;

// Checks the names derived from a voice track's path; paths are only compared, and no file is
// made. The ending .wav is taken off only when written exactly so, which keeps .WAV in the name. A
// name that is missing or not valid UTF-8 is replaced by out, so the result still has a usable
// name.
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

TEST(VoicePaths, TheTrackAndTheFilesNamedAfterIt) {
    EXPECT_EQ(with_wav_extension("/f/Film.km.srt"), fs::path("/f/Film.km.wav"));
    EXPECT_EQ(with_wav_extension("/f/Film"), fs::path("/f/Film.wav"));
    EXPECT_EQ(sibling_path_with_suffix("/f/Film.km.wav", "S3.wav"), fs::path("/f/Film.km.S3.wav"));
    EXPECT_EQ(sibling_path_with_suffix("/f/Film.WAV", "S3.wav"), fs::path("/f/Film.WAV.S3.wav"));
    // The whole name is replaced, not just the bad byte, so .km is lost as well.
    EXPECT_EQ(sibling_path_with_suffix("/f/\xFF.km.wav", "S3.wav"), fs::path("/f/out.S3.wav"));
    // Unlike the files beside the track, work files keep the .wav in their name, as does the
    // replacement name out.wav below.
    EXPECT_EQ(voice_work_file("/f/Film.km.wav", "draft"), fs::path("/f/.work/voice/Film.km.wav.draft.json"));
    EXPECT_EQ(voice_work_file("/f/Film.km.wav", "cues"), fs::path("/f/.work/voice/Film.km.wav.cues.json"));
    EXPECT_EQ(voice_work_file("Film.km.wav", "cues"), fs::path(".work/voice/Film.km.wav.cues.json"));
    EXPECT_EQ(voice_work_file("/f/\xFF.wav", "draft"), fs::path("/f/.work/voice/out.wav.draft.json"));
    EXPECT_EQ(voice_work_file("/f/", "draft"), fs::path("/f/.work/voice/out.wav.draft.json"));
}

}  // namespace
