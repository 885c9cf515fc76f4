// What the sentences of a failed yt-dlp run tell the user to do on Linux: the distribution's copy
// is the one that falls behind the video sites, so the way out is the user's own copy that
// Settings installs and updates.
#if !defined(_WIN32)

#include "core/download/error_message.hpp"

namespace core::download {

std::string_view ytdlp_forbidden_message() {
    return "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. "
           "Update yt-dlp in Settings (Helper programs), then retry.";
}

std::string_view ytdlp_keeps_failing_advice() {
    return "Retry; if it keeps failing, update yt-dlp in Settings (Helper programs).";
}

}  // namespace core::download

#endif
