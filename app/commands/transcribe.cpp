// Commands of the Transcribe screen: what a run would cost, starting it, and opening and saving
// the transcript the review screen edits.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "app/commands/commands.hpp"
#include "core/addon/install.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/keys/keys.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/prices/prices.hpp"
#include "core/records/settings.hpp"
#include "core/records/transcribe.hpp"
#include "core/transcribe/job.hpp"
#include "core/transcribe/transcript.hpp"

namespace app::commands {

namespace {

namespace fs = std::filesystem;
using core::Result;
using core::records::Film;

// The film of a folder with its source file, or why it has none.
Result<std::pair<Film, fs::path>> film_with_source(const fs::path& dir) {
    // A folder that cannot be loaded as a film keeps the loader's own error. Both the quote and
    // the start come through here, so they refuse the same films with the same sentence.
    auto film = core::library::load_film(dir);
    if (!film) return core::fail(std::move(film).error());
    // This has to come before the source is read: the next step dereferences manifest.source
    // without asking again whether it is set.
    if (auto why = core::library::why_no_media(*film))
        return core::fail(core::CoreError::message("This film has no video or audio file. " + *why));
    fs::path input = core::library::film_file_path(*film, *film->manifest.source);
    // The input path is worked out while the film is still whole, because this line moves the film
    // into the pair. Building the path afterwards would read a moved-from record.
    return std::pair{std::move(film).value(), std::move(input)};
}

// The request's limits are brought into range here instead of being refused, so an odd number
// typed on the page still starts a run.
core::records::CueRules cue_rules(const core::records::StartTranscribe& req) {
    core::records::CueRules rules;
    // Held to 10 to 500 characters: 0 becomes 10, 42 stays 42 and 900 becomes 500.
    rules.max_chars = std::clamp<std::uint64_t>(req.max_chars, 10, 500);
    // Seconds are held to 1 to 30 and then turned into milliseconds: 0.2 gives 1000, 2.5 gives
    // 2500 and 45 gives 30000. NaN is tested first because std::clamp would hand it straight
    // through, its comparisons being false; it gives 0, a value no real number of seconds can give
    // here.
    rules.max_ms =
        std::isnan(req.max_secs) ? 0 : core::media::saturating_u64(std::clamp(req.max_secs, 1.0, 30.0) * 1000.0);
    return rules;
}

}  // namespace

Outcome transcribe_quote(App& app, const Args& args) {
    auto given = args.read(arg<fs::path>("dir"), arg<std::optional<std::string>>("engine"));
    if (!given) return core::fail(given.error());
    auto& [dir, engine_name] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    auto film = film_with_source(dir);
    if (!film) return error_answer(film.error());
    auto duration = core::library::film_duration_now_s(film->first, film->second);
    if (!duration) return error_answer(duration.error());
    const core::records::EngineChoice engine = core::engines::choose_engine(engine_name);

    core::records::TranscribeQuote quote;
    quote.file = *film->first.manifest.source;
    // One measured duration feeds the length, the upload size and the estimate, so the three
    // figures of a quote agree with each other.
    quote.duration_s = *duration;
    quote.upload_bytes = core::engines::upload_wav_bytes(*duration);
    quote.engine = std::string(core::engines::engine_quote_label(engine));
    // Worked out by the same call as in start_transcribe, from the settings as saved at that
    // moment. There may be no estimate, which is why the start tests it before looking inside.
    quote.estimate = core::engines::transcription_cost(*settings, engine, *duration);
    return json_answer(quote);
}

Outcome start_transcribe(App& app, const Args& args) {
    auto given = args.read(arg<core::records::StartTranscribe>("req"));
    if (!given) return core::fail(given.error());
    auto& [req] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());

    auto film = film_with_source(req.dir);
    if (!film) return error_answer(film.error());
    auto& [loaded, input] = *film;
    const core::records::EngineChoice engine = core::engines::choose_engine(req.engine);

    // The add-on's status is read only when it matters: for a WhisperX run, or for any engine when
    // the music is to be stripped first.
    if ((std::holds_alternative<core::records::WhisperxEngine>(engine) || req.strip_music) &&
        !core::addon::read_addon_status().installed)
        return core::fail("Install the offline add-on in Settings first.");
    // An engine without a key slot skips this whole block, the cost question included. The key is
    // asked for first, so a missing key is reported before any price.
    if (auto slot = core::engines::engine_key_slot(engine)) {
        if (!core::keys::key_is_saved(*slot))
            return core::fail("Add your key for " + std::string(core::engines::engine_label(engine)) + " first.");
        auto duration = core::library::film_duration_now_s(loaded, input);
        if (!duration) return error_answer(duration.error());
        auto estimate = core::engines::transcription_cost(*settings, engine, *duration);
        // No estimate, one under the don't-ask limit, or a confirmation in the request each let
        // the start through; it stops only when all three are lacking.
        if (estimate && !estimate->under_dont_ask && !req.confirmed_usd)
            return core::fail("Confirm the estimated cost before starting.");
    }

    core::records::TranscribeSettings step;
    step.engine = engine;
    step.language = req.language;
    step.speakers = req.speakers;
    step.strip_music = req.strip_music;
    // The job gets the clamped limits, not the request's own numbers.
    step.rules = cue_rules(req);
    step.out = core::records::OutStem{core::library::film_file_path(loaded, loaded.manifest.stem)};

    // The id is held before the job is opened: a request for a job that is running answers it as
    // it stands and leaves its file and work folder alone, whatever else the request asks.
    auto job = app.running.start_opened(core::transcribe::transcribe_job_dir(step),
                                        core::transcribe::transcribe_temp_name(input, step.out),
                                        [&] { return core::transcribe::open_transcribe_job(input, step); });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

Outcome open_transcript(App&, const Args& args) {
    auto given = args.read(arg<fs::path>("path"));
    if (!given) return core::fail(given.error());
    auto& [path] = *given;
    auto transcript = core::transcribe::open_transcript_file(path);
    if (!transcript) return error_answer(transcript.error());
    return json_answer(*transcript);
}

// The whole transcript comes from the page and is handed over in one piece, not as a list of
// changes. Nothing is sent back, so the page goes on with the text it holds.
Outcome save_transcript(App&, const Args& args) {
    auto given = args.read(arg<fs::path>("path"), arg<core::records::Transcript>("transcript"));
    if (!given) return core::fail(given.error());
    auto& [path, transcript] = *given;
    if (auto saved = core::transcribe::save_transcript_file(path, transcript); !saved)
        return error_answer(saved.error());
    return null_answer();
}

}  // namespace app::commands
