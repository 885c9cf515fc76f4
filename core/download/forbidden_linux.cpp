// The refused-download sentence on Linux, where yt-dlp comes from the system's packages.
#if !defined(_WIN32)

#include "core/download/error_message.hpp"

namespace core::download {

std::string_view ytdlp_forbidden_message() {
    return "The video site refused the download (403 Forbidden). This usually means yt-dlp is out of date. "
           "Update yt-dlp with your system's package manager (for example: sudo apt install --only-upgrade "
           "yt-dlp).";
}

}  // namespace core::download

#endif
