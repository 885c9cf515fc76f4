#pragma once
// The translate step: one part per batch, each sending the batch's cues to the translator with
// every reply saved before it is read, checked and asked again once for what it could not use;
// and a last part that tries the failed cues once more and writes what the job made.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/engines/gemini_translate.hpp"
#include "core/engines/vendor_roots.hpp"
#include "core/error.hpp"
#include "core/jobs/runner.hpp"
#include "core/jobs/step_context.hpp"
#include "core/translate/prompt.hpp"
#include "core/translate/run.hpp"

namespace core::translate {

/// Sends one request and answers the reply's bytes; Paused when the control ended the wait.
using Translator = std::function<Result<std::string>(const TranslateRequest&, const jobs::ControlReceiver&)>;

/// The usable lines of a reply (trimmed, speaker tag removed) and the reason for each line that
/// is not.
struct CheckedLines {
    records::CueTexts usable;
    records::CueTexts unusable;
};

/// Checks a reply against the lines asked: a cue twice, or cue numbers that do not match, reject
/// the whole reply (the answered text); then each line must be non-empty Khmer script.
Expected<CheckedLines, std::string> check_reply_lines(std::span<const records::RequestLine> asked,
                                                      const engines::ReplyLines& reply);

/// Builds the request for the cues to send, with the context cues when whole_scene is set.
TranslateRequest build_translate_request(const TranslateRun& run, records::Task task,
                                         std::span<const records::Cue> to_send,
                                         std::span<const records::Cue> context, const records::CueTexts& known);

/// Returns a reply file's name: "batch-007-again-2.json".
std::string batch_reply_name(std::uint32_t batch, std::string_view pass, int attempt);

/// Removes the replies of the last part's retries ("again"), so that its next run sends the
/// failed cues again instead of reading what was rejected.
void forget_retry_replies(const TranslateRun& run, const std::filesystem::path& work);

/// Translates one batch (pass "reply" or "again"), keeping the earlier lines, in at most two
/// attempts, and writes its result.
Result<void> run_translate_step(const TranslateRun& run, const jobs::StepContext& step,
                                const std::filesystem::path& work, std::uint32_t batch, std::string_view pass,
                                records::CueTexts earlier, const Translator& translator);

/// Runs one part of a translate job: a batch part whose result is saved is done at once; the
/// last part retries the batches with failed cues and writes the translation.
Result<void> translate_part(const TranslateRun& run, const jobs::StepContext& step, std::uint32_t part,
                            const Translator& translator);

/// Reads a translate job back and answers its parts, the translator sending to the given roots.
Result<jobs::PartWork> prepare_translate_step(const records::Job& job, const engines::VendorRoots& roots);

/// The same with a translator of the caller's (the tests' scripted one).
Result<jobs::PartWork> prepare_translate_step_with(const records::Job& job, Translator translator);

}  // namespace core::translate
