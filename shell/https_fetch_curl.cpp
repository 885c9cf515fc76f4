// The updater's HTTPS downloads, through libcurl.

#include <curl/curl.h>

#include <mutex>

#include "shell/updater.hpp"

namespace shell {

namespace {

// Handed to on_data through CURLOPT_WRITEDATA as a bare pointer. It lives on the stack of
// https_get, which works because curl_easy_perform returns only when the transfer is over.
struct Sink {
    std::string data;
    std::size_t max_bytes = 0;
    const FetchProgress* progress = nullptr;
    CURL* curl = nullptr;
    bool started = false;
    bool too_big = false;
};

// Returning fewer bytes than were delivered makes libcurl abort the transfer, so the 0 below stops
// an oversized download early.
std::size_t on_data(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t bytes = size * n;
    // Tested before appending, so the buffer never passes max_bytes: with a limit of 10 and 8
    // bytes held, a chunk of 2 is kept and a chunk of 3 ends the transfer.
    if (sink->data.size() + bytes > sink->max_bytes) {
        sink->too_big = true;
        return 0;
    }
    if (sink->progress && !sink->started) {
        sink->started = true;
        // Stays negative when the server announced no length; the callback then gets 0.
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (sink->progress->started)
            sink->progress->started(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
    sink->data.append(ptr, bytes);
    if (sink->progress && sink->progress->chunk) sink->progress->chunk(bytes);
    return bytes;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

core::Expected<std::string, std::string> https_get(const std::string& url,
                                                   const std::optional<std::filesystem::path>& ca_file,
                                                   std::size_t max_bytes, const FetchProgress* progress) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It is case-sensitive.
    if (url.rfind("https://", 0) != 0) return core::fail("the address " + url + " is not an https address.");
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return core::fail(std::string("the download could not be started."));
    Sink sink;
    sink.max_bytes = max_bytes;
    sink.progress = progress;
    sink.curl = curl;
    // Starts empty so that a blank buffer after a failure means libcurl left no detail, and the
    // general text for the code is used.
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Applies the same limit to redirects, which could otherwise lead from https to another
    // protocol.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // A stalled download ends instead of hanging the update panel.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Morvell updater");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // Comes before the rc test because stopping in on_data also makes rc an error, and its generic
    // write failure would hide the real reason.
    if (sink.too_big) return core::fail(std::string("the download is larger than an update can be."));
    if (rc != CURLE_OK) return core::fail(std::string(error[0] ? error : curl_easy_strerror(rc)) + ".");
    if (status != 200)
        return core::fail("the update server answered with status " + std::to_string(status) + ".");
    // An empty body may never reach on_data, so the start is reported here instead.
    if (progress && !sink.started && progress->started) progress->started(0);
    return std::move(sink.data);
}

}  // namespace shell
