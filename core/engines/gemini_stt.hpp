#pragma once
// The Gemini speech-to-text engine: the sound sent in overlapping pieces of at most 1500 seconds,
// each cut with ffmpeg, uploaded and transcribed on its own, with the run kept in gemini-stt.json
// so that a resumed job uploads and asks nothing twice; and the pieces' words joined into one
// list whose speakers are carried across the pieces.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engines/gemini_http.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/records/stt_replies.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

struct TranscribeHints;

/// Transcribes the sound in pieces, going on from gemini-stt.json beside it: answered pieces are
/// skipped, uploaded ones asked again in a new interaction, planned ones cut and uploaded (three
/// tries). The record is written after each upload (then the piece's FLAC is deleted) and each
/// answer; the finished record is the reply. Only the language hint is used.
Result<std::string> run_gemini_stt(const std::filesystem::path& audio, const TranscribeHints& hints,
                                   const GeminiTimings& timings, const jobs::ControlReceiver& control);

/// Plans the pieces of a sound of that length: one every 1440 seconds while the sound runs more
/// than 60 seconds past the piece's start; the first always. Below 1 second (or not a number)
/// counts as 1 second.
std::vector<records::gemini_stt::Piece> plan_stt_pieces(double duration_s);

/// Returns gemini-stt.json beside the sound file.
std::filesystem::path gemini_stt_run_path(const std::filesystem::path& sound);

/// Returns the name of a piece's sound file: "gemini-stt-" and the index with at least two digits.
std::string gemini_stt_piece_name(std::size_t index);

/// Returns the request for one piece's transcript: verbatim, by speaker, timed by word; US
/// English is named only for "en".
json::JsonValue gemini_stt_request(std::string_view uri, const std::optional<std::string>& language);

/// Reads a time of the reply as seconds: a number, or a text with its trailing "s" removed.
std::optional<double> offset_seconds(const json::JsonValue& value);

/// Appends the words of one piece's reply, found at any depth, each moved by the piece's offset,
/// and sorts them by start (keeping the walk's order among equal starts).
void collect_gemini_words(const json::JsonValue& reply, double offset_s, std::vector<transcribe::TimedWord>& words);

/// Joins the pieces of a finished run into one list of words: speakers mapped onto the earlier
/// pieces' by their votes in the overlap, and each overlap cut 30 seconds after the later
/// piece's start.
Result<transcribe::TimedWords> parse_gemini_stt_reply(std::string_view reply);

}  // namespace core::engines
