/*
 * Compares the times probed from a download with the times asked for, working only on values
 * already read. fetched_media folds the probes of the kept files into one FetchedMedia. For a
 * whole file, whole_length_s and arrived_length_s give the two numbers that falls_short can
 * compare; for a section, judge_part places what arrived on the video's time line and calls
 * falls_short itself. No state is kept between calls, and a length nobody could tell is passed on
 * as none, not as zero.
 */
#include "core/download/length_check.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace core::download {

using records::DownloadQuality;

namespace {

// Zero, negative, infinite and NaN lengths all become none, so callers can chain fallbacks with a
// plain test.
std::optional<double> positive(std::optional<double> seconds) {
    if (seconds && std::isfinite(*seconds) && *seconds > 0) return seconds;
    return std::nullopt;
}

// A file's sound lasts what ffprobe tells of it, else (a file of sound alone) the file's length.
std::optional<double> sound_length(const media::ProbedMedia& file) {
    if (!file.facts.audio_codec) return std::nullopt;
    if (auto own = positive(file.sound.duration_s)) return own;
    // Beside a picture the file's length may be the picture's, so it is not taken for the sound's
    // and the answer stays none.
    if (!file.picture.index) return positive(file.facts.duration_s);
    return std::nullopt;
}

// Where a stream of the part that arrived lies, in seconds after the part's start.
struct Stretch {
    double begin_s = 0;
    double end_s = 0;
};

std::optional<Stretch> stretch_of(double offset_s, std::optional<double> start_s, std::optional<double> length_s,
                                  double file_length_s) {
    // A missing start counts as 0 and a missing length as the rest of the file: in a 30 s file, a
    // stream that starts at 2 lasts 28. A length that is given but not positive yields none,
    // without that fallback.
    const double start = start_s.value_or(0);
    const auto length = positive(length_s ? length_s : std::optional<double>(file_length_s - start));
    if (!length) return std::nullopt;
    return Stretch{offset_s + start, offset_s + start + *length};
}

}  // namespace

FetchedMedia fetched_media(const std::vector<media::ProbedMedia>& kept, const media::ProbedMedia& file) {
    FetchedMedia fetched;
    if (kept.empty()) {
        fetched.length_s = positive(file.facts.duration_s);
        fetched.sound_length_s = sound_length(file);
        fetched.has_picture = file.picture.index.has_value();
        return fetched;
    }
    std::optional<double> start;
    for (const media::ProbedMedia& one : kept) {
        if (auto length = positive(one.facts.duration_s)) fetched.length_s = std::max(fetched.length_s.value_or(0), *length);
        // The first file with a known sound length decides; later ones do not replace it.
        if (!fetched.sound_length_s) fetched.sound_length_s = sound_length(one);
        fetched.has_picture = fetched.has_picture || one.picture.index.has_value();
        // The minimum is seeded with the first start found, not with 0, which would hide a late
        // one: starts of 12 and 10 give 10.
        if (one.start_s) start = std::min(start.value_or(*one.start_s), *one.start_s);
    }
    fetched.start_s = start.value_or(0);
    return fetched;
}

std::optional<double> expected_length_s(const records::DownloadSettings& settings) {
    const std::optional<double>& video = settings.duration_s;
    if (!video || !std::isfinite(*video) || !(*video > 0)) return std::nullopt;
    const std::optional<records::Section>& section = settings.choices.section;
    if (!section) return *video;
    // For a 60 s video, a part from 50 to 80 should last 10 s, while one from 70 gives -10 and so
    // none.
    const double length = std::min(section->to_s, *video) - section->from_s;
    if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
    return length;
}

bool falls_short(double length_s, double expected_s) {
    // The 2 % outgrows the second above 50 s: 30 s expected tolerates down to 29, 100 s down to
    // 98. A length exactly on the limit is not short.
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
    // The settings must hold a section here, as it is read without a test.
    const records::Section& part = *settings.choices.section;
    const std::optional<double> video = positive(settings.duration_s);
    PartVerdict verdict;
    verdict.end_s = video ? std::min(part.to_s, *video) : part.to_s;
    // Until something is found to have arrived, the span is empty and sits at the part's start;
    // both after_end answers return it so.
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
    // For the sound alone a picture still in the file must not stretch the end, or it could mask
    // sound that was cut.
    if (picture && !sound_alone) arrived_end = std::max(arrived_end, picture->end_s);
    if (!kept || !(arrived_end > 0)) {
        verdict.outcome = PartOutcome::after_end;
        return verdict;
    }
    const double asked = verdict.end_s - part.from_s;
    // A site that can seek gives the part from the keyframe before its start: the file then holds
    // more than asked, all of it before the part's end.
    const double early = std::max(0.0, arrived_end - asked);
    // Asked 20 to 30, a file whose streams run from 0 to 14 is 4 s early, so its span is 16 to 30.
    // If it starts 3 s late and ends at 10, early is 0 and the span is 23 to 30.
    verdict.span = {std::max(0.0, part.from_s + kept->begin_s - early), part.from_s + arrived_end - early};
    // The end is compared, not the duration, so a late first keyframe alone does not make a part
    // short. Being short is tested first and wins over a missing picture.
    if (falls_short(arrived_end, asked))
        verdict.outcome = PartOutcome::short_of_end;
    else if (!sound_alone && !picture && fetched.has_picture)
        verdict.outcome = PartOutcome::no_picture;
    return verdict;
}

std::optional<double> declared_video_s(const records::DownloadSettings& settings, const FetchedMedia& at_link) {
    if (settings.choices.quality == DownloadQuality::audio && at_link.sound_length_s) return at_link.sound_length_s;
    // This is the whole video's length even when a section is set, unlike expected_length_s, which
    // would give the part's.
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
    // Rounding comes before the split into hours, minutes and seconds, so 3599.6 becomes 3600 and
    // reads 1:00:00, not 0:59:60.
    const auto total = static_cast<std::uint64_t>(std::llround(shown));
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60), static_cast<unsigned long long>(total % 60));
    return text;
}

}  // namespace core::download
