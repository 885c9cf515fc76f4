#pragma once
// Runs of the offline add-on: one Python process per run, one request line in, answer lines out,
// progress applied to the running job as each line arrives, and the process group killed the
// moment the job is paused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/jobs/runner.hpp"
#include "core/json/value.hpp"
#include "core/process/child.hpp"
#include "core/records/job.hpp"

namespace core::addon {

/// The running step's hold on its job: the record a run reports into and the callback that sends
/// each change on. Both belong to the job's task, which the run runs in.
struct JobHook {
    records::Job& job;
    const jobs::Progress& progress;
};

/// Whether a run copies the notes of its progress lines into the job.
enum class Notes { copy, drop };

/// Reads the user's Hugging Face key: none when no key is saved.
using ReadKey = std::function<Result<std::optional<std::string>>()>;

/// The two files a separation leaves.
struct Stems {
    std::filesystem::path vocals;  // speech only
    std::filesystem::path rest;    // everything else
};

/// Runs one method of the add-on with its params and answers the result line's value. Fails when
/// the add-on is not installed, with the add-on's own message on an error line, with "it stopped
/// ... without an answer" when the output ends without either, and with Paused on a pause.
Result<json::JsonValue> addon_run(std::string_view method, const json::JsonValue& params, JobHook hook,
                                  const jobs::ControlReceiver& control, Notes notes);

/// Transcribes an audio file with WhisperX (and tells speakers apart when a Hugging Face key is
/// saved; a key that cannot be read counts as none) and answers WhisperX's own result.
Result<json::JsonValue> addon_transcribe(const std::filesystem::path& audio, const std::optional<std::string>& language,
                                         std::optional<std::uint8_t> speakers, JobHook hook,
                                         const jobs::ControlReceiver& control, const ReadKey& read_hf_key);

/// Separates speech from everything else with Demucs, writing under `out`, for the transcribe step.
Result<Stems> addon_separate(const std::filesystem::path& input, const std::filesystem::path& out, JobHook hook,
                             const jobs::ControlReceiver& control);

/// The same separation, for the combine step.
Result<Stems> addon_separate_for_combine(const std::filesystem::path& input, const std::filesystem::path& out,
                                         JobHook hook, const jobs::ControlReceiver& control);

/// Returns how a run's process ended, as its failure message says it: "exit code: 1", the code in
/// hexadecimal when its highest bit is set ("exit code: 0xc0000005"), or the signal that ended it.
std::string exit_status_text(const process::ChildExit& exit);

}  // namespace core::addon
