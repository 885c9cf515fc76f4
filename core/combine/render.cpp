#include "core/combine/render.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <limits>
#include <optional>
#include <system_error>

#include "core/combine/ffmpeg_run.hpp"
#include "core/combine/mix_graph.hpp"
#include "core/combine/report.hpp"
#include "core/combine/step.hpp"
#include "core/cues/lists.hpp"
#include "core/helpers/lookup.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/media/track_ends.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/records/srt.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::combine {

bool copyable_picture(std::string_view codec) {
    for (std::string_view c : {"h264", "hevc", "av1", "vp9", "mpeg4"})
        if (codec == c) return true;
    return false;
}

namespace {

using records::Cue;

bool copyable_sound(std::string_view codec) {
    for (std::string_view c : {"aac", "ac3", "mp3", "eac3"})
        if (codec == c) return true;
    return false;
}

// Seconds as whole milliseconds, truncated; nothing below 0, and no more than the type holds.
std::uint64_t whole_ms(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms > 0)) return 0;
    if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

// Where the film's picture ends, in whole milliseconds from its start; none when ffprobe tells no
// length. The render's -t cuts a subtitle track by where its cues start, not where they end, so
// its cues are cut to this end before.
Result<std::optional<std::uint64_t>> film_picture_ms(const std::filesystem::path& video) {
    auto length = media::probe_picture_length(video);
    if (!length) return fail(std::move(length).error());
    if (!(*length > 0)) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(whole_ms(*length));
}

// ffmpeg 5.1's subtitles filter shapes text simply, which leaves Khmer's stacked consonants and
// vowel signs beside their letter. The same libass drawing through the ass filter with complex
// shaping draws it right, so the cue file goes in as ASS, converted by ffmpeg itself.
Result<void> write_khmer_ass(const std::filesystem::path& ffmpeg, const std::filesystem::path& work) {
    process::ChildRun run;
    run.program = ffmpeg;
    run.cwd = work;
    run.args = {"-nostdin", "-hide_banner", "-v", "error", "-i", "subs.srt", "-f", "ass", "-"};
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success())
        return fail(process::helper_failure("ffmpeg", *exit));
    return library::write_atomic(work / "subs.ass", khmer_ass_style(exit->stdout_bytes));
}

// The re-encoded picture's height: at most 1080, never scaled up. yuv420p holds only even
// sizes; scale's -2 keeps the width even, and a picture with an odd side (its height, or its
// width when the film turns it on its side) has its height rounded down to even as well.
std::string picture_scale(const records::MediaFacts& video) {
    const auto odd = [](const std::optional<std::uint32_t>& side) { return side && *side % 2 == 1; };
    if (odd(video.width) || odd(video.height)) return "scale=-2:'min(1080,trunc(ih/2)*2)'";
    return "scale=-2:'min(1080,ih)'";
}

// Written once the render has finished, before the export is moved into place: the seconds it
// took, for the report.
constexpr std::string_view rendered_name = "rendered.txt";

std::optional<std::uint64_t> read_rendered(const std::filesystem::path& path) {
    auto text = library::read_whole_file(path, library::record_file_limit);
    if (!text) return std::nullopt;
    std::uint64_t took_s = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), took_s);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return took_s;
}

// Puts the rendered export in place, once this copy is shown to hold the job still and the
// render is shown to hold the film's picture and a sound: a render that two copies wrote at once,
// or that ended with nothing in it, never becomes the film's export.
Result<void> put_export_in_place(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                                 const std::filesystem::path& work) {
    if (auto held = ctx.still_held(); !held) return held;
    const std::filesystem::path rendered = work / "export.part.mp4";
    auto tracks = media::probe_media_tracks(rendered);
    if (!tracks) return fail(std::move(tracks).error());
    if (tracks->sound.count == 0 || (prepared.picture.index && !tracks->picture.index)) {
        std::error_code ec;
        std::filesystem::remove(rendered, ec);
        std::filesystem::remove(work / rendered_name, ec);
        return fail(CoreError::message(
            "The render ended without the film's picture and sound in it, so it was not kept as the export. "
            "Resume to render it again."));
    }
    return move_into_place(rendered, prepared.settings.out);
}

}  // namespace

RenderPlan render_plan(const PreparedCombine& prepared) {
    const records::CombineSettings& settings = prepared.settings;
    RenderPlan plan;
    plan.sample = settings.sample_from.has_value();
    if (plan.sample) {
        plan.start_s = *settings.sample_from;
        plan.length_s = std::max(std::min(prepared.video.duration_s - plan.start_s, 120.0), 0.0);
        plan.dur_s = plan.length_s;
    } else {
        plan.dur_s = prepared.video.duration_s;
    }
    plan.reencode = plan.sample || std::holds_alternative<records::BurnSubs>(settings.subs) ||
                    settings.picture == records::Picture::reencode;
    plan.codec = prepared.video.video_codec.value_or("");
    return plan;
}

std::vector<Cue> export_cues(std::span<const Cue> cues, std::uint64_t start_ms, bool sample,
                             std::uint64_t length_ms, std::optional<std::uint64_t> picture_ms) {
    // The window's end on the film's clock; none for the export, which runs to the film's end.
    std::optional<std::uint64_t> end_ms;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (sample) end_ms = length_ms > most - start_ms ? most : start_ms + length_ms;
    if (picture_ms) end_ms = std::min(end_ms.value_or(most), *picture_ms);
    if (end_ms && *end_ms <= start_ms) return {};
    return cues::cues_in_window(cues, start_ms, end_ms);
}

std::string export_cues_srt(std::span<const Cue> cues, std::uint64_t start_ms, bool sample,
                            std::uint64_t length_ms, std::optional<std::uint64_t> picture_ms) {
    return records::srt_write(export_cues(cues, start_ms, sample, length_ms, picture_ms));
}

std::string khmer_ass_style(std::string_view ass) {
    constexpr std::string_view marker = "Style: Default,";
    std::string out;
    std::size_t start = 0;
    while (start < ass.size()) {
        std::size_t end = ass.find('\n', start);
        end = end == std::string_view::npos ? ass.size() : end + 1;
        std::string_view line = ass.substr(start, end - start);
        start = end;
        if (line.substr(0, marker.size()) != marker) {
            out.append(line);
            continue;
        }
        // Name, Fontname, Fontsize, …: the second and third fields are the font and its size.
        std::size_t font = marker.size();
        std::size_t size = line.find(',', font);
        std::size_t rest = size == std::string_view::npos ? size : line.find(',', size + 1);
        if (rest == std::string_view::npos) {
            out.append(line);
            continue;
        }
        out.append(marker).append("Noto Sans Khmer,22").append(line.substr(rest));
    }
    return out;
}

std::vector<std::string> render_args(const PreparedCombine& prepared, const RenderPlan& plan,
                                     const std::string& filter, bool subs_track,
                                     const std::filesystem::path& work) {
    const records::CombineSettings& settings = prepared.settings;
    std::vector<std::string> args = ffmpeg_seek_inputs(settings);
    auto add = [&](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
    if (subs_track) add({"-i", "subs.srt"});
    add({"-filter_complex", filter});
    if (plan.reencode) {
        add({"-map", "[vout]", "-c:v", "libx264", "-preset", plan.sample ? "veryfast" : "medium", "-crf",
             "20"});
    } else {
        add({"-map", media::picture_stream(prepared.picture), "-c:v", "copy"});
        if (plan.codec == "hevc") add({"-tag:v", "hvc1"});
    }
    // The MP4 muxer drops a track's title; players list a track by its handler name, so each
    // track gets its title as both.
    add({"-map", "[out]", "-c:a:0", "aac", "-b:a:0", "192k", "-metadata:s:a:0", "language=khm",
         "-metadata:s:a:0", "title=Khmer", "-metadata:s:a:0", "handler_name=Khmer", "-disposition:a:0",
         "default"});
    const std::optional<std::string>& sound = prepared.video.audio_codec;
    if (settings.tracks == records::Tracks::khmer_and_original && sound)
        add({"-map", media::sound_stream(prepared.sound), "-c:a:1", copyable_sound(*sound) ? "copy" : "aac",
             "-b:a:1", "256k", "-metadata:s:a:1", "title=Original", "-metadata:s:a:1",
             "handler_name=Original", "-disposition:a:1", "0"});
    if (subs_track)
        add({"-map", settings.music ? "3:s:0" : "2:s:0", "-c:s", "mov_text", "-metadata:s:s:0",
             "language=khm", "-metadata:s:s:0", "title=Khmer", "-metadata:s:s:0", "handler_name=Khmer",
             "-disposition:s:0", "default"});
    add({"-t", text::fixed_decimals(plan.dur_s, 3), "-movflags", "+faststart"});
    // The MP4 writer makes a timecode track from the picture's timecode tag (which a Matroska film
    // keeps), or from the film's: the export holds one only where the film has one of its own.
    if (!prepared.picture.timecode_track) add({"-write_tmcd", "0"});
    add({"-f", "mp4", (work / "export.part.mp4").string()});
    return args;
}

Result<void> render_export(const jobs::StepContext& ctx, const PreparedCombine& prepared,
                           const std::filesystem::path& work) {
    const records::CombineSettings& settings = prepared.settings;
    std::error_code ec;
    // A run stopped after its render (a crash) finishes what it left: the move into place, the
    // report and the film's record, each done again only when it is missing.
    const std::filesystem::path rendered_note = work / rendered_name;
    const std::optional<std::uint64_t> rendered_took_s = read_rendered(rendered_note);
    if (rendered_took_s && std::filesystem::is_regular_file(work / "export.part.mp4", ec))
        if (auto moved = put_export_in_place(ctx, prepared, work); !moved) return moved;
    if (std::filesystem::is_regular_file(settings.out, ec)) {
        if (auto stored = library::read_whole_file(work / "report.json", library::record_file_limit)) {
            auto report = json::from_json_bytes<records::Report>(*stored);
            if (!report) return fail(CoreError::json(std::move(report).error()));
            jobs::job_log(ctx.job, "The export was already written.");
            if (auto recorded = record_export_in_film(prepared, *report, work); !recorded) return recorded;
            finish_export(prepared, ctx.job, *report);
            return {};
        }
        if (rendered_took_s) {
            jobs::job_log(ctx.job, "The export was already rendered.");
            return report_export(ctx, prepared, work, *rendered_took_s, render_plan(prepared).sample);
        }
    }
    std::filesystem::remove(rendered_note, ec);
    if (auto noted = note_export_reads(settings, work, ExportReads::joined); !noted) return noted;

    const auto started = std::chrono::steady_clock::now();
    auto measure = library::read_whole_file(work / "measure.json", library::record_file_limit);
    if (!measure) return fail(std::move(measure).error());
    auto measured = parse_loudnorm_json(*measure);
    if (!measured) return fail(std::move(measured).error());

    const RenderPlan plan = render_plan(prepared);
    if (!plan.reencode && !copyable_picture(plan.codec))
        return fail(
            CoreError::message("The picture is " + plan.codec +
                               ", which an .mp4 cannot hold as it is. Choose Re-encode under Picture."));

    // A window without a single cue leaves an empty cue file, which ffmpeg refuses as input and as
    // a filter's file alike; such a render goes on without subtitles.
    bool with_subs = false;
    const bool burn = std::holds_alternative<records::BurnSubs>(settings.subs);
    const std::filesystem::path* subs_path = nullptr;
    if (auto* track = std::get_if<records::TrackSubs>(&settings.subs)) subs_path = &track->path;
    if (auto* drawn = std::get_if<records::BurnSubs>(&settings.subs)) subs_path = &drawn->path;
    if (subs_path) {
        auto cues = records::read_srt_cues(*subs_path);
        if (!cues) return fail(std::move(cues).error());
        auto picture_ms = film_picture_ms(settings.video);
        if (!picture_ms) return fail(std::move(picture_ms).error());
        std::vector<Cue> kept =
            export_cues(*cues, whole_ms(plan.start_s), plan.sample, whole_ms(plan.length_s), *picture_ms);
        if (auto written = library::write_atomic(work / "subs.srt", records::srt_write(kept)); !written)
            return written;
        with_subs = !kept.empty();
    }

    auto graph = combine_mix_graph(settings, prepared.video.audio_codec.has_value(), prepared.sound);
    if (!graph) return fail(std::move(graph).error());
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    if (burn && with_subs)
        if (auto converted = write_khmer_ass(*ffmpeg, work); !converted) return converted;

    const LoudnormSupport support = loudnorm_support(*ffmpeg);
    std::string filter = mix_with_loudnorm(*graph, settings.lufs, *measured, "render-stats.json", support);
    if (plan.reencode)
        filter += ";[" + media::picture_stream(prepared.picture) + "]" + picture_scale(prepared.video) +
                  (burn && with_subs ? ",ass=subs.ass:shaping=complex" : "") + ",format=yuv420p[vout]";

    // The overrun check of an export with cues reads only the voice track, so it runs beside the
    // render rather than after it. Without a thread for it, or when it did not get through, the
    // report runs it after the render, as it does on a resume.
    std::future<Result<VoiceSound>> hearing;
    if (!plan.sample && std::filesystem::is_regular_file(cue_file_of(settings), ec)) {
        try {
            hearing = std::async(std::launch::async, [&] {
                return voice_sound(settings.voice, prepared.voice_s, ctx.control);
            });
        } catch (const std::system_error&) {
        }
    }
    ctx.set_note(plan.sample ? "Rendering the 2-minute sample" : "Rendering the export");
    auto rendered =
        run_ffmpeg(render_args(prepared, plan, filter, with_subs && !burn, work), ctx, work, plan.dur_s,
                   support.stats_file ? std::nullopt : std::optional<std::string>("render-stats.json"));
    std::optional<VoiceSound> heard;
    if (hearing.valid())
        if (auto sound = hearing.get()) heard = std::move(*sound);
    if (!rendered) return rendered;
    const auto took_s = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    if (auto noted = library::write_atomic(rendered_note, std::to_string(took_s)); !noted) return noted;
    if (auto moved = put_export_in_place(ctx, prepared, work); !moved) return moved;

    return report_export(ctx, prepared, work, took_s, plan.sample, std::move(heard));
}

}  // namespace core::combine
