#pragma once
// A small video site on 127.0.0.1 for the real yt-dlp: pages and media the test registers, a 404
// for everything else, and a slow route that stops after a set number of bytes until the test
// lets it go on, answering Range requests so that a paused download can continue.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/listen.hpp"

namespace testing_support {

class MediaSite {
public:
    struct Seen {
        std::string path;
        std::string range;  // the Range header, or empty
    };

    MediaSite() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the media site");
        thread_ = listen_on_thread(server_);
    }
    ~MediaSite() {
        released_ = true;
        server_.stop();
        thread_.join();
    }
    MediaSite(const MediaSite&) = delete;
    MediaSite& operator=(const MediaSite&) = delete;

    /// Returns the address of a path on the site ("/page.html").
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    /// Serves bytes at a path.
    void add(const std::string& path, std::string content, std::string type) {
        std::lock_guard lock(mutex_);
        files_[path] = {std::move(content), std::move(type), 0};
    }
    /// Serves bytes at a path that stop after `hold_after` bytes until `release` is called.
    void add_slow(const std::string& path, std::string content, std::string type, std::size_t hold_after) {
        std::lock_guard lock(mutex_);
        files_[path] = {std::move(content), std::move(type), hold_after};
    }
    /// Lets every slow route go on to its end, now and later.
    void release() { released_ = true; }

    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    struct File {
        std::string content;
        std::string type;
        std::size_t hold_after = 0;  // 0: never held
    };

    void answer(const httplib::Request& request, httplib::Response& response) {
        File file;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({request.path, request.get_header_value("Range")});
            auto it = files_.find(request.path);
            if (it == files_.end()) {
                response.status = 404;
                response.set_content("<html><body>Not here</body></html>", "text/html");
                return;
            }
            file = it->second;
        }
        if (!file.hold_after) {
            response.set_content(file.content, file.type);
            return;
        }
        auto content = std::make_shared<std::string>(std::move(file.content));
        const std::size_t hold = file.hold_after;
        // The library cuts the range out of the whole length and asks for it piece by piece.
        response.set_content_provider(content->size(), file.type,
                                      [this, content, hold](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          // At the hold the answer stands still until the test lets it go on.
                                          while (offset >= hold && !released_)
                                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                          std::size_t end = offset + std::min<std::size_t>(length, 4096);
                                          if (!released_ && offset < hold) end = std::min(end, hold);
                                          return sink.write(content->data() + offset, end - offset);
                                      });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;
    std::vector<Seen> seen_;
    std::atomic<bool> released_{false};
};

}  // namespace testing_support
