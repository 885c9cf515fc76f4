#pragma once
// Planning a translation: which source cue file a film is translated from, the settings of its
// job, how the cues to send are cut into batches, what a plan would send and cost, the check
// that stops a paid run without a key or a confirmation, and opening the job.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/records/cues.hpp"
#include "core/records/job.hpp"
#include "core/records/manifest.hpp"
#include "core/records/settings.hpp"
#include "core/records/translate.hpp"
#include "core/records/translate_commands.hpp"

namespace core::translate {

/// A batch: the numbers of its cues, in file order.
using Batch = std::vector<std::uint32_t>;

/// What planning answers: the job's settings and the source cue file they translate.
struct PreparedPlan {
    records::TranslateSettings settings;
    std::filesystem::path source;
};

/// The message of a film without a source cue file.
inline constexpr std::string_view no_source_message =
    "This film has no .en.srt or .zh.srt to translate. Run 2 Transcribe first, or drop an .srt.";

/// Returns the sentence of a source cue file that holds no cue, empty or not, which would be
/// translated to an empty Khmer file: "{name} holds no subtitle cues (no line like
/// "00:00:01,000 --> 00:00:02,000"), so there is nothing to translate."
std::string no_cues_message(const std::filesystem::path& source);

/// Reads the film, finds its source, reads its glossary, chooses the translator and plans.
Result<PreparedPlan> prepare_translate_plan(const records::Settings& settings, const records::Plan& plan);

/// Returns the source cue file to translate, if any, and the film's Khmer cue file.
std::pair<std::optional<std::filesystem::path>, std::filesystem::path> find_translate_source(const records::Film& film);

/// Returns "en" or "zh" from a cue file's name, compared in lower case; none otherwise.
std::optional<std::string> source_language_of(const std::filesystem::path& path);

/// Chooses the translator: the test replay when MORV_TRANSLATE_FIXTURE is set (even to ""),
/// claude when the settings say exactly "claude", else Gemini with the settings' model.
records::TranslatorChoice choose_translator(const records::Settings& settings);

/// Makes a job's settings, adding the speakers, the measured speech rates and the source's hash.
Result<records::TranslateSettings> plan_translation(const std::filesystem::path& source,
                                                    const std::filesystem::path& out,
                                                    records::TranslatorChoice engine, records::Task task,
                                                    std::optional<std::vector<std::uint32_t>> only,
                                                    records::TranslateOptions options, records::Glossary glossary);

/// Cuts the cues a job sends into batches; for shorter and closer the Khmer cue file is read to
/// know which cues have a line to rework.
std::vector<Batch> plan_batches(std::span<const records::Cue> cues, const records::TranslateSettings& settings);

/// Cuts planned cues into batches of at most 50: each batch but the last ends before the widest
/// silence among the cues 30 to 50 after its start, the later of equal silences winning.
std::vector<Batch> batches_by_gap(std::span<const records::Cue> planned);

/// Counts what a job would send: the distinct cues and their characters (with their Khmer for
/// shorter and closer).
Result<std::pair<std::uint64_t, std::uint64_t>> translate_estimate(const std::filesystem::path& source,
                                                                   const records::TranslateSettings& settings);

/// Returns the price key of a translator: "gemini", "claude" or "fixture".
std::string_view translator_price_key(const records::TranslatorChoice& choice);

/// Prices a prepared plan; alternatives count their characters twice (two requests).
Result<records::TranslateQuote> quote_translation(const records::Settings& settings, const records::Plan& plan,
                                                  const PreparedPlan& prepared);

/// Refuses a paid Gemini run without a saved key, then one whose cost was asked for and not
/// confirmed. Any confirmed amount passes.
Result<void> require_translate_confirmed(const records::TranslateQuote& quote, const PreparedPlan& prepared,
                                         std::optional<double> confirmed_usd);

/// Returns a task's name as the job id hashes it: "Translate", "Shorter", "Closer".
std::string_view task_name(records::Task task);

/// Returns the job id: "translate-" and 12 hex digits of the SHA-256 of "source|out|Task", both
/// paths as they stand in the out's folder (`path_in_folder`), so that two computers reaching the
/// folder by two paths meet on one job.
std::string translate_temp_name(const std::filesystem::path& source, const std::filesystem::path& out,
                                records::Task task);
/// Returns the id the job had before ids were made from paths as they stand in the out's folder:
/// from the whole paths. Such a job, left unfinished, is taken up under the new id.
std::string earlier_translate_temp_name(const std::filesystem::path& source, const std::filesystem::path& out,
                                        records::Task task);

/// Returns the folder a translate job lives in: the Khmer cue file's folder.
std::filesystem::path translate_job_dir(const records::TranslateSettings& settings);

/// Opens (or resumes) the job: one part per batch and a last one that writes. Fails with
/// `no_cues_message` for a source without cues.
Result<records::Job> open_translate_job(const std::filesystem::path& source, const records::TranslateSettings& settings);

}  // namespace core::translate
