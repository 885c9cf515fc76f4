#pragma once
// A transcribe job: its id from what it was asked to make, opening or resuming it in the film
// folder, and reading its settings back when it runs. Also the twin reader of a download job's
// settings.

#include <filesystem>
#include <string>

#include "core/engines/vendor_roots.hpp"
#include "core/error.hpp"
#include "core/records/download.hpp"
#include "core/records/job.hpp"
#include "core/records/transcribe.hpp"

namespace core::transcribe {

/// A transcribe job's settings with the file it transcribes, as the step runs them.
struct StepSettings {
    records::TranscribeSettings settings;
    std::filesystem::path input;  // the film's video or audio file
    engines::VendorRoots roots;   // where the cloud engines send
};

/// Returns the job id: "transcribe-" and the first 12 hex digits of the SHA-256 of the input path,
/// "|" and the out choice written as File("…") or Stem("…") with `\`, `"` and control characters
/// escaped, both paths as they stand in the folder of the out (`path_in_folder`). Only these two
/// enter it, so another engine or rule for the same file and out reopens the same job (and, its
/// settings differing, starts it over), from whichever computer and path the folder is reached.
std::string transcribe_temp_name(const std::filesystem::path& input, const records::Out& out);
/// Returns the id the job had before ids were made from the input and the out as they stand in
/// the job's folder: from their whole paths. Such a job, left unfinished, is taken up under the
/// new id.
std::string earlier_transcribe_temp_name(const std::filesystem::path& input, const records::Out& out);

/// Opens (or resumes) the job in the folder of out's path, with the input as its one input.
Result<records::Job> open_transcribe_job(const std::filesystem::path& input, const records::TranscribeSettings& settings);

/// Returns the folder a transcribe job lives in: the folder of out's path (empty when it has none).
std::filesystem::path transcribe_job_dir(const records::TranscribeSettings& settings);

/// Reads a job's settings back with its first input; "The job has no input file." without one.
Result<StepSettings> transcribe_settings_from_job(const records::Job& job);

/// Reads a download job's settings, which only an object holds (never an array).
Result<records::DownloadSettings> download_choices_from_job(const records::Job& job);

}  // namespace core::transcribe
