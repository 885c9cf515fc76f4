// Commands of the Voice screen: the view of a film's Khmer cues and their clips, saving and
// keeping what was edited, what a run would cost, starting it, the engine on this computer, and
// guessing each speaker's sex.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/commands/commands.hpp"
#include "core/engines/voxcpm_local.hpp"
#include "core/keys/keys.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/prices/prices.hpp"
#include "core/records/voice_commands.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/film_voice.hpp"
#include "core/voice/keep.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/sex_gemini.hpp"
#include "core/voice/sex_pitch.hpp"
#include "core/voice/view.hpp"

namespace app::commands {

namespace {

namespace fs = std::filesystem;
using core::records::Draft;
using core::records::VoiceChoice;

// One sentence for each place that finds no Khmer cue file, so the page shows the same words
// whether a view, a quote or a start ran into it.
constexpr std::string_view no_km_srt = "This film has no .km.srt.";

// The film's Khmer cue file, or the sentence that it has none.
core::Result<fs::path> km_srt_of(const fs::path& dir) {
    auto film = core::library::load_film(dir);
    if (!film) return core::fail(std::move(film).error());
    // A film that loads but has no cue file is a different case from one that fails to load: the
    // search gives an empty value, and the sentence is made here.
    auto cues = core::voice::find_khmer_cue_file(*film);
    if (!cues) return core::fail(core::CoreError::message(std::string(no_km_srt)));
    return std::move(*cues);
}

// The key a paid engine needs before it voices a line, with its name for the sentence.
struct EngineKey {
    // The slot is what start_voice looks up to see whether a key is saved.
    core::keys::KeyId slot;
    // A view, not a copy: it must point at text that lives as long as the program, as the literals
    // in engine_key do.
    std::string_view name;
};
// An engine not named here counts as needing no key, and start_voice then lets it through without
// looking for one. A newly added engine that needs a key must get its own branch.
std::optional<EngineKey> engine_key(const VoiceChoice& engine) {
    if (std::holds_alternative<core::records::AzureVoice>(engine))
        return EngineKey{core::keys::KeyId::azure_speech, "Azure Speech"};
    if (std::holds_alternative<core::records::KiriVoice>(engine)) return EngineKey{core::keys::KeyId::kiri, "Kiri TTS"};
    return std::nullopt;
}

Outcome voxcpm_answer(const core::Result<core::addon::AddonStatus>& status) {
    if (!status) return error_answer(status.error());
    return json_answer(*status);
}

}  // namespace

// For callers that need the engine alone. voice_quote and start_voice load the settings
// themselves, because they also need them for the prices.
core::Result<VoiceChoice> load_voice_setup(App& app) {
    auto settings = saved_settings(app);
    if (!settings) return core::fail(std::move(settings).error());
    return core::voice::voice_choice(*settings);
}

Outcome voice_open(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"));
    if (!given) return core::fail(given.error());
    auto& [dir] = *given;
    auto engine = load_voice_setup(app);
    if (!engine) return error_answer(engine.error());
    // No draft is passed, unlike in voice_save and voice_quote, which hand over the one the page
    // holds. The view inside the result may itself be empty; here that goes to the page as an
    // answer and not as an error.
    auto view = core::voice::open_voice_view(dir, std::nullopt, *engine);
    if (!view) return error_answer(view.error());
    return json_answer(*view);
}

Outcome voice_save(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"), arg<Draft>("draft"),
                           arg<core::records::VoiceTexts>("texts"));
    if (!given) return core::fail(given.error());
    auto& [dir, draft, texts] = *given;
    // The engine is read before anything is written, so settings that cannot be loaded stop the
    // save with the draft and the texts untouched.
    auto engine = load_voice_setup(app);
    if (!engine) return error_answer(engine.error());

    auto cues = km_srt_of(dir);
    if (!cues) return error_answer(cues.error());
    // The draft is filed under the track's path, which is the cue file's with the wav extension.
    // start_voice saves under the same path, so both write the same draft. It goes first: if
    // writing the texts then fails, the draft is already saved.
    if (auto saved = core::voice::voice_save_draft(core::voice::with_wav_extension(*cues), draft); !saved)
        return error_answer(saved.error());
    // With no changed texts the cue file is not written at all.
    if (!texts.empty())
        if (auto written = core::voice::voice_save_texts(*cues, texts); !written) return error_answer(written.error());
    // Opened after both writes, so the page gets back the cues as they now stand on disk together
    // with the draft it sent.
    auto view = core::voice::open_voice_view(dir, draft, *engine);
    if (!view) return error_answer(view.error());
    return json_answer(*view);
}

Outcome voice_keep(App&, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"));
    if (!given) return core::fail(given.error());
    auto& [dir] = *given;
    auto cues = km_srt_of(dir);
    if (!cues) return error_answer(cues.error());
    if (auto kept = core::voice::voice_keep_output(*cues); !kept) return error_answer(kept.error());
    return null_answer();
}

// The page's draft is priced as it stands and is not saved, so asking for a price changes nothing
// the user has kept.
Outcome voice_quote(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"), arg<Draft>("draft"));
    if (!given) return core::fail(given.error());
    auto& [dir, draft] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    const VoiceChoice engine = core::voice::voice_choice(*settings);

    auto view = core::voice::open_voice_view(dir, draft, engine);
    if (!view) return error_answer(view.error());
    // There are two layers to test: the result may be an error, and a good result may still hold
    // no view. The double dereference below needs both tests to have passed.
    if (!*view) return core::fail(std::string(no_km_srt));
    return json_answer(core::voice::voice_estimate_usd(**view, engine, *settings));
}

// Everything that can refuse the run comes before the first write: the film, the cue file, the
// plan, the key and the cost. Only then is the draft saved and the job asked for.
Outcome start_voice(App& app, const Args& args) {
    auto given = args.read(arg<core::records::StartVoice>("req"));
    if (!given) return core::fail(given.error());
    auto& [req] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    const VoiceChoice engine = core::voice::voice_choice(*settings);

    auto film = core::library::load_film_for_use(req.dir);
    if (!film) return error_answer(film.error());
    // The search is made here and not through km_srt_of, because the loaded film is also needed
    // for its length.
    auto found = core::voice::find_khmer_cue_file(*film);
    if (!found) return core::fail(std::string(no_km_srt));
    const fs::path cues = std::move(*found);
    // The same length goes to the plan that is priced and to the job's settings, so both work from
    // one figure. It may be empty.
    const std::optional<std::uint64_t> length = core::voice::film_length_ms(*film);

    auto view = core::voice::voice_plan(cues, req.draft, engine, length);
    if (!view) return error_answer(view.error());
    const core::records::VoiceQuote quote = core::voice::voice_estimate_usd(*view, engine, *settings);
    // With no cues left to voice, neither a key nor a confirmation is asked for, even for a paid
    // engine; the draft is still saved and the job still opened.
    if (quote.cues > 0) {
        if (auto key = engine_key(engine); key && !core::keys::key_is_saved(key->slot))
            return core::fail("Add your " + std::string(key->name) + " key first.");
        // Every priced engine asks, whether or not it needs a key.
        if (quote.estimate && !quote.estimate->under_dont_ask && !req.confirmed_usd)
            return core::fail("Confirm the estimated cost before starting.");
    }

    // Saved before the job exists, so the user's draft stays even when the job cannot be opened.
    const fs::path track = core::voice::with_wav_extension(cues);
    if (auto saved = core::voice::voice_save_draft(track, req.draft); !saved) return error_answer(saved.error());

    // The id depends on the track alone and is held before the job is opened: a start while the
    // job runs answers it as it stands and leaves its file and work folder alone.
    auto job = app.running.start_opened(core::voice::voice_job_dir(cues), core::voice::voice_job_id(track), [&] {
        // The job's settings are made inside the callback, so a start that only finds a running
        // job again does not make them.
        auto step = core::voice::voice_job_settings(cues, req.draft, engine, length);
        // The result type is spelled out because both returns of the lambda must have the same
        // type for it to be deduced.
        if (!step) return core::Result<core::records::Job>(core::fail(std::move(step).error()));
        return core::voice::voice_open_job(cues, *step);
    });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome voice_guess_sex(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"), arg<std::optional<std::string>>("with"),
                           arg<std::optional<double>>("confirmedUsd"));
    if (!given) return core::fail(given.error());
    auto& [dir, with, confirmed] = *given;

    // Guessing by pitch leaves here before the settings, the key and the price are looked at, so
    // it works with no key saved and asks for no confirmation.
    if (core::records::sex_guess_method(with) == core::records::SexGuessMethod::pitch) {
        auto inputs = core::voice::sex_guess_inputs(dir);
        if (!inputs) return error_answer(inputs.error());
        // The subscription lets a closing window stop the work. The longer steps below each take
        // one of their own.
        auto guesses = core::voice::voice_sex_by_pitch(inputs->cues, inputs->media, app.closing.subscribe());
        if (!guesses) return error_answer(guesses.error());
        return json_answer(*guesses);
    }

    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    auto inputs = core::voice::sex_guess_inputs(dir);
    if (!inputs) return error_answer(inputs.error());
    // Checked before the listening is planned and priced, so the user is not asked to confirm a
    // cost for a run that could not start.
    if (!core::keys::key_is_saved(core::keys::KeyId::gemini)) return core::fail("Add your Gemini key first, in Settings.");
    auto hours = core::voice::voice_sex_listen_plan(inputs->cues);
    if (!hours) return error_answer(hours.error());
    // The same price name and the same plan of hours as in voice_sex_quote, so the figure shown to
    // the user and the one checked here come from one calculation.
    const auto estimate = core::prices::quote_cost(*settings, "gemini_listen", *hours);
    if (estimate && !estimate->under_dont_ask && !confirmed)
        return core::fail("Confirm the estimated cost before starting.");
    // The clips are made only once the cost is settled, so a refused run leaves no work behind.
    // For a film in /films/one their folder is /films/one/.work/sex.
    auto clips = core::voice::voice_sex_clips(inputs->cues, inputs->media, inputs->film.dir / ".work" / "sex",
                                              app.closing.subscribe());
    if (!clips) return error_answer(clips.error());
    auto guesses = core::voice::voice_guess_sex_gemini(*clips, settings->gemini_model, app.roots.gemini,
                                                       core::voice::sex_guess_timings(), app.closing.subscribe());
    if (!guesses) return error_answer(guesses.error());
    return json_answer(*guesses);
}

// No key is asked for here, so the price can be seen before one is added.
Outcome voice_sex_quote(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"));
    if (!given) return core::fail(given.error());
    auto& [dir] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    auto inputs = core::voice::sex_guess_inputs(dir);
    if (!inputs) return error_answer(inputs.error());
    auto hours = core::voice::voice_sex_listen_plan(inputs->cues);
    if (!hours) return error_answer(hours.error());
    return json_answer(core::prices::quote_cost(*settings, "gemini_listen", *hours));
}

Outcome voxcpm_local_status(App&, const Args&) { return json_answer(core::engines::read_voxcpm_local_status()); }

// Either may run for many minutes; a closing window stops them, as it pauses the jobs.
Outcome voxcpm_local_install(App& app, const Args&) {
    // Installing and updating are handed the same local engine object from the application, and
    // both answer with the add-on status through voxcpm_answer.
    return voxcpm_answer(core::engines::install_voxcpm_local(app.voice_engines->local, app.closing.subscribe()));
}

Outcome voxcpm_local_update(App& app, const Args&) {
    return voxcpm_answer(core::engines::update_voxcpm_local(app.voice_engines->local, app.closing.subscribe()));
}

}  // namespace app::commands
