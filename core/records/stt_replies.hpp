#pragma once
// What the speech-to-text engines answer, in the forms the transcribe step reads back from the
// reply it kept on disk: AssemblyAI's finished transcript, ElevenLabs Scribe's answer, the offline
// add-on's WhisperX result and the Gemini speech-to-text run record. An answer is saved before it
// is read, so one that fails to read can be read again without sending the sound twice.
//
// Keys the services add are skipped; null stands only where a value is optional, so a list, a
// text or a switch that has a default still refuses it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace core::records {

namespace assemblyai {

/// One heard word; times in milliseconds.
struct ReplyWord {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<double> confidence;
    std::optional<std::string> speaker;  // the speaker's label

    friend bool operator==(const ReplyWord&, const ReplyWord&) = default;
};
constexpr auto describe(std::type_identity<ReplyWord>) {
    using namespace core::json;
    return record<ReplyWord>("ReplyWord", field("text", &ReplyWord::text), field("start", &ReplyWord::start),
                             field("end", &ReplyWord::end), field("confidence", &ReplyWord::confidence),
                             field("speaker", &ReplyWord::speaker));
}

/// A finished transcript.
struct Reply {
    std::string status;
    std::optional<std::string> error;  // the service's own error text
    std::optional<std::string> language_code;
    std::vector<ReplyWord> words;

    friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto describe(std::type_identity<Reply>) {
    using namespace core::json;
    return record<Reply>("Reply", field("status", &Reply::status), field("error", &Reply::error),
                         field("language_code", &Reply::language_code),
                         field("words", &Reply::words, defaulted));
}

/// Where an interrupted run stands, kept as assemblyai.json in the job's work folder: the sound's
/// address once uploaded, the transcript's id once asked for. Either key may be absent or null.
struct Progress {
    std::optional<std::string> upload_url;
    std::optional<std::string> transcript_id;

    friend bool operator==(const Progress&, const Progress&) = default;
};
constexpr auto describe(std::type_identity<Progress>) {
    using namespace core::json;
    return record<Progress>("Progress", field("upload_url", &Progress::upload_url),
                            field("transcript_id", &Progress::transcript_id));
}

}  // namespace assemblyai

namespace scribe {

/// One item of the answer: a word, a spacing or a sound event, as `type` says; times in seconds.
struct ReplyWord {
    std::string text;
    std::string type;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<std::string> speaker_id;
    std::optional<double> logprob;

    friend bool operator==(const ReplyWord&, const ReplyWord&) = default;
};
constexpr auto describe(std::type_identity<ReplyWord>) {
    using namespace core::json;
    return record<ReplyWord>("ReplyWord", field("text", &ReplyWord::text), field("type", &ReplyWord::type),
                             field("start", &ReplyWord::start), field("end", &ReplyWord::end),
                             field("speaker_id", &ReplyWord::speaker_id),
                             field("logprob", &ReplyWord::logprob));
}

/// The answer; the recorded-answer test engine replies in this form too.
struct Reply {
    std::optional<std::string> language_code;
    std::vector<ReplyWord> words;

    friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto describe(std::type_identity<Reply>) {
    using namespace core::json;
    return record<Reply>("Reply", field("language_code", &Reply::language_code),
                         field("words", &Reply::words, defaulted));
}

}  // namespace scribe

namespace whisperx {

/// One word of a segment; times in seconds, any of them possibly missing.
struct RawWord {
    std::string word;
    std::optional<double> start;
    std::optional<double> end;
    std::optional<float> score;
    std::optional<std::string> speaker;

    friend bool operator==(const RawWord&, const RawWord&) = default;
};
constexpr auto describe(std::type_identity<RawWord>) {
    using namespace core::json;
    return record<RawWord>("RawWord", field("word", &RawWord::word), field("start", &RawWord::start),
                           field("end", &RawWord::end), field("score", &RawWord::score),
                           field("speaker", &RawWord::speaker));
}

/// One stretch of speech; its own text is not kept (the words carry it).
struct Segment {
    double start = 0;
    double end = 0;
    std::optional<std::string> speaker;
    std::vector<RawWord> words;

    friend bool operator==(const Segment&, const Segment&) = default;
};
constexpr auto describe(std::type_identity<Segment>) {
    using namespace core::json;
    return record<Segment>("Segment", field("start", &Segment::start), field("end", &Segment::end),
                           field("speaker", &Segment::speaker, defaulted),
                           field("words", &Segment::words, defaulted));
}

/// The add-on's result: the language settled on and the aligned segments.
struct Reply {
    std::string language;
    std::vector<Segment> segments;

    friend bool operator==(const Reply&, const Reply&) = default;
};
constexpr auto describe(std::type_identity<Reply>) {
    using namespace core::json;
    return record<Reply>("Reply", field("language", &Reply::language), field("segments", &Reply::segments));
}

}  // namespace whisperx

namespace gemini_stt {

/// One piece of the film's sound, sent on its own.
struct Piece {
    double offset_s = 0;                   // where the piece begins in the film's sound
    std::optional<std::string> uri;        // its address at the file service once uploaded
    std::optional<json::JsonValue> reply;  // the service's answer for the piece, kept whole

    friend bool operator==(const Piece&, const Piece&) = default;
};
constexpr auto describe(std::type_identity<Piece>) {
    using namespace core::json;
    return record<Piece>("Piece", field("offset_s", &Piece::offset_s), field("uri", &Piece::uri),
                         field("reply", &Piece::reply));
}

/// The run record, kept as gemini-stt.json to resume an interrupted run.
struct Run {
    std::optional<std::string> language;
    std::vector<Piece> pieces;

    friend bool operator==(const Run&, const Run&) = default;
};
constexpr auto describe(std::type_identity<Run>) {
    using namespace core::json;
    return record<Run>("Run", field("language", &Run::language), field("pieces", &Run::pieces));
}

}  // namespace gemini_stt

/// Reads AssemblyAI's finished transcript from its JSON text.
Expected<assemblyai::Reply, json::Error> read_assemblyai_reply(std::string_view bytes);

/// Reads Scribe's answer (or the test engine's recorded one) from its JSON text.
Expected<scribe::Reply, json::Error> read_scribe_reply(std::string_view bytes);

/// Reads the offline add-on's WhisperX result from its JSON text.
Expected<whisperx::Reply, json::Error> read_whisperx_reply(std::string_view bytes);

/// Reads a Gemini speech-to-text run record from its JSON text.
Expected<gemini_stt::Run, json::Error> read_gemini_stt_run(std::string_view bytes);

/// Writes a run record compact, every key present and none as null.
std::string write_gemini_stt_run(const gemini_stt::Run& run);

}  // namespace core::records
