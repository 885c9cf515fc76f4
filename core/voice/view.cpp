/*
 * Works out what voicing a cue file would involve and opens the job that does it. Both voice_plan,
 * for the screen, and voice_job_settings, for the job, read the cues and cast the draft through
 * cast_for_cues, so the two agree on who speaks with which voice. The view's rows come from
 * planning the clips and looking each up in the voice cache, and voice_estimate_usd then prices
 * those rows without reading the cache again. voice_open_job takes the finished settings, checks
 * the cues and hands the job its ids and part count.
 */
#include "core/voice/view.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "core/cues/times.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/hashes.hpp"
#include "core/paths.hpp"
#include "core/prices/prices.hpp"
#include "core/records/srt.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/items.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/speak.hpp"
#include "core/voice/speakers.hpp"

namespace core::voice {

namespace fs = std::filesystem;

namespace {

// Visited over the engine choice, so an engine added to the variant needs its own label here
// before this compiles.
struct QuoteLabel {
    std::string_view operator()(const records::AzureVoice&) const { return "Azure neural voices · cloud"; }
    std::string_view operator()(const records::KiriVoice&) const { return "Kiri TTS · cloud"; }
    std::string_view operator()(const records::VoxcpmVoice&) const { return "VoxCPM2 · demo Space"; }
    std::string_view operator()(const records::VoxcpmLocalVoice&) const { return "VoxCPM2 · this computer"; }
    std::string_view operator()(const records::FixtureVoice&) const { return "Test tones · nothing sent"; }
};

// A film length of 0 counts as unknown. The latest end is searched for because the last cue in the
// file need not end last: ends of 4 000, 9 000 and 7 000 ms give 9 000. No cues give 0.
std::uint64_t track_length(const std::vector<records::Cue>& cues, std::optional<std::uint64_t> film_ms) {
    if (film_ms && *film_ms > 0) return *film_ms;
    std::uint64_t end = 0;
    for (const records::Cue& cue : cues) end = std::max(end, cue.end_ms);
    return end;
}

// The draft with every speaker of the cues cast, as the screen and the job both use it.
void cast_for_cues(records::Draft& draft, const fs::path& cue_file, const std::vector<records::Cue>& cues,
                   const records::VoiceChoice& engine, records::SpeakerMap* speakers_out,
                   std::vector<std::string>* tags_out) {
    // The speakers and tags are handed out only after default_cast has used them, since they are
    // moved. A caller that does not need them passes null.
    records::SpeakerMap speakers = speakers_for_cues(cue_file);
    std::vector<std::string> tags = records::speaker_tags(cues);
    default_cast(draft, tags, speakers, engine);
    if (speakers_out) *speakers_out = std::move(speakers);
    if (tags_out) *tags_out = std::move(tags);
}

}  // namespace

std::string_view voice_quote_label(const records::VoiceChoice& engine) { return std::visit(QuoteLabel{}, engine); }

// Rows follow the order of the cues, while the start times are sorted in a list of their own: cues
// starting at 5 000 and 2 000 ms keep their places but are planned against 2 000, 5 000.
std::vector<records::ClipRow> voice_clip_rows(const fs::path& cue_file, const std::vector<records::Cue>& cues,
                                              const records::Draft& draft, const records::VoiceChoice& engine,
                                              std::uint64_t track_ms) {
    std::vector<std::uint64_t> starts;
    starts.reserve(cues.size());
    for (const records::Cue& cue : cues) starts.push_back(cue.start_ms);
    std::sort(starts.begin(), starts.end());
    const std::vector<ClipPlan> plans = plan_clips(cues, draft, engine, starts, track_ms);

    const fs::path cache = voice_cache_dir(cue_file);
    std::vector<records::ClipRow> rows;
    rows.reserve(plans.size());
    for (const ClipPlan& plan : plans) {
        std::optional<records::Meta> cached = voice_cache_read_clip_info(cache, plan.key);
        std::optional<std::string> error;
        // The error is looked up only when there is no clip, so a clip in the cache outweighs an
        // error left from an earlier try.
        if (!cached) error = voice_cache_read_error(cache, plan.key);
        // clip_row supplies the speed and the overrun time. No fit status comes with them, so the
        // lookup is given fits, and the overrun rule is not used.
        const ClipPathFor clip_path = [&](float speed, std::uint64_t over_ms, records::Overrun) {
            return voice_cache_clip_path(cache, plan.key, ClipFit{speed, over_ms, FitStatus::fits});
        };
        rows.push_back(clip_row(plan, cached, std::move(error), clip_path,
                                billed_chars(engine, plan.text, plan.pace, plan.pitch)));
    }
    return rows;
}

// The order of steps matters: the draft must be cast and the track's length known before the rows
// are planned, and the draft is moved into the view only after the rows have read it.
Result<records::VoiceView> voice_plan(const fs::path& cue_file, records::Draft draft,
                                      const records::VoiceChoice& engine, std::optional<std::uint64_t> film_ms) {
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());

    records::VoiceView view;
    view.srt = cue_file;
    view.out = with_wav_extension(cue_file);
    cast_for_cues(draft, cue_file, *cues, engine, &view.speakers, &view.tags);
    view.total_ms = track_length(*cues, film_ms);
    view.cues = voice_clip_rows(cue_file, *cues, draft, engine, view.total_ms);
    view.draft = std::move(draft);

    std::error_code ec;
    const fs::file_status status = fs::status(view.out, ec);
    // Asks for the status once and judges from that. A failed lookup, or a folder under the
    // track's name, counts as no track.
    view.out_exists = !ec && fs::exists(status) && !fs::is_directory(status);
    view.changed = changed_cues(cue_file, *cues);

    // Set before the controls are looked up, because this label is the key to the engine's voices
    // and ranges.
    view.engine = std::string(voice_engine_label(engine));
    // Every engine label has its controls.
    const records::EngineControls controls = *records::engine_controls(view.engine);
    view.voices = controls.voices;
    view.pitch_st = controls.pitch_st;
    view.pace = controls.pace;
    return view;
}

// Counts rows that a start would send to the engine; rows in other states add neither cues nor
// characters.
records::VoiceQuote voice_estimate_usd(const records::VoiceView& view, const records::VoiceChoice& engine,
                                       const records::Settings& settings) {
    records::VoiceQuote quote;
    for (const records::ClipRow& row : view.cues) {
        if (row.state != records::ClipState::waiting && row.state != records::ClipState::failed) continue;
        ++quote.cues;
        quote.chars += row.chars;
    }
    quote.engine = std::string(voice_quote_label(engine));
    // Returns with the engine's name filled in but no estimate, so that nothing to voice does not
    // show as a price.
    if (quote.cues == 0) return quote;
    // The price is per million characters, so 250 000 characters are passed as 0.25.
    quote.estimate = prices::quote_cost(settings, voice_engine_label(engine),
                                        static_cast<double>(quote.chars) / 1'000'000.0);
    return quote;
}

// Casts the draft afresh from the cue file as it is now, not from a view made earlier. The cues
// themselves are not stored: the settings carry the file's hash.
Result<records::VoiceSettings> voice_job_settings(const fs::path& cue_file, records::Draft draft,
                                                  const records::VoiceChoice& engine,
                                                  std::optional<std::uint64_t> film_ms) {
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    cast_for_cues(draft, cue_file, *cues, engine, nullptr, nullptr);

    records::VoiceSettings settings;
    settings.draft = std::move(draft);
    settings.engine = engine;
    settings.out = with_wav_extension(cue_file);
    settings.duration_ms = film_ms;
    auto hash = library::cached_file_hash(cue_file);
    if (!hash) return fail(std::move(hash).error());
    settings.srt_hash = std::move(hash).value();
    return settings;
}

// Hashes the track's name relative to its own folder, so moving or mounting the folder elsewhere
// leaves the id unchanged. Changing what is hashed would part unfinished jobs from their ids.
std::string voice_job_id(const fs::path& track) {
    return "voice-" + library::sha256_hex(path_in_folder(track, track.parent_path())).substr(0, 12);
}

// Hashes the path as written, so the same track reached by another path gives another id.
// voice_open_job passes it along with the new id.
std::string earlier_voice_job_id(const fs::path& track) {
    return "voice-" + library::sha256_hex(track.string()).substr(0, 12);
}

fs::path voice_job_dir(const fs::path& cue_file) { return cue_file.parent_path(); }

// Refuses an empty file or a cue that ends before it starts before any job is opened, so a refusal
// leaves no job behind.
Result<records::Job> voice_open_job(const fs::path& cue_file, const records::VoiceSettings& settings) {
    auto cues = records::read_srt_cues(cue_file);
    if (!cues) return fail(std::move(cues).error());
    if (cues->empty()) return fail(CoreError::message(cue_file.string() + " has no cues to voice."));
    if (auto forward = cues::check_cues_run_forward(*cues, "start the voicing again"); !forward)
        return fail(std::move(forward).error());
    auto value = records::serialize_voice_settings(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    // The extra part is the laying of the track: 240 cues make 241 parts. The count is fixed from
    // the cues read here, and voice_step_setup expects the file to still match it.
    return jobs::open_job(voice_job_dir(cue_file), voice_job_id(settings.out), records::JobTool::voice, {cue_file},
                          *value, static_cast<std::uint32_t>(cues->size() + 1), earlier_voice_job_id(settings.out));
}

}  // namespace core::voice
