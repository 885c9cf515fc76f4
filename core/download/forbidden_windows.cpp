// The refused-download sentence on Windows.
#if defined(_WIN32)

#include "core/download/error_message.hpp"

namespace core::download {

// ytdlp_error_message returns this text for a line containing "http error 403", whose table row
// has an empty message.
std::string_view ytdlp_forbidden_message() {
    return "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. "
           "Update yt-dlp (`brew upgrade yt-dlp`), then retry.";
}

}  // namespace core::download

#endif
