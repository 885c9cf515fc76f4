/*
 * Transcribes a sound of any length by cutting it into overlapping pieces, having Gemini
 * transcribe each, and joining the words into one timed list. run_gemini_stt does the sending and
 * keeps a record beside the sound, saved after each upload and each reply, so a later call goes on
 * from the first step not yet recorded. Its result is the record's text, which
 * parse_gemini_stt_reply turns into words without any network. The overlap between neighbouring
 * pieces serves twice there: it shows which speaker labels mean the same voice, and it gives room
 * to place the joint away from the pieces' edges.
 */
#include "core/engines/gemini_stt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "core/engines/speech_to_text.hpp"
#include "core/helpers/lookup.hpp"
#include "core/json/builders.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::engines {

namespace fs = std::filesystem;
using records::gemini_stt::Piece;
using transcribe::TimedWord;

namespace {

// Pieces start every 1440 seconds and run for up to 1500, the length cut_piece gives ffmpeg, which
// leaves the 60 seconds of overlap_s. A change to one of these needs the others changed with it.
constexpr double piece_step_s = 1440.0;
// The first 60 seconds of a piece are already covered by the one before, so a further piece is
// planned only when more than that remains. A sound of 1500 s is one piece, one of 1501 s is two.
constexpr double tail_rule_s = 60.0;
constexpr double overlap_s = 60.0;
// The middle of the overlap, so a word clipped at the end of one piece or the start of the next is
// taken from the piece that heard it whole.
constexpr double cut_point_s = 30.0;
// The distance in seconds between two words' middles must stay below this for them to count as the
// same moment.
constexpr double vote_window_s = 1.0;

// True when the text holds a character of the CJK Unified Ideographs block (U+4E00 to U+9FFF),
// whose UTF-8 forms run from E4 B8 80 to E9 BF BF.
bool has_han(std::string_view text) {
    // Written as i + 2 < size so that a three-byte form fits from i on, and so that texts shorter
    // than three bytes do not make the bound wrap.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (lead >= 0xE5 && lead <= 0xE9 && (second & 0xC0) == 0x80) return true;
        // Lead byte E4 covers U+4000 to U+4FFF, so the second byte decides: B8 is where U+4E00
        // begins. For example, U+4E2D is E4 B8 AD and counts.
        if (lead == 0xE4 && second >= 0xB8 && second <= 0xBF) return true;
    }
    return false;
}

// Searches the reply depth first for "word_info" objects at whatever level they sit, so it does
// not depend on the shape around them. A match is not searched further, and one without usable
// text or start is dropped without an error.
void walk(const json::JsonValue& value, double offset_s, std::vector<TimedWord>& words) {
    if (value.is_array()) {
        for (const json::JsonValue& item : value.as_array()) walk(item, offset_s, words);
        return;
    }
    if (!value.is_object()) return;
    const json::JsonValue* type = value.find("type");
    if (type && type->is_string() && type->as_string() == "word_info") {
        const json::JsonValue* text = value.find("text");
        if (!text || !text->is_string()) return;
        const std::string_view trimmed = text::trim_white_space(text->as_string());
        if (trimmed.empty()) return;
        const json::JsonValue* start_value = value.find("start_offset");
        const std::optional<double> start = start_value ? offset_seconds(*start_value) : std::nullopt;
        if (!start) return;
        const json::JsonValue* end_value = value.find("end_offset");
        const std::optional<double> end = end_value ? offset_seconds(*end_value) : std::nullopt;
        TimedWord word;
        word.text = std::string(trimmed);
        if (const json::JsonValue* speaker = value.find("speaker"); speaker && speaker->is_string())
            word.speaker = speaker->as_string();
        word.start = *start + offset_s;
        // An end before the start is raised to the start, and a missing end gives a word of no
        // length. With an offset of 1440, a start of 12.4 and an end of 12.1 both become 1452.4.
        word.end = (end ? std::fmax(*end, *start) : *start) + offset_s;
        words.push_back(std::move(word));
        return;
    }
    // The members in ascending order of their keys.
    std::vector<const json::Object::Entry*> members;
    // A fixed visiting order matters for words with equal starts: the later sort is stable, so
    // they stay in the order found here.
    for (const auto& entry : value.as_object()) members.push_back(&entry);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : members) walk(entry->second, offset_s, words);
}

double midpoint(const TimedWord& word) { return (word.start + word.end) / 2; }

// Maps the piece's speakers onto the joined list's by their votes in the overlap, one to one.
std::map<std::string, std::string> speaker_mapping(const std::vector<TimedWord>& joined,
                                                   const std::vector<TimedWord>& piece, double offset) {
    // Keyed by the piece's own label, then the joined list's label.
    std::map<std::pair<std::string, std::string>, int> votes;
    // Only the joined words that reach into the piece can be matched: found once, in their order.
    std::vector<const TimedWord*> reaching;
    for (const TimedWord& w : joined)
        if (w.end >= offset) reaching.push_back(&w);
    for (const TimedWord& q : piece) {
        // Words from the end of the overlap on have no counterpart in the joined list, so they
        // could only give false votes.
        if (!(q.start < offset + overlap_s)) continue;
        const double m = midpoint(q);
        const TimedWord* nearest = nullptr;
        double best = 0;
        for (const TimedWord* candidate : reaching) {
            const TimedWord& w = *candidate;
            const double distance = std::fabs(midpoint(w) - m);
            // Strictly less, so of two words equally near the earlier one in the list is kept.
            if (!nearest || distance < best) {
                nearest = &w;
                best = distance;
            }
        }
        // Only time decides a match; the words' texts are not compared, as two transcriptions of
        // one moment may differ.
        if (nearest && best < vote_window_s && q.speaker && nearest->speaker) ++votes[{*q.speaker, *nearest->speaker}];
    }
    std::vector<std::tuple<int, std::string, std::string>> pairs;
    for (const auto& [pair, count] : votes) pairs.emplace_back(count, pair.first, pair.second);
    // The pairs come from a map in label order and the sort is stable, so equal counts are settled
    // by label and the same input gives the same mapping.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::map<std::string, std::string> mapping;
    std::set<std::string> taken;
    for (const auto& [count, own, target] : pairs) {
        // The strongest pair wins and uses up both labels, so two voices of a piece cannot merge
        // into one. With votes A-1: 9, B-1: 4 and B-2: 3, A becomes 1, B-1 is passed over because
        // 1 is taken, and B becomes 2.
        if (mapping.count(own) || taken.count(target)) continue;
        mapping.emplace(own, target);
        taken.insert(target);
    }
    return mapping;
}

using records::gemini_stt::Run;

constexpr std::size_t upload_tries = 3;

// A record that is missing or does not read is an empty run.
Run read_run(const fs::path& path) {
    // An empty run makes run_gemini_stt plan from the beginning, so a record that cannot be read
    // costs the pieces already finished.
    auto bytes = library::read_whole_file(path, transcription_reply_limit);
    if (!bytes) return {};
    auto run = records::read_gemini_stt_run(*bytes);
    return run ? std::move(run).value() : Run{};
}

Result<void> save_run(const fs::path& path, const Run& run) {
    return library::write_atomic(path, records::write_gemini_stt_run(run));
}

Result<void> cut_piece(const fs::path& audio, double offset_s, const fs::path& piece, const jobs::ControlReceiver& control) {
    auto program = helpers::find_helper("ffmpeg");
    if (!program) return fail(std::move(program).error());
    process::ChildRun run;
    run.program = *program;
    // Both -ss and -t stand before -i, so they seek and limit the input; the last piece simply
    // ends with the sound. -y overwrites a piece left by an interrupted run, -nostdin stops ffmpeg
    // from waiting for input, and -vn drops a video stream. The FLAC format must agree with the
    // audio/flac named in the upload and the request.
    run.args = {"-y", "-nostdin", "-v", "error", "-ss", text::fixed_decimals(offset_s, 3), "-t", "1500.000", "-i",
                audio.string(), "-vn", "-ac", "1", "-ar", "16000", "-c:a", "flac", piece.string()};
    run.control = control;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(process::helper_failure("ffmpeg", *exit));
    return {};
}

// Uploads a piece's sound, trying three times in all with a wait before each retry; a pause ends
// it at once, with no retry.
Result<std::string> upload_piece(const GeminiClient& client, const fs::path& piece, const GeminiTimings& timings,
                                 const jobs::ControlReceiver& control) {
    // The last try's own error is returned, with no wait after it. Since upload_gemini_file also
    // waits for processing, a file that fails there is uploaded again too.
    for (std::size_t attempt = 1;; ++attempt) {
        auto uri = upload_gemini_file(client, GeminiUpload{piece, {}, "audio/flac"}, timings, control);
        if (uri || uri.error().kind == CoreError::Kind::Paused || attempt == upload_tries) return uri;
        if (control.wait_for_pause(timings.upload_retry)) return fail(CoreError::paused());
    }
}

// Used for the error message only: a status that cannot be written becomes empty text and does not
// hide the failure being reported.
std::string status_json(const json::JsonValue& status) {
    auto text = json::to_compact_json(status);
    return text ? std::move(text).value() : std::string();
}

// Asks for a piece's transcript in a new interaction and polls it until it is finished.
Result<json::JsonValue> transcribe_piece(const GeminiClient& client, const std::string& uri,
                                         const std::optional<std::string>& language, std::size_t index,
                                         std::size_t count, const GeminiTimings& timings,
                                         const jobs::ControlReceiver& control) {
    http::Request ask;
    ask.method = "POST";
    ask.url = client.base + "/v1beta/interactions";
    ask.headers = {{"x-goog-api-key", client.key}, {"content-type", "application/json"}};
    auto body = json::to_compact_json(gemini_stt_request(uri, language));
    if (!body) return fail(CoreError::json(std::move(body).error()));
    ask.body = std::move(body).value();
    auto reply = gemini_reply_text(ask, control);
    if (!reply) return fail(std::move(reply).error());
    // A finished state, a failed exchange, a state not known here or a pause ends this loop; it
    // sets no time limit of its own.
    for (;;) {
        const json::JsonValue* status = reply->find("status");
        // A reply that says nothing of its state is taken as finished.
        if (!status || !status->is_string() || status->as_string() == "completed") return std::move(reply).value();
        const std::string& state = status->as_string();
        if (state != "queued" && state != "in_progress" && state != "requires_action")
            return fail(CoreError::message("Gemini could not transcribe part " + std::to_string(index + 1) + " of " +
                                           std::to_string(count) + " (" + status_json(*status) +
                                           "). Resume to try again."));
        if (control.wait_for_pause(timings.interaction_poll)) return fail(CoreError::paused());
        // `status`, `state` and `id` all point into `reply`, so the address must be complete
        // before `reply` is assigned the next answer.
        const json::JsonValue* id = reply->find("id");
        http::Request poll;
        poll.url = client.base + "/v1beta/interactions/" + (id && id->is_string() ? id->as_string() : std::string());
        poll.headers = {{"x-goog-api-key", client.key}};
        reply = gemini_reply_text(poll, control);
        if (!reply) return fail(std::move(reply).error());
    }
}

}  // namespace

Result<std::string> run_gemini_stt(const fs::path& audio, const TranscribeHints& hints, const GeminiTimings& timings,
                                   const jobs::ControlReceiver& control) {
    // The key comes before the record: without one, even a finished run fails.
    auto client = gemini_stt_client();
    if (!client) return fail(std::move(client).error());
    const fs::path record = gemini_stt_run_path(audio);
    Run run = read_run(record);
    // The language is taken from the hints only when a run is new. A resumed run keeps the
    // language in its record, so all its pieces are asked for in the same way.
    if (run.pieces.empty()) {
        auto facts = media::probe_media(audio);
        if (!facts) return fail(std::move(facts).error());
        run.language = hints.language;
        run.pieces = plan_stt_pieces(facts->duration_s);  // written once the first upload is done
    }
    const std::size_t count = run.pieces.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (run.pieces[i].reply) continue;
        // A piece with an address but no reply was uploaded by an earlier call, so it goes
        // straight to the transcription.
        if (!run.pieces[i].uri) {
            const fs::path piece = audio.parent_path() / gemini_stt_piece_name(i);
            if (auto cut = cut_piece(audio, run.pieces[i].offset_s, piece, control); !cut) return fail(std::move(cut).error());
            auto uri = upload_piece(*client, piece, timings, control);
            if (!uri) return fail(std::move(uri).error());
            run.pieces[i].uri = std::move(uri).value();
            // Saved before the transcription starts, so that a pause or failure there does not
            // cost a second upload.
            if (auto saved = save_run(record, run); !saved) return fail(std::move(saved).error());
            std::error_code ignored;
            // A piece that cannot be deleted does not fail the run, because its sound is already
            // uploaded.
            fs::remove(piece, ignored);
        }
        // The interaction's id is not put in the record: if this is paused, the next call starts a
        // new interaction on the same uploaded file.
        auto reply = transcribe_piece(*client, *run.pieces[i].uri, run.language, i, count, timings, control);
        if (!reply) return fail(std::move(reply).error());
        run.pieces[i].reply = std::move(reply).value();
        if (auto saved = save_run(record, run); !saved) return fail(std::move(saved).error());
    }
    return records::write_gemini_stt_run(run);
}

// Gives at least one piece, which run_gemini_stt needs because it takes an empty list for a new
// run. A duration that is NaN or under a second counts as one second. For 3000 s the offsets are
// 0, 1440 and 2880; for 2940 s the second piece reaches the end, so there are two.
std::vector<Piece> plan_stt_pieces(double duration_s) {
    const double duration = std::isnan(duration_s) || duration_s < 1.0 ? 1.0 : duration_s;
    std::vector<Piece> pieces;
    for (std::size_t k = 0;; ++k) {
        const double offset = static_cast<double>(k) * piece_step_s;
        if (k != 0 && !(duration > offset + tail_rule_s)) break;
        Piece piece;
        piece.offset_s = offset;
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// The name does not depend on the sound's, so sounds in one folder would share a record and piece
// names; each needs a folder of its own.
fs::path gemini_stt_run_path(const fs::path& sound) { return sound.parent_path() / "gemini-stt.json"; }

// Counts from 0 with at least two digits: index 3 gives gemini-stt-03.flac. The buffer has room
// for the largest index.
std::string gemini_stt_piece_name(std::size_t index) {
    char name[48];
    std::snprintf(name, sizeof name, "gemini-stt-%02zu.flac", index);
    return name;
}

// Only "en" is sent as a language code; for "zh" or no language the member is left out. Word
// timestamps and speaker diarization are asked for because walk reads each word's offsets and
// speaker.
json::JsonValue gemini_stt_request(std::string_view uri, const std::optional<std::string>& language) {
    json::Object mode;
    mode.set("diarization_mode", json::json_string_value("speaker"));
    mode.set("timestamp_granularities", json::JsonValue(json::Array{json::json_string_value("word")}));
    mode.set("type", json::json_string_value("verbatim"));
    json::Object transcription;
    transcription.set("mode", json::JsonValue(std::move(mode)));
    if (language == "en") transcription.set("language_codes", json::JsonValue(json::Array{json::json_string_value("en-US")}));
    json::Object config;
    config.set("transcription_config", json::JsonValue(std::move(transcription)));
    json::Object input;
    input.set("mime_type", json::json_string_value("audio/flac"));
    input.set("type", json::json_string_value("audio"));
    input.set("uri", json::json_string_value(uri));
    json::Object body;
    body.set("generation_config", json::JsonValue(std::move(config)));
    body.set("input", json::JsonValue(json::Array{json::JsonValue(std::move(input))}));
    body.set("model", json::json_string_value("gemini-3.5-transcribe"));
    return json::JsonValue(std::move(body));
}

// Takes a plain number or a text with its unit, so 12, 12.48 and "12.480s" all read as seconds.
// Other kinds, and text that is not a number, give none.
std::optional<double> offset_seconds(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonValue::Kind::unsigned_int: return static_cast<double>(value.as_unsigned());
        case json::JsonValue::Kind::negative_int: return static_cast<double>(value.as_negative());
        case json::JsonValue::Kind::floating: return value.as_float();
        case json::JsonValue::Kind::string: break;
        default: return std::nullopt;
    }
    std::string_view text = value.as_string();
    while (!text.empty() && text.back() == 's') text.remove_suffix(1);
    return text::parse_decimal(text);
}

// Appends to the list and sorts only what it added. The starting point is kept as an index because
// walk grows the vector, which can invalidate iterators.
void collect_gemini_words(const json::JsonValue& reply, double offset_s, std::vector<TimedWord>& words) {
    const auto first = static_cast<std::ptrdiff_t>(words.size());
    walk(reply, offset_s, words);
    // The service answers in spoken order: most replies need no sort at all.
    const auto by_start = [](const TimedWord& a, const TimedWord& b) { return a.start < b.start; };
    if (!std::is_sorted(words.begin() + first, words.end(), by_start))
        std::stable_sort(words.begin() + first, words.end(), by_start);
}

Result<transcribe::TimedWords> parse_gemini_stt_reply(std::string_view reply) {
    auto run = records::read_gemini_stt_run(reply);
    if (!run) return fail(CoreError::json(std::move(run).error()));
    // Every piece's words first, so that the joined list is made in one go.
    std::vector<std::vector<TimedWord>> pieces(run->pieces.size());
    std::size_t total = 0;
    for (std::size_t u = 0; u < pieces.size(); ++u) {
        // A piece that has no reply yet adds no words and does not fail the parse.
        if (run->pieces[u].reply) collect_gemini_words(*run->pieces[u].reply, run->pieces[u].offset_s, pieces[u]);
        run->pieces[u].reply.reset();  // its words are all that is needed of it
        total += pieces[u].size();
    }
    std::vector<TimedWord> joined;
    for (std::size_t u = 0; u < pieces.size(); ++u) {
        const double k = run->pieces[u].offset_s;
        std::vector<TimedWord>& words = pieces[u];
        if (u == 0) {
            // Room for all words is reserved before the move, and the moved vector keeps it, so
            // the inserts for later pieces need not reallocate. The first piece's speaker labels
            // stay as they are and become the ones later pieces are mapped onto.
            words.reserve(total);
            joined = std::move(words);
            continue;
        }
        // Must come before the two trims below: it compares both versions of the overlap, and
        // after the trims no moment is left that both lists cover.
        const std::map<std::string, std::string> mapping = speaker_mapping(joined, words, k);
        for (TimedWord& word : words) {
            if (!word.speaker) continue;
            auto mapped = mapping.find(*word.speaker);
            // The prefix keeps an unmatched voice apart from a joined speaker who happens to have
            // the same label: "B" of the second piece becomes "1:B".
            word.speaker = mapped != mapping.end() ? mapped->second : std::to_string(u) + ":" + *word.speaker;
        }
        // A word belongs to the side its start falls on. With k = 1440 the cut is at 1470, so a
        // word from 1469.8 to 1470.3 is kept from the earlier list.
        transcribe::keep_words_starting_before(joined, k + cut_point_s);
        transcribe::keep_words_starting_from(words, k + cut_point_s);
        joined.insert(joined.end(), std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
    }

    transcribe::TimedWords heard;
    if (run->language) {
        heard.language = *run->language == "zh" ? "zh" : "en";
    } else {
        const auto han = static_cast<std::size_t>(
            std::count_if(joined.begin(), joined.end(), [](const TimedWord& w) { return has_han(w.text); }));
        // Needs more than half of the words: 4 of 6 gives "zh", while 3 of 6 or an empty list
        // gives "en".
        heard.language = han * 2 > joined.size() ? "zh" : "en";
    }
    // Done after the joining, so that the first word of the whole list alone goes without a space;
    // the first words of later pieces need one too.
    if (heard.language == "en")
        for (std::size_t i = 1; i < joined.size(); ++i) joined[i].text.insert(0, " ");
    heard.has_confidence = false;
    // One word with a speaker is enough, so single words may still have none.
    heard.has_speakers = std::any_of(joined.begin(), joined.end(), [](const TimedWord& w) { return w.speaker.has_value(); });
    heard.words = std::move(joined);
    return heard;
}

}  // namespace core::engines
