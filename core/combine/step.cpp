/*
 * Carries a combine job through its parts, with files on disk telling a resumed job what is
 * already done: an existing music track is not split again and an existing measure.json is not
 * measured again. Such files therefore get their final names only once they are complete. Control
 * enters through the callable from combine_part_work, which hands each part to combine_step. The
 * inputs are hashed before they are read, so that the film's record can later say what the export
 * was made from.
 */
#include "core/combine/step.hpp"

#include <algorithm>
#include <system_error>

#include "core/addon/runs.hpp"
#include "core/combine/ffmpeg_run.hpp"
#include "core/combine/mix_graph.hpp"
#include "core/combine/render.hpp"
#include "core/combine/report.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/read_file.hpp"
#include "core/paths.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"

namespace core::combine {

namespace {

// Takes the film's sound out as 44.1 kHz stereo, then lets Demucs split the speech from the rest,
// which becomes the music track.
Result<void> split_music(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                         const std::filesystem::path& work) {
    // The music path must be set; combine_step checks that before it calls.
    const std::filesystem::path& music = *prepared.settings.music;
    ctx.set_note("Taking the sound out of the video");
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    const std::filesystem::path original = work / "original.wav";
    process::ChildRun run;
    run.program = *ffmpeg;
    // -y lets ffmpeg overwrite an original.wav left by an interrupted run instead of refusing.
    run.args = {"-y", "-nostdin", "-v", "error", "-i", prepared.settings.video.string()};
    for (std::string& arg : media::sound_map_args(prepared.sound)) run.args.push_back(std::move(arg));
    // The music is mixed on the film's clock: a sound that starts late gets its silence before it.
    for (std::string& arg : media::sound_clock_args(prepared.sound)) run.args.push_back(std::move(arg));
    for (const char* arg : {"-vn", "-ac", "2", "-ar", "44100", "-c:a", "pcm_s16le"})
        run.args.emplace_back(arg);
    run.args.push_back(original.string());
    // ffmpeg applies options to the file named after them, so what follows the output path does
    // not belong to original.wav. These arguments have to stay last.
    for (std::string& arg : media::sound_clock_output(prepared.sound)) run.args.push_back(std::move(arg));
    // A damaged film has ffmpeg write an error line for every broken block: only the last are kept.
    process::ErrorTail errors;
    // Has to be attached before the run starts, as the failure message below is built from the
    // lines it keeps.
    process::keep_error_tail(run, errors);
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) return fail(process::helper_failure("ffmpeg", *exit, errors));

    ctx.set_note("Splitting music and effects from the speech");
    auto stems = addon::addon_separate_for_combine(original, work / "separate",
                                                   addon::JobHook{ctx.job, ctx.progress}, ctx.control);
    if (!stems) return fail(std::move(stems).error());
    // The music track appears under its name only when the split is complete, since combine_step
    // takes an existing file as finished work.
    if (auto moved = move_into_place(stems->rest, music); !moved) return moved;

    // Whatever is left here is no longer needed, so a failure to delete it does not fail the
    // split.
    std::error_code ignored;
    std::filesystem::remove_all(work / "separate", ignored);
    std::filesystem::remove(original, ignored);
    jobs::job_log(ctx.job, "Music split from the video's sound: " + file_name_text(music));
    return {};
}

// Loudness pass 1: the mix through loudnorm with the target alone, kept as measure.json.
Result<void> measure_mix(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                         const std::filesystem::path& work) {
    const std::filesystem::path measure = work / "measure.json";
    if (is_file(measure)) {
        jobs::job_log(ctx.job, "Using the loudness measured earlier.");
        return {};
    }
    // Joined to the hashes taken at the start of the part, because a music track made by the split
    // exists only now. An input that changed in between shows up as read twice differently.
    if (auto noted = note_export_reads(prepared.settings, work, ExportReads::joined); !noted) return noted;
    ctx.set_note("Measuring the loudness of the mix");
    const std::string stats = "measure.json.part";  // relative: ffmpeg runs in the work folder
    auto graph = combine_mix_graph(prepared.settings, prepared.video.audio_codec.has_value(), prepared.sound);
    if (!graph) return fail(std::move(graph).error());
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    const LoudnormSupport support = loudnorm_support(*ffmpeg);

    // The measure covers the same stretch as the output. In a film of 5400 s a sample from 600 s
    // lasts 120 s, one from 5340 s lasts the remaining 60 s, and a start past the end gives 0
    // instead of a negative length.
    double dur_s = prepared.video.duration_s;
    if (prepared.settings.sample_from)
        dur_s = std::max(std::min(dur_s - *prepared.settings.sample_from, 120.0), 0.0);

    std::vector<std::string> args = ffmpeg_seek_inputs(prepared.settings);
    // The graph gets no earlier measurement, as this pass is what produces it. The null format
    // writes no media file; the path only fills the place of the output name ffmpeg asks for.
    for (std::string arg :
         {std::string("-filter_complex"),
          mix_with_loudnorm(*graph, prepared.settings.lufs, std::nullopt, stats, support),
          std::string("-map"), std::string("[out]"), std::string("-t"), text::fixed_decimals(dur_s, 3),
          std::string("-f"), std::string("null"), (work / "measure").string()})
        args.push_back(std::move(arg));
    // Unlike the render, this pass reads the film's sound without its picture, which ffmpeg may
    // then count the film's time from: the measure is of the mix the render makes.
    for (std::string& arg : media::sound_clock_output(prepared.sound, dur_s)) args.push_back(std::move(arg));
    // The stats name is passed along only when this ffmpeg's loudnorm cannot write the file
    // itself. Either way the rename below expects measure.json.part in the work folder.
    auto ran = run_ffmpeg(args, ctx, work, dur_s, support.stats_file ? std::nullopt : std::optional(stats));
    if (!ran) return ran;

    std::error_code ec;
    // Renamed only after ffmpeg succeeded, so an interrupted run leaves a .part file that the
    // check at the top does not take for a measure.
    std::filesystem::rename(work / stats, measure, ec);
    if (ec) return fail(CoreError::io(ec));
    auto text = library::read_whole_file(measure, library::record_file_limit);
    if (!text) return fail(std::move(text).error());
    auto loudness = parse_loudnorm_json(*text);
    if (!loudness) return fail(std::move(loudness).error());
    jobs::job_log(ctx.job, "Mix measured at " + text::fixed_decimals(loudness->input_i, 1) + " LUFS, peak " +
                               text::fixed_decimals(loudness->input_tp, 1) + " dBTP");
    return {};
}

}  // namespace

// The plain rename replaces the target in one step and is tried first; any failure of it leads to
// the copy. After a copy the source is still there, for the caller to clear away.
Result<void> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return {};
    // Being beside the target, the temporary file is on the same file system, which lets the final
    // rename work where the first could not.
    const std::filesystem::path temp = library::temp_sibling(to);
    std::error_code ignored;
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(temp, to, ec);
    if (ec) {
        // Removal reports into its own error code, so the cause of the failed copy or rename is
        // still in ec for the caller.
        std::filesystem::remove(temp, ignored);
        return fail(CoreError::io(ec));
    }
    return {};
}

// Both parts share one work folder, made here if needed: the first part leaves its measure there
// and the render works in the same place.
Result<void> combine_step(const jobs::StepContext& ctx, const PreparedCombine& prepared, std::uint32_t part) {
    const std::filesystem::path work = jobs::job_work_dir(ctx.job.dir, ctx.job.id);
    if (auto made = library::make_film_subfolder(ctx.job.dir, work); !made) return made;
    if (part != 0) return render_export(ctx, prepared, work);

    const records::CombineSettings& settings = prepared.settings;
    // A new measure begins what the export is made from afresh: the music split and the mix.
    if (!is_file(work / "measure.json"))
        if (auto noted = note_export_reads(settings, work, ExportReads::fresh); !noted) return noted;
    // Only a track that is to be split is made here. A music file the user picked is never
    // produced, even when it is missing.
    if (settings.music && settings.split_music && !is_file(*settings.music))
        if (auto split = split_music(ctx, prepared, work); !split) return split;
    return measure_mix(ctx, prepared, work);
}

// The job is prepared once, and a failure there is returned before any part runs. The callable
// owns the prepared data, so it may outlive this call, and it works on the job the runner passes
// in rather than on the one given here.
Result<jobs::PartWork> combine_part_work(const records::Job& job) {
    auto prepared = combine_prepare(job);
    if (!prepared) return fail(std::move(prepared).error());
    return jobs::PartWork(
        [prepared = std::move(*prepared)](records::Job& running, const jobs::ControlReceiver& control,
                                          const jobs::Progress& progress, std::uint32_t part) {
            return combine_step(jobs::StepContext{running, control, progress}, prepared, part);
        });
}

}  // namespace core::combine
