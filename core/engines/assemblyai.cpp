/*
 * Carries a sound file through a remote transcription that can be stopped and taken up again, and
 * turns the finished answer into timed words. A small record beside the sound holds the upload
 * address and then the transcript id, and what it holds decides which exchange comes next.
 * Requests get their address and key from one client value, and their answers come back through
 * one sending function as whole bodies. Transcribing hands back the last answer unread, and a
 * separate step parses it, so the parsing needs no network.
 */
#include "core/engines/assemblyai.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <system_error>

#include "core/engines/env_address.hpp"
#include "core/engines/saved_key.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/json/builders.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/records/step_texts.hpp"

namespace core::engines {

namespace fs = std::filesystem;
using records::assemblyai::Progress;

namespace {

constexpr std::chrono::milliseconds default_poll{5000};

// The transcript request: its keys in ascending byte order, as every object of a free value.
json::JsonValue transcript_request(const std::string& upload_url, const TranscribeHints& hints) {
    json::Object body;
    body.set("audio_url", json::json_string_value(upload_url));
    // A hinted language and detection exclude each other, so exactly one of the two keys is sent.
    if (hints.language)
        body.set("language_code", json::json_string_value(*hints.language));
    else
        body.set("language_detection", json::JsonValue(true));
    body.set("speaker_labels", json::JsonValue(true));
    if (hints.speakers) body.set("speakers_expected", json::JsonValue(static_cast<unsigned>(*hints.speakers)));
    body.set("speech_models", json::json_array_of_two("assemblyai-stt-3-7", "universal-2"));
    return json::JsonValue(std::move(body));
}

// A record that is missing or does not read is no record.
Progress read_progress(const fs::path& path) {
    // An empty record sends the run back to the upload, so a damaged one costs a repeated upload
    // and does not fail the job.
    auto bytes = library::read_whole_file(path, library::record_file_limit);
    if (!bytes) return {};
    auto progress = records::assemblyai_progress_from_str(*bytes);
    return progress ? std::move(progress).value() : Progress{};
}

// The path must begin with "/", because the client's base is joined to it as it stands.
http::Request request_to(const AssemblyaiClient& client, std::string method, const std::string& path) {
    http::Request request;
    request.method = std::move(method);
    request.url = client.base + path;
    request.headers.push_back({"authorization", client.key});
    return request;
}

}  // namespace

Result<AssemblyaiClient> assemblyai_client() {
    if (auto address = address_from_env("MORV_ASSEMBLYAI_URL"))
        return AssemblyaiClient{std::move(*address), std::string(test_server_key)};
    auto key = saved_key(keys::KeyId::assemblyai,
                         "No AssemblyAI key is saved. Add it on this screen or in Settings, then resume.");
    if (!key) return fail(std::move(key).error());
    return AssemblyaiClient{std::string(assemblyai_root), std::move(*key)};
}

Result<std::string> assemblyai_send(const http::Request& request, const jobs::ControlReceiver& control) {
    return send_for_body(SttVendor::assemblyai, request, control);
}

Result<std::string> assemblyai_field(std::string_view body, std::string_view key) {
    auto value = json::json_value_from_str(body);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    const json::JsonValue* found = value->find(key);
    // A key that is absent and one that holds a number or null end in the same sentence.
    if (!found || !found->is_string())
        return fail(CoreError::message("AssemblyAI's answer had no `" + std::string(key) + "`. Resume to try again."));
    return found->as_string();
}

std::chrono::milliseconds assemblyai_poll_interval() {
    return milliseconds_from_env("MORV_ASSEMBLYAI_POLL_MS", default_poll);
}

fs::path assemblyai_progress_path(const fs::path& audio) { return audio.parent_path() / "assemblyai.json"; }

Result<void> save_assemblyai_progress(const fs::path& path, const Progress& progress) {
    auto text = json::to_compact_json(progress);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return library::write_atomic(path, *text);
}

Result<std::string> assemblyai_transcribe(const fs::path& audio, const TranscribeHints& hints,
                                          const jobs::ControlReceiver& control) {
    auto client = assemblyai_client();
    if (!client) return fail(std::move(client).error());
    const fs::path record_path = assemblyai_progress_path(audio);
    Progress progress = read_progress(record_path);

    // The record has three states: empty runs upload, request and polls; an address alone skips
    // the upload; an id skips straight to the polls, whatever the hints now say.
    if (!progress.transcript_id) {
        if (!progress.upload_url) {
            // Opening and measuring the file first reports an unreadable sound as an I/O error of
            // its own, before anything is sent.
            if (std::ifstream opened(audio, std::ios::binary); !opened) return fail(CoreError::io_from_errno());
            std::error_code ec;
            (void)fs::file_size(audio, ec);
            if (ec) return fail(CoreError::io(ec));
            http::Request upload = request_to(*client, "POST", "/upload");
            // The client announces the file's size as content-length and streams it from disk.
            upload.headers.push_back({"content-type", "application/octet-stream"});
            upload.body_file = audio;
            auto answered = assemblyai_send(upload, control);
            if (!answered) return fail(std::move(answered).error());
            auto url = assemblyai_field(*answered, "upload_url");
            if (!url) return fail(std::move(url).error());
            progress = Progress{std::move(*url), std::nullopt};
            // Saved before the transcript is asked for, so that a failure or pause in the next
            // exchange does not cost a second upload.
            if (auto saved = save_assemblyai_progress(record_path, progress); !saved) return fail(std::move(saved).error());
        }
        http::Request ask = request_to(*client, "POST", "/transcript");
        auto body = json::to_compact_json(transcript_request(*progress.upload_url, hints));
        if (!body) return fail(CoreError::json(std::move(body).error()));
        ask.headers.push_back({"content-type", "application/json"});
        ask.body = std::move(body).value();
        auto answered = assemblyai_send(ask, control);
        if (!answered) return fail(std::move(answered).error());
        auto id = assemblyai_field(*answered, "id");
        if (!id) return fail(std::move(id).error());
        progress.transcript_id = std::move(*id);
        // Until the id is on disk, a run started again would ask for another transcript of the
        // same upload.
        if (auto saved = save_assemblyai_progress(record_path, progress); !saved) return fail(std::move(saved).error());
    }

    // Polls differ in nothing, so one request is built and sent again each round.
    const http::Request poll = request_to(*client, "GET", "/transcript/" + *progress.transcript_id);
    for (;;) {
        auto answered = assemblyai_send(poll, control);
        if (!answered) return fail(std::move(answered).error());
        auto reply = records::read_assemblyai_reply(*answered);
        if (!reply) return fail(CoreError::json(std::move(reply).error()));
        // The record stays in place here, so calling again with the same sound polls the finished
        // transcript and does not upload it anew.
        if (reply->status == "completed") return std::move(answered).value();
        if (reply->status == "error") {
            std::error_code ignored;
            // With the record gone, the next try starts from the upload; left there, it would poll
            // the failed id again. A removal that fails is ignored so that the engine's own reason
            // still reaches the user.
            fs::remove(record_path, ignored);
            return fail(CoreError::message("AssemblyAI could not transcribe this file (" + reply->error.value_or("") +
                                           "). Try again."));
        }
        // Every status other than "completed" and "error" counts as unfinished, and the number of
        // polls has no limit. A pause leaves the record behind, so resuming goes on with the same
        // id.
        if (control.wait_for_pause(assemblyai_poll_interval())) return fail(CoreError::paused());
    }
}

Result<transcribe::TimedWords> parse_assemblyai_reply(std::string_view reply) {
    auto read = records::read_assemblyai_reply(reply);
    if (!read) return fail(CoreError::json(std::move(read).error()));
    transcribe::TimedWords heard;
    if (read->language_code) {
        const std::string& code = *read->language_code;
        // Only the part before the first underscore is passed on: "en_us" gives "en". Without an
        // underscore find answers npos, and substr then takes the whole code.
        heard.language = language_code_short(code.substr(0, code.find('_')));
    }
    // Must come after the language is set; a reply that names no language is spaced.
    const bool spaced = heard.language != "zh";
    for (records::assemblyai::ReplyWord& item : read->words) {
        transcribe::TimedWord word;
        // The space leads the word, and the first word has none: "good" and "day" become "good"
        // and " day", so joining the texts needs no separator.
        word.text = (spaced && !heard.words.empty() ? " " : "") + item.text;
        // A start of 1500 gives 1.5 seconds. With an end of 1200 the larger value is taken below,
        // so the word ends at 1.5 too and never before it starts.
        word.start = item.start / 1000.0;
        // fmax keeps the number of the two when the other is not one.
        word.end = std::fmax(item.end, item.start) / 1000.0;
        if (item.confidence) {
            word.confidence = static_cast<float>(*item.confidence);
            // One word with a confidence is enough to set this for the whole transcript, so single
            // words may still lack one; the speaker flag works alike.
            heard.has_confidence = true;
        }
        if (item.speaker) {
            word.speaker = std::move(item.speaker);
            heard.has_speakers = true;
        }
        heard.words.push_back(std::move(word));
    }
    return heard;
}

}  // namespace core::engines
