/*
 * Reads and writes the JSON kept about a cue file, and works out where its speakers and review
 * files lie. Both locations come from the cue file's own name and folder, so moving or renaming it
 * changes where they are looked for. The writers make the whole text before touching the disk,
 * then replace the target through write_atomic.
 */
#include "core/text/utf8.hpp"
#include "core/records/cues.hpp"

#include <system_error>

#include "core/json/text_reader.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"

namespace core::records {
namespace {

namespace fs = std::filesystem;

// The cue file's name as text, or the stand-in when it has none that can be written.
std::string cue_file_name(const fs::path& cue_file) {
    fs::path name = cue_file.filename();
    std::string text = name.string();
    // A path ending in a slash has an empty file name, and "." and ".." name folders, so none of
    // them can serve as a base.
    if (text.empty() || text == "." || text == ".." || !text::valid_utf8(text)) return "out.srt";
    return text;
}

}  // namespace

// Speaker 0 gives "S0", distinct from "all" for no speaker.
std::string speaker_key(std::optional<std::uint8_t> speaker) {
    if (!speaker) return "all";
    return "S" + std::to_string(*speaker);
}

// Adds no comma or bracket; a caller building a list for parse_cues_json must put them in.
void serialize_cue_json(const Cue& cue, std::string& out) {
    // A cue holds no path, so writing it cannot fail.
    out += *json::to_compact_json(cue);
}

Expected<std::vector<Cue>, json::Error> parse_cues_json(std::string_view bytes) {
    return json::from_json_bytes<std::vector<Cue>>(bytes);
}

Expected<Review, json::Error> read_review_json(std::string_view text) {
    return json::from_json_bytes<Review>(text);
}

Expected<ReviewFile, json::Error> parse_review_file_json(std::string_view bytes) {
    return json::from_json_bytes<ReviewFile>(bytes);
}

Expected<SpeakerMap, json::Error> parse_speaker_map_json(std::string_view bytes) {
    return json::from_json_bytes<SpeakerMap>(bytes);
}

Expected<CueFlag, json::Error> cue_flag_from_variant(const json::JsonValue& value) {
    return json::from_json_value<CueFlag>(value);
}

fs::path speakers_file_path(const fs::path& cue_file) {
    std::string name = cue_file_name(cue_file);
    constexpr std::string_view ending = ".srt";
    if (name.size() > 3 && name.ends_with(ending)) name.resize(name.size() - ending.size());
    return cue_file.parent_path() / (name + ".speakers.json");
}

// The ending stays in the name: "film.en.srt" gives "film.en.srt.json".
fs::path review_file_path(const fs::path& cue_file) {
    return cue_file.parent_path() / ".work" / "review" / (cue_file_name(cue_file) + ".json");
}

// Takes the speakers file's own path, while write_speakers_file takes the cue file's and derives
// it.
Result<std::optional<SpeakerMap>> read_speakers_file(const fs::path& path) {
    return library::read_optional_record(path, library::record_file_limit, parse_speaker_map_json);
}

Result<void> write_speakers_file(const fs::path& cue_file, const SpeakerMap& speakers) {
    auto text = json::to_pretty_json(speakers);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    return library::write_atomic(speakers_file_path(cue_file), *text);
}

Result<void> write_review_file(const fs::path& cue_file, const ReviewFile& review) {
    // Turn the record into text first: a bad audio path must leave every file as it was.
    auto text = json::to_compact_json(review);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    fs::path target = review_file_path(cue_file);
    // The folder must exist before the write, and a failure here returns with the review file
    // untouched.
    if (auto made = library::make_film_subfolder(cue_file.parent_path(), target.parent_path()); !made) return made;
    return library::write_atomic(target, *text);
}

}  // namespace core::records
