#pragma once
// The checks and the report of a finished export: the loudness reached, the voice track's length
// against the film's, the cues and speakers, the voiced lines that run on past their cue, the
// speakers who share a voice; written to report.json, recorded in film.json and in the job.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/combine/job.hpp"
#include "core/error.hpp"
#include "core/jobs/step_context.hpp"
#include "core/json/value.hpp"
#include "core/library/read_inputs.hpp"
#include "core/records/combine.hpp"
#include "core/records/cues.hpp"

namespace core::combine {

/// A stretch of the voice track that is not silent, in seconds.
struct SoundSpan {
    double start = 0;
    double end = 0;

    friend bool operator==(const SoundSpan&, const SoundSpan&) = default;
};

/// What the overrun check heard of the voice track: its sounding stretches, or, when ffmpeg could
/// not read it, none and the reason, for the job's log.
struct VoiceSound {
    std::optional<std::vector<SoundSpan>> spans;
    std::string not_run;
};

/// Runs silencedetect over the voice track of `voice_s` seconds and answers what it heard; stops
/// with Paused when the control asks. It touches no job, so that it may run beside the render.
Result<VoiceSound> voice_sound(const std::filesystem::path& voice, double voice_s,
                               const jobs::ControlReceiver& control);

/// Returns the cue file of an export: the subtitle file, else the one beside the voice track.
std::filesystem::path cue_file_of(const records::CombineSettings& settings);

/// Returns the cue file beside a path: its extension replaced by srt (Film.km.wav: Film.km.srt).
std::filesystem::path cue_file_beside(const std::filesystem::path& path);

/// Returns the sounding stretches from silencedetect's log: from each silence_end (or 0) to the
/// next silence_start, and to `total_s` when the log does not end inside a silence.
std::vector<SoundSpan> parse_silencedetect(std::string_view text, double total_s);

/// Returns a note for each cue whose voice still sounds at its end and goes on for 0.2 s or more
/// before it falls silent or the next cue begins: "S2 runs 0.6 s into the next gap.".
std::vector<records::Look> overrun_notes(std::span<const records::Cue> cues,
                                         std::span<const SoundSpan> spans);

/// Returns the cast of the voice job that made the voice track, as film.json beside the track
/// records it: speaker tag to a voice name or a cast entry. None when anything is missing.
std::optional<json::Object> voice_cast_for(const std::filesystem::path& voice);

/// Returns the notes on speakers who share a voice, each at the first line of the voice's second
/// speaker, sorted by time.
std::vector<records::Look> shared_voice_notes(std::span<const records::Cue> cues, const json::Object& cast);

/// Compares the voice track's length, shifted by the offset, with the video's length `video_s`.
records::LengthCheck length_check(const PreparedCombine& prepared, double video_s);

/// Returns the video's length as the export written to out bears it out: how long its picture
/// plays, from the file's start to where the picture ends (the file's own length when ffprobe
/// tells no end), whatever its subtitles and sound run to; and for a sample, with the rest of the
/// film outside its window. ffprobe's failure is the error.
Result<double> exported_video_s(const PreparedCombine& prepared);

/// Hashes the inputs of an export that lie in the film folder (the export's), as they are now:
/// the video, the voice track with the cue file beside it, the music and the subtitles, those of
/// them that are there. Nothing, and no file hashed, when the folder has no film.json.
Result<library::InputHashes> hash_export_inputs(const records::CombineSettings& settings);

/// How a part's reading of the export's inputs joins what the job read before.
enum class ExportReads {
    fresh,   // a new measure: what earlier parts read no longer shapes the export
    joined,  // the render: the export is made from both, so an input read twice differently is mixed
};

/// Keeps, in the job's work folder, the inputs as a part is about to read them.
Result<void> note_export_reads(const records::CombineSettings& settings, const std::filesystem::path& work,
                               ExportReads reads);

/// Records the export in film.json beside it, with its inputs as the job's parts read
/// them (kept in `work`); nothing when the folder has no film.json.
Result<void> record_export_in_film(const PreparedCombine& prepared, const records::Report& report,
                                   const std::filesystem::path& work);

/// Sets the job's problems and output and logs the closing "Wrote …" line.
void finish_export(const PreparedCombine& prepared, records::Job& job, const records::Report& report);

/// Checks the export just moved into place, writes work/report.json, records the export and
/// finishes the job. A sample is not checked for overruns and shared voices. `heard` is the voice
/// track's check when it ran beside the render; without it the check runs here.
Result<void> report_export(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                           const std::filesystem::path& work, std::uint64_t took_s, bool sample,
                           std::optional<VoiceSound> heard = std::nullopt);

}  // namespace core::combine
