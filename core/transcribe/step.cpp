/*
 * Runs a transcribe job part by part, handing data on through files in the job's work folder. Part
 * 0 leaves audio.wav and the hashes of the input it read, part 1 turns that sound into reply.json,
 * and part 2 turns the reply into the cue file, its companions and the manifest entries. Each part
 * reads what the one before it left, so they must run in order. The hold on the job is checked
 * around the engine call and again before the cue file is replaced, since another computer may
 * have taken the job meanwhile.
 */
#include "core/transcribe/step.hpp"

#include <string>
#include <system_error>
#include <variant>

#include "core/addon/runs.hpp"
#include "core/engines/speech_to_text.hpp"
#include "core/engines/whisperx.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/hold.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/library/read_inputs.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/records/cues.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"
#include "core/transcribe/cues.hpp"
#include "core/transcribe/transcript.hpp"

namespace core::transcribe {

namespace fs = std::filesystem;
using records::Job;

namespace {

constexpr std::string_view sound_name = "audio.wav";
constexpr std::string_view reply_name = "reply.json";
constexpr std::string_view progress_key = "out_time_us=";

void set_note(Job& job, std::string note, const jobs::Progress& progress) {
    job.note = std::move(note);
    if (progress) progress(job);
}

Result<fs::path> ffmpeg() { return helpers::find_helper("ffmpeg"); }

// The options that make any input into the one sound form the engines are sent: one channel,
// 16 kHz, 16-bit PCM in WAV.
void add_sound_form(std::vector<std::string>& args) {
    // The format is spelled out with -f because ffmpeg otherwise picks it from the file ending,
    // and extract_sound writes to a name ending in .part.
    for (const char* arg : {"-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav"}) args.emplace_back(arg);
}

// The folder whose film.json records the cue file: the folder of the output asked for.
fs::path cue_folder(const records::Out& out) {
    if (auto* file = std::get_if<records::OutFile>(&out)) return file->path.parent_path();
    return std::get<records::OutStem>(out).path.parent_path();
}

// The step's input as the film records it: hashed when it lies in the folder of the cue file and
// that folder is a film's (only a film's folder records anything).
Result<library::InputHashes> hash_recorded_input(const StepSettings& step) {
    const fs::path folder = cue_folder(step.settings.out);
    std::error_code ec;
    // No hashes is a valid answer, not a failure. An error while looking for film.json also counts
    // as not finding it.
    if (!fs::exists(folder / "film.json", ec)) return library::InputHashes{};
    return library::hash_film_files(folder, library::recorded_input_names(folder, {&step.input, 1}));
}

// The sound is built as audio.wav.part and renamed only as the last file step, so a run that is
// paused or fails earlier never leaves a half-made audio.wav for run_engine to send.
Result<void> extract_sound(const StepSettings& step, Job& job, const fs::path& work,
                           const jobs::ControlReceiver& control, const jobs::Progress& progress) {
    // The cue file is made from the sound this part takes out: the input is hashed as it is read.
    auto read = hash_recorded_input(step);
    if (!read) return fail(std::move(read).error());
    auto probed = media::probe_media_tracks(step.input);
    if (!probed) return fail(std::move(probed).error());
    const records::MediaFacts& facts = probed->facts;
    if (!facts.audio_codec)
        return fail(CoreError::message("This file has no sound to transcribe. Choose a file with speech in it."));
    set_note(job, "Extracting the sound", progress);

    const fs::path part_file = work / (std::string(sound_name) + ".part");
    auto program = ffmpeg();
    if (!program) return fail(std::move(program).error());

    process::ChildRun run;
    run.program = *program;
    // -y lets a resumed run write over the part file of an earlier try; with -nostdin ffmpeg
    // cannot ask and would stop at the existing file.
    run.args = {"-y", "-nostdin", "-v", "error", "-i", step.input.string()};
    // Left to itself, ffmpeg would hear the track with the most channels, not the film's sound.
    for (std::string& arg : media::sound_map_args(probed->sound)) run.args.push_back(std::move(arg));
    for (const char* arg : {"-vn", "-sn", "-dn"}) run.args.emplace_back(arg);
    // Cues are timed by the sound file: a sound that starts late gets its silence before it.
    for (std::string& arg : media::sound_clock_args(probed->sound)) run.args.push_back(std::move(arg));
    add_sound_form(run.args);
    for (const char* arg : {"-progress", "pipe:1", "-nostats"}) run.args.emplace_back(arg);
    run.args.push_back(part_file.string());
    // ffmpeg applies output options to the file named after them, so these must stay behind the
    // part file's path.
    for (std::string& arg : media::sound_clock_output(probed->sound)) run.args.push_back(std::move(arg));
    run.control = control;
    run.capture_stdout = false;
    // With no length known, the first position ffmpeg reports counts as the whole.
    const double total = facts.duration_s * 1'000'000.0 > 1 ? facts.duration_s * 1'000'000.0 : 1.0;
    // Positions arrive in microseconds, the unit of `total`: for a 5400 s film,
    // out_time_us=1350000000 gives 1,350,000,000 / 5,400,000,000 = 0.25. Lines with other keys, or
    // with a value that is no number, leave the fraction as it was.
    run.on_stdout_line = [&](std::string_view line) {
        if (!line.starts_with(progress_key)) return;
        auto value = text::parse_decimal(line.substr(progress_key.size()));
        if (!value) return;
        jobs::set_part_fraction(job, static_cast<float>(*value / total));
        if (progress) progress(job);
    };
    // A damaged film has ffmpeg write an error line for every broken block: only the last are kept.
    process::ErrorTail errors;
    process::keep_error_tail(run, errors);
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) return fail(process::helper_failure("ffmpeg", *exit, errors));

    // The separation reads the part file and the speech then takes its place, so the steps below
    // are the same with or without it.
    if (step.settings.strip_music) {
        set_note(job, "Removing music and effects", progress);
        auto stems = addon::addon_separate(part_file, work / "separate", addon::JobHook{job, progress}, control);
        if (!stems) return fail(std::move(stems).error());
        if (auto speech = vocals_to_speech_wav(stems->vocals, part_file); !speech) return speech;
        jobs::job_log(job, "Music and effects removed with Demucs");
    }

    // Saved before the rename, so a new audio.wav never appears without the hashes that
    // record_in_manifest looks for in part 2.
    if (auto kept = library::save_reads(work / library::reads_file_name, *read); !kept) return kept;
    std::error_code ec;
    fs::rename(part_file, work / sound_name, ec);
    if (ec) return fail(CoreError::io(ec));
    jobs::job_log(job, "Sound extracted: " + text::fixed_decimals(facts.duration_s, 0) + " s");
    return {};
}

Result<void> run_engine(const StepSettings& step, Job& job, const fs::path& work, const jobs::ControlReceiver& control,
                        const jobs::Progress& progress) {
    const fs::path reply_file = work / reply_name;
    std::error_code ec;
    // Only the file's presence counts; its content is first read in build_cues_from_reply. While
    // it exists, resuming this part costs nothing and needs no sound file.
    if (fs::exists(reply_file, ec)) {
        jobs::job_log(job, "Using the engine reply saved earlier. Nothing was uploaded again.");
        return {};
    }
    const fs::path audio = work / sound_name;
    const std::uintmax_t size = fs::file_size(audio, ec);
    if (ec) return fail(CoreError::io(ec));

    const records::EngineChoice& engine = step.settings.engine;
    // The sound takes 32,000 bytes a second, so half an hour is 57.6 million bytes and shows as 58
    // MB.
    set_note(job,
             "Sending " + text::fixed_decimals(static_cast<double>(size) / 1'000'000.0, 0) + " MB of sound to " +
                 std::string(engines::engine_label(engine)) + " and waiting for the transcript",
             progress);
    const engines::TranscribeHints hints{step.settings.language, step.settings.speakers};
    // Paid for once: never sent, nor its reply kept, by a copy whose job another computer took.
    if (auto held = jobs::check_hold(job.dir, job.id); !held) return held;
    // Both kinds of engine end in one result, so the checks and the save below hold for either.
    // WhisperX runs locally and replaces the note about sending.
    Result<std::string> reply = [&]() -> Result<std::string> {
        if (std::holds_alternative<records::WhisperxEngine>(engine)) {
            set_note(job, "Transcribing on this computer with WhisperX", progress);
            return engines::whisperx_transcribe(audio, hints, addon::JobHook{job, progress}, control);
        }
        return engines::transcribe_with_engine(engine, audio, hints, step.roots, control);
    }();
    if (!reply) return fail(std::move(reply).error());
    // The wait can be long enough for another computer to take the job, so the hold is checked
    // again before the reply is written.
    if (auto held = jobs::check_hold(job.dir, job.id); !held) return held;
    // Must be written whole or not at all: a partial reply.json would pass for a finished one at
    // the top of this method.
    if (auto written = library::write_atomic(reply_file, *reply); !written) return written;
    jobs::job_log(job, "Engine reply saved (" + std::to_string(reply->size() / 1000) + " KB)");
    return {};
}

fs::path cue_file_path(const records::Out& out, const std::string& language) {
    if (auto* file = std::get_if<records::OutFile>(&out)) return file->path;
    const auto& stem = std::get<records::OutStem>(out).path;
    // The ending is appended, not replaced, so dots in the stem survive: movie.v2 with language en
    // gives movie.v2.en.srt. A file choice is used as it stands and ignores the language.
    return fs::path(stem.string() + "." + language + ".srt");
}

// What a cue file is recorded as made with: the engine's price key, the language asked for, the
// rules and the speakers expected. Keys in byte order, as every value the program assembles.
json::JsonValue record_settings(const records::TranscribeSettings& settings) {
    json::Object rules;
    rules.set("max_chars", json::JsonValue(settings.rules.max_chars));
    rules.set("max_ms", json::JsonValue(settings.rules.max_ms));
    json::Object made;
    made.set("engine", json::JsonValue(engines::engine_price_key(settings.engine)));
    // Null means the user named no language; the one the engine heard is not recorded here.
    made.set("language", settings.language ? json::JsonValue(*settings.language) : json::JsonValue());
    made.set("rules", json::JsonValue(std::move(rules)));
    made.set("speakers", settings.speakers ? json::JsonValue(static_cast<std::uint64_t>(*settings.speakers))
                                           : json::JsonValue());
    return json::JsonValue(std::move(made));
}

Result<void> record_in_manifest(const StepSettings& step, const fs::path& cue_file, const fs::path& work) {
    const fs::path folder = cue_file.parent_path();
    std::error_code ec;
    if (!fs::exists(folder / "film.json", ec)) return {};
    auto film = library::load_film(folder);
    if (!film) return fail(std::move(film).error());
    // The input as the sound was taken out of it.
    auto inputs =
        library::kept_reads_or(work / library::reads_file_name, [&] { return hash_recorded_input(step); });
    if (!inputs) return fail(std::move(inputs).error());
    const json::JsonValue settings = record_settings(step.settings);
    // The first call gets a copy of the inputs and the second takes them over, so swapping the two
    // would record the cue file with moved-from inputs.
    if (auto recorded = library::record_output(*film, cue_file.filename().string(),
                                               records::JobTool::transcribe, settings, *inputs);
        !recorded)
        return recorded;
    // The speakers file is an output of its own, with the same settings and inputs as the cue
    // file.
    return library::record_output(*film, records::speakers_file_path(cue_file).filename().string(),
                                  records::JobTool::transcribe, settings, std::move(*inputs));
}

}  // namespace

Result<void> vocals_to_speech_wav(const fs::path& vocals, const fs::path& part_file) {
    auto program = ffmpeg();
    if (!program) return fail(std::move(program).error());
    // A separate file keeps the extracted sound intact if the conversion fails; only the rename at
    // the end replaces it.
    const fs::path speech = fs::path(part_file).replace_extension("speech.wav");
    process::ChildRun run;
    run.program = *program;
    run.args = {"-y", "-nostdin", "-v", "error", "-i", vocals.string()};
    add_sound_form(run.args);
    run.args.push_back(speech.string());
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(process::helper_failure("ffmpeg", *exit));
    std::error_code ec;
    fs::rename(speech, part_file, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

Result<void> build_cues_from_reply(const StepSettings& step, Job& job, const fs::path& work,
                                   const jobs::Progress& progress) {
    set_note(job, "Building cues", progress);
    const fs::path reply_file = work / reply_name;
    auto reply = library::read_whole_file(reply_file, engines::transcription_reply_limit);
    if (!reply) return fail(std::move(reply).error());
    const records::TranscribeSettings& settings = step.settings;
    auto words = engines::parse_engine_reply(settings.engine, *reply);
    if (!words)
        return fail(CoreError::message("The engine's reply could not be read (" + words.error().message() +
                                       "). It is kept at " + reply_file.string() + "."));
    BuiltCues built = cues_from_words(*words, settings.rules.max_chars, settings.rules.max_ms);

    // The language asked for wins, then the one the reply names, then "en". With a stem, this
    // decides the file name: stem movie, none asked and sv heard gives movie.sv.srt.
    const std::string language = settings.language ? *settings.language : words->language.value_or("en");
    const fs::path cue_file = cue_file_path(settings.out, language);

    records::Transcript transcript;
    // Counts from 1 because cues_from_words numbers speakers by position: the first label becomes
    // S1, shown as "Speaker 1". The engine's own labels are not carried over.
    for (std::size_t k = 1; k <= built.speakers.size(); ++k)
        transcript.speakers.emplace("S" + std::to_string(k), records::Speaker{"Speaker " + std::to_string(k), {}});
    std::uint32_t flagged = 0;
    transcript.lines.reserve(built.cues.size());
    for (std::size_t i = 0; i < built.cues.size(); ++i) {
        // Reviews and cues share order and length, so one index pairs them. The flags are counted
        // before the next lines move them away.
        records::Review& review = built.reviews[i];
        if (!review.flags.empty()) ++flagged;
        transcript.lines.push_back({std::move(built.cues[i]), std::move(review.flags), review.confidence, false});
    }
    transcript.rules = std::move(built.rules);
    transcript.audio = work / sound_name;
    // The last check before the user's files are replaced; nothing outside the work folder has
    // been written by this part so far.
    if (auto held = jobs::check_hold(job.dir, job.id); !held) return held;
    if (auto saved = save_transcript_file(cue_file, transcript, HistoryCopy::before_replacing); !saved) return saved;
    if (auto recorded = record_in_manifest(step, cue_file, work); !recorded) return recorded;

    // Counts cues, not flags: a cue with three flags adds one.
    job.problems = flagged;
    job.output = cue_file;
    jobs::job_log(job, std::to_string(transcript.lines.size()) + " cues, " + std::to_string(transcript.speakers.size()) +
                           " speakers, " + std::to_string(flagged) + " to check");
    return {};
}

Result<jobs::PartWork> prepare_transcribe_step(const Job& job, const engines::VendorRoots& roots) {
    auto step = transcribe_settings_from_job(job);
    if (!step) return fail(std::move(step).error());
    step->roots = roots;
    // The settings are read once and kept by value in the returned function, so it does not depend
    // on the job object they came from.
    return jobs::PartWork([step = std::move(step).value()](Job& running, const jobs::ControlReceiver& control,
                                                           const jobs::Progress& progress, std::uint32_t part) {
        return run_transcribe_step(part, step, running, control, progress);
    });
}

Result<void> run_transcribe_step(std::uint32_t part, const StepSettings& step, Job& job,
                                 const jobs::ControlReceiver& control, const jobs::Progress& progress) {
    const fs::path work = jobs::job_work_dir(job.dir, job.id);
    if (auto made = library::make_film_subfolder(job.dir, work); !made) return made;
    switch (part) {
        case 0: return extract_sound(step, job, work, control, progress);
        case 1: return run_engine(step, job, work, control, progress);
        case 2: return build_cues_from_reply(step, job, work, progress);
        // Parts count from 0 but the message counts from 1, so part 3 is reported as 4.
        default: return fail(CoreError::message("A transcribe job has three parts, not " + std::to_string(part + 1) + "."));
    }
}

}  // namespace core::transcribe
