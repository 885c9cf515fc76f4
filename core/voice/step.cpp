#include "core/voice/step.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include "core/cues/times.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/records/srt.hpp"
#include "core/records/voice_view.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/track.hpp"
#include "core/voice/wav.hpp"

namespace core::voice {
namespace {

namespace fs = std::filesystem;

// Only time spent waiting counts; past this many seconds a busy engine is given up on.
constexpr std::uint64_t busy_give_up_s = 3899;

std::string seconds_text(std::uint64_t ms) { return text::fixed_decimals(static_cast<double>(ms) / 1000, 2); }

// Counts the cue as failed: its error file says why, the log says so, and it is one more problem.
Result<void> fail_cue(const fs::path& cache, const ClipPlan& plan, const std::string& why, jobs::Job& job) {
    if (auto written = voice_cache_write_error(cache, plan.key, why); !written) return written;
    jobs::job_log(job, "Cue " + std::to_string(plan.n) + ": failed. " + why);
    job.problems += 1;
    return {};
}

Result<void> remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

// One request for a cue's line with the values of its key; the engine ends it on a pause, and a
// control already at pause (or closed) stops it before anything is sent.
SpeakResult voice_speak_with_cancel(const VoiceStepSetup& setup, const ClipPlan& plan,
                                    const VoiceEngine& engine, const jobs::ControlReceiver& control) {
    if (control.pause_requested()) return fail(SpeakError::core(CoreError::paused()));
    const SpeakRequest request{setup.settings.engine, std::string(text::trim_white_space(plan.text)),
                               plan.voice, plan.pace, plan.pitch};
    return engine.speak(request, control, engine.wait);
}

// Waits whole seconds unless a pause comes first.
Result<void> voice_wait_with_cancel(std::uint32_t seconds, const VoiceEngine& engine,
                                    const jobs::ControlReceiver& control) {
    if (engine.wait(control, std::chrono::milliseconds(std::uint64_t{seconds} * 1000)))
        return fail(CoreError::paused());
    return {};
}

// Asks the engine until it answers, a line fails or the job must stop. Busy answers are waited
// out: 15, 30, 45 s, then 60 s each, until more than 3899 s have been waited for this cue.
Result<std::optional<std::string>> ask_engine(const VoiceStepSetup& setup, const VoiceEngine& engine,
                                              const ClipPlan& plan, jobs::Job& job,
                                              const jobs::ControlReceiver& control,
                                              const jobs::Progress& progress) {
    std::uint32_t attempt = 0;
    std::uint64_t waited_s = 0;
    for (;;) {
        // Each request, a retry too, is paid for: never sent for a job another computer took over.
        if (auto held = jobs::check_hold(job.dir, job.id); !held) return fail(std::move(held).error());
        SpeakResult said = voice_speak_with_cancel(setup, plan, engine, control);
        if (said) return std::optional<std::string>(std::move(said).value());
        SpeakError error = std::move(said).error();
        switch (error.kind) {
            case SpeakError::Kind::core:
                return fail(std::move(error.error));
            case SpeakError::Kind::line_failed:
                if (auto failed = fail_cue(setup.cache_dir, plan, error.text, job); !failed)
                    return fail(failed.error());
                return std::optional<std::string>();
            case SpeakError::Kind::busy:
                break;
        }
        if (waited_s > busy_give_up_s)
            return fail(CoreError::message(error.text + ", and it did not clear in " +
                                           std::to_string(waited_s / 60) +
                                           " minutes. Resume later; voiced cues are kept."));
        attempt += 1;
        const std::uint32_t wait_s = voice_retry_wait_s(attempt);
        if (attempt == 1)
            jobs::job_log(job,
                          "Cue " + std::to_string(plan.n) + ": " + error.text + ". Waiting and trying again");
        job.note = "Waiting on " + std::string(engine_display_name(setup.settings.engine)) + ": " +
                   error.text + ". Cue " + std::to_string(plan.n) + " is tried again in " +
                   std::to_string(wait_s) + " s (waited " + std::to_string(waited_s / 60) +
                   " min so far, up to 65). Voiced lines are kept.";
        if (progress) progress(job);
        if (auto waited = voice_wait_with_cancel(wait_s, engine, control); !waited)
            return fail(waited.error());
        waited_s += wait_s;
    }
}

// Reads the engine's answer, converting it with ffmpeg when it is not 48 kHz mono 16-bit.
// The outer error stops the part (raw is kept for the next run); the inner one fails the cue.
Result<Result<WavClip>> decode_answer(const VoiceStepSetup& setup, const ClipPlan& plan, const fs::path& raw,
                                      const jobs::ControlReceiver& control) {
    auto clip = read_wav(raw);
    if (clip) return clip;
    const fs::path conv = voice_cache_file(setup.cache_dir, plan.key, "conv.wav");
    auto converted = voice_tempo_fit(raw, std::nullopt, conv, control);
    if (!converted) {
        // Only ffmpeg refusing this audio says anything about the line, and what it says names
        // a file of the cache: the user is told whose answer it was. A conversion that could not
        // run at all (no ffmpeg, a file that could not be made or moved) must not cost the paid
        // answer: the job stops and the next run reads raw again.
        if (converted.error().kind != CoreError::Kind::Failed) return fail(converted.error());
        return Result<WavClip>(
            fail(CoreError::message(not_audio_text(engine_display_name(setup.settings.engine)))));
    }
    clip = read_wav(conv);
    std::error_code ec;
    fs::remove(conv, ec);
    if (!clip && clip.error().kind == CoreError::Kind::Io) return fail(clip.error());
    return clip;
}

}  // namespace

Result<VoiceStepSetup> voice_step_setup(const jobs::Job& job) {
    VoiceStepSetup setup;
    if (job.inputs.empty()) return fail(CoreError::message("The job has no input file."));
    setup.input = job.inputs.front();
    auto settings = records::voice_settings_from_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    setup.settings = std::move(settings).value();
    // The track beside its cue file, and the clips cached beside the cue file.
    for (const fs::path& written : {setup.settings.out, voice_cache_dir(setup.input)})
        if (auto inside = library::check_written_inside(job.dir, written); !inside)
            return fail(std::move(inside).error());

    auto read = records::read_srt_cues_hashed(setup.input);
    if (!read) return fail(std::move(read).error());
    setup.input_hash = std::move(read->hash);
    const std::vector<records::Cue>& cues = read->cues;
    if (static_cast<std::uint32_t>(cues.size() + 1) != job.parts_total)
        return fail(CoreError::message(setup.input.string() + " now has " + std::to_string(cues.size()) +
                                       " cues, not " + std::to_string(std::int64_t{job.parts_total} - 1) +
                                       ". Start the voicing again."));
    if (auto forward = cues::check_cues_run_forward(cues, "start the voicing again"); !forward)
        return fail(std::move(forward).error());

    if (setup.settings.duration_ms && *setup.settings.duration_ms > 0) {
        setup.track_ms = *setup.settings.duration_ms;
    } else {
        for (const records::Cue& cue : cues) setup.track_ms = std::max(setup.track_ms, cue.end_ms);
    }
    if (auto fits = check_track_length(setup.track_ms); !fits) return fail(fits.error());

    std::vector<std::uint64_t> starts;
    starts.reserve(cues.size());
    for (const records::Cue& cue : cues) starts.push_back(cue.start_ms);
    std::sort(starts.begin(), starts.end());
    setup.plans = plan_clips(cues, setup.settings.draft, setup.settings.engine, starts, setup.track_ms);

    setup.cache_dir = voice_cache_dir(setup.input);
    if (auto made = library::make_film_subfolder(setup.input.parent_path(), setup.cache_dir); !made)
        return fail(std::move(made).error());
    return setup;
}

Result<void> voice_cue_part(const VoiceStepSetup& setup, const VoiceEngine& engine, jobs::Job& job,
                            const jobs::ControlReceiver& control, const jobs::Progress& progress,
                            std::uint32_t index) {
    const ClipPlan& plan = setup.plans[index];
    const fs::path& cache = setup.cache_dir;
    job.note = "Voicing cue " + std::to_string(plan.n) + " (" + std::to_string(index + 1) + " of " +
               std::to_string(setup.plans.size()) + ")";
    if (progress) progress(job);
    if (text::is_blank(plan.text)) return {};

    std::uint64_t voice_ms = 0;
    if (auto cached = voice_cache_read_clip_info(cache, plan.key)) {
        voice_ms = cached->ms;
    } else {
        const fs::path raw = voice_cache_file(cache, plan.key, "raw.wav");
        std::error_code ec;
        if (!fs::is_regular_file(raw, ec)) {
            auto answer = ask_engine(setup, engine, plan, job, control, progress);
            if (!answer) return fail(std::move(answer).error());
            if (!*answer) return {};  // the line failed; the cue is counted
            // The copy that took the job over voices the cue itself; its cache is not written twice.
            if (auto held = jobs::check_hold(job.dir, job.id); !held) return fail(std::move(held).error());
            // On disk before anything else: a crash or pause from here on costs no second request.
            if (auto written = library::write_atomic(raw, **answer); !written) return written;
        }

        auto decoded = decode_answer(setup, plan, raw, control);
        if (!decoded) return fail(std::move(decoded).error());
        if (!*decoded) {
            if (auto written = voice_cache_write_error(cache, plan.key, decoded->error().message()); !written)
                return written;
            if (auto removed = remove_file(raw); !removed) return removed;
            jobs::job_log(job, "Cue " + std::to_string(plan.n) + ": failed. " + decoded->error().message());
            job.problems += 1;
            return {};
        }

        const std::span<const std::int16_t> samples = trim_silence((*decoded)->samples);
        if (samples.empty()) {
            // raw stays: a later run reads the same answer instead of paying for another.
            return fail_cue(cache, plan, "The engine returned only silence for this line.", job);
        }
        if (auto written = write_wav(voice_cache_file(cache, plan.key, "wav"), samples); !written)
            return written;
        const records::Meta meta = records::meta_of_samples(samples);
        if (auto written = library::write_atomic(voice_cache_file(cache, plan.key, "json"),
                                                 records::serialize_meta(meta));
            !written)
            return written;
        if (auto removed = remove_file(raw); !removed) return removed;
        fs::remove(voice_cache_file(cache, plan.key, "err"), ec);
        voice_ms = meta.ms;
        jobs::job_log(job, "Cue " + std::to_string(plan.n) + ": voiced, " + seconds_text(voice_ms) + " s");
    }

    const ClipFit fit = fit_clip_to_cue(plan, voice_ms);
    if (fit.speed > 1.0f) {
        const fs::path sped = voice_cache_fitted_clip(cache, plan.key, fit.speed);
        std::error_code ec;
        if (!fs::is_regular_file(sped, ec)) {
            auto made = voice_tempo_fit(voice_cache_file(cache, plan.key, "wav"),
                                        voice_tempo_filter(fit.speed), sped, control);
            if (!made) return made;
        }
    }
    if (fit.status == FitStatus::too_long) job.problems += 1;
    return {};
}

Result<jobs::PartWork> prepare_voice_step(const jobs::Job& job, VoiceEngine engine) {
    auto setup = voice_step_setup(job);
    if (!setup) return fail(std::move(setup).error());
    auto shared = std::make_shared<const VoiceStepSetup>(std::move(setup).value());
    return jobs::PartWork([shared, engine = std::move(engine)](
                              jobs::Job& j, const jobs::ControlReceiver& control,
                              const jobs::Progress& progress, std::uint32_t index) -> Result<void> {
        if (index < shared->plans.size()) return voice_cue_part(*shared, engine, j, control, progress, index);
        return voice_lay_track(*shared, j, progress);
    });
}

}  // namespace core::voice
