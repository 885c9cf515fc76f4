/*
 * Runs a transcription through the add-on and turns a reply into one flat list of timed words. The
 * two functions share no state: the first returns JSON text and the second parses such text, so a
 * kept reply can be read again without transcribing. Parsing takes the segments in order, and a
 * word without a time borrows it from its neighbours or from its segment's bounds.
 */
#include "core/engines/whisperx.hpp"

#include <cmath>
#include <vector>

#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/records/stt_replies.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

namespace {

// Languages written without blanks between words.
bool joined_without_blanks(std::string_view language) {
    return language == "zh" || language == "ja" || language == "th" || language == "lo" || language == "my" ||
           language == "km";
}

}  // namespace

Result<std::string> whisperx_transcribe(const std::filesystem::path& audio, const TranscribeHints& hints,
                                        std::optional<addon::JobHook> hook, const jobs::ControlReceiver& control) {
    // Without the job's hook the progress lines land on a record nobody reads.
    records::Job unseen;
    const jobs::Progress no_progress;
    addon::JobHook target = hook ? *hook : addon::JobHook{unseen, no_progress};
    addon::ReadKey read_hf_key = [] { return keys::read_key(keys::KeyId::huggingface); };
    auto value = addon::addon_transcribe(audio, hints.language, hints.speakers, target, control, read_hf_key);
    if (!value) return fail(std::move(value).error());
    auto text = json::to_compact_json(*value);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return std::move(text).value();
}

Result<transcribe::TimedWords> parse_whisperx_reply(std::string_view reply) {
    auto read = records::read_whisperx_reply(reply);
    if (!read) return fail(CoreError::json(std::move(read).error()));
    transcribe::TimedWords heard;
    heard.language = language_code_short(read->language);
    const bool blanks = !joined_without_blanks(*heard.language);

    for (const records::whisperx::Segment& segment : read->segments) {
        const std::vector<records::whisperx::RawWord>& words = segment.words;
        // The start of the nearest later word that has one, for each word's missing end.
        std::vector<std::optional<double>> next_start(words.size());
        // Walks backwards so that each word can reuse the answer of the word after it. Starts of
        // 1.0, none and 3.0 give 3.0, 3.0 and none. A blank word, skipped below, still lends its
        // start here.
        for (std::size_t i = words.size(); i-- > 1;)
            next_start[i - 1] = words[i].start ? words[i].start : next_start[i];

        for (std::size_t i = 0; i < words.size(); ++i) {
            const records::whisperx::RawWord& raw = words[i];
            std::string_view text = text::trim_white_space(raw.word);
            if (text.empty()) continue;
            transcribe::TimedWord word;
            // The last kept word may belong to an earlier segment. If it ended at 4.2 and this
            // segment starts at 5.0, the word starts at 5.0.
            double start = raw.start ? *raw.start : (heard.words.empty() ? segment.start : heard.words.back().end);
            // fmax keeps the number of the two when the other is not one.
            word.start = std::fmax(start, segment.start);
            double end = raw.end ? *raw.end : (next_start[i] ? *next_start[i] : segment.end);
            // No word ends before it starts: a start of 6.0 with an end of 5.5 gives 6.0 for both.
            word.end = std::fmax(end, word.start);
            // The blank leads the word, except for the first of the whole reply, so joining the
            // texts as they are gives the running transcript.
            word.text = (blanks && !heard.words.empty() ? " " : "") + std::string(text);
            if (raw.speaker)
                word.speaker = raw.speaker;
            else if (segment.speaker)
                word.speaker = segment.speaker;
            word.confidence = raw.score;
            // One word with a score is enough to set this, so single words may still lack one.
            heard.has_confidence = heard.has_confidence || word.confidence.has_value();
            heard.has_speakers = heard.has_speakers || word.speaker.has_value();
            heard.words.push_back(std::move(word));
        }
    }
    // A reply with no segments at all is a valid, empty result.
    if (heard.words.empty() && !read->segments.empty())
        return fail(CoreError::message("WhisperX heard speech but could not time its words."));
    return heard;
}

}  // namespace core::engines
