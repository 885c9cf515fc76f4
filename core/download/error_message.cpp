#include "core/download/error_message.hpp"

#include <array>
#include <optional>
#include <vector>

#include "core/download/judge.hpp"
#include "core/process/failure.hpp"
#include "core/text/case.hpp"
#include "core/text/white_space.hpp"

namespace core::download {

namespace {

struct Cause {
    std::vector<std::string_view> phrases;  // lower case, matched anywhere in the line
    std::string_view message;               // empty: the refused-download sentence of this system
};

// Checked in this order: the first row with a phrase in the line gives the sentence, so a line
// naming both a private and an unavailable video is a private one.
const std::array<Cause, 19>& causes() {
    static const std::array<Cause, 19> table = {{
        {{"cannot parse data"},
         "Facebook did not show this video to a signed-out visitor: it is private, for friends or a closed group "
         "only, or deleted. Only public Facebook videos can be downloaded."},
        {{"private video"}, "This video is private. Ask the uploader for a copy or for access, then retry."},
        {{"video unavailable", "this video is unavailable", "has been removed", "no longer available",
          "account associated with this video has been terminated"},
         "This video is no longer available. Check the link plays in a browser; if it does not, it cannot be "
         "downloaded."},
        {{"confirm your age", "age-restricted", "inappropriate for some users"},
         "This video is age-restricted, and YouTube shows it only to signed-in accounts. It cannot be downloaded "
         "here."},
        {{"members-only", "join this channel"}, "This video is for channel members only. It cannot be downloaded here."},
        {{"not a bot", "sign in to confirm"}, "YouTube asked to confirm this is not a bot. Wait an hour, then retry."},
        {{"http error 429", "too many requests"},
         "YouTube is limiting downloads from this computer. Wait an hour, then retry."},
        {{"not available in your country", "geo restrict", "geo-restrict"},
         "This video is blocked in this country. It cannot be downloaded from here."},
        {{"premieres in", "live event will begin", "this live event", "is live"},
         "This is a live stream or premiere that has not ended. Retry once it has finished."},
        {{"copyright"}, "This video was taken down after a copyright claim. It cannot be downloaded."},
        {{"requested format is not available"},
         "That quality is not offered for this video. Choose another quality and add the link again."},
        {{"is not a valid url"}, "That is not a link. Paste the full address, starting with https://."},
        {{"unsupported url"}, "This link is not a video page. Paste the link of the video itself."},
        // A piece of a stream that could not be had ("fragment 4 not found, unable to continue"):
        // the link was found, and what came of it is cut.
        {{"not found, unable to continue"}, download_cut_short},
        {{"http error 404", "http error 410"}, "Nothing was found at this link. Check that it opens in a browser."},
        {{"no space left on device"},
         "The disk is full. Free some space, then retry; the download continues where it stopped."},
        {{"ffmpeg not found", "ffprobe and ffmpeg not found", "ffmpeg is not installed"},
         "ffmpeg was not found, so the picture and sound could not be joined. Install ffmpeg, then retry."},
        {{"http error 403"}, ""},
        {{"unable to download", "timed out", "connection", "name resolution", "getaddrinfo", "network is unreachable",
          "incompleteread", "ssl:"},
         "The connection dropped. Check the internet connection, then retry; the download continues where it "
         "stopped."},
    }};
    return table;
}

// The lines of the output, cut at line feeds; a carriage return before a line feed belongs to
// the line end, one anywhere else stays in the line.
std::vector<std::string_view> output_lines(std::string_view output) {
    std::vector<std::string_view> lines;
    while (!output.empty()) {
        const auto nl = output.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back(output);
            break;
        }
        std::string_view line = output.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        output.remove_prefix(nl + 1);
    }
    return lines;
}

// The line that says what went wrong: the last "ERROR:" line, else the last line with something
// in it that is no warning.
std::optional<std::string_view> telling_line(const std::vector<std::string_view>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->starts_with("ERROR:")) return *it;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (!text::is_blank(*it) && !it->starts_with("WARNING:")) return *it;
    return std::nullopt;
}

// "ERROR: [site] key: What happened." becomes "What happened".
std::string tidied(std::string_view line) {
    while (line.starts_with("ERROR:")) line.remove_prefix(6);
    line = text::trim_white_space(line);
    if (line.starts_with("[")) {
        if (const auto close = line.find("] "); close != std::string_view::npos) {
            line.remove_prefix(close + 2);
            if (const auto colon = line.find(": "); colon != std::string_view::npos) line.remove_prefix(colon + 2);
        }
    }
    while (line.ends_with('.')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

std::string ytdlp_error_message(std::string_view error_output) {
    const auto line = telling_line(output_lines(error_output));
    if (!line) return "yt-dlp stopped without saying why. Retry.";
    const std::string lowered = text::lower_case(*line);
    for (const Cause& cause : causes()) {
        for (std::string_view phrase : cause.phrases) {
            if (lowered.find(phrase) == std::string::npos) continue;
            return std::string(cause.message.empty() ? ytdlp_forbidden_message() : cause.message);
        }
    }
    return "yt-dlp stopped: " + process::bounded_line(tidied(*line)) + ". " +
           std::string(ytdlp_keeps_failing_advice());
}

CoreError ytdlp_failure(const process::ChildExit& exit, std::string_view error_output) {
    if (auto ended = process::ended_by_signal_sentence("yt-dlp", exit, process::error_tail(error_output)))
        return CoreError::message(std::move(*ended));
    return CoreError::message(ytdlp_error_message(error_output));
}

}  // namespace core::download
