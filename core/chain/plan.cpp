/*
 * Takes a film through transcription, translation, voicing and rendering by planning the first of
 * these whose output is missing, stale or left by a job that stopped in its last part.
 * next_chain_step loads the film, lets first_unfinished_step choose and hands the choice to the
 * step's planner. Planning opens no job: the StepPlan carries a MakeJob that opens it later,
 * through the caller's OpenTask. A job's folder and id are worked out both in step_job and in the
 * planner, and the two must agree, or a stopped job is not recognised. Nothing is remembered
 * between calls; the choice rests on the film's manifest, files and saved jobs.
 */
#include "core/chain/plan.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "core/chain/state.hpp"
#include "core/combine/job.hpp"
#include "core/combine/render.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/media/probe.hpp"
#include "core/records/combine.hpp"
#include "core/text/numbers.hpp"
#include "core/translate/editor.hpp"
#include "core/translate/glossary.hpp"
#include "core/translate/output.hpp"
#include "core/translate/plan.hpp"
#include "core/translate/source.hpp"
#include "core/translate/translator.hpp"
#include "core/transcribe/job.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/film_voice.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/speak.hpp"
#include "core/voice/view.hpp"

namespace core::chain {

namespace {

namespace fs = std::filesystem;
using records::ChainStep;
using records::Film;
using records::Job;

// This name is also the key of the file's record in the manifest, so recorded_options and the step
// paths must build it the same way.
std::string km_srt_name(const Film& film) { return film.manifest.stem + ".km.srt"; }

// The saved job, handed back unchanged when the full dub takes it up.
std::function<Result<Job>()> saved_job(Job job) {
    // The lambda owns the job and returns a copy of it, so the result does not depend on the
    // planner's locals, which are gone by the time it is called.
    return [job = std::move(job)] { return Result<Job>(job); };
}

// Where a step's job for this film is saved: its folder and its id.
struct StepJob {
    fs::path dir;
    std::string id;
};

// Shared by step_job and plan_transcribe, because the job's folder and id are derived from these
// settings. Changing the output stem in one place only would leave a stopped transcription
// unfound.
records::TranscribeSettings chain_transcribe_settings(const Film& film, const ChainEngines& engines) {
    records::TranscribeSettings step;
    step.engine = engines.transcribe_engine;
    step.rules = records::CueRules{84, 6000};
    step.out = records::OutStem{library::film_file_path(film, film.manifest.stem)};
    return step;
}

std::string km_mp4_name(const Film& film) { return film.manifest.stem + ".km.mp4"; }

// Declared ahead because step_job looks for the render's job under the recorded output path, just
// as plan_combine does.
std::optional<records::CombineSettings> recorded_render(const Film& film, const std::string& name);

std::optional<StepJob> step_job(const Film& film, ChainStep step) {
    const fs::path cues = library::film_file_path(film, km_srt_name(film));
    switch (step) {
        case ChainStep::transcribe: {
            // Without a source there is no input path to derive an id from, so the film counts as
            // having no transcription job.
            if (!film.manifest.source) return std::nullopt;
            // The job's id does not depend on the engine.
            const records::TranscribeSettings settings = chain_transcribe_settings(film, ChainEngines{});
            return StepJob{transcribe::transcribe_job_dir(settings),
                           transcribe::transcribe_temp_name(library::film_file_path(film, *film.manifest.source),
                                                            settings.out)};
        }
        case ChainStep::translate: {
            auto [source, km] = translate::find_translate_source(film);
            if (!source) return std::nullopt;
            // The same source, output path and task go into the id in plan_translate.
            return StepJob{km.parent_path(), translate::translate_temp_name(*source, km, records::Task::translate)};
        }
        case ChainStep::voice:
            // The folder comes from the cue file but the id from the sound track's path, as in
            // plan_voice.
            return StepJob{voice::voice_job_dir(cues), voice::voice_job_id(voice::with_wav_extension(cues))};
        case ChainStep::combine: {
            // A recorded render brings its own output path, and the job's folder and id follow
            // that path. The default name serves only when no usable record exists.
            const auto recorded = recorded_render(film, km_mp4_name(film));
            const fs::path out = recorded ? recorded->out : library::film_file_path(film, km_mp4_name(film));
            return StepJob{combine::combine_job_dir(out), combine::combine_job_id(out)};
        }
    }
    return std::nullopt;
}

// Whether the step's saved job stopped (a pause or a crash) in its last part: its output may be
// in place before its record is, so the output counts only once that job has finished. The
// planning then takes the job up: transcription and translation take up any saved job, voicing
// and rendering the one opened with the settings they plan.
bool job_stopped_in_last_part(const Film& film, ChainStep step) {
    auto where = step_job(film, step);
    if (!where) return false;
    auto job = load_chain_job(where->dir, where->id);
    if (!job || (job->state != records::JobStatus::paused && job->state != records::JobStatus::running))
        return false;
    // With 4 parts, 3 done gives 3 + 1 >= 4 and counts as the last part; 2 done gives 3 >= 4 and
    // does not. A job whose total is still 0 is ruled out first, since the sum alone would always
    // pass.
    return job->parts_total > 0 && job->parts_done + 1 >= job->parts_total;
}

// Only these kinds of engine get a quote in plan_transcribe. Another paid kind added to the
// variant would run without one until it is listed here.
bool is_cloud_transcription(const records::EngineChoice& engine) {
    return std::holds_alternative<records::ScribeEngine>(engine) ||
           std::holds_alternative<records::AssemblyaiEngine>(engine) ||
           std::holds_alternative<records::GeminiEngine>(engine);
}

// Takes up a saved job if there is one and otherwise opens a new one from the full dub's settings.
// The quote is worked out either way, unless the saved job has already got past the engine's part.
Result<StepPlan> plan_transcribe(const Film& film, const ChainEngines& engines, const records::Settings& settings) {
    // Must come before the next statement, which dereferences the manifest's source.
    if (auto why = library::why_no_media(film))
        return fail(CoreError::message("This film has no video or audio to transcribe. " + *why));
    const fs::path input = library::film_file_path(film, *film.manifest.source);
    const records::TranscribeSettings step = chain_transcribe_settings(film, engines);
    const fs::path dir = transcribe::transcribe_job_dir(step);
    const std::string id = transcribe::transcribe_temp_name(input, step.out);
    std::optional<Job> saved = load_chain_job(dir, id);
    // Read before the saved job is moved away below. One finished part still leads to a quote;
    // from two on, none is made.
    const bool engine_part_done = saved && saved->parts_done >= 2;

    std::optional<ChainQuote> quote;
    if (is_cloud_transcription(step.engine) && !engine_part_done) {
        // An unknown length is probed rather than priced as nothing.
        auto duration = media::film_duration_s(film, input);
        if (!duration) return fail(std::move(duration).error());
        // When no estimate can be made, the step is still planned, only without a quote.
        if (auto estimate = engines::transcription_cost(settings, step.engine, *duration)) {
            // Decimal megabytes: 58,000,000 bytes read as "58 MB".
            const double mb = static_cast<double>(engines::upload_wav_bytes(*duration)) / 1e6;
            quote = ChainQuote{*estimate, text::fixed_decimals(mb, 0) + " MB of sound from " +
                                              combine::file_name_text(input) + " to the transcription engine"};
        }
    }
    auto open = saved ? saved_job(std::move(*saved))
                      : std::function<Result<Job>()>([input, step] { return transcribe::open_transcribe_job(input, step); });
    return StepPlan{MakeJob(dir, id, std::move(open)), std::move(quote)};
}

// The options the Khmer cue file was last made with, when its record holds them.
std::optional<records::TranslateOptions> recorded_options(const Film& film) {
    // Answers none both when the file has no record and when the record's settings do not parse,
    // so the caller falls back to its defaults in either case.
    auto record = film.manifest.files.find(km_srt_name(film));
    if (record == film.manifest.files.end()) return std::nullopt;
    auto options = json::from_json_value<records::TranslateOptions>(record->second.settings);
    if (!options) return std::nullopt;
    return std::move(options).value();
}

// Settings come from one of two places: a saved job's own, read back from its file, or a fresh
// plan built from the recorded or default options. The estimate is then counted from whichever was
// chosen, so the quote describes the job that will be opened.
Result<StepPlan> plan_translate(const Film& film, const ChainEngines& engines, const records::Settings& settings) {
    auto [source, km] = translate::find_translate_source(film);
    if (!source) return fail(CoreError::message("This film has no .en.srt or .zh.srt to translate."));
    const std::string id = translate::translate_temp_name(*source, km, records::Task::translate);
    const fs::path dir = km.parent_path();

    std::optional<Job> saved = load_chain_job(dir, id);
    records::TranslateSettings step;
    std::function<Result<Job>()> open;
    if (saved) {
        auto read = records::translate_settings_from_value(saved->settings);
        // A saved job with unreadable settings fails the plan; it is not quietly replaced by a new
        // one.
        if (!read) return fail(CoreError::json(std::move(read).error()));
        step = std::move(read).value();
        // Copied rather than moved, because the part counts of `saved` are still needed for the
        // quote below.
        open = saved_job(*saved);
    } else {
        records::TranslateOptions options;
        if (auto recorded = recorded_options(film)) {
            options = std::move(*recorded);
        } else {
            // Defaults for a film with no recorded options; a source whose language cannot be told
            // is taken as English.
            options.from = translate::source_language_of(*source).value_or("en");
            options.register_ = records::Register::spoken;
            options.fit_length = true;
            options.whole_scene = true;
        }
        // Unset and empty mean different things: it stays unset when there is no Khmer file yet,
        // while an existing file sets it to its stale cues, which may be none.
        std::optional<std::vector<std::uint32_t>> only;
        std::error_code ec;
        if (fs::exists(km, ec)) {
            // Only what changed in the source since it was translated goes out again.
            auto existing = translate::open_translation(km, *source);
            if (!existing) return fail(std::move(existing).error());
            only = existing->stale;
        }
        auto glossary = translate::read_glossary(film.dir / "glossary.json");
        if (!glossary) return fail(std::move(glossary).error());
        auto planned = translate::plan_translation(*source, km, engines.translator, records::Task::translate,
                                                   std::move(only), std::move(options), std::move(glossary).value());
        if (!planned) return fail(std::move(planned).error());
        step = std::move(planned).value();
        // The source path and settings are copied into the lambda, which runs after this function
        // has returned.
        open = [source = *source, step] { return translate::open_translate_job(source, step); };
    }

    auto counted = translate::translate_estimate(*source, step);
    if (!counted) return fail(std::move(counted).error());
    const auto [cues, chars] = *counted;
    std::optional<ChainQuote> quote;
    // The last part of a saved job is not quoted: with 5 parts, 4 done gives 5 < 5, so none are
    // left to pay for, while 3 done gives 4 < 5. A new job always has parts left.
    const bool parts_left = !saved || saved->parts_done + 1 < saved->parts_total;
    if (std::holds_alternative<records::GeminiTranslator>(engines.translator) && chars > 0 && parts_left) {
        // The quantity is in millions of characters, so 250,000 characters are priced as 0.25.
        if (auto estimate = prices::quote_cost(settings, "gemini", static_cast<double>(chars) / 1e6))
            quote = ChainQuote{*estimate, std::to_string(cues) + " cues of " + combine::file_name_text(*source) +
                                              " to " + translate::translator_label(engines.translator)};
    }
    return StepPlan{MakeJob(dir, id, std::move(open)), std::move(quote)};
}

// The job's settings and the view behind the quote are both built from the same draft, engine and
// film length. Keep them in step, or the price would describe other lines than the job voices.
Result<StepPlan> plan_voice(const Film& film, const ChainEngines& engines, const records::Settings& settings) {
    const fs::path cues = library::film_file_path(film, km_srt_name(film));
    const fs::path track = voice::with_wav_extension(cues);
    const std::optional<std::uint64_t> length = voice::film_length_ms(film);
    auto draft = voice::voice_load_draft(film.dir, track);
    if (!draft) return fail(std::move(draft).error());
    auto step = voice::voice_job_settings(cues, *draft, engines.voice_engine, length);
    if (!step) return fail(std::move(step).error());
    auto view = voice::voice_plan(cues, *draft, engines.voice_engine, length);
    if (!view) return fail(std::move(view).error());
    const records::VoiceQuote counted = voice::voice_estimate_usd(*view, engines.voice_engine, settings);
    std::optional<ChainQuote> quote;
    // Both are needed: lines to send and a price for them. Otherwise the step is planned without a
    // quote.
    if (counted.cues > 0 && counted.estimate)
        quote = ChainQuote{*counted.estimate, std::to_string(counted.cues) + " lines of " +
                                                  combine::file_name_text(cues) + " to " +
                                                  std::string(voice::engine_display_name(engines.voice_engine))};
    auto open = [cues, step = std::move(step).value()] { return voice::voice_open_job(cues, step); };
    return StepPlan{MakeJob(voice::voice_job_dir(cues), voice::voice_job_id(track), std::move(open)), std::move(quote)};
}

// The settings of the film's last render, when its record holds them and was made in this folder:
// one copied in with the folder names the other film's files, and the render is planned afresh.
std::optional<records::CombineSettings> recorded_render(const Film& film, const std::string& name) {
    auto record = film.manifest.files.find(name);
    if (record == film.manifest.files.end()) return std::nullopt;
    // A render's record keeps its settings one level down, under "settings", unlike the
    // translation record, which recorded_options parses whole.
    const json::JsonValue* settings = record->second.settings.find("settings");
    if (!settings) return std::nullopt;
    auto read = records::combine_settings_from_value(*settings);
    if (!read || !library::in_film_folder(film.dir, read->out)) return std::nullopt;
    return std::move(read).value();
}

// Repeats the film's last render with its recorded settings, or builds a default one. It takes no
// engines and never gives a quote.
Result<StepPlan> plan_combine(const Film& film) {
    if (auto why = library::why_no_media(film))
        return fail(CoreError::message("This film has no video to lay the Khmer voices over. " + *why));
    const std::string out_name = km_mp4_name(film);
    records::CombineSettings step;
    if (auto recorded = recorded_render(film, out_name)) {
        step = std::move(*recorded);
        step.sample_from = std::nullopt;  // the full dub renders the whole film
    } else {
        const fs::path cues = library::film_file_path(film, km_srt_name(film));
        step.video = library::film_file_path(film, *film.manifest.source);
        step.voice = voice::with_wav_extension(cues);
        step.mix.voice = records::Channel{0, false};
        step.mix.music = records::Channel{-6, false};
        step.mix.original = records::Channel{-18, true};
        step.mix.duck = true;
        step.lufs = -16;
        const auto& facts = film.manifest.facts;
        // Copying needs a known codec that passes copyable_picture; missing facts or an unknown
        // codec lead to re-encoding.
        step.picture = facts && facts->video_codec && combine::copyable_picture(*facts->video_codec)
                           ? records::Picture::copy
                           : records::Picture::reencode;
        step.tracks = records::Tracks::khmer_and_original;
        std::error_code ec;
        if (fs::exists(cues, ec)) step.subs = records::TrackSubs{cues};
        else step.subs = records::NoSubs{};
        step.out = library::film_file_path(film, out_name);
    }
    auto open = [step] { return combine::combine_open_job(step); };
    // Folder and id follow step.out, which a recorded render may have set, and so match what
    // step_job looks up.
    return StepPlan{MakeJob(combine::combine_job_dir(step.out), combine::combine_job_id(step.out), std::move(open)),
                    std::nullopt};
}

}  // namespace

Result<ChainJob> MakeJob::operator()(const OpenTask& open_task) {
    if (!open_) return fail(CoreError::message("This step's job was already opened."));
    // Emptied before the call, so a second call is refused even if this one fails. A plain move
    // would not promise an empty function.
    auto open = std::exchange(open_, nullptr);
    auto task = open_task(dir_, id_, open);
    if (!task) return fail(std::move(task).error());
    if (*task) {
        // Copied out first, because the task that owns it is moved into the result on the next
        // line.
        Job job = (**task).job();
        return ChainJob{std::move(*task), std::move(job)};
    }
    // Another run holds the id: the full dub waits for it, showing the job as last saved.
    auto saved = jobs::read_trusted_job(dir_, id_);
    if (saved) return ChainJob{std::nullopt, std::move(saved).value()};
    // With no readable job file, the caller still gets the id and folder, marked as running.
    Job job;
    job.id = id_;
    job.dir = dir_;
    job.state = records::JobStatus::running;
    return ChainJob{std::nullopt, std::move(job)};
}

std::optional<fs::path> step_output_path(const Film& film, ChainStep step) {
    switch (step) {
        // Transcription's output is whichever cue file translation would read, so a film that
        // already has one needs no transcription job.
        case ChainStep::transcribe: return translate::find_translate_source(film).first;
        case ChainStep::translate: return library::film_file_path(film, km_srt_name(film));
        case ChainStep::voice: return library::film_file_path(film, film.manifest.stem + ".km.wav");
        case ChainStep::combine: return library::film_file_path(film, km_mp4_name(film));
    }
    return std::nullopt;
}

Result<std::optional<ChainStep>> first_unfinished_step(const Film& film) {
    auto files = library::list_film_files(film);
    if (!files) return fail(std::move(files).error());
    // The order is that of the pipeline, each step feeding a later one. The search ends at the
    // first gap, so later steps are not looked at.
    for (ChainStep step : {ChainStep::transcribe, ChainStep::translate, ChainStep::voice, ChainStep::combine}) {
        auto path = step_output_path(film, step);
        if (!path) return std::optional<ChainStep>(step);
        const std::string name = combine::file_name_text(*path);
        // Stays false when the list has no file of that name, so a missing output and a stale one
        // are treated alike.
        bool current = false;
        for (const records::FileView& file : *files)
            if (!name.empty() && file.name == name) current = file.stale_inputs.empty();
        if (!current || job_stopped_in_last_part(film, step)) return std::optional<ChainStep>(step);
    }
    // An empty option means that all four steps are done; a file list that cannot be read is an
    // error instead.
    return std::optional<ChainStep>();
}

records::ChainDone finished_dub(const Film& film, const ChainEngines& engines) {
    // Zero becomes none, so a dub that lacks nothing carries no count.
    const auto counted = [](std::size_t n) {
        return n > 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(n)) : std::nullopt;
    };
    const fs::path cues = library::film_file_path(film, km_srt_name(film));
    records::ChainDone done;
    // What is left of a finished dub is a summary: a record too large to read counts nothing.
    if (auto record = translate::read_translation_record(cues))
        done.untranslated = counted(record->failed.size());
    auto draft = voice::voice_load_draft(film.dir, voice::with_wav_extension(cues));
    // An unreadable draft leaves only the unvoiced count unset; the untranslated count found above
    // is kept.
    if (!draft) return done;
    if (auto view = voice::voice_plan(cues, *draft, engines.voice_engine, voice::film_length_ms(film)))
        done.unvoiced =
            counted(std::count_if(view->cues.begin(), view->cues.end(), [](const records::ClipRow& row) {
                return row.state == records::ClipState::failed;
            }));
    return done;
}

Result<StepPlan> plan_chain_step(const Film& film, ChainStep step, const ChainEngines& engines,
                                 const records::Settings& settings) {
    switch (step) {
        case ChainStep::transcribe: return plan_transcribe(film, engines, settings);
        case ChainStep::translate: return plan_translate(film, engines, settings);
        case ChainStep::voice: return plan_voice(film, engines, settings);
        case ChainStep::combine: return plan_combine(film);
    }
    return fail(CoreError::message("That is not a step of the full dub."));
}

// The order of the checks decides the answer: an unreadable film or file list first, then a
// finished dub, then the speaker check, and only then planning. Failures after the step is chosen
// name that step.
NextStep next_chain_step(const fs::path& film_dir, const records::Settings& settings, const ChainEngines& engines,
                         bool need_speaker_check) {
    auto film = library::load_film(film_dir);
    if (!film) return NextUnreadable{std::move(film).error()};
    auto step = first_unfinished_step(*film);
    if (!step) return NextUnreadable{std::move(step).error()};
    if (!*step) return NextAllDone{finished_dub(*film, engines)};
    // Asked before the facts are refreshed and the step is planned, so no work goes into a plan
    // that has to wait. Transcription is exempt and goes ahead without the check.
    if (**step != ChainStep::transcribe && need_speaker_check) return NextCheckSpeakers{**step};
    // The plans go by the film's length and picture: those of its source as it is now.
    if (auto facts = library::refresh_film_facts(*film, library::UnknownFacts::read_again); !facts)
        return NextPlanFailed{**step, std::move(facts).error()};
    auto plan = plan_chain_step(*film, **step, engines, settings);
    if (!plan) return NextPlanFailed{**step, std::move(plan).error()};
    return NextReady{**step, std::move(plan).value()};
}

}  // namespace core::chain
