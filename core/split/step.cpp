/*
 * Cuts a video into chunks with one ffmpeg run that copies the streams, then turns the raw
 * segments into named chunks and a manifest. A new split goes through check_split_start and
 * split_open_job, which stores the settings in the job. split_part_work reads them back through
 * split_probe_duration and returns a callable that runs split_part. Cutting happens in the job's
 * work folder, and chunks of an earlier split stay in place until the new segments are known to
 * exist and the job is still held.
 */
#include "core/split/step.hpp"

#include <cmath>

#include "core/combine/ffmpeg_run.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/listing.hpp"
#include "core/library/read_file.hpp"
#include "core/media/cut_streams.hpp"
#include "core/media/ffmpeg_labels.hpp"
#include "core/media/piece_subtitles.hpp"
#include "core/media/probe.hpp"
#include "core/paths.hpp"
#include "core/split/chunks.hpp"
#include "core/split/names.hpp"
#include "core/text/numbers.hpp"
#include "core/text/utf8.hpp"

namespace core::split {

Result<records::MediaFacts> split_source_facts(const std::filesystem::path& video) {
    const std::string refusal =
        text::lossy_utf8(video.filename().string()) + " holds no video to split. Choose the film's video file.";
    std::error_code ec;
    // An empty file gets the plain refusal before ffmpeg is asked. If its size cannot be read,
    // file_size answers its largest value, not 0, and the probe goes ahead.
    if (std::filesystem::is_regular_file(video, ec) && std::filesystem::file_size(video, ec) == 0 && !ec)
        return fail(CoreError::message(refusal));
    auto probed = media::probe_media_tracks(video);
    if (!probed) return fail(std::move(probed).error());
    // Either kind of track is enough, so a file with sound alone passes.
    if (!probed->picture.index && probed->sound.count == 0) return fail(CoreError::message(refusal));
    return std::move(probed->facts);
}

Result<void> check_split_start(const records::SplitSettings& settings) {
    // The length is compared in seconds: 0.01 minutes is 0.6 s and is refused, 0.02 is 1.2 s and
    // passes. The negated comparison is true for NaN as well.
    if (!std::isfinite(settings.minutes) || !(settings.minutes * 60 >= 1))
        return fail(CoreError::message("Minutes per chunk must be a number above 0 (one second at least)."));
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(settings.out_dir, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
}

Result<records::Job> split_open_job(const records::SplitSettings& settings) {
    // split_probe_duration turns this value back into settings when the job runs, so the two
    // conversions must agree.
    auto value = records::split_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return jobs::open_job(settings.out_dir, split_job_id(settings.video, settings.out_dir), records::JobTool::split,
                          {settings.video}, *value, 1, earlier_split_job_id(settings.video, settings.out_dir));
}

Result<PreparedSplit> split_probe_duration(const records::Job& job) {
    auto settings = records::split_settings_from_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    // The settings come from a stored record, so their folder is checked against the job's own
    // before split_part deletes and writes there.
    if (auto inside = library::check_written_inside(job.dir, settings->out_dir); !inside)
        return fail(std::move(inside).error());
    // The video may have been moved since the job was opened; testing this first gives a message
    // that says so, ahead of the probe.
    if (!is_file(settings->video))
        return fail(CoreError::message(text::lossy_utf8(settings->video.string()) +
                                       " is not there any more. Choose it again."));
    auto facts = split_source_facts(settings->video);
    if (!facts) return fail(std::move(facts).error());
    // Written as a negation so that NaN is refused along with zero and negative lengths.
    if (!(facts->duration_s > 0))
        return fail(CoreError::message("ffmpeg cannot tell how long this file is, so it cannot be split."));
    return PreparedSplit{std::move(*settings), facts->duration_s};
}

// Works in an order that keeps the earlier result as long as possible: empty the work folder, cut
// into it, check the list and the segments, confirm the job is still held, remove the old chunks,
// fit the subtitles, rename, and write the manifest. An early return leaves the work folder
// behind, and the next attempt empties it.
Result<void> split_part(const jobs::StepContext& ctx, const PreparedSplit& prepared) {
    const records::SplitSettings& settings = prepared.settings;
    // The work folder comes from the settings' own video and folder, never from the record's id,
    // so emptying it cannot reach anything else.
    const std::filesystem::path work =
        jobs::job_work_dir(settings.out_dir, split_job_id(settings.video, settings.out_dir));
    std::error_code ec;
    // A missing folder is not an error, so a first attempt passes too.
    std::filesystem::remove_all(work, ec);
    if (ec) return fail(CoreError::io(ec));
    if (auto made = library::make_film_subfolder(settings.out_dir, work); !made) return made;

    const std::string ext = lowercase_extension(settings.video);
    // ffmpeg reads the whole string as a pattern, so a percent sign in the folder's path must be
    // doubled to stay literal. Its own counter starts at 0, as does the chunk_paths call below.
    const std::string pattern = media::doubled_percent(text::lossy_utf8(work.string())) + "/%04d." + ext;
    const std::filesystem::path list = work / "chunks.csv";
    std::vector<std::string> args = {"-i", settings.video.string()};
    const std::vector<std::string> maps = media::cut_stream_maps(settings.video, ext);
    args.insert(args.end(), maps.begin(), maps.end());
    // Copied streams can be cut only at key frames, so chunks seldom last exactly the time asked
    // for, and the true times are read from the list afterwards. 2.5 minutes is passed as
    // "150.000".
    args.insert(args.end(), {"-c", "copy", "-f", "segment", "-segment_time",
                             text::fixed_decimals(settings.minutes * 60, 3), "-reset_timestamps", "1",
                             "-segment_list_type", "csv", "-segment_list", list.string(), pattern});
    ctx.set_note("Cutting the video into chunks");
    if (auto cut = combine::run_ffmpeg(args, ctx, work, prepared.duration_s); !cut) return fail(std::move(cut).error());

    auto csv = library::read_whole_file(list, library::record_file_limit);
    if (!csv) return fail(std::move(csv).error());
    const std::vector<std::pair<double, double>> spans = chunk_spans(*csv);
    // The list decides how many segments must exist. If one is absent the split fails here, before
    // an old chunk is deleted.
    const std::vector<std::filesystem::path> raw = chunk_paths(work, ext, 0, spans.size());
    if (spans.empty() || !std::all_of(raw.begin(), raw.end(), is_file))
        return fail(CoreError::message("ffmpeg finished without writing the chunks."));

    // The chunks beside the video are the result: written only by the copy that still holds the job.
    if (auto held = ctx.still_held(); !held) return held;
    ctx.set_note("Checking each chunk's length");
    const std::string stem = file_stem_or_video(settings.video);
    // Chunks of every earlier count are collected: cutting again from 12 parts to 5 would
    // otherwise leave parts 06 to 12 among the new ones.
    auto stale = library::collect_dir_matches(settings.out_dir,
                                              [&](std::string_view name) { return is_chunk_of(name, stem, ext); });
    if (!stale) return fail(std::move(stale).error());
    for (const std::filesystem::path& old : *stale) {
        std::filesystem::remove(old, ec);
        if (ec) return fail(CoreError::io(ec));
    }

    std::vector<media::CutPiece> pieces;
    // Piece, span and raw path share one index, and the lengths that come back are read by it too.
    for (std::size_t i = 0; i < spans.size(); ++i) pieces.push_back({raw[i], spans[i].first});
    // Only the cut reports the part's progress: a fraction back at 0 for each chunk would read as
    // the split starting again.
    records::Job quiet = ctx.job;
    const jobs::Progress silent;
    // The control is the real one, while the job is a copy, so what a pass changes in it does not
    // reach the running record.
    const jobs::StepContext quiet_ctx{quiet, ctx.control, silent};
    auto lengths = media::fit_piece_subtitles(settings.video, pieces, work / ("fitted." + ext),
                                              [&](const std::vector<std::string>& pass) {
                                                  return combine::run_ffmpeg(pass, quiet_ctx, work, 0);
                                              });
    if (!lengths) return fail(std::move(lengths).error());

    records::Chunks chunks{settings.video, settings.minutes, {}};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // ffmpeg counts from 0 and the chunk names from 1, so raw 0000 becomes part-01.
        const std::filesystem::path destination =
            settings.out_dir / split_chunk_file_name(settings.video, i + 1, spans.size());
        const std::optional<double> probed = (*lengths)[i];
        // Without a probed length above 0, the list's times serve: a span from 60.5 to 121.0 gives
        // 60.5 seconds.
        const double length = probed.value_or(0) > 0 ? *probed : spans[i].second - spans[i].first;
        std::filesystem::rename(raw[i], destination, ec);
        if (ec) return fail(CoreError::io(ec));
        chunks.chunks.push_back({destination, spans[i].first, length});
    }
    auto text = records::chunks_to_pretty_json(chunks);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    // Written once all the renames have succeeded, so it lists chunks under names they already
    // bear.
    const std::filesystem::path manifest = settings.out_dir / (stem + ".chunks.json");
    if (auto written = library::write_atomic(manifest, *text); !written) return fail(std::move(written).error());
    // The error is ignored on purpose of order: the chunks and manifest are complete, and a
    // leftover work folder does not undo them.
    std::filesystem::remove_all(work, ec);

    ctx.job.output = manifest;
    const std::size_t count = chunks.chunks.size();
    jobs::job_log(ctx.job, "Wrote " + std::to_string(count) + (count == 1 ? " chunk" : " chunks"));
    return {};
}

Result<jobs::PartWork> split_part_work(const records::Job& job) {
    auto prepared = split_probe_duration(job);
    if (!prepared) return fail(std::move(prepared).error());
    // The callable owns the prepared settings, since it runs after this function has returned.
    return jobs::PartWork([prepared = std::move(*prepared)](records::Job& running, const jobs::ControlReceiver& control,
                                                            const jobs::Progress& progress, std::uint32_t) {
        return split_part(jobs::StepContext{running, control, progress}, prepared);
    });
}

Result<records::Chunks> split_read_chunks(const std::filesystem::path& manifest) {
    // The same size limit holds as for the segment list. A failed read passes its own error on,
    // while text that does not parse becomes a JSON error.
    auto bytes = library::read_whole_file(manifest, library::record_file_limit);
    if (!bytes) return fail(std::move(bytes).error());
    auto chunks = records::parse_chunks_json(*bytes);
    if (!chunks) return fail(CoreError::json(std::move(chunks).error()));
    return std::move(chunks).value();
}

}  // namespace core::split
