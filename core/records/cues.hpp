#pragma once
// Timed lines and what the review screen keeps about them: the cue, its review flags, a cue
// file's review record, the speakers' names, and the transcript that joins them for editing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/json.hpp"

namespace core::records {

/// One timed line of a cue file; speaker 0 is a real speaker, none means the cue has no speaker.
struct Cue {
    std::uint32_t n = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<std::uint8_t> speaker;
    std::string text;

    friend bool operator==(const Cue&, const Cue&) = default;
};
constexpr auto describe(std::type_identity<Cue>) {
    using namespace core::json;
    return record<Cue>("Cue", field("n", &Cue::n), field("start_ms", &Cue::start_ms),
                       field("end_ms", &Cue::end_ms), field("speaker", &Cue::speaker),
                       field("text", &Cue::text));
}

/// Why a cue needs a person to check it.
enum class CueFlag { low_confidence, very_short, overlap, uncertain_speaker };
constexpr auto describe(std::type_identity<CueFlag>) {
    using namespace core::json;
    return enumeration<CueFlag>("CueFlag", {{"low_confidence", CueFlag::low_confidence},
                                            {"very_short", CueFlag::very_short},
                                            {"overlap", CueFlag::overlap},
                                            {"uncertain_speaker", CueFlag::uncertain_speaker}});
}

/// The review state of one cue, naming it by number.
struct Review {
    std::uint32_t n = 0;
    std::vector<CueFlag> flags;
    std::optional<float> confidence;  // the lowest word confidence, 0 to 1
    bool checked = false;

    friend bool operator==(const Review&, const Review&) = default;
};
constexpr auto describe(std::type_identity<Review>) {
    using namespace core::json;
    return record<Review>("Review", field("n", &Review::n), field("flags", &Review::flags),
                          field("confidence", &Review::confidence),
                          field("checked", &Review::checked, defaulted));
}

/// A cue file's review record: the checks that were run, the sound to play, each cue's review.
struct ReviewFile {
    std::vector<CueFlag> rules;
    std::optional<std::filesystem::path> audio;
    std::vector<Review> cues;

    friend bool operator==(const ReviewFile&, const ReviewFile&) = default;
};
constexpr auto describe(std::type_identity<ReviewFile>) {
    using namespace core::json;
    return record<ReviewFile>("ReviewFile", field("rules", &ReviewFile::rules),
                              field("audio", &ReviewFile::audio), field("cues", &ReviewFile::cues));
}

/// A speaker's display name and, when known, gender ("male" or "female").
struct Speaker {
    std::string name;
    std::optional<std::string> gender;

    friend bool operator==(const Speaker&, const Speaker&) = default;
};
constexpr auto describe(std::type_identity<Speaker>) {
    using namespace core::json;
    // Unlike other records, a speaker without a gender leaves the key out instead of writing null.
    return record<Speaker>("Speaker", field("name", &Speaker::name),
                           field("gender", &Speaker::gender, defaulted | skip_absent));
}

/// Speaker key ("S1", "S12", or any text when read) to speaker, in byte order of the keys.
using SpeakerMap = std::map<std::string, Speaker>;

/// One cue with its review state, as the review screen edits it.
struct TranscriptLine {
    Cue cue;
    std::vector<CueFlag> flags;
    std::optional<float> confidence;
    bool checked = false;

    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};
constexpr auto describe(std::type_identity<TranscriptLine>) {
    using namespace core::json;
    // The cue's keys stand at the line's own level, which also makes the line object-only.
    return record<TranscriptLine>("Line", field("cue", &TranscriptLine::cue, flatten),
                                  field("flags", &TranscriptLine::flags, defaulted),
                                  field("confidence", &TranscriptLine::confidence),
                                  field("checked", &TranscriptLine::checked, defaulted));
}

/// A cue file with its speakers and review record: the answer of opening and the record to save.
struct Transcript {
    std::vector<TranscriptLine> lines;
    SpeakerMap speakers;
    std::vector<CueFlag> rules;
    std::optional<std::filesystem::path> audio;

    friend bool operator==(const Transcript&, const Transcript&) = default;
};
constexpr auto describe(std::type_identity<Transcript>) {
    using namespace core::json;
    return record<Transcript>(
        "Transcript", field("lines", &Transcript::lines), field("speakers", &Transcript::speakers),
        field("rules", &Transcript::rules), field("audio", &Transcript::audio));
}

/// Returns the speaker key of a speaker number ("S" and the number), or "all" for none.
std::string speaker_key(std::optional<std::uint8_t> speaker);

/// Appends a cue's compact form to `out`.
void serialize_cue_json(const Cue& cue, std::string& out);

/// Reads a compact list of cues (the voice step's work file); only blanks may follow it.
Expected<std::vector<Cue>, json::Error> parse_cues_json(std::string_view bytes);

/// Reads one review entry from its JSON text.
Expected<Review, json::Error> read_review_json(std::string_view text);

/// Reads a review file's bytes.
Expected<ReviewFile, json::Error> parse_review_file_json(std::string_view bytes);

/// Reads a speakers file's bytes.
Expected<SpeakerMap, json::Error> parse_speaker_map_json(std::string_view bytes);

/// Reads a flag from a name taken from a parsed value (a command argument).
Expected<CueFlag, json::Error> cue_flag_from_variant(const json::JsonValue& value);

/// Returns the speakers file beside a cue file: "film.en.srt" gives "film.en.speakers.json".
///
/// Only an exact, case-sensitive ".srt" ending is dropped; a path without a usable (UTF-8) file
/// name stands as "out.srt".
std::filesystem::path speakers_file_path(const std::filesystem::path& cue_file);

/// Returns the review file of a cue file: `.work/review/<whole name>.json` in the cue file's folder.
std::filesystem::path review_file_path(const std::filesystem::path& cue_file);

/// Reads a speakers file, giving none when it is missing, unreadable or does not parse; one larger
/// than a record can be fails with its sentence, for the callers that would write over it.
Result<std::optional<SpeakerMap>> read_speakers_file(const std::filesystem::path& path);

/// Writes the speakers file of a cue file, pretty; an empty map is written as {}, never deleted.
Result<void> write_speakers_file(const std::filesystem::path& cue_file, const SpeakerMap& speakers);

/// Writes the review file of a cue file, compact, creating its `.work/review` folder first.
Result<void> write_review_file(const std::filesystem::path& cue_file, const ReviewFile& review);

}  // namespace core::records
