#pragma once
// The VoxCPM2 voice engines: voices made from a written description, each first spoken once as
// a fixed Khmer sentence whose recording is kept as the voice's sample and then cloned for every
// line; the remote engine speaks through the public demonstration space's Gradio-style API.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/voice/speak.hpp"

namespace core::engines {

struct VoiceEngineState;

/// The public VoxCPM2 demonstration space.
inline constexpr std::string_view voxcpm_space_root = "https://openbmb-voxcpm2-demo.hf.space";

/// The sentence every voice sample speaks.
inline constexpr std::string_view voxcpm_sample_sentence = "សួស្តី ខ្ញុំឈ្មោះសុខា។ ថ្ងៃនេះអាកាសធាតុល្អណាស់ យើងទៅដើរលេងជាមួយគ្នា។";

/// The most characters one VoxCPM2 line may have.
inline constexpr std::size_t voxcpm_max_chars = 1200;

/// How long each request to the space may take in all.
inline constexpr std::chrono::milliseconds voxcpm_time_limit{240000};

/// The voice id's prefix before its description.
inline constexpr std::string_view voxcpm_voice_prefix = "design:";

/// The samples the space holds for this process: a description's uploaded sample path, behind
/// one lock held from the lookup through making and uploading a sample.
struct VoxcpmUploads {
    std::timed_mutex lock;
    std::map<std::string, std::string> paths;
};

/// Takes a lock, waiting in short slices so that a pause ends the wait; false on a pause.
bool lock_unless_paused(std::timed_mutex& lock, const jobs::ControlReceiver& control);

/// The busy error "The VoxCPM2 demo is not answering ({reason})".
voice::SpeakError voxcpm_unreachable(std::string_view reason);
/// The same with an HTTPS client's failure (its reason names only the host); a pause stays one,
/// and an answer past its limit stops the job with the too-large sentence.
voice::SpeakError voxcpm_unreachable_http(const http::Failure& failure);

/// Returns the voices folder: MORV_VOXCPM_VOICES as it is, else "voxcpm-voices" in the
/// per-user folder. Read at each call.
std::filesystem::path voxcpm_voices_dir();

/// Returns the sample name of a description: the first 16 hex digits of its SHA-256.
std::string voxcpm_sample_name(std::string_view description);

/// Returns "{name}.{extension}" in the voices folder.
std::filesystem::path voxcpm_voice_clip_path(std::string_view name, std::string_view extension);

/// Returns the description's saved sample: name.mp3 when it exists, else name.wav, else none.
std::optional<std::filesystem::path> voxcpm_saved_clip(std::string_view description);

/// Returns the space's address: MORV_VOXCPM_URL without trailing "/", else the public root.
std::string voxcpm_base_url();

/// Returns the body of a generate call: the text (line feeds as spaces), the description (empty
/// when a sample is sent), the sample's file object or null, and the fixed settings.
json::JsonValue voxcpm_generate_body(std::string_view text, std::string_view description,
                                 const std::optional<std::string>& sample_path);

/// Returns the data line after the last "event: {name}" of an event stream, or none.
std::optional<std::string> find_event_data(std::string_view stream, std::string_view name);

/// Returns the value of the stream's complete event, or a reason why there is none.
std::variant<json::JsonValue, std::string> voxcpm_event_result(std::string_view stream);

/// Sends a generate call, follows its event stream and downloads the audio it names. The audio
/// is fetched only from an http or https address on the space's own host.
voice::SpeakResult voxcpm_remote_call(const std::string& base, const json::JsonValue& body,
                                      const jobs::ControlReceiver& control,
                                      std::chrono::milliseconds time_limit = voxcpm_time_limit);

/// Speaks a line with a VoxCPM2 voice: the line's length, then the voice id, are checked; the
/// remote engine then finds, makes or uploads the voice's sample under the uploads' lock and
/// clones it for the line outside it; the local one speaks through this computer's worker.
voice::SpeakResult voxcpm_speak(bool local, std::string_view text, std::string_view voice, VoiceEngineState& state,
                                const jobs::ControlReceiver& control,
                                std::chrono::milliseconds time_limit = voxcpm_time_limit);

}  // namespace core::engines
