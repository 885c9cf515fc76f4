/*
 * Keeps a track's draft and its cue snapshot as working files and reads them back. Readers and
 * writers get their paths from voice_work_file, so both meet at the same file, and both writers
 * share one helper that makes the folder first. A draft that fails to read can reach the caller as
 * an error, while a snapshot problem ends as an empty list.
 */
#include "core/voice/draft.hpp"

#include <map>
#include <system_error>

#include "core/cues/lists.hpp"
#include "core/jobs/recovery.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/voice/paths.hpp"

namespace core::voice {
namespace {

namespace fs = std::filesystem;

// The most bytes of a draft: its cast and one fix per cue of a ten-hour film stay under 1 MB.
constexpr library::FileLimit draft_file_limit{5'000'000, "a voice draft"};

// Writes one of a track's working files, beside the track under its folder's .work.
Result<void> write_work_file(const fs::path& track, std::string_view kind, std::string_view bytes) {
    const fs::path file = voice_work_file(track, kind);
    // The folder must exist before the atomic write; when it cannot be made, nothing is written.
    if (auto made = library::make_film_subfolder(track.parent_path(), file.parent_path()); !made) return made;
    return library::write_atomic(file, bytes);
}

}  // namespace

Result<std::optional<records::Draft>> read_draft_file(const fs::path& track) {
    return library::read_optional_record(voice_work_file(track, "draft"), draft_file_limit,
                                         records::parse_draft_json);
}

Result<void> voice_save_draft(const fs::path& track, const records::Draft& draft) {
    return write_work_file(track, "draft", records::draft_to_pretty_json(draft));
}

Result<records::Draft> voice_load_draft(const fs::path& film_dir, const fs::path& track) {
    auto saved = read_draft_file(track);
    if (!saved) return fail(std::move(saved).error());
    // The first star opens the Result, the second the optional inside it; an empty optional means
    // no usable draft file and goes on to the jobs.
    if (*saved) return std::move(**saved);
    for (const jobs::Job& job : jobs::list_film_jobs(film_dir)) {
        // The first voice job listed settles the answer, as both paths below return. This relies
        // on list_film_jobs giving the newest first.
        if (job.tool != records::JobTool::voice) continue;
        auto settings = records::voice_settings_from_value(job.settings);
        if (!settings) return records::Draft{};
        return settings->draft;
    }
    return records::Draft{};
}

Result<void> save_cues_snapshot(const fs::path& track, const std::vector<records::Cue>& cues) {
    // The cues are serialized before the file is touched, so a failure here leaves the earlier
    // snapshot in place.
    auto bytes = json::to_compact_json(cues);
    if (!bytes) return fail(CoreError::json(std::move(bytes).error()));
    return write_work_file(track, "cues", *bytes);
}

std::vector<std::uint32_t> changed_cues(const fs::path& cue_file, const std::vector<records::Cue>& cues) {
    // The snapshot was saved under the track's name, so the cue file's path is first turned into
    // its track's.
    auto bytes = library::read_whole_file(voice_work_file(with_wav_extension(cue_file), "cues"),
                                          library::record_file_limit);
    if (!bytes) return {};
    auto saved = records::parse_cues_json(*bytes);
    if (!saved) return {};
    std::map<std::uint32_t, records::Cue> by_number;
    // A number that occurs twice in the snapshot keeps its last cue.
    for (records::Cue& cue : *saved) by_number.insert_or_assign(cue.n, std::move(cue));
    // With cues 1 and 2 in the snapshot, and now 1 unchanged, 2 edited and 3 added, the answer is
    // 2 and 3.
    return cues::changed_cue_numbers(cues, by_number);
}

}  // namespace core::voice
