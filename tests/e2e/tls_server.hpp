#pragma once
// A loopback HTTPS server for the updater's tests: a certificate for 127.0.0.1 made at start,
// and fixed answers by path.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

class TlsServer {
public:
    /// Listens on 127.0.0.1; the certificate is written to `cert_file` for the client to trust.
    explicit TlsServer(const std::filesystem::path& cert_file);
    ~TlsServer();

    bool ok() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    /// Sets the body answered for a path (anything else gets 404).
    void set(const std::string& path, std::string body);
    /// Counts the requests served so far.
    int requests() const { return requests_; }

private:
    void serve();

    void* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::thread thread_;
};

}  // namespace e2e
