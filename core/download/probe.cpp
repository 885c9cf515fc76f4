/*
 * Turns a pasted link into the choices a user can pick from. After the link check, yt-dlp runs
 * once as a child process, and video_info_from_json reads its output field by field. The playlist
 * entries found there decide the rest: with none, the formats are ranked into quality choices with
 * estimated sizes; with some, the choices are a fixed list and the length is a sum over the
 * entries. Formats are passed around as pointers into the parsed JSON, so that value must outlive
 * the ranking.
 */
#include "core/download/probe.hpp"

#include <limits>
#include <numeric>

#include "core/download/error_message.hpp"
#include "core/download/lists.hpp"
#include "core/helpers/lookup.hpp"
#include "core/json/json.hpp"
#include "core/json/members.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/text/white_space.hpp"
#include "core/text/words.hpp"

namespace core::download {

namespace {

using json::is_text;
using json::JsonValue;
using records::Choice;
using records::DownloadQuality;

// Used both when the JSON states no title and when cleaning leaves nothing of the stated one.
constexpr std::string_view untitled = "Untitled video";

// A string of at least one byte.
std::optional<std::string> nonempty_text(const JsonValue* value) {
    // An empty string counts as missing, so callers can go on to their next key: an empty
    // "channel" gives way to "uploader".
    if (value && value->is_string() && !value->as_string().empty()) return value->as_string();
    return std::nullopt;
}

// A height held as a non-negative JSON integer; 720.0 and -1 do not count.
std::optional<std::uint64_t> integer_height(const JsonValue& format) {
    const JsonValue* height = format.find("height");
    if (height && height->kind() == JsonValue::Kind::unsigned_int) return height->as_unsigned();
    return std::nullopt;
}

// Optional numbers ordered with none below every number.
bool less_rank(const std::optional<double>& a, const std::optional<double>& b) {
    // This test comes first so that two missing numbers are equal, neither below the other.
    if (!b) return false;
    if (!a) return true;
    return *a < *b;
}

// The same order for heights: none is below 0, and 0 is below 720.
bool less_height(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) {
    if (!b) return false;
    if (!a) return true;
    return *a < *b;
}

// The best sound-only format: m4a first, then the stated rate; the later of two equals wins.
const JsonValue* best_audio_format(const JsonValue& formats) {
    if (!formats.is_array()) return nullptr;
    const JsonValue* best = nullptr;
    bool best_m4a = false;
    std::optional<double> best_rate;
    for (const JsonValue& format : formats.as_array()) {
        // The picture must be stated as "none", while the sound only has to be not stated as
        // "none".
        if (!is_text(format.find("vcodec"), "none") || is_text(format.find("acodec"), "none")) continue;
        const bool m4a = is_text(format.find("ext"), "m4a");
        std::optional<double> rate = media::number_of(format.find("abr"));
        // In a format without a picture the total rate is the sound's rate, so it can stand in for
        // a missing "abr".
        if (!rate) rate = media::number_of(format.find("tbr"));
        // False sorts below true, so an m4a at 128 stays ahead of a webm at 160; the rate decides
        // only between formats of the same kind. The first candidate is taken whatever its rate.
        const bool below = best && (m4a < best_m4a || (m4a == best_m4a && less_rank(rate, best_rate)));
        if (!below) {
            best = &format;
            best_m4a = m4a;
            best_rate = rate;
        }
    }
    return best;
}

// Counts some sites put before a title: "1.2K views", "36 reactions"; the word's case matters.
bool is_count(std::string_view piece) {
    const std::vector<std::string_view> words = text::collect_words(piece);
    // Exactly two words, so a title such as "12 Angry Men" is not taken for a count.
    if (words.size() != 2) return false;
    const std::string_view number = words[0];
    if (number[0] < '0' || number[0] > '9') return false;
    for (char c : number) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && c != '.' && c != ',' && c != 'K' && c != 'k' && c != 'M' && c != 'm') return false;
    }
    // Dropping the plural ending lets one list match both "view" and "views".
    std::string_view word = words[1];
    while (!word.empty() && word.back() == 's') word.remove_suffix(1);
    for (std::string_view kind : {"reaction", "comment", "share", "view", "play", "like"})
        if (word == kind) return true;
    return false;
}

std::string_view drop_count_head(std::string_view title) {
    const auto bar = title.find(" | ");
    if (bar == std::string_view::npos) return title;
    std::string_view head = title.substr(0, bar);
    constexpr std::string_view dot = " \u00b7 ";
    for (;;) {
        const auto cut = head.find(dot);
        // Without a further dot, cut is npos and substr returns the whole rest, so the last piece
        // is checked too before the loop ends.
        if (!is_count(head.substr(0, cut))) return title;
        if (cut == std::string_view::npos) break;
        head.remove_prefix(cut + dot.size());
    }
    return text::trim_white_space(title.substr(bar + 3));
}

// One unknown size makes the sum unknown, since half an estimate would look like a small download.
// A sum too large for 64 bits becomes the largest value instead of wrapping to a small one.
std::optional<std::uint64_t> saturating_sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
    if (!a || !b) return std::nullopt;
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(*a, *b, &sum)) return std::numeric_limits<std::uint64_t>::max();
    return sum;
}

// The labels say "up to" and carry no size because a flat playlist run does not look into the
// formats of each video.
std::vector<Choice> playlist_choices() {
    return {{DownloadQuality::p1080, "Up to 1080p video", ".mp4", std::nullopt},
            {DownloadQuality::p720, "Up to 720p video", ".mp4", std::nullopt},
            {DownloadQuality::audio, "Audio only", ".m4a", std::nullopt}};
}

}  // namespace

Result<void> check_link(std::string_view text) {
    const bool scheme = text.starts_with("https://") || text.starts_with("http://");
    if (text.size() > 10 && scheme && !text::has_white_space(text)) return {};
    return fail(CoreError::message(std::string(not_a_link)));
}

// Ignoring the user's configuration keeps their own options from changing the output that is
// parsed later. The flat listing names a playlist's videos without extracting each one, and "--"
// ends the options, so the url is read as an address even if it starts with a dash.
std::vector<std::string> ytdlp_probe_args(std::string_view url, bool playlist) {
    return {"--no-update", "--ignore-config", "-J", "--flat-playlist",
            playlist ? "--yes-playlist" : "--no-playlist", "--", std::string(url)};
}

Result<records::Info> ytdlp_probe(std::string_view url, bool playlist,
                                  std::chrono::milliseconds silence_limit) {
    // Checked before the helper is looked up, so a text that is no link gets that answer even
    // where yt-dlp is not installed.
    if (auto link = check_link(url); !link) return fail(link.error());
    auto program = helpers::find_helper("yt-dlp");
    if (!program) return fail(std::move(program).error());

    process::ChildRun run;
    run.program = *program;
    run.args = ytdlp_probe_args(url, playlist);
    // A video's information with every format and caption is a few MB, a flat list of a large
    // channel tens of MB.
    constexpr std::uint64_t information_limit = 100'000'000;
    run.max_output_bytes = information_limit;
    // A site that takes the connection and then sends nothing would keep the screen waiting for ever.
    run.silence_limit = silence_limit;
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // Asked before the exit status, so that a run ended for its silence answers with its own
    // message and not with one made from the error output.
    if (exit->silent) return fail(CoreError::message(std::string(link_silent_message)));
    if (!exit->success()) return fail(ytdlp_failure(*exit, process::lossy_utf8(exit->stderr_bytes)));
    return video_info_from_json(exit->stdout_bytes);
}

// The outer trim comes first because the ending is only found at the very end of the text. " 36
// reactions | My cat | Facebook " loses its outer spaces, then the count, then the site name, and
// leaves "My cat". The site name is removed as often as it is repeated.
std::string clean_video_title(std::string_view title) {
    std::string_view text = drop_count_head(text::trim_white_space(title));
    constexpr std::string_view site = " | Facebook";
    while (text.ends_with(site)) text.remove_suffix(site.size());
    return std::string(text::trim_white_space(text));
}

std::optional<records::Entry> playlist_entry_info(const JsonValue& element) {
    records::Entry entry;
    const JsonValue* url = element.find("url");
    // A "url" that is not a string counts as missing, so the second key is tried for it as well.
    // Only the address is required; an entry without title or length is kept.
    if (!url || !url->is_string()) url = element.find("webpage_url");
    if (!url || !url->is_string()) return std::nullopt;
    entry.url = url->as_string();
    const JsonValue* title = element.find("title");
    if (title && title->is_string()) entry.title = clean_video_title(title->as_string());
    if (entry.title.empty()) entry.title = untitled;
    entry.duration_s = media::number_of(element.find("duration"));
    return entry;
}

std::optional<std::uint64_t> format_size_bytes(const JsonValue& format) {
    std::optional<double> size = media::number_of(format.find("filesize"));
    if (!size) size = media::number_of(format.find("filesize_approx"));
    if (!size) return std::nullopt;
    return media::saturating_u64(*size);
}

// Ranks by height, then by total rate. With a limit of 720 and formats of 1080, 720 at rate 2500
// and 720 at rate 1500, the first is skipped and the second wins. No answer means either that
// nothing fits the limit or that a needed size is unknown.
std::optional<std::uint64_t> ytdlp_pick_best_format(const std::vector<const JsonValue*>& video_formats,
                                                    const JsonValue* best_audio,
                                                    std::optional<std::uint64_t> limit) {
    const JsonValue* best = nullptr;
    std::optional<std::uint64_t> best_height;
    std::optional<double> best_tbr;
    for (const JsonValue* format : video_formats) {
        const std::optional<std::uint64_t> height = integer_height(*format);
        // A format without a height passes every limit, but ranks below any that states one.
        if (limit && height && *height > *limit) continue;
        const std::optional<double> tbr = media::number_of(format->find("tbr"));
        // Two missing heights compare equal here, so the rate decides between them. Equal formats
        // go to the later one, as yt-dlp lists its formats from worst to best.
        const bool below =
            best && (less_height(height, best_height) || (height == best_height && less_rank(tbr, best_tbr)));
        if (!below) {
            best = format;
            best_height = height;
            best_tbr = tbr;
        }
    }
    if (!best) return std::nullopt;
    // Unless the sound is stated as "none", the format is taken to carry its own, and its size
    // alone is the estimate.
    if (!is_text(best->find("acodec"), "none")) return format_size_bytes(*best);
    if (!best_audio) return std::nullopt;
    return saturating_sum(format_size_bytes(*best), format_size_bytes(*best_audio));
}

// The tallest known height decides which choices appear. A tallest of 1440 gives "1080p video" and
// "720p video", 900 gives "900p video" and "720p video", and 480 gives the single choice "480p
// video".
std::vector<Choice> single_video_choices(const JsonValue& formats) {
    const std::vector<const JsonValue*> videos = video_formats(formats);
    const JsonValue* audio = best_audio_format(formats);
    std::vector<Choice> choices;
    if (!videos.empty()) {
        std::optional<std::uint64_t> tallest;
        for (const JsonValue* format : videos)
            if (auto h = integer_height(*format); h && (!tallest || *h > *tallest)) tallest = h;
        if (!tallest) {
            // With no height known there is nothing to put in the label or to limit by, so one
            // plain choice covers all the formats.
            choices.push_back({DownloadQuality::p1080, "Video", ".mp4", ytdlp_pick_best_format(videos, audio, std::nullopt)});
        } else if (*tallest > 720) {
            // Only the label follows the real height; the size below is always picked with the
            // limit of 1080.
            const std::uint64_t shown = std::min<std::uint64_t>(*tallest, 1080);
            choices.push_back({DownloadQuality::p1080, std::to_string(shown) + "p video", ".mp4",
                               ytdlp_pick_best_format(videos, audio, 1080)});
            choices.push_back({DownloadQuality::p720, "720p video", ".mp4", ytdlp_pick_best_format(videos, audio, 720)});
        } else {
            // The label names the real height, while the quality passed on stays p720, the lowest
            // video quality used here.
            choices.push_back({DownloadQuality::p720, std::to_string(*tallest) + "p video", ".mp4",
                               ytdlp_pick_best_format(videos, audio, 720)});
        }
    }
    // Added even when no format was found, so the list is never empty.
    choices.push_back({DownloadQuality::audio, "Audio only", ".m4a",
                       audio ? format_size_bytes(*audio) : std::nullopt});
    return choices;
}

Result<records::Info> video_info_from_json(std::string_view output) {
    auto parsed = json::json_value_from_str(output);
    if (!parsed) return fail(CoreError::json(std::move(parsed).error()));
    const JsonValue& top = *parsed;
    // Lets member return a reference for a missing key as well, so the readers below need no
    // separate case for it.
    static const JsonValue absent;
    auto member = [&](std::string_view key) -> const JsonValue& {
        const JsonValue* value = top.find(key);
        return value ? *value : absent;
    };

    records::Info info;
    info.url = nonempty_text(top.find("webpage_url")).value_or(nonempty_text(top.find("original_url")).value_or(""));
    if (auto title = nonempty_text(top.find("title"))) info.title = clean_video_title(*title);
    // Tested after the cleaning, which can leave an empty title.
    if (info.title.empty()) info.title = untitled;
    info.channel = nonempty_text(top.find("channel"));
    if (!info.channel) info.channel = nonempty_text(top.find("uploader"));
    info.duration_s = media::number_of(top.find("duration"));
    if (const JsonValue* date = top.find("upload_date"); date && date->is_string()) {
        const std::string& d = date->as_string();
        // Checks the form only, not the calendar: "20240131" becomes "2024-01-31", and any other
        // eight digits are split the same way. Other forms leave the date unset.
        const bool digits = d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos;
        if (digits) info.upload_date = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    }
    info.license = nonempty_text(top.find("license"));
    info.language = nonempty_text(top.find("language"));
    if (auto thumbnail = nonempty_text(top.find("thumbnail")); thumbnail && thumbnail->starts_with("https://"))
        info.thumbnail = thumbnail;
    info.captions = caption_languages(member("subtitles"));
    info.entries = playlist_entries(top);

    if (info.entries.empty()) {
        info.choices = single_video_choices(member("formats"));
        return info;
    }
    // For a playlist the sum replaces any length stated at the top. Entries of unknown length are
    // left out, so 60, unknown and 30 give 90; with no known length at all the result is none, not
    // 0.
    const std::vector<double> known = known_durations(info.entries);
    // The start value must be 0.0: with an int 0, accumulate would cut the fractions off at every
    // step.
    info.duration_s = known.empty() ? std::nullopt : std::optional<double>(std::accumulate(known.begin(), known.end(), 0.0));
    info.choices = playlist_choices();
    return info;
}

}  // namespace core::download
