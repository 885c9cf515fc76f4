/*
 * Turns a line of text and a described voice into audio, either by handing both to the local
 * worker or by talking to a remote space over HTTP. A remote line first gets a sample path from
 * `remote_sample`, then `voxcpm_remote_call` posts the call, reads its event stream and downloads
 * the clip. A voice with no saved sample goes through that same call once more beforehand, with
 * its description in place of a sample. Concurrent jobs share the map of uploaded paths under one
 * lock, while the line itself is spoken outside it. Pauses keep their own error all the way up,
 * because the map is cleared after other failures.
 */
#include "core/engines/voxcpm.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/addon/install.hpp"
#include "core/engines/env_address.hpp"
#include "core/engines/voice_attempts.hpp"
#include "core/engines/voice_state.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/hashes.hpp"
#include "core/library/read_file.hpp"
#include "core/http/status.hpp"
#include "core/text/chars.hpp"

namespace core::engines {

namespace fs = std::filesystem;
using voice::SpeakError;
using voice::SpeakResult;

namespace {

SpeakError paused() { return SpeakError::core(CoreError::paused()); }

// The space's answers other than the audio: an uploaded path, an event id, the stream of a call's
// events. Each is a few kB at most.
constexpr std::uint64_t answer_limit = 50'000'000;

// A request to the space whose answer is one of the above; the audio's fetch sets its own limit.
http::Request space_request(std::string method, std::string url, std::chrono::milliseconds time_limit) {
    // The time limit covers one exchange, so a line that needs several requests may last several
    // times as long.
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.time_limit = time_limit;
    request.max_body_bytes = answer_limit;
    return request;
}

// The uploaded path the space answered: the first text of a JSON array of texts, else none.
std::optional<std::string> uploaded_path(std::string_view body) {
    auto value = json::json_value_from_str(body);
    if (!value || !value->is_array() || value->as_array().empty()) return std::nullopt;
    // One item that is not a text rejects the whole answer, even after a usable first path:
    // `["a.mp3", 1]` gives none.
    for (const auto& item : value->as_array())
        if (!item.is_string()) return std::nullopt;
    return value->as_array().front().as_string();
}

// Holds a lock taken with `lock_unless_paused` and gives it back on every way out.
struct Held {
    // A reference, so the mutex must outlive this object. Make one only after the lock was really
    // taken, since the destructor unlocks without asking.
    std::timed_mutex& lock;
    ~Held() { lock.unlock(); }
};

// Finds, makes or uploads the description's sample, under the uploads' lock; answers its path
// on the space.
Expected<std::string, SpeakError> remote_sample(const std::string& base, const std::string& description,
                                                VoxcpmUploads& uploads, const jobs::ControlReceiver& control,
                                                std::chrono::milliseconds time_limit) {
    // Held through the design and the upload below, so a second job with the same description
    // waits here and then finds the path instead of paying for both again. Jobs with other
    // descriptions wait too, as one lock serves the whole map.
    if (!lock_unless_paused(uploads.lock, control)) return fail(paused());
    Held held{uploads.lock};
    // The path is copied into the result before `held` unlocks, so a later clearing of the map
    // cannot pull it away.
    if (auto found = uploads.paths.find(description); found != uploads.paths.end()) return found->second;

    std::string bytes;
    std::string upload_name = "voice.mp3";
    // The file on disk outlives the map: after a restart, or once the map was cleared, the voice
    // costs only an upload and no new design.
    if (auto saved = voxcpm_saved_clip(description)) {
        auto read = library::read_whole_file(*saved, voice::clip_file_limit);
        if (!read) return fail(SpeakError::core(std::move(read).error()));
        bytes = std::move(*read);
        // The local engine keeps its samples as wav under the same names, so a voice designed
        // there is reused here; the upload's name has to follow the real format.
        if (saved->extension() == ".wav") upload_name = "voice.wav";
    } else {
        // Without a sample path the description itself goes into the body and shapes the voice.
        // The call takes no lock of its own, so it can run while `uploads.lock` is held.
        auto made = voxcpm_remote_call(base, voxcpm_generate_body(voxcpm_sample_sentence, description, std::nullopt),
                                       control, time_limit);
        if (!made) return fail(std::move(made).error());
        std::error_code ec;
        fs::create_directories(voxcpm_voices_dir(), ec);
        if (ec) return fail(SpeakError::core(CoreError::io(ec)));
        // Kept before it is uploaded, so a failed upload never pays for the design again.
        const fs::path sample = voxcpm_voice_clip_path(voxcpm_sample_name(description), "mp3");
        if (auto written = library::write_atomic(sample, *made); !written)
            return fail(SpeakError::core(std::move(written).error()));
        // Moved only after the write above, which still needs the bytes.
        bytes = std::move(*made);
    }

    http::Request request = space_request("POST", base + "/gradio_api/upload", time_limit);
    request.form = {http::bytes_part("files", upload_name, std::move(bytes))};
    auto reply = http::exchange(request, control);
    if (!reply) return fail(voxcpm_unreachable_http(reply.error()));
    auto path = uploaded_path(reply->body);
    if (!path) return fail(voxcpm_unreachable("it did not take the voice clip"));
    // Recorded only once the space has named the path: a failed upload leaves no entry, and the
    // next line with this voice tries the upload again.
    uploads.paths.insert_or_assign(description, *path);
    return *path;
}

}  // namespace

// The pause is looked at before each try, so a job already paused gets false even when the lock is
// free. On true the caller owns the lock and must unlock it; on false it owns nothing.
bool lock_unless_paused(std::timed_mutex& lock, const jobs::ControlReceiver& control) {
    for (;;) {
        if (control.pause_requested()) return false;
        if (lock.try_lock_for(std::chrono::milliseconds(20))) return true;
    }
}

SpeakError voxcpm_unreachable(std::string_view reason) {
    return SpeakError::busy("The VoxCPM2 demo is not answering (" + std::string(reason) + ")");
}

SpeakError voxcpm_unreachable_http(const http::Failure& failure) {
    // A pause must not turn into a busy error: `voxcpm_speak` tells it apart with `is_paused` and
    // then leaves the uploaded paths alone.
    if (failure.kind == http::Failure::Kind::Paused) return paused();
    if (failure.kind == http::Failure::Kind::TooLarge)
        return SpeakError::core(CoreError::message(http::too_large_sentence("VoxCPM2 demo", failure)));
    return voxcpm_unreachable(failure.reason);
}

fs::path voxcpm_voices_dir() {
    if (const char* set = std::getenv("MORV_VOXCPM_VOICES")) return fs::path(set);
    return addon::user_data_dir() / "voxcpm-voices";
}

std::string voxcpm_sample_name(std::string_view description) {
    // The hash makes a file name out of any text, whatever letters or length it has, and the same
    // description gives the same name in a later run. Changing the hash or the cut would leave the
    // samples already saved unfound.
    return library::sha256_hex(description).substr(0, 16);
}

fs::path voxcpm_voice_clip_path(std::string_view name, std::string_view extension) {
    return voxcpm_voices_dir() / (std::string(name) + "." + std::string(extension));
}

std::optional<fs::path> voxcpm_saved_clip(std::string_view description) {
    const std::string name = voxcpm_sample_name(description);
    // The order decides when both files exist: the mp3 the remote engine saves wins over the local
    // engine's wav, for both engines.
    for (std::string_view extension : {"mp3", "wav"}) {
        fs::path path = voxcpm_voice_clip_path(name, extension);
        std::error_code ec;
        // With the error code a folder that cannot be looked into counts as holding no sample,
        // rather than throwing.
        if (fs::exists(path, ec)) return path;
    }
    return std::nullopt;
}

std::string voxcpm_base_url() {
    if (auto address = address_from_env("MORV_VOXCPM_URL")) return *address;
    return std::string(voxcpm_space_root);
}

json::JsonValue voxcpm_generate_body(std::string_view text, std::string_view description,
                                 const std::optional<std::string>& sample_path) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    json::JsonValue file;
    if (sample_path) {
        json::Object meta;
        // Gradio knows a file uploaded earlier by this tag; without it the object would be plain
        // JSON.
        meta.set("_type", "gradio.FileData");
        json::Object object;
        object.set("meta", std::move(meta));
        object.set("path", *sample_path);
        file = std::move(object);
    }
    // Gradio matches these values to the call's parameters by place, so their order and number
    // must stay. A sample path empties the description; without one the file stays null.
    json::Array data{std::move(line), std::string(sample_path ? "" : description), std::move(file), false, "",
                     json::JsonValue::floating_point(2.0), false, false};
    json::Object body;
    body.set("data", std::move(data));
    return body;
}

std::optional<std::string> find_event_data(std::string_view stream, std::string_view name) {
    const std::string marker = "event: " + std::string(name);
    // Searched from the end, so the last of several events with this name counts.
    const std::size_t at = stream.rfind(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = stream.substr(at + marker.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // With no line feed left, `end` is npos and the whole rest becomes the line, so a stream
        // cut off after its data is still read.
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // In "event: complete", CRLF, "data: [1]", the first line after the marker is empty once
        // its CR is gone, and the second gives "[1]".
        if (line.size() > 5 && line.starts_with("data: ")) return std::string(line.substr(6));
    }
    return std::nullopt;
}

std::variant<json::JsonValue, std::string> voxcpm_event_result(std::string_view stream) {
    // Looked for before the error event, so a stream that holds both counts as answered.
    if (auto complete = find_event_data(stream, "complete")) {
        auto value = json::json_value_from_str(*complete);
        if (!value) return "its answer could not be read (" + value.error().text() + ")";
        return std::move(*value);
    }
    if (auto error = find_event_data(stream, "error")) {
        auto read = json::json_value_from_str(*error);
        // Data that is not JSON becomes a null value, matches neither form below and ends as "it
        // gave no reason". The two forms read are a bare text and an object with an `error` text.
        const json::JsonValue value = read ? std::move(*read) : json::JsonValue();
        if (value.is_string()) return value.as_string();
        if (const auto* inner = value.find("error"); inner && inner->is_string()) return inner->as_string();
        return std::string("it gave no reason");
    }
    return std::string("the answer stopped before the audio came");
}

SpeakResult voxcpm_remote_call(const std::string& base, const json::JsonValue& body,
                               const jobs::ControlReceiver& control, std::chrono::milliseconds time_limit) {
    http::Request call = space_request("POST", base + "/gradio_api/call/generate", time_limit);
    call.headers = {{"content-type", "application/json"}};
    auto text = json::to_compact_json(body);
    if (!text) return fail(SpeakError::core(CoreError::json(std::move(text).error())));
    call.body = std::move(*text);
    auto called = http::exchange(call, control);
    if (!called) return fail(voxcpm_unreachable_http(called.error()));
    auto answer = http::read_json_value(*called);
    const json::JsonValue* event_id = answer ? answer->find("event_id") : nullptr;
    // Whatever the status, an answer without a text `event_id` leaves no stream to follow, so it
    // counts as a demo not answering.
    if (!event_id || !event_id->is_string()) return fail(voxcpm_unreachable(http::status_text(called->status)));

    auto events =
        http::exchange(space_request("GET", base + "/gradio_api/call/generate/" + event_id->as_string(), time_limit),
                       control);
    if (!events) return fail(voxcpm_unreachable_http(events.error()));
    auto result = voxcpm_event_result(http::response_text(*events));
    if (auto* reason = std::get_if<std::string>(&result)) {
        // A line that is too long is the line's own trouble, so it fails alone; other reasons
        // become the busy error.
        if (reason->find("too long") != std::string::npos)
            return fail(SpeakError::line_failed("VoxCPM2 refused this line: " + *reason));
        return fail(voxcpm_unreachable(*reason));
    }
    const json::JsonValue& value = std::get<json::JsonValue>(result);
    const json::JsonValue* url = nullptr;
    // The clip is named by the first item of the result, as in `[{"url": "..."}]`.
    if (value.is_array() && !value.as_array().empty()) url = value.as_array().front().find("url");
    if (!url || !url->is_string())
        return fail(SpeakError::line_failed("VoxCPM2 answered without audio. Retry this cue."));
    // Only the space's own audio is fetched: an address elsewhere would let the space choose what
    // this computer downloads, keeps as a voice sample and sends back.
    if (!http::same_http_host(url->as_string(), base))
        return fail(SpeakError::line_failed(
            "VoxCPM2 answered with an audio address outside the demo, so it was not fetched."));

    http::Request fetch = space_request("GET", url->as_string(), time_limit);
    // A redirect could lead anywhere; the audio must come from where it was named, so one is
    // taken as a demo that is not answering as it should.
    fetch.follow_redirects = false;
    // Replaces `answer_limit` with the limit for clips.
    fetch.max_body_bytes = voice::clip_limit;
    auto audio = http::exchange(fetch, control);
    if (!audio) return fail(voxcpm_unreachable_http(audio.error()));
    // Checked before the type, so a 503 with an HTML page counts as a demo not answering and not
    // as a line without audio. With redirects off, a 302 arrives here too.
    if (audio->status >= 300 && audio->status <= 599)
        return fail(voxcpm_unreachable("the audio download answered " + http::status_text(audio->status)));
    if (!may_be_audio(*audio)) return fail(SpeakError::line_failed(voice::not_audio_text("VoxCPM2")));
    return std::move(audio->body);
}

SpeakResult voxcpm_speak(bool local, std::string_view text, std::string_view voice, VoiceEngineState& state,
                         const jobs::ControlReceiver& control, std::chrono::milliseconds time_limit) {
    const std::size_t chars = text::char_count(text);
    // Exactly 1200 is still taken; 1201 fails the line before a sample is made or a worker
    // started.
    if (chars > voxcpm_max_chars)
        return fail(SpeakError::line_failed("This line has " + std::to_string(chars) +
                                            " letters; VoxCPM2 takes at most " + std::to_string(voxcpm_max_chars) +
                                            ". Split the cue."));
    if (!voice.starts_with(voxcpm_voice_prefix))
        return fail(SpeakError::core(CoreError::message("`" + std::string(voice) +
                                                        "` is not a VoxCPM2 voice. Choose a voice for this speaker again.")));
    // "design:calm old man" leaves "calm old man", the key for the sample's file and its uploaded
    // path.
    const std::string description(voice.substr(voxcpm_voice_prefix.size()));
    if (local) return voxcpm_local_line(state.local, text, description, control);
    VoxcpmUploads& uploads = state.uploads;

    const std::string base = voxcpm_base_url();
    // The uploads' lock is free again when this returns, so several jobs can speak their lines at
    // once.
    auto sample = remote_sample(base, description, uploads, control, time_limit);
    if (!sample) return fail(std::move(sample).error());
    auto audio = voxcpm_remote_call(base, voxcpm_generate_body(text, "", *sample), control, time_limit);
    if (!audio) {
        // The space may have forgotten the uploads: every voice uploads its sample again.
        if (audio.error().kind != SpeakError::Kind::core || !audio.error().error.is_paused()) {
            // Other jobs may be reading the map, so it is cleared under the lock. A pause during
            // this wait skips the clearing, and the first error is still the one returned.
            if (lock_unless_paused(uploads.lock, control)) {
                uploads.paths.clear();
                uploads.lock.unlock();
            }
        }
        return fail(std::move(audio).error());
    }
    return audio;
}

}  // namespace core::engines
