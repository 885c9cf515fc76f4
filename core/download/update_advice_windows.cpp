// What the sentences of a failed yt-dlp run tell the user to do on Windows.
#if defined(_WIN32)

#include "core/download/error_message.hpp"

namespace core::download {

std::string_view ytdlp_forbidden_message() {
    return "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. "
           "Update yt-dlp (`brew upgrade yt-dlp`), then retry.";
}

std::string_view ytdlp_keeps_failing_advice() { return "Retry; if it keeps failing, update yt-dlp."; }

}  // namespace core::download

#endif
