#include "core/download/judge.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "core/download/probe.hpp"
#include "core/download/requests.hpp"
#include "core/helpers/lookup.hpp"
#include "core/http/client.hpp"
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

// The number written right after the first `marker` in `text`; none when no number follows it.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at + marker.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    return number;
}

std::optional<int> http_status_after(std::string_view text, std::string_view marker) {
    const auto status = number_after(text, marker);
    if (!status || *status < 100 || *status > 999) return std::nullopt;
    return static_cast<int>(*status);
}

void keep_lost(LostPieces& lost, LostPiece piece) {
    // ffmpeg may try a segment again, and tell each time.
    if (!lost.pieces.empty() && lost.pieces.back().by == piece.by && lost.pieces.back().number == piece.number)
        return;
    if (lost.pieces.size() < kept_lost_pieces)
        lost.pieces.push_back(piece);
    else
        ++lost.left_out;
}

// A fragment yt-dlp went without, with what the site answered when it was tried last.
void keep_lost_fragment(LostPieces& lost, std::uint64_t fragment) {
    std::optional<int> answer;
    if (lost.fragment_error && lost.fragment_error->first == fragment) answer = lost.fragment_error->second;
    keep_lost(lost, {LostPiece::Told::ytdlp_fragment, fragment, answer, lost.fragments, false});
}

// One message of a line. ffmpeg's HLS reader writes, for each segment, "[hls @ 0x…] Opening
// 'https://…/seg10.ts' for reading", and for one it cannot have "[http @ 0x…] HTTP error 404 Not
// Found" and "[hls @ 0x…] Failed to open segment 10 of playlist 0"; once it has read the stream's
// start it tells what its input holds ("Input #0, hls, from '…':"). yt-dlp's fragment fetcher
// writes "[hlsnative] Total fragments: 30", for a fragment it cannot have "[download] Got error:
// HTTP Error 404: Not Found. Retrying fragment 11 (1/10)..." for each try, and then
// "[download] fragment not found; Skipping fragment 11 ...", or, told not to skip one, "ERROR:
// fragment 11 not found, unable to continue".
void take_message(LostPieces& lost, std::string_view message) {
    if (message.starts_with("Input #")) {
        // "Input #0, hls, from 'https://…/index.m3u8':", the first input only; an address longer
        // than any a site hands out is passed over.
        constexpr std::string_view from = ", hls, from '";
        constexpr std::size_t longest_address = 65536;
        const auto at = message.find(from);
        if (!lost.input_told && at != std::string_view::npos && message.ends_with("':") &&
            message.size() - at < longest_address)
            lost.playlist = std::string(message.substr(at + from.size(), message.size() - 2 - at - from.size()));
        lost.input_told = true;
        return;
    }
    if (message.ends_with(" not found, unable to continue")) {
        if (auto fragment = number_after(message, "fragment ")) {
            keep_lost_fragment(lost, *fragment);
            lost.gave_up = true;
        }
        return;
    }
    if (!message.starts_with('[')) return;
    if (auto status = http_status_after(message, "] HTTP error ")) {
        lost.segment_status = status;
    } else if (message.find("] Opening '") != std::string_view::npos && message.ends_with("' for reading")) {
        lost.segment_status.reset();
    } else if (auto segment = number_after(message, "] Failed to open segment ")) {
        keep_lost(lost, {LostPiece::Told::ffmpeg_segment, *segment, lost.segment_status, std::nullopt,
                         !lost.input_told});
        lost.segment_status.reset();
    } else if (auto total = number_after(message, "] Total fragments: ")) {
        lost.fragments = total;
    } else if (!message.starts_with("[download] ")) {
        return;
    } else if (auto skipped = number_after(message, "Skipping fragment ")) {
        keep_lost_fragment(lost, *skipped);
    } else if (auto retried = number_after(message, "Retrying fragment ")) {
        lost.fragment_error = {{*retried, http_status_after(message, "HTTP Error ")}};
    }
}

std::string status_text(std::optional<int> http_status) {
    return http_status ? " (HTTP " + std::to_string(*http_status) + ")" : "";
}

}  // namespace

void LostPieces::take(std::string_view line) {
    // ffmpeg ends its progress line with a carriage return alone, so what it writes next follows
    // on the same line.
    for (;;) {
        const auto cr = line.find('\r');
        take_message(*this, line.substr(0, cr));
        if (cr == std::string_view::npos) return;
        line.remove_prefix(cr + 1);
    }
}

std::optional<double> SegmentTimes::start_of(std::uint64_t number) const {
    if (number < first_number || number - first_number >= starts_s.size()) return std::nullopt;
    return starts_s[number - first_number];
}

std::optional<SegmentTimes> read_segment_times(std::string_view playlist) {
    SegmentTimes times;
    double next_s = 0;
    std::optional<double> lasting_s;  // the length the last "#EXTINF:" gave the segment it comes before
    while (!playlist.empty()) {
        const auto nl = playlist.find('\n');
        const std::string_view line = text::trim_white_space(playlist.substr(0, nl));
        playlist.remove_prefix(nl == std::string_view::npos ? playlist.size() : nl + 1);
        if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            if (auto first = number_after(line, ":")) times.first_number = *first;
        } else if (line.starts_with("#EXTINF:")) {
            std::string_view length = line.substr(8);
            length = length.substr(0, length.find(','));
            lasting_s = text::parse_decimal(text::trim_white_space(length));
        } else if (!line.empty() && !line.starts_with('#') && lasting_s) {
            times.starts_s.push_back(next_s);
            if (std::isfinite(*lasting_s) && *lasting_s > 0) next_s += *lasting_s;
            lasting_s.reset();
        }
    }
    if (times.starts_s.empty()) return std::nullopt;
    return times;
}

std::vector<std::string> lost_piece_lines(const LostPieces& lost) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < lost.pieces.size();) {
        const LostPiece& first = lost.pieces[i];
        std::size_t next = i + 1;
        while (next < lost.pieces.size() && lost.pieces[next].by == first.by &&
               lost.pieces[next].number == lost.pieces[next - 1].number + 1 &&
               lost.pieces[next].http_status == first.http_status)
            ++next;
        const std::size_t count = next - i;
        const bool segment = first.by == LostPiece::Told::ffmpeg_segment;
        std::string line = segment ? "ffmpeg could not open segment" : "yt-dlp could not fetch fragment";
        if (count > 1) line += "s";
        line += " " + std::to_string(first.number);
        if (count > 1) line += (count == 2 ? " and " : " to ") + std::to_string(lost.pieces[next - 1].number);
        line += !segment && first.of_fragments ? " of " + std::to_string(*first.of_fragments) : " of the stream";
        lines.push_back(line + status_text(first.http_status) + ".");
        i = next;
    }
    if (lost.left_out > 0) lines.push_back(std::to_string(lost.left_out) + " more pieces were lost after these.");
    return lines;
}

std::string lost_piece_message(std::string_view where, std::optional<int> http_status) {
    std::string sentence = "Part of the video could not be fetched: a piece ";
    sentence += where.empty() ? std::string("of it") : std::string(where);
    if (!http_status)
        sentence += " did not arrive from the site";
    else if (*http_status == 404 || *http_status == 410)
        sentence += " was missing on the site" + status_text(http_status);
    else
        sentence += " was not sent by the site" + status_text(http_status);
    return sentence + ". Retry to download it again.";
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

// Where the segments of the playlist at `url` start; none when the site does not give it, or gives
// no media playlist. Only a pause fails.
Result<std::optional<SegmentTimes>> playlist_segment_times(const std::string& url,
                                                           const jobs::ControlReceiver& control) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return std::optional<SegmentTimes>();
    http::Request request;
    request.url = url;
    request.connect_limit = std::chrono::seconds(20);
    request.time_limit = std::chrono::seconds(60);
    // A playlist lists a segment in some fifty bytes: ten hours of two-second segments take 1 MB.
    constexpr std::uint64_t playlist_limit = 8'000'000;
    request.max_body_bytes = playlist_limit;
    auto reply = http::exchange(request, control);
    if (!reply) {
        if (reply.error().kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        return std::optional<SegmentTimes>();
    }
    if (reply->status != 200) return std::optional<SegmentTimes>();
    return read_segment_times(http::response_text(*reply));
}

// One judgement: the download asked, what its downloader told lost, and what it has found so far.
struct Judging {
    const records::DownloadSettings& settings;
    const LostPieces& told;
    const jobs::ControlReceiver& control;
    fs::path path;  // the file judged
    Verdict verdict;
    // What the media at the link declares, read the first time a rule needs it.
    std::optional<std::optional<FetchedMedia>> link;
    // What the media yt-dlp fetched says of itself, once the file has been read to its end.
    std::optional<FetchedMedia> fetched;
    // Where the part that arrived lies in the video, once judged, whether it passes or not.
    std::optional<VideoSpan> span;
    // The file's packets, read the first time a rule needs them.
    std::optional<media::FilePackets> packets;
    // Where the segments of the playlist ffmpeg read start, fetched the first time a rule needs it.
    std::optional<std::optional<SegmentTimes>> segments;

    Result<std::optional<FetchedMedia>> at_link() {
        if (!link) {
            auto read = media_at_link(settings.url, control);
            if (!read) return fail(std::move(read).error());
            link = std::move(read).value();
        }
        return *link;
    }
    // The packets of the file's picture (unless the sound alone was asked) and of its sound.
    Result<const media::FilePackets*> file_packets() {
        if (!packets) {
            const media::ProbedMedia& probed = verdict.probed;
            const bool sound_alone = settings.choices.quality == DownloadQuality::audio;
            auto read = media::read_file_packets(path, sound_alone ? std::nullopt : probed.picture.stream,
                                                 probed.sound.stream, control);
            if (!read) return fail(std::move(read).error());
            packets = std::move(read).value();
        }
        return &*packets;
    }
    Result<const std::optional<SegmentTimes>*> segment_times() {
        if (!segments) {
            auto read = told.playlist ? playlist_segment_times(*told.playlist, control) : std::optional<SegmentTimes>();
            if (!read) return fail(std::move(read).error());
            segments = std::move(read).value();
        }
        return &*segments;
    }
    void log(std::string line) { verdict.log.push_back(std::move(line)); }
    // Refuses the download with `sentence`; where its downloader told it lost a piece, the loss is
    // what the user reads instead, which a retry may mend.
    Result<Verdict> refuse(std::string sentence);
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

// How far the file's own time lies from the video's: a part's file begins where the part lies in
// the video (its picture's start, or its sound's for the sound alone), a whole file's at the
// video's start.
double video_offset_s(const media::FilePackets& packets, const std::optional<VideoSpan>& part) {
    const std::optional<media::StreamPackets>& measured = packets.picture ? packets.picture : packets.sound;
    if (part && measured) return part->from_s - measured->first_s;
    std::optional<double> first;
    for (const auto* track : {&packets.picture, &packets.sound})
        if (*track) first = std::min(first.value_or((*track)->first_s), (*track)->first_s);
    return -first.value_or(0);
}

// Finds a hole (time that neither the picture nor the sound covers, or a track that ends early)
// and names where it lies in the video. A picture and a sound that end apart may have been made
// so, as the media they came from declares of its tracks: for a whole file the media as it came
// (what yt-dlp kept of it, else the file itself, whose tracks are then the video's own), for a
// part, cut out of the video, the media at the link.
Result<std::optional<std::string>> find_hole_text(Judging& judging) {
    auto read = judging.file_packets();
    if (!read) return fail(std::move(read).error());
    const media::FilePackets& packets = **read;
    const std::optional<VideoSpan>& part = judging.span;
    media::HoleAllowance allowance;
    allowance.part = part.has_value();
    std::optional<media::Hole> hole = media::find_hole(packets.picture, packets.sound, allowance);
    if (hole && !hole->between_packets) {
        std::optional<FetchedMedia> declared = judging.fetched;
        if (part) {
            auto at_link = judging.at_link();
            if (!at_link) return fail(std::move(at_link).error());
            declared = *at_link;
        }
        if (declared) {
            const media::HoleAllowance made = declared_difference(*declared);
            allowance.sound_shorter_s = made.sound_shorter_s;
            allowance.picture_shorter_s = made.picture_shorter_s;
            hole = media::find_hole(packets.picture, packets.sound, allowance);
        }
    }
    if (!hole) return std::optional<std::string>();
    const double offset_s = video_offset_s(packets, part);
    return std::optional<std::string>(hole_text(hole->track, hole->at.from_s + offset_s, hole->at.to_s + offset_s));
}

// Where the file shows what was lost, in the video's time, said in the log: a gap in a track, or
// where ffmpeg closed up a long stretch, shifting what came after, a gap in the picture alone or a
// track that ends before the other. None where the file shows nothing or cannot be read.
Result<std::optional<double>> shown_loss_s(Judging& judging) {
    if (!judging.fetched) return std::optional<double>();
    auto read = judging.file_packets();
    if (!read) return fail(std::move(read).error());
    const media::FilePackets& packets = **read;
    const std::optional<records::Section>& part = judging.settings.choices.section;
    if (part && !judging.span)
        judging.span = judge_part(judging.settings, *judging.fetched, judging.verdict.probed).span;
    std::optional<media::Hole> hole;
    if (packets.picture)
        if (auto gap = media::gap_in(*packets.picture)) hole = media::Hole{media::Track::picture, *gap};
    if (!hole && packets.sound)
        if (auto gap = media::gap_in(*packets.sound)) hole = media::Hole{media::Track::sound, *gap};
    if (!hole) {
        media::HoleAllowance allowance;
        allowance.part = part.has_value();
        hole = media::find_hole(packets.picture, packets.sound, allowance);
    }
    if (!hole) return std::optional<double>();
    const double offset_s = video_offset_s(packets, judging.span);
    judging.log(hole_text(hole->track, hole->at.from_s + offset_s, hole->at.to_s + offset_s));
    return std::optional<double>(hole->at.from_s + offset_s);
}

// Where the part asked ends in the video: its end, clipped to the video's length when told.
double part_end_s(const records::DownloadSettings& settings) {
    const records::Section& part = *settings.choices.section;
    const std::optional<double> video = positive(settings.duration_s);
    return video ? std::min(part.to_s, *video) : part.to_s;
}

// Where in the video the first piece told lost lies: "near 0:00:20", as the playlist ffmpeg read
// times its segment, the file shows it or yt-dlp's count of fragments tells; else the part asked,
// "between 0:00:10 and 0:00:40"; else empty.
Result<std::string> lost_place(Judging& judging) {
    const LostPiece& first = judging.told.pieces.front();
    const records::DownloadSettings& settings = judging.settings;
    const std::optional<records::Section>& part = settings.choices.section;
    auto shown = shown_loss_s(judging);
    if (!shown) return fail(std::move(shown).error());
    if (first.by == LostPiece::Told::ffmpeg_segment) {
        auto times = judging.segment_times();
        if (!times) return fail(std::move(times).error());
        if (**times)
            if (auto start = (**times)->start_of(first.number)) return "near " + clock_text(*start);
        // It reads a stream's first segments before it goes to the part.
        if (first.at_opening) return "near " + clock_text(0);
    }
    if (*shown) return "near " + clock_text(**shown);
    // yt-dlp counts the fragments of a whole stream, which mostly last alike.
    if (!part && first.of_fragments && first.number >= 1 && first.number <= *first.of_fragments) {
        std::optional<double> length = expected_length_s(settings);
        if (!length) {
            auto at_link = judging.at_link();
            if (!at_link) return fail(std::move(at_link).error());
            if (*at_link) length = whole_length_s(settings, **at_link);
        }
        if (length)
            return "near " + clock_text(static_cast<double>(first.number - 1) /
                                        static_cast<double>(*first.of_fragments) * *length);
    }
    if (!part) return std::string();
    return "between " + clock_text(part->from_s) + " and " + clock_text(part_end_s(settings));
}

Result<Verdict> Judging::refuse(std::string sentence) {
    if (!told.pieces.empty()) {
        for (std::string& line : lost_piece_lines(told)) log(std::move(line));
        auto where = lost_place(*this);
        if (!where) return fail(std::move(where).error());
        sentence = lost_piece_message(*where, told.pieces.front().http_status);
    }
    verdict.refusal = CoreError::message(std::move(sentence));
    return std::move(verdict);
}

// Whether a part that shows no sign of a loss still lost what its downloader told: ffmpeg looks
// past a part's end for where it ends, and a segment lost there is no loss of the part. Only the
// playlist's times tell; a segment lost at the stream's start, before ffmpeg goes to the part,
// moves where it finds the part.
Result<bool> lost_within_part(Judging& judging) {
    auto times = judging.segment_times();
    if (!times) return fail(std::move(times).error());
    const double end_s = part_end_s(judging.settings);
    for (const LostPiece& piece : judging.told.pieces) {
        if (piece.by != LostPiece::Told::ffmpeg_segment || piece.at_opening || !**times) return true;
        const std::optional<double> start = (**times)->start_of(piece.number);
        // A thousandth of a second for the lengths the playlist adds up.
        if (!start || *start < end_s - 0.001) return true;
    }
    return judging.told.left_out > 0;
}

}  // namespace

Result<Verdict> judge_given_up_download(const records::DownloadSettings& settings, const LostPieces& told,
                                        const jobs::ControlReceiver& control) {
    Judging judging{settings, told, control, {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return judging.refuse(std::string(download_cut_short));
}

Result<Verdict> judge_download(const fs::path& work_dir, const std::string& media, std::string_view stem,
                               const records::DownloadSettings& settings, const LostPieces& told,
                               const jobs::ControlReceiver& control) {
    const fs::path path = library::join(work_dir, library::utf8_path(media));
    Judging judging{settings, told, control, path, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const KeptMedia kept = kept_media(work_dir, stem, media);
    judging.verdict.fetched = kept.paths;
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
    const FetchedMedia& fetched = judging.fetched.emplace(fetched_media(kept.probed, *probed));
    if (choices.section) {
        auto part = judge_asked_part(judging, fetched, *probed);
        if (!part) return fail(std::move(part).error());
        judging.span = part->span;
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
    auto hole = find_hole_text(judging);
    if (!hole) return fail(std::move(hole).error());
    if (*hole) {
        // A loss told names its own place.
        if (told.pieces.empty()) judging.log(std::move(**hole));
        return judging.refuse(cut_short);
    }
    // A long stretch lost that ffmpeg closed up, shifting what came after, shows in no track: only
    // the downloader's word tells.
    if (!told.pieces.empty()) {
        auto within = choices.section ? lost_within_part(judging) : Result<bool>(true);
        if (!within) return fail(std::move(within).error());
        if (*within) return judging.refuse(cut_short);
        for (std::string& line : lost_piece_lines(told)) judging.log(std::move(line));
        judging.log("They lie past the part's end, so the part is whole without them.");
    }
    return std::move(judging.verdict);
}

}  // namespace core::download
