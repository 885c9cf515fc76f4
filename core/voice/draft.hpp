#pragma once
// The two small files a voicing keeps under .work/voice, named after its track: the user's draft
// ("Film.km.wav.draft.json") and the cues the track was last laid or kept from
// ("Film.km.wav.cues.json"), which tells the Voice screen what was edited since.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/records/cues.hpp"
#include "core/records/voice_draft.hpp"

namespace core::voice {

/// Reads a track's draft file; none when it is missing or does not read. One larger than a draft
/// can be fails with its sentence: it is never taken for a missing draft.
Result<std::optional<records::Draft>> read_draft_file(const std::filesystem::path& track);

/// Writes a track's draft file (creating its folder).
Result<void> voice_save_draft(const std::filesystem::path& track, const records::Draft& draft);

/// Returns the draft to show for a track: its draft file, else the draft of the film's newest
/// voice job (whatever cue file it voiced), else the default draft. When that newest job's
/// settings do not read, the default draft: older jobs are not tried. Fails only for a draft file
/// larger than a draft can be, with its sentence.
Result<records::Draft> voice_load_draft(const std::filesystem::path& film_dir,
                                        const std::filesystem::path& track);

/// Writes the cues a track was made from, compact, as its snapshot (creating its folder).
Result<void> save_cues_snapshot(const std::filesystem::path& track, const std::vector<records::Cue>& cues);

/// Returns, in cue order, the cues that differ from the snapshot of the cue file's track (or that
/// it lacks). A snapshot that is missing or does not read (one larger than a record can be
/// included) gives none: a cue file never voiced has no changed cues.
std::vector<std::uint32_t> changed_cues(const std::filesystem::path& cue_file,
                                        const std::vector<records::Cue>& cues);

}  // namespace core::voice
