#pragma once
// A web server on 127.0.0.1, on a port the system picks, that answers every GET with a status
// the test chooses and remembers what it was sent. The key checks are pointed at it so that no
// test ever reaches a vendor.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class LoopbackServer {
public:
    struct Seen {
        std::string method;
        std::string target;  // path and query, as sent
        httplib::Headers headers;

        std::string header(const std::string& name) const {
            auto it = headers.find(name);
            return it == headers.end() ? std::string("<none>") : it->second;
        }
    };

    LoopbackServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            seen_.push_back({request.method, request.target, request.headers});
            response.status = status_;
            response.set_content("{\"note\":\"not read\"}", "application/json");
        });
        // Bound and listening once this returns, so a request made at once waits to be accepted.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no port on 127.0.0.1 for the loopback server");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Stopping works only once the server runs; a test that ends at once must not hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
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
    std::vector<Seen> requests() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    int status_ = 200;
    std::vector<Seen> seen_;
};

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
