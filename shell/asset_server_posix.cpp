// The asset server's sockets and file streaming on POSIX systems.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "shell/asset_http.hpp"
#include "shell/asset_server.hpp"
#include "shell/mime.hpp"

namespace shell {

namespace {

// Longest request head serve() accepts, counted without the blank line that ends it; a longer one
// is answered with 431 and the connection closes.
constexpr std::size_t max_head = 16 * 1024;
constexpr std::size_t chunk = 256 * 1024;

// Sends the whole block or reports failure. The kernel may take only part of it, so the pointer
// and the remaining size move on by what each send took. MSG_NOSIGNAL turns a write to a
// connection the client has closed into an error, where a SIGPIPE could end the whole program. A
// size of zero succeeds without a send.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_text(int fd, const std::string& text) { return send_all(fd, text.data(), text.size()); }

}  // namespace

std::string make_token() {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure. The empty string then fails the length check in start().
    if (sodium_init() < 0) return {};
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // The high four bits come first: the byte 0xA7 adds "a" and then "7". Sixteen bytes thus
        // give the 32 characters start() expects.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// State shared by the accepting thread, the connection threads and the owner. The mutex guards
// open and stopping. The identity is filled in before the accepting thread starts and then only
// read, so the threads use it without the lock. The scope is held by reference and must outlive
// the server.
struct AssetServer::Impl {
    const AssetScope& scope;
    AssetIdentity identity;
    int listen_fd = -1;
    std::thread acceptor;
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> open;  // connection sockets being served
    bool stopping = false;

    Impl(const AssetScope& s, std::string origin) : scope(s) { identity.app_origin = std::move(origin); }

    std::vector<std::pair<std::string, std::string>> common_headers(bool keep_alive) const {
        // No answer is read as another type than the one it names.
        return {{"Access-Control-Allow-Origin", identity.app_origin},
                {"Vary", "Origin"},
                {"X-Content-Type-Options", "nosniff"},
                {"Connection", keep_alive ? "keep-alive" : "close"}};
    }

    // Sends an error whose body is the reason text for the status. The result tells serve()
    // whether to read another request: true only if the answer went out whole and the caller
    // wanted the connection kept.
    bool refuse(int fd, int status, bool keep_alive) {
        std::string body(status_reason(status));
        auto headers = common_headers(keep_alive);
        headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
        headers.push_back({"Content-Length", std::to_string(body.size())});
        return send_text(fd, response_head(status, headers) + body) && keep_alive;
    }

    // Answers one request; false when the connection must close.
    bool answer(int fd, const HttpRequest& request) {
        bool keep_alive = request.keep_alive();
        // A request body is never read here. Its bytes would stay in the buffer of serve() and be
        // taken for the next request head, so a request that announces one is refused and its
        // connection closed.
        if (const std::string* length = request.header("Content-Length"); length && *length != "0")
            return refuse(fd, 400, false);
        if (request.header("Transfer-Encoding")) return refuse(fd, 400, false);
        if (request.method == "OPTIONS") {
            // A page's preflight: checked like a read, answered without touching the file.
            HttpRequest as_get = request;
            // The decision is made on a copy with the method changed to GET, so a preflight gets
            // the same refusal the read itself would get.
            as_get.method = "GET";
            AssetDecision d = decide_asset_request(as_get, identity, scope);
            if (d.status != 200) return refuse(fd, d.status, keep_alive);
            auto headers = common_headers(keep_alive);
            headers.push_back({"Access-Control-Allow-Methods", "GET, HEAD"});
            headers.push_back({"Access-Control-Allow-Headers", "Range"});
            headers.push_back({"Access-Control-Max-Age", "600"});
            headers.push_back({"Content-Length", "0"});
            return send_text(fd, response_head(204, headers)) && keep_alive;
        }
        AssetDecision d = decide_asset_request(request, identity, scope);
        if (d.status != 200) return refuse(fd, d.status, keep_alive);
        // Only regular files are served. A FIFO, socket or device is never opened for reading (a
        // FIFO would hold this thread until a writer came); one put in place after the check
        // opens without waiting and is turned away by its own file status.
        struct stat st {};
        if (::stat(d.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(fd, 404, keep_alive);
        int file = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (file < 0) return refuse(fd, 404, keep_alive);
        if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(file);
            return refuse(fd, 404, keep_alive);
        }
        // The size comes from the fstat of the opened descriptor, not from the earlier stat by
        // name, so it belongs to the file that will be streamed even if the path was replaced in
        // between.
        std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        RangeAnswer range = parse_range(request.header("Range"), size);
        auto headers = common_headers(keep_alive);
        headers.push_back({"Accept-Ranges", "bytes"});
        headers.push_back({"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"});
        headers.push_back({"Cache-Control", "no-cache"});
        if (range.kind == RangeAnswer::Kind::unsatisfiable) {
            ::close(file);
            headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
            headers.push_back({"Content-Length", "0"});
            return send_text(fd, response_head(416, headers)) && keep_alive;
        }
        std::uint64_t first = 0, count = size;
        int status = 200;
        if (range.kind == RangeAnswer::Kind::partial) {
            status = 206;
            first = range.range.first;
            // Both ends of the range are inclusive, hence the one added: first 100 and last 199
            // give 100 bytes, announced for a file of 1000 bytes as "bytes 100-199/1000".
            count = range.range.last - range.range.first + 1;
            headers.push_back({"Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                    std::to_string(range.range.last) + "/" +
                                                    std::to_string(size)});
        }
        const std::string_view type = mime_type_for(d.path.filename().native());
        headers.push_back({"Content-Type", std::string(type)});
        // A library file that could run script, opened on its own, runs as a sandboxed document
        // of no origin; as a picture in an <img> it shows as before.
        if (can_run_script(type)) headers.push_back({"Content-Security-Policy", "sandbox"});
        headers.push_back({"Content-Length", std::to_string(count)});
        bool ok = send_text(fd, response_head(status, headers));
        // HEAD gets the same head as GET, Content-Length included, but no body. An empty file
        // sends a length of 0 and the loop below does not run.
        if (ok && request.method == "GET") {
            // Streamed a piece at a time: a film is never read into memory whole.
            std::string buffer(chunk, '\0');
            std::uint64_t offset = first, left = count;
            while (ok && left > 0) {
                // A count of 600 KiB is asked for as 256, 256 and 88 KiB. A read may return less
                // than asked, so offset and left advance by what was really read. The comparison
                // is made in 64 bits before the narrowing cast.
                std::size_t want = left < chunk ? static_cast<std::size_t>(left) : chunk;
                ssize_t n = ::pread(file, buffer.data(), want, static_cast<off_t>(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ok = false;  // the file shrank under us: the promised length cannot be kept
                    break;
                }
                ok = send_all(fd, buffer.data(), static_cast<std::size_t>(n));
                offset += static_cast<std::uint64_t>(n);
                left -= static_cast<std::uint64_t>(n);
            }
        }
        ::close(file);
        return ok && keep_alive;
    }

    // Runs one connection on its own thread until the client leaves, an answer asks for a close,
    // or stop() shuts the socket down. Bytes left in the buffer after one request are the start of
    // the next, so requests sent back to back are answered in order. A receive that times out
    // returns an error and ends the connection too.
    void serve(int fd) {
        std::string buffer;
        char piece[4096];
        bool open_conn = true;
        while (open_conn) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                // Tested before each receive, so the buffer can grow past the limit by at most one
                // piece of 4096 bytes.
                if (buffer.size() > max_head) {
                    refuse(fd, 431, false);
                    open_conn = false;
                    break;
                }
                ssize_t n = ::recv(fd, piece, sizeof piece, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    open_conn = false;
                    break;
                }
                buffer.append(piece, static_cast<std::size_t>(n));
            }
            if (!open_conn) break;
            // The end of the head can arrive in the same piece that crosses the limit. With 16000
            // bytes buffered and 4096 more received, it may be found at 18000, which the test
            // inside the loop did not catch.
            if (end > max_head) {
                refuse(fd, 431, false);
                break;
            }
            // The parser gets the head with the line break of its last line, but without the blank
            // line. For "GET / HTTP/1.1" and no headers, end is 14: the parser sees 16 bytes and
            // 18 are erased.
            auto request = parse_request_head(std::string_view(buffer).substr(0, end + 2));
            buffer.erase(0, end + 4);
            if (!request) {
                refuse(fd, 400, false);
                break;
            }
            open_conn = answer(fd, *request);
        }
        // Removing, closing and notifying all happen under the lock. stop() therefore cannot shut
        // down a descriptor number that was already closed and perhaps reused, and cannot return,
        // letting this object be destroyed, before the notification is done.
        std::lock_guard lock(mutex);
        open.erase(fd);
        ::close(fd);
        idle.notify_all();
    }

    void accept_loop() {
        while (true) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A signal, or a client that gave up before it was accepted, says nothing about
                // the listening socket, so the loop just tries again.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                std::lock_guard lock(mutex);
                if (stopping) return;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors for a moment: wait instead of spinning.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                return;
            }
            timeval timeout{120, 0};  // an idle kept-alive connection is closed after two minutes
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // The head and the body leave in separate sends. With the kernel's usual delay, a
            // small body could wait until the client had acknowledged the head.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            // Entered before the thread starts, so the erase at the end of serve() finds the
            // descriptor, and stop() knows of every connection it has to wait for.
            open.insert(fd);
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }
};

AssetServer::AssetServer(const AssetScope& scope, std::string app_origin)
    : impl_(std::make_unique<Impl>(scope, std::move(app_origin))) {}

AssetServer::~AssetServer() { stop(); }

// Fills in the token, then the port, and starts the accepting thread last, since requests are
// checked against both. Listening on the loopback address keeps other machines from connecting.
core::Result<void> AssetServer::start() {
    impl_->identity.token = make_token();
    if (impl_->identity.token.size() != 32)
        return core::fail(core::CoreError::message("The asset server could not make its token."));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::fail(core::CoreError::io_from_errno());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // The error is taken before the close, which could overwrite errno.
        auto e = core::CoreError::io_from_errno();
        ::close(fd);
        return core::fail(e);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->identity.port = ntohs(addr.sin_port);
    impl_->listen_fd = fd;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return {};
}

// Ends the accepting thread first and the connections second. Once the first is joined nothing can
// be added to open, so the shutdown loop reaches every connection still there. Returns at once
// when the server is not running, so the destructor may call it again.
void AssetServer::stop() {
    if (!impl_ || impl_->listen_fd < 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    ::shutdown(impl_->listen_fd, SHUT_RDWR);
    // The listening socket is closed only after the join, because the thread still uses its number
    // until then.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
    std::unique_lock lock(impl_->mutex);
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    // The wait releases the mutex while it sleeps, which the connection threads need to take
    // themselves out of the set.
    impl_->idle.wait(lock, [&] { return impl_->open.empty(); });
}

std::uint16_t AssetServer::port() const { return impl_->identity.port; }
const std::string& AssetServer::token() const { return impl_->identity.token; }

std::string AssetServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port()) + "/" + token() + "/";
}

std::string AssetServer::url_for(const std::filesystem::path& path) const {
    return base_url() + encode_uri_component(path.native());
}

}  // namespace shell
