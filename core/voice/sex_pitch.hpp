#pragma once
// Guessing each speaker's sex on this computer: a few of the speaker's longest lines cut out of
// the film's sound, the pitch of their voiced stretches tracked by autocorrelation, and the
// median pitch read as male (below 160 Hz) or female. Also the choice of lines, which the Gemini
// guess shares.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// One line to listen to: its start and end in milliseconds.
using SexPick = std::pair<std::uint64_t, std::uint64_t>;

/// Every speaker key's lines, longest first (equal lengths in file order), keys in byte order.
using SexPicks = std::map<std::string, std::vector<SexPick>>;

/// Reads the cue file's lines by speaker key ("S3", or "all" for cues without a speaker).
Result<SexPicks> voice_sex_pick_cues(const std::filesystem::path& cue_file);

/// Returns how many seconds of a line are listened to: its length (0 when it ends before it
/// starts), at most 6.
float sex_piece_seconds(const SexPick& pick);

/// Writes seconds with three decimals ("12.500"), as ffmpeg's -ss and -t take them.
std::string seconds_arg(double seconds);

/// Returns the pitch in Hz of every voiced frame of 16 kHz samples, in time order.
std::vector<float> pitch_track_f0(std::span<const std::int16_t> samples);

/// Reads the median of at least 25 pitches as a sex: female from 160 Hz. None with fewer.
std::optional<records::SexGuess> sex_from_pitches(std::vector<float> pitches);

/// Guesses every speaker's sex from the pitch of up to six of their longest lines in the media
/// file's sound (of several tracks, the one marked default, else the first). A speaker with too
/// few voiced frames is left out; a failing ffmpeg fails the whole guess.
Result<records::SexGuesses> voice_sex_by_pitch(const std::filesystem::path& cue_file,
                                               const std::filesystem::path& media,
                                               const jobs::ControlReceiver& control = {});

}  // namespace core::voice
