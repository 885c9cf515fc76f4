/*
 * Each POST, whatever its path, is recorded and then answered from a queue of replies. Both happen
 * under one mutex, because the server handles requests on its own threads while the test scripts
 * and reads from another. A test calls answer() first, gives url() to the engine, and looks at
 * requests() afterwards. With nothing scripted, a request gets status 200 and an empty body.
 */
#pragma once
// A voice service on 127.0.0.1 for the cloud voice engines' tests: it answers each POST with the
// next scripted reply (the last one repeats) and keeps every request as it came.

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/listen.hpp"

namespace testing_support {

class VoiceServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        bool cut_off = false;  // announces more bytes than it sends, then drops the connection
    };
    struct Seen {
        std::string target;
        httplib::Headers headers;
        std::string body;
        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string("<none>") : it->second;
        }
    };

    VoiceServer() {
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({request.target, request.headers, request.body});
                if (!replies_.empty()) {
                    reply = replies_.front();
                    // Given replies A and B, three requests get A, B and B.
                    if (replies_.size() > 1) replies_.pop_front();
                }
            }
            response.status = reply.status;
            if (!reply.cut_off) {
                response.set_content(reply.body, "application/octet-stream");
                return;
            }
            const std::string sent = reply.body;
            // The provider runs after this handler has returned and reply is gone, so it holds its
            // own copy of the bytes. A 10-byte body is announced as 110.
            response.set_content_provider(sent.size() + 100, "audio/wav",
                                          [sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              sink.write(sent.data(), sent.size());
                                              return false;  // drops the connection mid-body
                                          });
        });
        // Bound before the thread starts, so url() is valid as soon as the constructor returns,
        // and a failure throws while there is no thread to join yet.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the voice server");
        thread_ = testing_support::listen_on_thread(server_);
    }
    ~VoiceServer() {
        // The stop must come first: it ends the listening that the join waits for.
        server_.stop();
        thread_.join();
    }
    VoiceServer(const VoiceServer&) = delete;
    VoiceServer& operator=(const VoiceServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        replies_.assign(replies.begin(), replies.end());
    }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::deque<Reply> replies_;
    std::vector<Seen> seen_;
};

}  // namespace testing_support
