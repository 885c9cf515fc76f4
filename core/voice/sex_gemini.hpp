#pragma once
// Guessing each speaker's sex by asking Gemini to listen: up to three of every speaker's longest
// lines joined into one small FLAC clip, the clips uploaded to Gemini's file service, and one
// request that shows the model every clip behind its label and asks for male or female.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/gemini.hpp"
#include "core/engines/gemini_http.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// One speaker's clip to upload: its key and its FLAC file.
struct SexClip {
    std::string tag;
    std::filesystem::path path;
};

/// One uploaded clip: its speaker key and the address Gemini's file service gave it.
struct UploadedClip {
    std::string tag;
    std::string uri;
};

/// The words the model is asked with, before the clips.
inline constexpr std::string_view sex_guess_prompt =
    "Each audio clip below is one speaker from a film: a few of their lines joined together. Listen to each voice "
    "and say whether the speaker is male or female. Judge by the voice, not by the words. Answer for every label.";

/// Returns the hours of sound the guess sends: every speaker's three longest lines, each at most
/// six seconds. It is what the guess is priced by ("gemini_listen").
Result<double> voice_sex_listen_plan(const std::filesystem::path& cue_file);

/// Cuts every speaker's clip out of the media file's sound into the work folder (created), one
/// "<key>.flac" per speaker key in byte order, overwriting an earlier one; the first ffmpeg that
/// fails ends the cutting.
Result<std::vector<SexClip>> voice_sex_clips(const std::filesystem::path& cue_file,
                                             const std::filesystem::path& media,
                                             const std::filesystem::path& work_dir,
                                             const jobs::ControlReceiver& control = {});

/// Returns the generateContent body: the prompt, then "Speaker {key}:" and the file of each clip,
/// and the answer's schema. Keys in byte order, no system instruction.
json::JsonValue gemini_sex_request(const std::vector<UploadedClip>& clips);

/// Reads the model's answer text into the guesses (hz 0): the later of two answers for one key
/// wins, and keys no clip had are kept.
Result<records::SexGuesses> gemini_sex_reply(std::string_view text);

/// How long the guess waits: the uploads' polls, and at most five minutes for each clip to be read.
inline engines::GeminiTimings sex_guess_timings() {
    engines::GeminiTimings timings;
    timings.processing_limit = std::chrono::minutes(5);
    return timings;
}

/// Uploads the clips in order, asks the model at `root` (the v1beta root) and reads its answer.
/// The uploads go where `gemini_stt_client` says; the question always goes to `root` with the
/// saved key. The clips stay on disk.
Result<records::SexGuesses> voice_guess_sex_gemini(const std::vector<SexClip>& clips, std::string_view model,
                                                   std::string_view root = engines::gemini_root,
                                                   const engines::GeminiTimings& timings = sex_guess_timings(),
                                                   const jobs::ControlReceiver& control = {});

}  // namespace core::voice
