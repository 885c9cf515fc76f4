#pragma once
// A web server on 127.0.0.1, on a port the system picks, that stands in for a vendor: it keeps
// each request it is sent (method, target, headers, body bytes and form parts in order) and
// answers with what the test chooses: a status, a body in any charset, an answer held back until
// the test lets it go, or a body cut off before its announced length. Engines and key checks are
// pointed at it so that no test ever reaches a vendor.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/listen.hpp"
#include "tests/support/wait.hpp"

namespace testing_support {

class LoopbackServer {
public:
    /// One part of a multipart/form-data body, as it came.
    struct Part {
        std::string name;
        std::string filename;  // empty for a text field
        std::string content_type;
        std::string content;
    };
    struct Seen {
        std::string method;
        std::string target;  // path and query, as sent
        httplib::Headers headers;
        std::string body;         // the body's bytes; empty for a form
        std::vector<Part> parts;  // a form's parts in order

        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string("<none>") : it->second;
        }
        bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
    };
    /// What one request is answered with.
    struct Answer {
        int status = 200;
        std::string body = "{\"note\":\"not read\"}";
        std::string content_type = "application/json";
        httplib::Headers headers;
        // Announces this many more bytes than the body has, then closes the connection.
        bool cut_off = false;
        // Waits, once the request is kept, until `release` is called.
        bool hold = false;
        // Pads the body with spaces up to this many bytes in all (a JSON body stays the same
        // value), made as they are sent rather than held; 0 sends the body as it is.
        std::uint64_t padded_to = 0;
        // With `padded_to`: sends it chunked, no length announced, as a body without end would
        // come. It stops when the client hangs up, or at `padded_to` so that a client that never
        // stops still sees an end.
        bool endless = false;
    };
    /// Chooses the answer of a request from what it is and how many came before it.
    using Script = std::function<Answer(const Seen& request, std::size_t index)>;

    LoopbackServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            respond(keep(request, {}, {}), response);
        });
        const auto with_body = [this](const httplib::Request& request, httplib::Response& response,
                                      const httplib::ContentReader& reader) {
            std::string body;
            std::vector<Part> parts;
            if (request.is_multipart_form_data()) {
                reader(
                    [&](const httplib::MultipartFormData& file) {
                        parts.push_back({file.name, file.filename, file.content_type, {}});
                        return true;
                    },
                    [&](const char* data, std::size_t length) {
                        parts.back().content.append(data, length);
                        return true;
                    });
            } else {
                reader([&](const char* data, std::size_t length) {
                    body.append(data, length);
                    return true;
                });
            }
            respond(keep(request, std::move(body), std::move(parts)), response);
        };
        server_.Post(".*", with_body);
        server_.Put(".*", with_body);
        server_.Delete(".*", with_body);
        // Bound and listening once this returns, so a request made at once waits to be accepted.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the loopback server");
        thread_ = listen_on_thread(server_);
    }
    ~LoopbackServer() {
        release();
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    /// Sets the status every later request is answered with.
    void answer(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    /// Answers every later request as the script says.
    void script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    /// Waits until a held answer is waiting to go; answers how many requests had come by then.
    std::size_t wait_until_held() {
        std::unique_lock lock(mutex_);
        if (!wait_until(changed_, lock, [&] { return holding_ > 0; }))
            ADD_FAILURE() << "no answer was ever held; " << seen_.size() << " requests came";
        return seen_.size();
    }
    /// Lets every held answer go, and every later one that is held.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    Answer keep(const httplib::Request& request, std::string body, std::vector<Part> parts) {
        std::unique_lock lock(mutex_);
        seen_.push_back({request.method, request.target, request.headers, std::move(body), std::move(parts)});
        const std::size_t index = seen_.size() - 1;
        Answer answer;
        answer.status = status_;
        if (script_) {
            const Seen seen = seen_.back();
            Script script = script_;
            lock.unlock();
            answer = script(seen, index);
            lock.lock();
        }
        if (answer.hold) {
            ++holding_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            --holding_;
        }
        return answer;
    }

    static void respond(const Answer& answer, httplib::Response& response) {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name, value);
        if (answer.padded_to > 0) {
            // Hands out the body, then spaces, a mebibyte at a time from `offset` up to the end.
            auto piece = [body = answer.body, end = answer.padded_to](std::size_t offset, httplib::DataSink& sink) {
                static const std::string spaces(1 << 20, ' ');
                if (offset >= end) {
                    sink.done();
                    return true;
                }
                if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
                return sink.write(spaces.data(), std::min<std::uint64_t>(spaces.size(), end - offset));
            };
            if (answer.endless)
                response.set_chunked_content_provider(answer.content_type, piece);
            else
                response.set_content_provider(answer.padded_to, answer.content_type,
                                              [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  return piece(offset, sink);
                                              });
            return;
        }
        if (!answer.cut_off) {
            response.set_content(answer.body, answer.content_type);
            return;
        }
        const std::string body = answer.body;
        response.set_content_provider(body.size() + 100, answer.content_type,
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset == 0) sink.write(body.data(), body.size());
                                          return false;  // the rest never comes: the connection closes
                                      });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int status_ = 200;
    Script script_;
    int holding_ = 0;
    bool released_ = false;
    std::vector<Seen> seen_;
};

/// An answer of `status` with `body`, of the given type.
inline LoopbackServer::Answer answer(int status, std::string body, std::string type = "application/json") {
    LoopbackServer::Answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(type);
    return a;
}

/// A web server on 127.0.0.1 that takes every connection and never answers a byte: a service
/// that has hung.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no port on 127.0.0.1 for the silent server");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) {
                held_.push_back(c);
                ++accepted_;
            }
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int c : held_) ::close(c);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    /// How many connections it has taken so far.
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<int> held_;  // the accepting thread's own until it is joined
    std::atomic<int> accepted_{0};
};

/// Returns an address on 127.0.0.1 where nothing listens: a port the system just gave out and took back.
inline std::string closed_loopback_url() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);  // never listened on: a connection is refused
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace testing_support
