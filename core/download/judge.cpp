#include "core/download/judge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/download/probe.hpp"
#include "core/download/requests.hpp"
#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/library/names.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/numbers.hpp"
#include "core/text/white_space.hpp"

namespace core::download {

namespace fs = std::filesystem;

using records::DownloadQuality;

namespace {

std::optional<double> positive(std::optional<double> seconds) {
    if (seconds && std::isfinite(*seconds) && *seconds > 0) return seconds;
    return std::nullopt;
}

// A file's sound lasts what ffprobe tells of it, else (a file of sound alone) the file's length.
std::optional<double> sound_length(const media::ProbedMedia& file) {
    if (!file.facts.audio_codec) return std::nullopt;
    if (auto own = positive(file.sound.duration_s)) return own;
    if (!file.picture.index) return positive(file.facts.duration_s);
    return std::nullopt;
}

// The same of its picture: what ffprobe tells, else (a file of picture alone) the file's length.
std::optional<double> picture_length(const media::ProbedMedia& file) {
    if (!file.picture.index) return std::nullopt;
    if (auto own = positive(file.picture.duration_s)) return own;
    if (!file.facts.audio_codec) return positive(file.facts.duration_s);
    return std::nullopt;
}

// Where a stream of the part that arrived lies, in seconds after the part's start.
struct Stretch {
    double begin_s = 0;
    double end_s = 0;
};

std::optional<Stretch> stretch_of(double offset_s, std::optional<double> start_s, std::optional<double> length_s,
                                  double file_length_s) {
    const double start = start_s.value_or(0);
    const auto length = positive(length_s ? length_s : std::optional<double>(file_length_s - start));
    if (!length) return std::nullopt;
    return Stretch{offset_s + start, offset_s + start + *length};
}

}  // namespace

FetchedMedia fetched_media(const std::vector<media::ProbedMedia>& kept, const media::ProbedMedia& file) {
    FetchedMedia fetched;
    // Where the first picture and the first sound start.
    std::optional<double> shown_s, heard_s;
    if (kept.empty()) {
        fetched.length_s = positive(file.facts.duration_s);
        fetched.picture_length_s = picture_length(file);
        fetched.sound_length_s = sound_length(file);
        fetched.has_picture = file.picture.index.has_value();
        if (file.picture.index) shown_s = file.picture.start_s;
        if (file.facts.audio_codec) heard_s = file.sound.start_s;
    }
    std::optional<double> start;
    for (const media::ProbedMedia& one : kept) {
        if (auto length = positive(one.facts.duration_s)) fetched.length_s = std::max(fetched.length_s.value_or(0), *length);
        if (!fetched.picture_length_s) fetched.picture_length_s = picture_length(one);
        if (!fetched.sound_length_s) fetched.sound_length_s = sound_length(one);
        if (!shown_s && one.picture.index) shown_s = one.picture.start_s;
        if (!heard_s && one.facts.audio_codec) heard_s = one.sound.start_s;
        fetched.has_picture = fetched.has_picture || one.picture.index.has_value();
        if (one.start_s) start = std::min(start.value_or(*one.start_s), *one.start_s);
    }
    fetched.start_s = start.value_or(0);
    if (shown_s && heard_s) fetched.sound_late_s = std::max(0.0, *heard_s - *shown_s);
    return fetched;
}

std::optional<double> expected_length_s(const records::DownloadSettings& settings) {
    const std::optional<double>& video = settings.duration_s;
    if (!video || !std::isfinite(*video) || !(*video > 0)) return std::nullopt;
    const std::optional<records::Section>& section = settings.choices.section;
    if (!section) return *video;
    const double length = std::min(section->to_s, *video) - section->from_s;
    if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
    return length;
}

bool falls_short(double length_s, double expected_s) {
    return length_s < expected_s - std::max(1.0, 0.02 * expected_s);
}

std::optional<double> whole_length_s(const records::DownloadSettings& settings, const FetchedMedia& fetched) {
    // A video's sound may end before its picture: the sound alone is as long as the sound.
    if (settings.choices.quality == DownloadQuality::audio && fetched.sound_length_s) return fetched.sound_length_s;
    if (auto told = expected_length_s(settings)) return told;
    return fetched.length_s;
}

double arrived_length_s(DownloadQuality quality, const media::ProbedMedia& file) {
    const std::optional<double>& picture = file.picture.duration_s;
    const std::optional<double>& sound = file.sound.duration_s;
    if (quality == DownloadQuality::audio) return sound ? *sound : file.facts.duration_s;
    if (picture && sound) return std::max(*picture, *sound);
    return picture ? *picture : sound ? *sound : file.facts.duration_s;
}

PartVerdict judge_part(const records::DownloadSettings& settings, const FetchedMedia& fetched,
                       const media::ProbedMedia& file) {
    const records::Section& part = *settings.choices.section;
    const std::optional<double> video = positive(settings.duration_s);
    PartVerdict verdict;
    verdict.end_s = video ? std::min(part.to_s, *video) : part.to_s;
    verdict.span = {part.from_s, part.from_s};
    if (video && part.from_s >= *video) {
        verdict.outcome = PartOutcome::after_end;
        return verdict;
    }
    const double length = file.facts.duration_s;
    const std::optional<Stretch> picture =
        file.picture.index ? stretch_of(fetched.start_s, file.picture.start_s, file.picture.duration_s, length)
                           : std::nullopt;
    const std::optional<Stretch> sound =
        file.facts.audio_codec ? stretch_of(fetched.start_s, file.sound.start_s, file.sound.duration_s, length)
                               : std::nullopt;
    const bool sound_alone = settings.choices.quality == DownloadQuality::audio;
    // What the part is of, and where what arrived ends.
    const std::optional<Stretch>& kept = sound_alone || !picture ? sound : picture;
    double arrived_end = 0;
    if (sound) arrived_end = sound->end_s;
    if (picture && !sound_alone) arrived_end = std::max(arrived_end, picture->end_s);
    if (!kept || !(arrived_end > 0)) {
        verdict.outcome = PartOutcome::after_end;
        return verdict;
    }
    const double asked = verdict.end_s - part.from_s;
    // A site that can seek gives the part from the keyframe before its start: the file then holds
    // more than asked, all of it before the part's end.
    const double early = std::max(0.0, arrived_end - asked);
    verdict.span = {std::max(0.0, part.from_s + kept->begin_s - early), part.from_s + arrived_end - early};
    if (falls_short(arrived_end, asked))
        verdict.outcome = PartOutcome::short_of_end;
    else if (!sound_alone && !picture && fetched.has_picture)
        verdict.outcome = PartOutcome::no_picture;
    return verdict;
}

std::optional<double> declared_video_s(const records::DownloadSettings& settings, const FetchedMedia& at_link) {
    if (settings.choices.quality == DownloadQuality::audio && at_link.sound_length_s) return at_link.sound_length_s;
    if (auto told = positive(settings.duration_s)) return told;
    return at_link.length_s;
}

std::string part_without_picture_message(const records::Section& part) {
    return "The part from " + clock_text(part.from_s) + " to " + clock_text(part.to_s) +
           " came without its picture: a part starts at a keyframe, and where a site cannot seek in the video the "
           "first one found may lie past the part's end. Retry, or choose a longer part.";
}

std::string clock_text(double seconds) {
    // Past any video's length a time is only ever shown, never read back.
    const double shown = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 1e15) : 0.0;
    const auto total = static_cast<std::uint64_t>(std::llround(shown));
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60), static_cast<unsigned long long>(total % 60));
    return text;
}

std::string hole_text(media::Track track, double from_s, double to_s) {
    return std::string(track == media::Track::picture ? "The picture" : "The sound") + " has a hole from " +
           clock_text(from_s) + " to " + clock_text(to_s) + ".";
}

namespace {

// The media yt-dlp fetched and kept beside what it made of it, as ffprobe reads each.
struct KeptMedia {
    std::vector<fs::path> paths;
    std::vector<media::ProbedMedia> probed;
};

KeptMedia kept_media(const fs::path& work_dir, std::string_view stem, std::string_view media) {
    const std::string prefix = std::string(stem) + ".";
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(work_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        // What is still being written, and the information file, are no media.
        if (name.starts_with(prefix) && name != media && !name.ends_with(".part") && !name.ends_with(".ytdl") &&
            !name.ends_with(".json"))
            candidates.push_back(it->path());
    }
    std::sort(candidates.begin(), candidates.end());
    KeptMedia kept;
    for (const fs::path& candidate : candidates) {
        auto probed = media::probe_media_tracks(candidate);
        // Pictures and captions hold neither a film's picture nor sound.
        if (!probed || (!probed->picture.index && !probed->facts.audio_codec)) continue;
        kept.paths.push_back(candidate);
        kept.probed.push_back(std::move(probed).value());
    }
    return kept;
}

// The video's length as the link told it, when it told one.
bool length_told(const records::DownloadSettings& settings) {
    return settings.duration_s && std::isfinite(*settings.duration_s) && *settings.duration_s > 0;
}

// What the media at the link declares of itself, read from its header there; none when ffprobe
// reads no media there (the link is a page) or the site does not answer.
Result<std::optional<FetchedMedia>> media_at_link(const std::string& url, const jobs::ControlReceiver& control) {
    auto ffprobe = helpers::find_helper("ffprobe");
    if (!ffprobe) return std::optional<FetchedMedia>();
    process::ChildRun run;
    run.program = *ffprobe;
    // A site that stops sending gives up the read after 20 seconds.
    run.args = {"-v", "error", "-rw_timeout", "20000000", "-print_format", "json", "-show_format", "-show_streams", url};
    run.control = control;
    run.max_output_bytes = media::probe_output_limit;
    // ffprobe prints once it has read the header, and its own limit covers one read: a site that
    // trickles the header is ended after the links' limit, as a site that does not answer.
    run.silence_limit = link_silence_limit;
    auto exit = process::run_child(run);
    if (!exit) {
        // Only a program that could not be started is passed over; a pause or too much output says so.
        if (exit.error().kind != CoreError::Kind::Io) return fail(std::move(exit).error());
        return std::optional<FetchedMedia>();
    }
    if (!exit->success()) return std::optional<FetchedMedia>();
    auto answer = json::json_value_from_str(exit->stdout_bytes);
    if (!answer) return std::optional<FetchedMedia>();
    return std::optional<FetchedMedia>(fetched_media({}, media::probed_media_from_answer(*answer)));
}

std::string seconds_text(double seconds) { return text::fixed_decimals(seconds, 1); }

// One judgement: the download asked, and what it has found so far.
struct Judging {
    const records::DownloadSettings& settings;
    const jobs::ControlReceiver& control;
    Verdict verdict;
    // What the media at the link declares, read the first time a rule needs it.
    std::optional<std::optional<FetchedMedia>> link;

    Result<std::optional<FetchedMedia>> at_link() {
        if (!link) {
            auto read = media_at_link(settings.url, control);
            if (!read) return fail(std::move(read).error());
            link = std::move(read).value();
        }
        return *link;
    }
    void log(std::string line) { verdict.log.push_back(std::move(line)); }
    Verdict refuse(std::string sentence) {
        verdict.refusal = CoreError::message(std::move(sentence));
        return std::move(verdict);
    }
};

// A part judged: where it lies in the video, or why it is refused.
struct JudgedPart {
    VideoSpan span;
    std::optional<std::string> refusal;
};

// A part is whole from the keyframe where it starts to its end: a site that can seek gives it from
// the keyframe before its start, one that cannot from a later one, found by reading on.
Result<JudgedPart> judge_asked_part(Judging& judging, const FetchedMedia& fetched, const media::ProbedMedia& probed) {
    const records::DownloadSettings& settings = judging.settings;
    const records::Section& part = *settings.choices.section;
    records::DownloadSettings judged_by = settings;
    PartVerdict verdict = judge_part(judged_by, fetched, probed);
    // Stopping early may be the video's own end, when the link told no length, or the sound's
    // own, when the sound alone was asked: the media at the link says.
    if (verdict.outcome == PartOutcome::short_of_end &&
        (!length_told(settings) || settings.choices.quality == DownloadQuality::audio)) {
        auto at_link = judging.at_link();
        if (!at_link) return fail(std::move(at_link).error());
        if (*at_link)
            if (auto video = declared_video_s(settings, **at_link)) {
                judged_by.duration_s = *video;
                verdict = judge_part(judged_by, fetched, probed);
            }
    }
    const std::string runs = "The part runs from " + clock_text(verdict.span.from_s) + " to " +
                             clock_text(verdict.span.to_s) + " of the video";
    const std::string lasts = " (" + seconds_text(verdict.span.to_s - verdict.span.from_s) + " seconds).";
    switch (verdict.outcome) {
        case PartOutcome::after_end: return JudgedPart{verdict.span, part_after_end_message(judged_by.duration_s)};
        case PartOutcome::no_picture: return JudgedPart{verdict.span, part_without_picture_message(part)};
        case PartOutcome::short_of_end:
            if (length_told(judged_by)) {
                judging.log(runs + ", short of the " + clock_text(verdict.end_s) + " asked.");
                return JudgedPart{verdict.span, std::string(download_cut_short)};
            }
            judging.log(runs + lasts + " The video's length is not known, so a part that ends before the " +
                        clock_text(verdict.end_s) + " asked is kept as it came.");
            return JudgedPart{verdict.span, std::nullopt};
        case PartOutcome::whole: break;
    }
    judging.log(runs + lasts);
    return JudgedPart{verdict.span, std::nullopt};
}

// How much shorter than the other each track was made, as media that declares its tracks' own
// lengths and starts says. A sound made to start late is that much shorter: a WebM declares a
// track's length as where it ends, so only its start tells.
media::HoleAllowance declared_difference(const FetchedMedia& declared) {
    media::HoleAllowance allowance;
    allowance.sound_shorter_s = declared.sound_late_s;
    if (declared.picture_length_s && declared.sound_length_s) {
        allowance.sound_shorter_s =
            std::max(allowance.sound_shorter_s, *declared.picture_length_s - *declared.sound_length_s);
        allowance.picture_shorter_s = std::max(0.0, *declared.sound_length_s - *declared.picture_length_s);
    }
    return allowance;
}

// Finds a hole (time that neither the picture nor the sound covers, or a track that ends early)
// and names where it lies in the video. A picture and a sound that end apart may have been made
// so, as the media they came from declares of its tracks: for a whole file the media as it came
// (what yt-dlp kept of it, else the file itself, whose tracks are then the video's own), for a
// part, cut out of the video, the media at the link.
Result<std::optional<std::string>> find_hole_text(Judging& judging, const fs::path& path,
                                                  const media::ProbedMedia& probed, const FetchedMedia& fetched) {
    const bool sound_alone = judging.settings.choices.quality == DownloadQuality::audio;
    const std::optional<std::uint32_t> picture_stream = sound_alone ? std::nullopt : probed.picture.stream;
    auto packets = media::read_file_packets(path, picture_stream, probed.sound.stream, judging.control);
    if (!packets) return fail(std::move(packets).error());
    const std::optional<VideoSpan>& part = judging.verdict.part;
    media::HoleAllowance allowance;
    allowance.part = part.has_value();
    std::optional<media::Hole> hole = media::find_hole(packets->picture, packets->sound, allowance);
    if (hole && !hole->between_packets) {
        std::optional<FetchedMedia> declared = fetched;
        if (part) {
            auto at_link = judging.at_link();
            if (!at_link) return fail(std::move(at_link).error());
            declared = *at_link;
        }
        if (declared) {
            const media::HoleAllowance made = declared_difference(*declared);
            allowance.sound_shorter_s = made.sound_shorter_s;
            allowance.picture_shorter_s = made.picture_shorter_s;
            hole = media::find_hole(packets->picture, packets->sound, allowance);
        }
    }
    if (!hole) return std::optional<std::string>();
    // A part's file begins where the part lies in the video (its picture's start, or its sound's
    // for the sound alone), a whole file's at the video's start.
    const std::optional<media::StreamPackets>& measured = packets->picture ? packets->picture : packets->sound;
    double offset_s = 0;
    if (part && measured) {
        offset_s = part->from_s - measured->first_s;
    } else {
        std::optional<double> first;
        for (const auto* track : {&packets->picture, &packets->sound})
            if (*track) first = std::min(first.value_or((*track)->first_s), (*track)->first_s);
        offset_s = -first.value_or(0);
    }
    return std::optional<std::string>(hole_text(hole->track, hole->at.from_s + offset_s, hole->at.to_s + offset_s));
}

}  // namespace

Result<Verdict> judge_download(const fs::path& work_dir, const std::string& media, std::string_view stem,
                               const records::DownloadSettings& settings, const jobs::ControlReceiver& control) {
    Judging judging{settings, control, {}, std::nullopt};
    const KeptMedia kept = kept_media(work_dir, stem, media);
    judging.verdict.fetched = kept.paths;
    const fs::path path = library::join(work_dir, library::utf8_path(media));
    const std::string cut_short(download_cut_short);

    auto probed = media::probe_media_tracks(path);
    if (!probed) {
        if (probed.error().kind != CoreError::Kind::Failed) return fail(std::move(probed).error());
        const CoreError& refused = probed.error();
        const std::string why = refused.by_signal ? refused.message() : refused.detail;
        judging.log("ffprobe could not read the file: " + why);
        return judging.refuse(cut_short);
    }
    judging.verdict.probed = *probed;
    // ffmpeg copies every packet to nowhere, which reads the file to its end without decoding it.
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-nostdin", "-v", "error", "-xerror", "-i", path.string(), "-map", "0:v?", "-map", "0:a?",
                "-c", "copy", "-f", "null", "-"};
    run.capture_stdout = false;
    run.control = control;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    if (!exit->success()) {
        // It stops at the first fault; the lines before it are what led there.
        const std::string said = process::lossy_utf8(exit->stderr_bytes);
        std::string_view last = text::trim_white_space(said);
        if (const auto nl = last.rfind('\n'); nl != std::string_view::npos) last.remove_prefix(nl + 1);
        judging.log("ffmpeg could not read the file to its end: " +
                    process::bounded_line(text::trim_white_space(last)));
        return judging.refuse(cut_short);
    }
    const records::Choices& choices = settings.choices;
    if (!(probed->facts.duration_s > 0)) {
        if (choices.section) return judging.refuse(part_after_end_message(settings.duration_s));
        return judging.refuse(cut_short);
    }
    const FetchedMedia fetched = fetched_media(kept.probed, *probed);
    if (choices.section) {
        auto part = judge_asked_part(judging, fetched, *probed);
        if (!part) return fail(std::move(part).error());
        if (part->refusal) return judging.refuse(*part->refusal);
        judging.verdict.part = part->span;
    }
    if (choices.quality != DownloadQuality::audio && !probed->picture.index)
        return judging.refuse(
            "The download holds no picture. Retry to download it again, or choose audio to keep the sound alone.");
    if (choices.quality == DownloadQuality::audio && !probed->facts.audio_codec)
        return judging.refuse("The download holds no sound. Retry to download it again.");
    // A body cut short that yt-dlp merged or remuxed reads to its end as a shorter file; the media
    // as it came still declares how long it was meant to be. A stream fetched in pieces declares
    // only what arrived, so where the link told no length, what the media at the link declares
    // counts too (a playlist's total).
    if (!choices.section) {
        std::optional<double> expected = whole_length_s(settings, fetched);
        if (!length_told(settings)) {
            auto at_link = judging.at_link();
            if (!at_link) return fail(std::move(at_link).error());
            if (*at_link)
                if (const auto declared = whole_length_s(settings, **at_link))
                    expected = std::max(expected.value_or(0), *declared);
        }
        const double length = arrived_length_s(choices.quality, *probed);
        if (expected && falls_short(length, *expected)) {
            judging.log("The file lasts " + seconds_text(length) + " seconds of the " + seconds_text(*expected) +
                        " asked.");
            return judging.refuse(cut_short);
        }
    }
    // A segment ffmpeg could not open leaves a file as long as asked, its times jumping over it.
    auto hole = find_hole_text(judging, path, *probed, fetched);
    if (!hole) return fail(std::move(hole).error());
    if (*hole) {
        judging.log(std::move(**hole));
        return judging.refuse(cut_short);
    }
    return std::move(judging.verdict);
}

}  // namespace core::download
