#pragma once
// How the voice commands and the full dub find their way into a film: its Khmer cue file, what a
// speaker sex guess listens to, the Voice screen's view of the film and the voice engine the
// settings choose.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "core/records/voice_draft.hpp"
#include "core/records/voice_view.hpp"

namespace core::voice {

/// Returns the film's Khmer cue file: "<stem>.km.srt" when anything of that name exists, else,
/// of the folder's files whose names end in ".km.srt", the one film.json records as made last,
/// ties (and files it does not record) going to the greater path. None when there is none or
/// the folder cannot be listed.
std::optional<std::filesystem::path> find_khmer_cue_file(const records::Film& film);

/// Returns the film's length in milliseconds from its media facts, when they know one above 0.
std::optional<std::uint64_t> film_length_ms(const records::Film& film);

/// What a speaker sex guess listens to.
struct SexGuessInputs {
    records::Film film;
    std::filesystem::path cues;   // the Khmer cue file
    std::filesystem::path media;  // the film's video or audio file
};

/// Loads the film of a folder with its Khmer cue file and its source file, or says which is missing.
Result<SexGuessInputs> sex_guess_inputs(const std::filesystem::path& dir);

/// Builds the Voice screen's view of a film with the given draft, else its saved one; none when
/// the film has no Khmer cue file.
Result<std::optional<records::VoiceView>> open_voice_view(const std::filesystem::path& dir,
                                                             const std::optional<records::Draft>& draft,
                                                             const records::VoiceChoice& engine);

/// Returns the voice engine to use: the test tone whenever MORV_VOICE_FIXTURE is set, else the
/// settings' voice_engine ("voxcpm_local", "voxcpm", "kiri", anything else Azure in the
/// settings' region).
records::VoiceChoice voice_choice(const records::Settings& settings);

}  // namespace core::voice
