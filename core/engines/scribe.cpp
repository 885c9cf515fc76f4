/*
 * Sends a sound file to the speech-to-text service as one form, and turns a reply's items into
 * timed words. The two halves do not call each other: scribe_transcribe answers the raw body, and
 * parse_scribe_reply takes such text from whoever holds it, the test engine's replies included. No
 * state is kept between calls.
 */
#include "core/engines/scribe.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/engines/saved_key.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/http/client.hpp"
#include "core/records/stt_replies.hpp"
#include "core/text/case.hpp"

namespace core::engines {

namespace {

// The content type of a sound file by its extension; one without an entry is plain bytes.
std::string content_type_of(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types{{
        {".wav", "audio/wav"},
        {".flac", "audio/flac"},
        {".mp3", "audio/mpeg"},
        {".m4a", "audio/mp4"},
        {".ogg", "audio/ogg"},
        {".opus", "audio/opus"},
    }};
    // The table is compared exactly, so the extension is lower-cased first: ".WAV" finds
    // "audio/wav".
    const std::string extension = text::lower_case(file.extension().string());
    for (const auto& [ext, type] : types)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

}  // namespace

Result<std::string> scribe_transcribe(const std::filesystem::path& audio, const TranscribeHints& hints,
                                      std::string_view root, const jobs::ControlReceiver& control) {
    // A trial opening, closed again at once: an unreadable file fails with its own system error
    // before the key is read or a request is built. errno must be read before another call can
    // change it.
    if (std::ifstream opened(audio, std::ios::binary); !opened) return fail(CoreError::io_from_errno());

    auto key = scribe_key();
    if (!key) return fail(std::move(key).error());

    http::Request request;
    request.method = "POST";
    request.url = std::string(root) + "/speech-to-text";
    request.headers.push_back({"xi-api-key", std::move(key).value()});
    request.form.push_back(http::text_field("model_id", "scribe_v2"));
    request.form.push_back(http::text_field("diarize", "true"));
    request.form.push_back(http::text_field("timestamps_granularity", "word"));
    request.form.push_back(http::text_field("tag_audio_events", "false"));
    request.form.push_back(http::file_part("file", audio, audio.filename().string(), content_type_of(audio)));
    // A hint that is not set adds no field at all, which leaves the choice to the service.
    if (hints.language) request.form.push_back(http::text_field("language_code", *hints.language));
    if (hints.speakers) request.form.push_back(http::text_field("num_speakers", std::to_string(*hints.speakers)));
    return send_for_body(SttVendor::elevenlabs, request, control);
}

Result<std::string> scribe_key() {
    return saved_key(keys::KeyId::elevenlabs,
                     "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume.");
}

Result<transcribe::TimedWords> parse_scribe_reply(std::string_view reply) {
    auto read = records::read_scribe_reply(reply);
    if (!read) return fail(CoreError::json(std::move(read).error()));
    transcribe::TimedWords heard;
    std::string pending;  // the spacing since the last word
    for (records::scribe::ReplyWord& item : read->words) {
        if (item.type == "spacing") {
            pending += item.text;
            continue;
        }
        // Passing over an item leaves the pending spacing in place for the next word.
        if (item.type != "word") continue;
        transcribe::TimedWord word;
        word.text = std::move(pending) + item.text;
        // A moved-from string has no promised content, so it is cleared before the next spacing is
        // added to it.
        pending.clear();
        // A word without a start begins where the last one ended, or at 0 when it is the first.
        // With a last end of 2.4 and an own end of 2.1, the word runs from 2.4 to 2.4, never
        // backwards.
        word.start = item.start ? *item.start : (heard.words.empty() ? 0.0 : heard.words.back().end);
        // fmax keeps the number of the two when the other is not one.
        word.end = item.end ? std::fmax(*item.end, word.start) : word.start;
        if (item.logprob) {
            // The logprob is a natural logarithm: 0 gives 1.0, and -0.105 gives about 0.9.
            word.confidence = static_cast<float>(std::exp(*item.logprob));
            heard.has_confidence = true;
        }
        if (item.speaker_id) {
            word.speaker = std::move(item.speaker_id);
            heard.has_speakers = true;
        }
        heard.words.push_back(std::move(word));
    }
    if (read->language_code) heard.language = language_code_short(*read->language_code);
    return heard;
}

}  // namespace core::engines
