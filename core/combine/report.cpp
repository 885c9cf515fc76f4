/*
 * Gathers what a finished export turned out to be and puts it on record. report_export drives the
 * path: it reads the loudness the render left in the work folder, probes the file at out, holds
 * the cues against the sounding stretches of the voice track, and then writes the report, the
 * film's record and the job's closing line. Before that, note_export_reads has kept hashes of the
 * inputs in the work folder, which record_export_in_film picks up at the end. It relies on the
 * render having run first, with its stats in the work folder and the export already moved to out.
 */
#include "core/combine/report.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include "core/addon/runs.hpp"
#include "core/combine/inputs.hpp"
#include "core/combine/lists.hpp"
#include "core/combine/mix_graph.hpp"
#include "core/combine/render.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/media/probe.hpp"
#include "core/media/track_ends.hpp"
#include "core/paths.hpp"
#include "core/process/child.hpp"
#include "core/records/addon_line.hpp"
#include "core/records/srt.hpp"
#include "core/text/chars.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/words.hpp"

namespace core::combine {

namespace {

using records::Cue;
using records::Look;

// The number in the first word after a marker such as "silence_start: ".
std::optional<double> number_after(std::string_view line, std::string_view marker) {
    std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    // Only the first word counts, for a silence_end line goes on after its number with "|
    // silence_duration: ...".
    std::vector<std::string_view> words = text::collect_words(line.substr(at + marker.size()));
    if (words.empty()) return std::nullopt;
    return text::parse_decimal(words.front());
}

}  // namespace

// A run that printed no silence would make every line an overrun: a failed run gives no
// stretches at all.
Result<VoiceSound> voice_sound(const std::filesystem::path& voice, double voice_s,
                               const jobs::ControlReceiver& control) {
    // A missing ffmpeg or a run that cannot be carried out is an error here. A run that ends badly
    // is an answer without stretches, so the report can still be made.
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    process::ChildRun run;
    run.program = *ffmpeg;
    run.control = control;
    // silencedetect prints its findings at the info level, so a quieter -v would leave the log
    // empty. Sound below -40 dB counts as silence once it lasts 0.1 s; a shorter pause does not
    // split a stretch. The null output throws the decoded sound away.
    run.args = {"-nostdin",     "-hide_banner", "-v",    "info", "-i",
                voice.string(), "-map",         "0:a:0", "-af",  "silencedetect=n=-40dB:d=0.1",
                "-f",           "null",         "-"};
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // The log is made valid UTF-8 first, as ffmpeg's output may hold bytes of any kind.
    const std::string log = text::lossy_utf8(exit->stderr_bytes);
    if (!exit->success())
        return VoiceSound{std::nullopt, records::last_nonempty_line("", log).value_or(addon::exit_status_text(*exit))};
    return VoiceSound{parse_silencedetect(log, voice_s), {}};
}

// A subtitle track and burnt subtitles both name their own file. Any other choice falls back to
// the voice track's neighbour, which need not exist.
std::filesystem::path cue_file_of(const records::CombineSettings& settings) {
    if (auto* track = std::get_if<records::TrackSubs>(&settings.subs)) return track->path;
    if (auto* burn = std::get_if<records::BurnSubs>(&settings.subs)) return burn->path;
    return cue_file_beside(settings.voice);
}

std::filesystem::path cue_file_beside(const std::filesystem::path& path) {
    std::filesystem::path srt = path;
    srt.replace_extension("srt");
    return srt;
}

// Walks the log once, remembering where the current sound began. For a 10 s track with silence
// from 2.0 to 2.5 it gives 0 to 2.0 and 2.5 to 10; a log without silences gives one stretch over
// the whole track.
std::vector<SoundSpan> parse_silencedetect(std::string_view text, double total_s) {
    std::vector<SoundSpan> spans;
    double sound_start = 0;
    bool in_silence = false;
    for (std::string_view line : text::text_lines(text)) {
        if (auto silence = number_after(line, "silence_start: ")) {
            in_silence = true;
            // A silence that starts at 0 would make an empty stretch, so none is added.
            if (sound_start < *silence) spans.push_back({sound_start, *silence});
            continue;
        }
        if (auto sound = number_after(line, "silence_end: ")) {
            sound_start = *sound;
            in_silence = false;
        }
    }
    // The last stretch has no silence_start to close it, so the track's length does. If the log
    // stops within a silence, nothing sounds up to the end.
    if (total_s > sound_start && !in_silence) spans.push_back({sound_start, total_s});
    return spans;
}

// The cues must be in order of time, because the next cue in the list is taken as the one that
// follows. Each cue gets at most one note.
std::vector<Look> overrun_notes(std::span<const Cue> cues, std::span<const SoundSpan> spans) {
    std::vector<Look> notes;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const double end = static_cast<double>(cues[i].end_ms) / 1000.0;
        // The last cue has no successor, so only the end of the sound limits its overrun.
        const double next = i + 1 < cues.size() ? static_cast<double>(cues[i + 1].start_ms) / 1000.0
                                                : std::numeric_limits<double>::infinity();
        // Looks for the stretch that covers the cue's end strictly: sound that stops exactly
        // there, or starts exactly there, is no overrun.
        auto span = std::find_if(spans.begin(), spans.end(),
                                 [&](const SoundSpan& s) { return s.start < end && end < s.end; });
        if (span == spans.end()) continue;
        // With a cue ending at 4.0 s, sound until 4.6 s and the next cue at 5.0 s, this is 0.6 s
        // and gets a note. With the next cue at 4.1 s it is 0.1 s and gets none. Where the next
        // cue starts before this one ends the value is negative and is passed over too.
        const double over = std::min(span->end, next) - end;
        if (over < 0.2) continue;
        std::string who = cues[i].speaker ? "S" + std::to_string(*cues[i].speaker) : std::string("This line");
        notes.push_back(
            {cues[i].start_ms, who + " runs " + text::fixed_decimals(over, 1) + " s into the next gap."});
    }
    return notes;
}

// The cast serves only the notes on shared voices, so a film.json that cannot be loaded counts as
// no cast rather than as an error.
std::optional<json::Object> voice_cast_for(const std::filesystem::path& voice) {
    const std::filesystem::path folder = voice.parent_path();
    if (folder.empty()) return std::nullopt;
    auto film = library::load_film(folder);
    if (!film) return std::nullopt;
    auto record = film->manifest.files.find(file_name_text(voice));
    if (record == film->manifest.files.end()) return std::nullopt;
    const json::JsonValue* cast = record->second.settings.find("cast");
    if (!cast || !cast->is_object()) return std::nullopt;
    return cast->as_object();
}

// Works in three steps: collects the speakers by first appearance, groups them by the voice the
// cast gives them, and has the overload for grouped voices word the notes.
std::vector<Look> shared_voice_notes(std::span<const Cue> cues, const json::Object& cast) {
    std::vector<VoiceUser> speakers;  // in order of their first lines
    for (const Cue& cue : cues) {
        if (!cue.speaker) continue;
        bool known = std::any_of(speakers.begin(), speakers.end(),
                                 [&](const VoiceUser& u) { return u.speaker == *cue.speaker; });
        if (!known) speakers.push_back({*cue.speaker, cue.start_ms});
    }
    // By voice, in byte order of the voice's text.
    std::map<std::string, std::vector<VoiceUser>> by_voice;
    for (const VoiceUser& user : speakers) {
        // A speaker the cast does not name is left out, as is one whose entry holds no voice text.
        const json::JsonValue* entry = cast.find("S" + std::to_string(user.speaker));
        if (!entry) continue;
        // A cast entry is either the voice's name itself or an object with a "voice" member; S1
        // with "A" and S2 with {"voice": "A"} share a voice.
        const json::JsonValue* voice = entry->is_object() ? entry->find("voice") : entry;
        if (!voice || !voice->is_string()) continue;
        // Speakers are added in order of their first lines, so each group keeps that order, which
        // decides who counts as a voice's second speaker.
        by_voice[voice->as_string()].push_back(user);
    }
    std::vector<std::vector<VoiceUser>> voices;
    for (auto& [voice, users] : by_voice) voices.push_back(std::move(users));

    std::vector<Look> notes;
    for (TimedNote& note : combine::shared_voice_notes(voices))
        notes.push_back({note.at_ms, std::move(note.text)});
    // The notes arrive grouped by voice. The stable sort puts them in time order and leaves notes
    // of equal time in the order of their voices.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Look& a, const Look& b) { return a.at_ms < b.at_ms; });
    return notes;
}

records::LengthCheck length_check(const PreparedCombine& prepared, double video_s) {
    records::LengthCheck check;
    check.video_s = video_s;
    check.voice_s = prepared.voice_s;
    // Positive when the voice ends after the picture. A voice of 100.0 s with an offset of 500 ms
    // against a video of 100.2 s gives 0.3 s, which matches; a difference of exactly 0.5 s still
    // does.
    check.diff_s = prepared.voice_s + static_cast<double>(prepared.settings.offset_ms) / 1000.0 - video_s;
    check.matches = std::fabs(check.diff_s) <= 0.5;  // false for NaN
    return check;
}

// Gives a sample a length that can be compared with the whole voice track. For a film of 3600 s
// and a sample of 120 s whose picture plays 119.9 s, the answer is 119.9 + 3480 = 3599.9 s. For a
// full export the added part is 0.
Result<double> exported_video_s(const PreparedCombine& prepared) {
    // The picture's own length, not the file's: sound running on after the picture stopped must
    // show as a difference.
    auto picture_s = media::probe_picture_length(prepared.settings.out);
    if (!picture_s) return fail(std::move(picture_s).error());
    // A sample holds only its window of the film; the rest of the film counts as it was probed.
    return *picture_s + (prepared.video.duration_s - render_plan(prepared).dur_s);
}

Result<library::InputHashes> hash_export_inputs(const records::CombineSettings& settings) {
    const std::filesystem::path folder = combine_job_dir(settings.out);
    std::error_code ec;
    if (!std::filesystem::exists(folder / "film.json", ec)) return library::InputHashes{};
    std::vector<std::filesystem::path> candidates{settings.video, settings.voice,
                                                  cue_file_beside(settings.voice)};
    if (settings.music) candidates.push_back(*settings.music);
    if (auto* track = std::get_if<records::TrackSubs>(&settings.subs)) candidates.push_back(track->path);
    if (auto* burn = std::get_if<records::BurnSubs>(&settings.subs)) candidates.push_back(burn->path);
    // Only files that are there can be hashed: a missing one is left out, not a failure.
    std::erase_if(candidates, [](const std::filesystem::path& p) { return !is_file(p); });
    std::vector<std::string> inputs = library::recorded_input_names(folder, candidates);
    // The cue file beside the voice may also be the chosen subtitle file, so a name can occur
    // twice. Sorting brings equal names together and makes the order independent of the settings.
    std::sort(inputs.begin(), inputs.end());
    dedup_names(inputs);
    return library::hash_film_files(folder, inputs);
}

// Must be called before the part opens its inputs, so that the hashes describe what it is about to
// read.
Result<void> note_export_reads(const records::CombineSettings& settings, const std::filesystem::path& work,
                               ExportReads reads) {
    auto now = hash_export_inputs(settings);
    if (!now) return fail(std::move(now).error());
    const std::filesystem::path file = work / library::reads_file_name;
    // When no earlier reads can be loaded, the present hashes are saved alone.
    if (reads == ExportReads::joined)
        if (auto earlier = library::load_reads(file)) *now = library::join_reads(std::move(*earlier), *now);
    return library::save_reads(file, *now);
}

// Without film.json there is no film to record in, which counts as success.
Result<void> record_export_in_film(const PreparedCombine& prepared, const records::Report& report,
                                   const std::filesystem::path& work) {
    const records::CombineSettings& settings = prepared.settings;
    // The film the export is made for: the folder its job and its file are in.
    const std::filesystem::path folder = combine_job_dir(settings.out);
    std::error_code ec;
    if (!std::filesystem::exists(folder / "film.json", ec)) return {};
    auto film = library::load_film(folder);
    if (!film) return fail(std::move(film).error());

    // The inputs as the measure and the render read them.
    auto inputs =
        library::kept_reads_or(work / library::reads_file_name, [&] { return hash_export_inputs(settings); });
    if (!inputs) return fail(std::move(inputs).error());

    // The record keeps the settings as the user chose them: a music split stays a split, without
    // the path the run filled in for it, so the Combine screen rebuilds the same choice.
    records::CombineSettings chosen = settings;
    // Music is cleared only when it equals the path derived from the video, so a music file chosen
    // elsewhere stays in the record.
    if (chosen.split_music && chosen.music == music_wav_path(chosen.video)) chosen.music.reset();
    auto value = records::export_record_settings(report, chosen);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return library::record_output(*film, file_name_text(settings.out), records::JobTool::combine,
                                  std::move(*value), std::move(*inputs));
}

void finish_export(const PreparedCombine& prepared, records::Job& job, const records::Report& report) {
    // Each note counts as one problem and a length that does not match as one more: two notes and
    // a mismatch make 3.
    job.problems = static_cast<std::uint32_t>(report.look.size()) + (report.length.matches ? 0u : 1u);
    job.output = prepared.settings.out;
    jobs::job_log(job, "Wrote " + file_name_text(prepared.settings.out) + ": " +
                           text::fixed_decimals(report.loudness.output_i, 1) + " LUFS, peak " +
                           text::fixed_decimals(report.loudness.output_tp, 1) + " dBTP (" +
                           report.loudness.normalization_type + ")");
}

// Any failure on the way, a pause during the overrun check included, returns before report.json is
// written.
Result<void> report_export(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                           const std::filesystem::path& work, std::uint64_t took_s, bool sample,
                           std::optional<VoiceSound> heard) {
    records::Report report;
    report.took_s = took_s;

    auto stats = library::read_whole_file(work / "render-stats.json", library::record_file_limit);
    if (!stats) return fail(std::move(stats).error());
    auto loudness = parse_loudnorm_json(*stats);
    if (!loudness) return fail(std::move(loudness).error());
    report.loudness = std::move(*loudness);
    auto video_s = exported_video_s(prepared);
    if (!video_s) return fail(std::move(video_s).error());
    report.length = length_check(prepared, *video_s);

    // Cues that cannot be read do not fail the report: it goes out without notes and without
    // counts of cues and speakers.
    if (auto cues = records::read_srt_cues(cue_file_of(prepared.settings))) {
        report.cues = static_cast<std::uint32_t>(cues->size());
        report.speakers = static_cast<std::uint32_t>(count_speakers(*cues));
        if (!sample) {
            // An answer from beside the render is used as it is; running the check again would
            // decode the whole voice track a second time.
            if (!heard) {
                ctx.set_note("Checking for lines that run past their cue");
                auto sound = voice_sound(prepared.settings.voice, prepared.voice_s, ctx.control);
                if (!sound) return fail(std::move(sound).error());
                heard = std::move(*sound);
            }
            // A check that ffmpeg could not finish leaves a line in the job's log and no overrun
            // notes.
            if (heard->spans) report.look = overrun_notes(*cues, *heard->spans);
            else jobs::job_log(ctx.job, "Overrun check could not run: " + heard->not_run);
            if (auto cast = voice_cast_for(prepared.settings.voice))
                for (Look& note : shared_voice_notes(*cues, *cast)) report.look.push_back(std::move(note));
        }
    }
    // The count goes by wording: the notes of overrun_notes contain "runs ", so changing that text
    // changes this number.
    report.overruns =
        static_cast<std::uint32_t>(std::count_if(report.look.begin(), report.look.end(), [](const Look& l) {
            return l.note.find("runs ") != std::string::npos;
        }));

    auto text = json::to_pretty_json(report);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    // render_export takes report.json beside a finished export as the sign that only the closing
    // is left, so it is written after all checks have gone through.
    if (auto written = library::write_atomic(work / "report.json", *text); !written) return written;
    if (auto recorded = record_export_in_film(prepared, report, work); !recorded) return recorded;
    finish_export(prepared, ctx.job, report);
    return {};
}

}  // namespace core::combine
