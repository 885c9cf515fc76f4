#pragma once
// A combine job: the checks before it starts, its id, folder and inputs, and what every run of it
// reads once before its parts (the settings back from the job, the music path, the probed video
// and voice track).

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/media/probe.hpp"
#include "core/records/combine.hpp"
#include "core/records/job.hpp"
#include "core/records/manifest.hpp"

namespace core::combine {

/// What the parts of one run of a combine job work from.
struct PreparedCombine {
    records::CombineSettings settings;  // with the music path filled in for a split
    records::MediaFacts video;
    media::PictureTrack picture;  // which of the video's video streams is its picture
    media::SoundTrack sound;  // which of the video's audio streams is its own sound
    double voice_s = 0;  // the voice track's length
};

/// Returns the last component of a path as text; empty when there is none or it is not UTF-8.
std::string file_name_text(const std::filesystem::path& path);

/// Returns where a music split of the video goes: beside it, its last extension replaced by
/// "music.wav" (Film.km.mp4 gives Film.km.music.wav, Film gives Film.music.wav).
std::filesystem::path music_wav_path(const std::filesystem::path& video);

/// Returns the id of the job that writes `out`: "combine-" and the first 12 hexadecimal digits of
/// the SHA-256 of out's name in its folder. Only out names the job, from whichever computer and
/// path its folder is reached.
std::string combine_job_id(const std::filesystem::path& out);
/// Returns the id the job that writes `out` had before ids were made from its name in its folder:
/// from out's whole text. Such a job, left unfinished, is taken up under the new id.
std::string earlier_combine_job_id(const std::filesystem::path& out);

/// Returns the folder the job lives in: out's folder.
std::filesystem::path combine_job_dir(const std::filesystem::path& out);

/// Checks that the chosen files are still there (video, voice, then music), and that the offline
/// add-on is installed when the music must be split from the film's sound and is not yet.
Result<void> check_combine_start(const records::CombineSettings& settings);

/// Opens the combine job for these settings: the saved one when it is unfinished and asked for
/// alike, else a new one with its work folder emptied.
Result<records::Job> combine_open_job(const records::CombineSettings& settings);

/// Reads a combine job's settings back, fills in the music path of a split, probes the video
/// (which must have a picture) and the voice track, and refuses subtitles holding a cue that ends
/// before it starts.
Result<PreparedCombine> combine_prepare(const records::Job& job);

}  // namespace core::combine
