#pragma once
// The AssemblyAI speech-to-text engine: where it sends and with which key, the three exchanges
// of a run (upload, transcript request, polls) with the resume record written after each, and
// reading its finished transcript.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/records/stt_replies.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

/// The AssemblyAI API, version 2.
inline constexpr std::string_view assemblyai_root = "https://api.assemblyai.com/v2";

/// The address every AssemblyAI request starts with, and the key it carries.
struct AssemblyaiClient {
    std::string base;  // no trailing "/"
    std::string key;   // sent bare in "authorization"
};

/// Returns the AssemblyAI address and key: MORV_ASSEMBLYAI_URL with a test key when it is set
/// (no saved key is read then), else the vendor's root with the saved key.
Result<AssemblyaiClient> assemblyai_client();

struct TranscribeHints;

/// Transcribes the sound file, going on from the resume record beside it: a transcript id is
/// polled at once, an upload address is asked for its transcript, and otherwise the sound is
/// uploaded. The record is saved right after each exchange that fills it; the finished poll's
/// body is answered byte for byte. Every wait between polls ends at once on a pause.
Result<std::string> assemblyai_transcribe(const std::filesystem::path& audio, const TranscribeHints& hints,
                                          const jobs::ControlReceiver& control);

/// Sends one request and answers the whole body of a 2xx reply, or the AssemblyAI sentence.
Result<std::string> assemblyai_send(const http::Request& request, const jobs::ControlReceiver& control);

/// Returns the text at a key of an answer's JSON body; Json when the body is no JSON, and a
/// sentence naming the key when it holds no text.
Result<std::string> assemblyai_field(std::string_view body, std::string_view key);

/// The wait between two polls: MORV_ASSEMBLYAI_POLL_MS as whole unsigned milliseconds ("+"
/// allowed), else 5 seconds. Read anew before every wait.
std::chrono::milliseconds assemblyai_poll_interval();

/// Returns the resume record's path beside the sound file: assemblyai.json.
std::filesystem::path assemblyai_progress_path(const std::filesystem::path& audio);

/// Writes the resume record compactly, both keys always present.
Result<void> save_assemblyai_progress(const std::filesystem::path& path, const records::assemblyai::Progress& progress);

/// Reads a finished transcript as heard words: times from milliseconds, words spaced unless the
/// language is Chinese.
Result<transcribe::TimedWords> parse_assemblyai_reply(std::string_view reply);

}  // namespace core::engines
