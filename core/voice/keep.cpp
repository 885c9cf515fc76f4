/*
 * Writes lines corrected on the Voice screen into the cue file, and lets a finished track stand
 * for cues that have changed since. Saving goes from the cue file to its translation record and
 * then to film.json, each step starting only when the one before succeeded. Keeping replaces the
 * track's cue snapshot first and its recorded inputs second. In a folder without a film.json both
 * end successfully before the manifest step.
 */
#include "core/voice/keep.hpp"

#include <set>
#include <string>
#include <system_error>

#include "core/clock.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/records/srt.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"
#include "core/translate/editor.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/paths.hpp"

namespace core::voice {
namespace {

namespace fs = std::filesystem;

// The line feed goes in only between kept lines, so the result has none at either end. A text with
// nothing but blank lines comes back empty, which clears the cue.
std::string normalised_text(std::string_view text) {
    std::string joined;
    for (std::string_view line : text::nonblank_text_lines(text)) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

// A bare file name has an empty parent, which is turned into "." so that the manifest calls get a
// real folder.
fs::path film_folder_of(const fs::path& cue_file) {
    fs::path dir = cue_file.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

bool has_manifest(const fs::path& dir) {
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, so such a
    // folder is treated as having no film.json.
    return fs::is_regular_file(dir / "film.json", ec);
}

std::string utf8_name(const fs::path& path) {
    std::string name = path.filename().string();
    return text::valid_utf8(name) ? name : std::string();
}

}  // namespace

Result<void> voice_save_texts(const fs::path& cue_file, const records::VoiceTexts& texts) {
    // Held as a Translate save holds it, over the cue file and its translation record.
    const auto cue_lock = library::lock_cue_file(cue_file);
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    std::set<std::uint32_t> changed;
    for (records::Cue& cue : *cues) {
        auto edited = texts.find(cue.n);
        if (edited == texts.end()) continue;
        std::string text = normalised_text(edited->second);
        // Compared after normalising, so an edit that comes down to the cue's present text neither
        // rewrites the file nor marks the cue.
        if (text == cue.text) continue;
        cue.text = std::move(text);
        changed.insert(cue.n);
    }
    if (changed.empty()) return {};
    if (auto written = library::write_atomic(cue_file, records::srt_write(*cues)); !written) return written;
    // The lines typed here are the user's on Translate too: edited, and no longer failed.
    if (auto marked = translate::mark_hand_edited(cue_file, changed); !marked) return marked;

    const fs::path dir = film_folder_of(cue_file);
    if (!has_manifest(dir)) return {};
    // Held across the load, the change and the save, so another job's record is not lost.
    const auto lock = library::lock_film(dir);
    auto film = library::load_film(dir);
    if (!film) return fail(std::move(film).error());
    auto& files = film->manifest.files;
    const std::string name = utf8_name(cue_file);
    // An existing record changes only its tool and time and keeps its other fields; a file not yet
    // recorded gets a new record with those left empty.
    if (auto found = files.find(name); found != files.end()) {
        found->second.tool = records::JobTool::voice;
        found->second.made_at = unix_now();
    } else {
        files.emplace(name, records::FileRecord{records::JobTool::voice, unix_now(), json::JsonValue(), {}});
    }
    return library::save_film(*film);
}

Result<void> voice_keep_output(const fs::path& cue_file) {
    const fs::path track = with_wav_extension(cue_file);
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    if (auto saved = save_cues_snapshot(track, *cues); !saved) return saved;

    const fs::path dir = film_folder_of(cue_file);
    if (!has_manifest(dir)) return {};
    auto film = library::load_film(dir);
    if (!film) return fail(std::move(film).error());
    // The track is looked up by its file name, not its path.
    return library::accept_file_inputs(*film, utf8_name(track));
}

}  // namespace core::voice
