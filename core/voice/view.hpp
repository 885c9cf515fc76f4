#pragma once
// What the Voice screen shows and starts: every cue of a Khmer cue file with the state of its
// clip in the voice cache, what voicing the rest would cost, and the voice job with its settings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records/job.hpp"
#include "core/records/settings.hpp"
#include "core/records/voice_commands.hpp"
#include "core/records/voice_draft.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// Returns the engine's name on the quote: "Azure neural voices · cloud", "Kiri TTS · cloud",
/// "VoxCPM2 · demo Space", "VoxCPM2 · this computer" or "Test tones · nothing sent".
std::string_view voice_quote_label(const records::VoiceChoice& engine);

/// Returns the screen's row of every cue, in file order: the clip plan of the cues with the
/// draft (already cast) on a track of `track_ms`, each row fitted over what the cue file's voice
/// cache holds and billed as the engine bills its line.
std::vector<records::ClipRow> voice_clip_rows(const std::filesystem::path& cue_file,
                                              const std::vector<records::Cue>& cues, const records::Draft& draft,
                                              const records::VoiceChoice& engine, std::uint64_t track_ms);

/// Builds the Voice screen's view of a Khmer cue file: the draft cast for its speakers, the rows,
/// the cues changed since the track was laid and the engine's voices and ranges. The track is as
/// long as the film when `film_ms` is given, else as the last cue end. Fails only when the cue
/// file cannot be read.
Result<records::VoiceView> voice_plan(const std::filesystem::path& cue_file, records::Draft draft,
                                      const records::VoiceChoice& engine, std::optional<std::uint64_t> film_ms);

/// Prices what a start would voice: the rows waiting or failed, their billed characters at the
/// engine's price per million; no estimate when there are none or the engine has no price.
records::VoiceQuote voice_estimate_usd(const records::VoiceView& view, const records::VoiceChoice& engine,
                                       const records::Settings& settings);

/// Makes a voice job's settings: the draft cast for the cue file's speakers, the engine, the
/// track, the film's length when known and the cue file's hash.
Result<records::VoiceSettings> voice_job_settings(const std::filesystem::path& cue_file, records::Draft draft,
                                                  const records::VoiceChoice& engine,
                                                  std::optional<std::uint64_t> film_ms);

/// Returns the voice job's id for a track: "voice-" and the first 12 hex digits of the SHA-256
/// of its name in its film folder, so every voicing of one cue file is one job, from whichever
/// computer and path the folder is reached.
std::string voice_job_id(const std::filesystem::path& track);
/// Returns the id a voice job of the track had before ids were made from the track's name in its
/// folder: from its whole path. Such a job, left unfinished, is taken up under the new id.
std::string earlier_voice_job_id(const std::filesystem::path& track);

/// Returns the folder a cue file's voice job lives in: the cue file's folder.
std::filesystem::path voice_job_dir(const std::filesystem::path& cue_file);

/// Opens or resumes the voice job of a cue file: one part per cue and one for the track.
/// "{file} has no cues to voice." when the file holds none; `check_cues_run_forward`'s sentence
/// when one of them ends before it starts.
Result<records::Job> voice_open_job(const std::filesystem::path& cue_file, const records::VoiceSettings& settings);

}  // namespace core::voice
