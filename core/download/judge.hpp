#pragma once
// Whether a download may become a film's source: the one judge of what yt-dlp left. yt-dlp ends
// without an error when a server closes a body that announced no length half way, when a part
// asked of a video lies past its end, and when ffmpeg, cutting a part out of a stream in segments,
// skips a segment it cannot open. So what arrived is read once (its facts, a read to its end, the
// times of its packets, what yt-dlp kept of it as it came) and judged: a whole file against the
// length it was meant to have, a part by what a keyframe cut gives, and either by whether it has
// a hole: time that neither its picture nor its sound covers, or a track that ends early. A piece
// that the downloader told it could not fetch fails it too, even where the file shows nothing:
// ffmpeg shifts what comes after a long stretch lost to close it up, so the sound may cover a
// picture's gap with the sound of a later time. The step only acts on the verdict.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/media/packet_gaps.hpp"
#include "core/media/probe.hpp"
#include "core/records/download.hpp"

namespace core::download {

/// The failure of a download whose file does not read to its end, or stops before it.
inline constexpr std::string_view download_cut_short =
    "The download stopped before the end of the file. Retry to download it again.";

/// What the media yt-dlp fetched says of itself, read from it as it came, before it was remuxed
/// or its sound taken out.
struct FetchedMedia {
    std::optional<double> length_s;          // the length its header declares
    std::optional<double> picture_length_s;  // its picture's own length
    std::optional<double> sound_length_s;    // its sound's own length
    double sound_late_s = 0;                 // how much later than its picture its sound starts
    // Where its first moment lies, in seconds after the start of the part asked: a part cut by a
    // site that cannot seek starts at a later keyframe and keeps its place there.
    double start_s = 0;
    bool has_picture = false;  // it held a picture stream, whatever of it the part kept
};

/// Returns what the media files yt-dlp fetched and kept say of themselves: the longest declared
/// length, the first picture's and the first sound's own lengths and starts, the earliest start.
/// Without any kept, `file` is the media as it came, and its own time is the part's.
FetchedMedia fetched_media(const std::vector<media::ProbedMedia>& kept, const media::ProbedMedia& file);

/// Returns how long a download should last by what the link told: the video's length, or the
/// length of the part asked with its end clipped to the video's; none when the link told none.
std::optional<double> expected_length_s(const records::DownloadSettings& settings);

/// Tells whether a file of `length_s` falls clearly short of the `expected_s` it should last: by
/// more than stream ends round to, a second or 2 % of the expected length, whichever is larger.
bool falls_short(double length_s, double expected_s);

/// Returns how long a whole download should last: for the sound alone the sound's own length, as
/// the media declares it; else the link's length; else the length the media declares. None when
/// nothing tells.
std::optional<double> whole_length_s(const records::DownloadSettings& settings, const FetchedMedia& fetched);

/// Returns how long a downloaded file lasts for what was asked: its sound's length for the sound
/// alone, else the longer of its picture and its sound.
double arrived_length_s(records::DownloadQuality quality, const media::ProbedMedia& file);

/// A stretch of the video, in seconds from its start.
struct VideoSpan {
    double from_s = 0;
    double to_s = 0;
};

enum class PartOutcome {
    whole,         // whole from the keyframe where it starts to the end asked, or the video's end
    short_of_end,  // it stops before its end: its body was cut, or the video ends there
    after_end,     // nothing of the video lies in it
    no_picture,    // the video's picture was there, but the first keyframe found lies past the end
};

struct PartVerdict {
    PartOutcome outcome = PartOutcome::whole;
    VideoSpan span;     // where the part that arrived lies in the video
    double end_s = 0;   // where it should end: the end asked, clipped to the video's length
};

/// Judges a part that arrived as `file` (as fetched: `fetched`) against the part asked in the
/// settings, whose `duration_s` is the video's length when known. The part's span is measured
/// from its end back, as a cut at an earlier keyframe holds more than asked and keeps no sign of
/// where it began.
PartVerdict judge_part(const records::DownloadSettings& settings, const FetchedMedia& fetched,
                       const media::ProbedMedia& file);

/// Returns the video's length a part is judged against when the link told none, or the sound's
/// own for the sound alone: what the media at the link declares; none when it declares nothing.
std::optional<double> declared_video_s(const records::DownloadSettings& settings, const FetchedMedia& at_link);

/// Returns the failure of a part that kept its sound and lost its picture to a keyframe cut. Where
/// the cut lands depends on how the bytes of a site that cannot seek arrive, so a retry may help.
std::string part_without_picture_message(const records::Section& part);

/// Writes seconds as the Download screen writes a time: whole seconds, always with the hours
/// ("1:02:03").
std::string clock_text(double seconds);

/// Returns the log's line for a hole, at `from_s` to `to_s` of the video: "The picture has a hole
/// from 0:00:20 to 0:00:30.".
std::string hole_text(media::Track track, double from_s, double to_s);

/// A piece of a stream in segments that the downloader told it could not fetch: a segment ffmpeg
/// could not open, cutting a part out of the stream (it goes on without it), or a fragment
/// yt-dlp skipped, fetching a whole stream.
struct LostPiece {
    enum class Told { ffmpeg_segment, ytdlp_fragment };
    Told by = Told::ffmpeg_segment;
    // ffmpeg's number of the segment in its playlist, or yt-dlp's count of the fragment, from 1.
    std::uint64_t number = 0;
    // What the site answered for it, when the downloader told it.
    std::optional<int> http_status;
    // yt-dlp: how many fragments the stream it was fetching has, when it told.
    std::optional<std::uint64_t> of_fragments;
    // ffmpeg: lost while it read the stream's start, before it went to the part asked.
    bool at_opening = false;
};

/// How many of the pieces told lost are kept (the first ones); the rest are only counted.
inline constexpr std::size_t kept_lost_pieces = 20;

/// What yt-dlp, and the ffmpeg it runs, told of pieces they could not fetch, read from their
/// output line by line as it comes. Only the first pieces and a few numbers are kept, whatever
/// they write.
struct LostPieces {
    std::vector<LostPiece> pieces;
    std::uint64_t left_out = 0;
    // The playlist ffmpeg read, as it named its input: where a segment's number tells its time.
    std::optional<std::string> playlist;
    // yt-dlp gave up at a fragment it could not have, which it does rather than skip one.
    bool gave_up = false;
    // What the reading has met so far: the site's answer to the segment ffmpeg is opening, the
    // fragment yt-dlp retries with the site's answer, how many fragments the stream has, and
    // whether ffmpeg has told what its input holds (which it does once it has read its start).
    std::optional<int> segment_status;
    std::optional<std::pair<std::uint64_t, std::optional<int>>> fragment_error;
    std::optional<std::uint64_t> fragments;
    bool input_told = false;

    /// Reads one line of yt-dlp's output or error output (where the ffmpeg it runs writes).
    void take(std::string_view line);
};

/// Where each segment of a stream starts in it, as its playlist tells: by ffmpeg's number for it,
/// from the first one's.
struct SegmentTimes {
    std::uint64_t first_number = 0;
    std::vector<double> starts_s;

    /// Returns where the segment of that number starts; none when the playlist has no such one.
    std::optional<double> start_of(std::uint64_t number) const;
};

/// Reads where the segments of a media playlist (HLS) start; none when it lists none (a playlist
/// of playlists, or no playlist at all).
std::optional<SegmentTimes> read_segment_times(std::string_view playlist);

/// Returns the log's lines for the pieces told lost, one for each run of pieces that follow each
/// other with the same answer: "ffmpeg could not open segments 10 to 14 of the stream (HTTP 404).",
/// "yt-dlp could not fetch fragment 11 of 30 (HTTP 404)."
std::vector<std::string> lost_piece_lines(const LostPieces& lost);

/// Returns the failure of a download that lost a piece on the site, `where` saying where it lies
/// ("near 0:00:20", "between 0:00:10 and 0:00:40", or empty when nothing tells), with what the
/// site answered: "Part of the video could not be fetched: a piece near 0:00:20 was missing on the
/// site (HTTP 404). Retry to download it again."
std::string lost_piece_message(std::string_view where, std::optional<int> http_status);

/// What the judge found of a download.
struct Verdict {
    // Why the film may not take it, as the job fails with; none when it is whole and holds what
    // was asked.
    std::optional<CoreError> refusal;
    // What the job's log keeps of the judgement, in order.
    std::vector<std::string> log;
    // The file's facts and tracks.
    media::ProbedMedia probed;
    // Where a part that passed lies in the video.
    std::optional<VideoSpan> part;
    // The media yt-dlp kept beside the file as it came (what a video was remuxed from, the video
    // its sound was taken out of, the streams it merged), which served the judgement.
    std::vector<std::filesystem::path> fetched;
};

/// Returns what a yt-dlp run that gave up at a fragment it could not have fails with, as a file that
/// lost a piece does: the log's lines and the sentence, the place named where the video's length
/// and yt-dlp's count of fragments tell it. Fails only on a pause or a helper that cannot run.
Result<Verdict> judge_given_up_download(const records::DownloadSettings& settings, const LostPieces& told,
                                        const jobs::ControlReceiver& control);

/// Judges the media yt-dlp finished as `media` in the job's work folder, beside the film's stem,
/// against the download's settings and what yt-dlp told it lost (`told`). Fails only where no
/// verdict can be had: a helper missing or not started, a pause, a reply too large; a file that
/// cannot be read is refused.
Result<Verdict> judge_download(const std::filesystem::path& work_dir, const std::string& media, std::string_view stem,
                               const records::DownloadSettings& settings, const LostPieces& told,
                               const jobs::ControlReceiver& control);

}  // namespace core::download
