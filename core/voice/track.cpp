/*
 * Turns the clips already in the voice cache into the finished track. voice_lay_track walks the
 * plans in file order, and one reused buffer carries a clip at a time from the cache through
 * cutting into the main track, its speaker's track and its own file. The same pass gathers the
 * speaking totals and the whole flag, which tells record_voice_outputs which input hash to record.
 * The order at the end matters: the job's hold is checked, the temporary tracks are renamed, then
 * the rates file and the cue snapshot are saved, and the outputs are recorded after that.
 */
#include "core/voice/track.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/paths.hpp"
#include "core/records/translate.hpp"
#include "core/records/voice_view.hpp"
#include "core/text/chars.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"
#include "core/translate/speech.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/speakers.hpp"
#include "core/voice/wav.hpp"

namespace core::voice {
namespace {

namespace fs = std::filesystem;

// A track is written under its whole name plus ".tmp~" until every clip is in.
fs::path unfinished(const fs::path& target) {
    fs::path temp = target;
    temp += ".tmp~";
    return temp;
}

// Closes before renaming, so that a failed close returns while the target still has its earlier
// content. The rename then replaces the old track in one step.
Result<void> finish_track(TrackFile& file, const fs::path& target) {
    if (auto closed = file.close(); !closed) return closed;
    std::error_code ec;
    fs::rename(unfinished(target), target, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

// Pads the cue number to four digits so that names sort in cue order: cue 7 of speaker 2 gives
// "0007_S2.wav", and cue 12345 without a speaker keeps all its digits as "12345.wav".
std::string clip_file_name(const ClipPlan& plan) {
    char number[16];
    std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(plan.n));
    std::string name = number;
    if (plan.speaker) name += "_S" + std::to_string(*plan.speaker);
    return name + ".wav";
}

// Keeps the slot's samples and fades out the last 10 ms of what is kept.
void cut_to_slot(std::vector<std::int16_t>& samples, std::uint64_t slot_ms) {
    // A millisecond is 48 samples. Comparing in milliseconds first keeps a huge slot from
    // overflowing the product and keeps resize from lengthening the clip: with 100 samples the
    // limit is 100 / 48 + 1 = 3, so a 3 ms slot keeps all 100 and a 2 ms slot keeps 96.
    const std::uint64_t keep = slot_ms >= samples.size() / 48 + 1 ? samples.size() : slot_ms * 48;
    samples.resize(static_cast<std::size_t>(keep));
    // The fade covers 480 samples, or all that is kept when that is less. An empty slot gives w =
    // 0, so the loop below does not run and nothing is divided by zero.
    const std::int64_t w = static_cast<std::int64_t>(std::min<std::uint64_t>(keep, 480));
    const std::size_t first = samples.size() - static_cast<std::size_t>(w);
    for (std::int64_t k = 0; k < w; ++k) {
        std::int16_t& s = samples[first + static_cast<std::size_t>(k)];
        // The gain falls from w / w to 1 / w: over 480 samples the first stays as it is, and a
        // last sample of 4800 becomes 10.
        s = static_cast<std::int16_t>(static_cast<std::int64_t>(s) * (w - k) / w);
    }
}

// Returns a position from 0 to total. On a track of 48 000 samples, 500 ms gives 24 000, while 1
// 001 ms exceeds 48 000 / 48 and gives 48 000, the end; checking before multiplying avoids
// overflow.
std::uint64_t sample_at(std::uint64_t ms, std::uint64_t total) {
    // A start too large to be a sample position lies past any track's end.
    return ms > total / 48 ? total : ms * 48;
}

// The reason of the last line when every line with text failed, so that the track would be
// silence; none when a line has its clip or was never voiced, or no line has text.
std::optional<std::string> every_line_failed(const VoiceStepSetup& setup) {
    std::optional<std::string> reason;
    for (const ClipPlan& plan : setup.plans) {
        if (text::is_blank(plan.text)) continue;
        if (voice_cache_read_clip_info(setup.cache_dir, plan.key)) return std::nullopt;
        reason = voice_cache_read_error(setup.cache_dir, plan.key);
        if (!reason) return std::nullopt;
    }
    // Still empty when every cue is blank, so such a file goes on to get its silent track.
    return reason;
}

}  // namespace

// Takes the digits between "Cue " and ": voiced", so "Cue 12: voiced" gives 12. voice_lay_track
// reads the job's log back through this, so a change to the wording of that log line must be made
// here too.
std::optional<std::uint32_t> parse_voiced_log_line(std::string_view text) {
    if (!text.starts_with("Cue ")) return std::nullopt;
    text.remove_prefix(4);
    const auto end = text.find(": voiced");
    if (end == std::string_view::npos) return std::nullopt;
    return text::parse_decimal_unsigned<std::uint32_t>(text.substr(0, end));
}

// Failures before the renames return early and leave the older track in place, with the unfinished
// files still under their temporary names. The job's problems and output are set near the end,
// after the outputs are recorded.
Result<void> voice_lay_track(const VoiceStepSetup& setup, jobs::Job& job, const jobs::Progress& progress) {
    const records::VoiceSettings& settings = setup.settings;
    const fs::path& out = settings.out;
    if (auto reason = every_line_failed(setup)) {
        // Silence is no voice track: the one there stays, and the job goes back to its first cue,
        // so that trying again runs every line once more.
        job.parts_done = 0;
        return fail(CoreError::message("No line could be voiced: " + text::with_full_stop(*reason)));
    }
    job.note = "Laying every clip into one track";
    if (progress) progress(job);

    // At 48 samples to the millisecond, a track of 2 000 ms has 96 000 samples. The speaker tracks
    // are made with the same total, so they line up with the main one.
    const std::uint64_t total = setup.track_ms * 48;
    auto track = create_track_file(unfinished(out), total);
    if (!track) return fail(std::move(track).error());

    // Asking for speaker tracks has no effect when no cue names a speaker.
    const bool per_speaker =
        settings.draft.per_speaker && std::any_of(setup.plans.begin(), setup.plans.end(),
                                                  [](const ClipPlan& p) { return p.speaker.has_value(); });
    // Filled when a speaker's first clip is laid, so a speaker whose lines all lack a clip gets no
    // track. Being ordered by speaker, the map also fixes the order of the recorded outputs.
    std::map<std::uint8_t, TrackFile> speaker_tracks;
    auto speaker_path = [&](std::uint8_t speaker) {
        return sibling_path_with_suffix(out, "S" + std::to_string(speaker) + ".wav");
    };
    const fs::path clips_dir = out.parent_path() / "clips";
    if (settings.draft.clips) {
        if (auto made = library::make_film_subfolder(out.parent_path(), clips_dir); !made) return made;
    }

    // Numbers of the cues the job's log reports as voiced. A set, because a job that ran a cue
    // again can have logged it twice.
    std::set<std::uint32_t> voiced_here;
    for (const records::LogLine& line : job.log)
        if (auto n = parse_voiced_log_line(line.text)) voiced_here.insert(*n);

    std::vector<std::uint32_t> newly_voiced;
    std::uint32_t laid = 0, too_long = 0, cut = 0, without_voice = 0;
    // Whether the track is the cue file's as the plans read it: every line laid as its part left
    // it, or failed there. A line with neither its clip nor its failure was voiced, if at all, from
    // other text (a job resumed after its cue file changed), and a clip to be sped up without its
    // sped copy was fitted to other times.
    bool whole = true;
    VoicedTotals all;
    std::map<std::string, VoicedTotals> by_speaker;
    const std::size_t count = setup.plans.size();
    // One clip in memory at a time, in buffers kept from clip to clip.
    std::string clip_bytes;
    WavClip clip;
    for (std::size_t i = 0; i < count; ++i) {
        const ClipPlan& plan = setup.plans[i];
        // Reports at cues 0, 100, 200 and so on, which keeps progress calls few on long files.
        if (i % 100 == 0) {
            jobs::set_part_fraction(job, std::min(1.0f, static_cast<float>(i) / static_cast<float>(count)));
            if (progress) progress(job);
        }
        // Blank cues are skipped before any counting, so they are neither laid nor missing a
        // voice.
        if (text::is_blank(plan.text)) continue;
        const auto meta = voice_cache_read_clip_info(setup.cache_dir, plan.key);
        if (!meta) {
            ++without_voice;
            // A line with a kept error is a known failure and leaves the track whole; a line with
            // neither clip nor error does not. Both count as without a voice.
            if (!is_file(voice_cache_file(setup.cache_dir, plan.key, "err"))) whole = false;
            continue;
        }
        // Added only once the clip is known to exist. Any later failure in this pass returns, so
        // at the end newly_voiced cannot outnumber laid, and the subtraction in the log line
        // cannot wrap.
        if (voiced_here.contains(plan.n)) newly_voiced.push_back(plan.n);

        // Measured on the clip's length before any speeding up or cutting, so the rates describe
        // how the voice itself speaks and not how tightly the cues are timed.
        const double units = translate::speech_units(plan.text);
        const double seconds = static_cast<double>(meta->ms) / 1000;
        all.units += units;
        all.seconds += seconds;
        VoicedTotals& speaker_totals = by_speaker[records::speaker_key(plan.speaker)];
        speaker_totals.units += units;
        speaker_totals.seconds += seconds;

        const ClipFit fit = fit_clip_to_cue(plan, meta->ms);
        if (fit.speed > 1.0f && !is_file(voice_cache_fitted_clip(setup.cache_dir, plan.key, fit.speed)))
            whole = false;
        if (auto read =
                read_wav_into(voice_cache_clip_path(setup.cache_dir, plan.key, fit), clip_bytes, clip);
            !read)
            return read;
        // A reference into the reused buffer: a cut made here reaches the main track, the speaker
        // track and the clip file alike.
        std::vector<std::int16_t>& samples = clip.samples;
        if (fit.status == FitStatus::too_long) ++too_long;
        if (fit.status == FitStatus::cut) {
            ++cut;
            cut_to_slot(samples, slot_ms(plan));
        }

        // Serves both tracks, so a line sits at the same moment in its speaker's track as in the
        // main one.
        const std::uint64_t at = sample_at(plan.start_ms, total);
        if (auto mixed = mix_into_track(*track, at, samples); !mixed) return mixed;
        if (per_speaker && plan.speaker) {
            auto found = speaker_tracks.find(*plan.speaker);
            if (found == speaker_tracks.end()) {
                auto made = create_track_file(unfinished(speaker_path(*plan.speaker)), total);
                if (!made) return fail(std::move(made).error());
                found = speaker_tracks.emplace(*plan.speaker, std::move(made).value()).first;
            }
            if (auto mixed = mix_into_track(found->second, at, samples); !mixed) return mixed;
        }
        // These files go straight to their own names in the clips folder and are not among the
        // recorded outputs.
        if (settings.draft.clips) {
            if (auto written = write_wav(clips_dir / clip_file_name(plan), samples); !written)
                return written;
        }
        ++laid;
    }

    // Put in place only by the copy that still holds the job.
    if (auto held = jobs::check_hold(job.dir, job.id); !held) return fail(std::move(held).error());
    if (auto finished = finish_track(*track, out); !finished) return finished;
    std::vector<fs::path> outputs = {out};
    for (auto& [speaker, file] : speaker_tracks) {
        if (auto finished = finish_track(file, speaker_path(speaker)); !finished) return finished;
        outputs.push_back(speaker_path(speaker));
    }

    // One rate over all laid clips serves as the default, beside the rates worked out from each
    // speaker's totals.
    records::SpeechRates rates;
    rates.default_rate = speaking_rate(all);
    for (auto& [key, rate] : speaker_rates(by_speaker)) rates.speakers[key] = rate;
    const fs::path rates_file = voice_timing_path(out);
    if (auto written = library::write_atomic(rates_file, records::write_speech_rates_pretty(rates)); !written)
        return written;
    outputs.push_back(rates_file);

    // Rebuilt from the plans instead of read again from the cue file, so the snapshot holds the
    // numbers, times and text this track was laid from, even if the file has been edited since.
    std::vector<records::Cue> laid_cues;
    laid_cues.reserve(count);
    for (const ClipPlan& plan : setup.plans)
        laid_cues.push_back({plan.n, plan.start_ms, plan.end_ms, plan.speaker, plan.text});
    if (auto saved = save_cues_snapshot(out, laid_cues); !saved) return saved;
    if (auto recorded = record_voice_outputs(setup, outputs, whole); !recorded) return recorded;

    // Cuts are not problems, as they are logged but left out here: 2 too long, 1 without a voice
    // and 5 cut give 3.
    job.problems = too_long + without_voice;
    job.output = out;
    jobs::job_log(job, "Voiced since this job started: " + std::to_string(newly_voiced.size()) + " cue(s) [" +
                           records::list_cue_numbers(newly_voiced) + "]; the other " +
                           std::to_string(laid - newly_voiced.size()) + " clip(s) came from the cache");
    jobs::job_log(job, "Track assembled from " + std::to_string(laid) + " clips (" +
                           std::to_string(setup.track_ms / 1000) + " s long): " + std::to_string(too_long) +
                           " too long, " + std::to_string(cut) + " cut at the cue end, " +
                           std::to_string(without_voice) + " without a voice");
    return {};
}

// Gives every output the same settings and the same input hashes. A track path without a folder
// means the current one, and a folder without film.json ends in success.
Result<void> record_voice_outputs(const VoiceStepSetup& setup, const std::vector<fs::path>& outputs,
                                  bool whole) {
    const records::VoiceSettings& settings = setup.settings;
    fs::path film_dir = settings.out.parent_path();
    if (film_dir.empty()) film_dir = ".";
    std::error_code ec;
    if (!fs::exists(film_dir / "film.json", ec)) return {};
    auto film = library::load_film(film_dir);
    if (!film) return fail(std::move(film).error());

    library::InputHashes inputs;
    // A track that is not whole gets the mixed-content mark instead of the cue file's hash, so it
    // is not recorded as made from the text the set-up read.
    for (std::string& name : library::recorded_input_names(film_dir, {&setup.input, 1}))
        inputs.emplace(std::move(name), whole ? setup.input_hash : std::string(library::mixed_content_hash));

    json::Object values;
    values.set("cast", *json::to_json_value(settings.draft.cast));
    values.set("engine", std::string(voice_engine_label(settings.engine)));
    values.set("max_speed", static_cast<double>(settings.draft.max_speed));
    values.set("overrun", *json::to_json_value(settings.draft.overrun));
    const json::JsonValue recorded(std::move(values));
    for (const fs::path& output : outputs) {
        if (auto r = library::record_output(*film, output.filename().string(), records::JobTool::voice,
                                            recorded, inputs);
            !r)
            return r;
    }
    return {};
}

}  // namespace core::voice
