#include "core/engines/scribe.hpp"

#include <cmath>

#include "core/engines/saved_key.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/records/stt_replies.hpp"

namespace core::engines {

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
        if (item.type != "word") continue;
        transcribe::TimedWord word;
        word.text = std::move(pending) + item.text;
        pending.clear();
        word.start = item.start ? *item.start : (heard.words.empty() ? 0.0 : heard.words.back().end);
        // fmax keeps the number of the two when the other is not one.
        word.end = item.end ? std::fmax(*item.end, word.start) : word.start;
        if (item.logprob) {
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
