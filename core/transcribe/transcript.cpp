/*
 * Joins a cue file, its speakers file and its review file into one transcript, and splits a
 * transcript back into the three. The cue file decides which lines exist; review entries are
 * attached to them by cue number. Saving gathers the records first, then takes the cue file's
 * lock, keeps the history copies and writes the files in a fixed order, stopping at the first
 * failure.
 */
#include "core/transcribe/transcript.hpp"

#include <map>
#include <system_error>

#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/history.hpp"
#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"

namespace core::transcribe {

using records::Review;
using records::ReviewFile;
using records::Transcript;
using records::TranscriptLine;

Result<Transcript> open_transcript_file(const std::filesystem::path& cue_file) {
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    // A companion that is damaged or missing gives its defaults, but one too large to read is
    // refused: the next save would write over it.
    auto speakers = records::read_speakers_file(records::speakers_file_path(cue_file));
    if (!speakers) return fail(std::move(speakers).error());
    auto review_file = library::read_optional_record(records::review_file_path(cue_file),
                                                     library::record_file_limit, records::parse_review_file_json);
    if (!review_file) return fail(std::move(review_file).error());
    Transcript transcript;
    transcript.speakers = std::move(*speakers).value_or(records::SpeakerMap{});

    ReviewFile review = std::move(*review_file).value_or(ReviewFile{});
    std::map<std::uint32_t, Review> by_number;
    // If two entries carry the same number, the later one wins.
    for (Review& entry : review.cues) by_number.insert_or_assign(entry.n, std::move(entry));

    for (records::Cue& cue : *cues) {
        TranscriptLine line;
        // A cue with no entry keeps the defaults of a new line, and an entry whose number no cue
        // has is never looked up.
        if (auto it = by_number.find(cue.n); it != by_number.end()) {
            line.flags = it->second.flags;
            line.confidence = it->second.confidence;
            line.checked = it->second.checked;
        }
        line.cue = std::move(cue);
        transcript.lines.push_back(std::move(line));
    }
    transcript.rules = std::move(review.rules);
    // The sound its transcription took out, in the film's work folder; a review copied in with the
    // folder names the other film's.
    std::error_code ec;
    // An error while looking at the path counts as no file, so the transcript opens without its
    // sound instead of failing.
    if (review.audio && std::filesystem::is_regular_file(*review.audio, ec) &&
        library::lies_inside_film_folder(cue_file.parent_path(), *review.audio))
        transcript.audio = std::move(review.audio);
    return transcript;
}

Result<void> save_transcript_file(const std::filesystem::path& cue_file, const Transcript& transcript,
                                  HistoryCopy history) {
    std::vector<records::Cue> cues;
    ReviewFile review{transcript.rules, transcript.audio, {}};
    cues.reserve(transcript.lines.size());
    review.cues.reserve(transcript.lines.size());
    for (const TranscriptLine& line : transcript.lines) {
        cues.push_back(line.cue);
        // The number is taken from the cue itself, so the entries match the cues again on opening,
        // even after an edit has renumbered them.
        review.cues.push_back(Review{line.cue.n, line.flags, line.confidence, line.checked});
    }

    // Held until the method returns, so that the history copies and all three writes belong to one
    // save. Taking it later would let another save change the files between the copy and the
    // write.
    const auto lock = library::lock_cue_file(cue_file);
    if (history == HistoryCopy::before_replacing) {
        if (auto kept = library::save_history_copy_before_replacing(cue_file); !kept) return kept;
        if (auto kept = library::save_history_copy_before_replacing(records::speakers_file_path(cue_file)); !kept)
            return kept;
    } else if (auto kept = library::save_history_copy(cue_file); !kept) {
        return kept;
    }
    // The history copy has to come first, because this write replaces the version it keeps.
    if (auto written = library::write_atomic(cue_file, records::srt_write(cues)); !written) return written;
    if (auto written = records::write_speakers_file(cue_file, transcript.speakers); !written) return written;
    return records::write_review_file(cue_file, review);
}

}  // namespace core::transcribe
