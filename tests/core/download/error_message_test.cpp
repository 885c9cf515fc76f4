// yt-dlp's error output turned into the sentence the user reads.

#include "core/download/error_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core::download::ytdlp_error_message;

const std::string private_video = "This video is private. Ask the uploader for a copy or for access, then retry.";
const std::string connection =
    "The connection dropped. Check the internet connection, then retry; the download continues where it stopped.";
const std::string not_found = "Nothing was found at this link. Check that it opens in a browser.";
const std::string silent = "yt-dlp stopped without saying why. Retry.";

std::string stopped(const std::string& what) {
    return "yt-dlp stopped: " + what + ". Retry; if it keeps failing, update yt-dlp in Settings (Helper programs).";
}

TEST(YtdlpErrorMessage, ChoosesTheLineThatSaysWhatWentWrong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ERROR: Private video\nWARNING: later\nERROR: [site] x: timed out\n", connection},
        {"ERROR: timed out\nsomething odd happened\n", connection},  // an ERROR: line wins over a later other line
        {"WARNING: only a warning\n\n  \t\nWARNING: another\n", silent},
        {"", silent},
        {"some words\nWARNING: a warning\n\n", stopped("some words")},
        {"first\r\nlast words\r\n", stopped("last words")},
        // Not at the start of the line, "ERROR:" is just words.
        {" ERROR: Private video\nplain\n", stopped("plain")},
    };
    for (const auto& [output, message] : cases) EXPECT_EQ(ytdlp_error_message(output), message) << output;
}

TEST(YtdlpErrorMessage, TheFirstRowWithAPhraseInTheLineDecides) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ERROR: Private video. Video unavailable", private_video},
        {"ERROR: copyright claim; connection reset",
         "This video was taken down after a copyright claim. It cannot be downloaded."},
        {"ERROR: HTTP ERROR 429: TOO MANY", "YouTube is limiting downloads from this computer. Wait an hour, then retry."},
        // What yt-dlp says of a missing page: the 404 row comes before "unable to download".
        {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by <HTTPError "
         "404: 'File not found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= ",
         not_found},
        {"ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused>",
         connection},
        // A piece of a stream that never came, after the retries yt-dlp gave up on.
        {"ERROR: [download] Got error: HTTP Error 404: File not found. Giving up after 10 retries\n"
         "ERROR: fragment 4 not found, unable to continue\n",
         "The download stopped before the end of the file. Retry to download it again."},
        {"ERROR: Unsupported URL: http://127.0.0.1:8000/", "This link is not a video page. Paste the link of the video itself."},
        {"ERROR: Cannot parse data; please report", "Facebook did not show this video to a signed-out visitor: it is "
                                                    "private, for friends or a closed group only, or deleted. Only "
                                                    "public Facebook videos can be downloaded."},
        {"ERROR: [youtube] x: Sign in to confirm your age", "This video is age-restricted, and YouTube shows it only "
                                                            "to signed-in accounts. It cannot be downloaded here."},
        {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install",
         "ffmpeg was not found, so the picture and sound could not be joined. Install ffmpeg, then retry."},
        {"ERROR: unable to write data: [Errno 28] No space left on device",
         "The disk is full. Free some space, then retry; the download continues where it stopped."},
        // Full Unicode lower-casing: the KELVIN SIGN lowers to an ASCII k.
        {"ERROR: [Errno 101] Networ\u212A is unreachable", connection},
        {"ERROR: This live event will begin in a few moments.",
         "This is a live stream or premiere that has not ended. Retry once it has finished."},
    };
    for (const auto& [output, message] : cases) EXPECT_EQ(ytdlp_error_message(output), message) << output;
}

TEST(YtdlpErrorMessage, ARefusedDownloadSaysHowToUpdateYtdlpHere) {
    // The distribution's copy is the one that falls behind: the way out is the user's own copy,
    // which Settings updates.
    EXPECT_EQ(ytdlp_error_message("ERROR: unable to download video data: HTTP Error 403: Forbidden\n"),
              "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. Update "
              "yt-dlp in Settings (Helper programs), then retry.");
}

TEST(YtdlpErrorMessage, AnUnknownCauseIsShownTidied) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ERROR: [vimeo] 12345: The owner has disabled downloads.", stopped("The owner has disabled downloads")},
        {"ERROR:ERROR: Odd thing happened...", stopped("Odd thing happened")},
        {"ERROR:   [site]no blank after the bracket: kept.", stopped("[site]no blank after the bracket: kept")},
        {"ERROR: [site] no colon afterwards.", stopped("no colon afterwards")},
        {"ERROR: A sentence: with a colon.", stopped("A sentence: with a colon")},
        {"ERROR: lone\rreturn", stopped("lone\rreturn")},
    };
    for (const auto& [output, message] : cases) EXPECT_EQ(ytdlp_error_message(output), message) << output;
}

}  // namespace
