// The HTTPS client against real servers on 127.0.0.1: bodies and headers both ways, forms, a
// streamed download that breaks off, time limits, pauses, redirects, TLS and the failure sentences.

#include "core/http/client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "core/jobs/control.hpp"
#include "core/library/atomic_write.hpp"
#include "core/process/child.hpp"
#include "tests/support/listen.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::http;
using namespace std::chrono_literals;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// An HTTP server on 127.0.0.1 at a port the system picks. Routes are added before `start`.
// Handlers that hold a request open wait for `released`, which the destructor sets, so a test
// never waits out a handler's own limit when it ends.
class Loopback {
public:
    // With no argument the object serves from its own plain server. A server passed in is
    // borrowed, as the TLS tests do with an SSLServer, so it must be declared before the Loopback:
    // the destructor still calls stop on it.
    explicit Loopback(httplib::Server* server = nullptr) : server_(server ? server : &plain_) {}
    ~Loopback() { stop(); }

    httplib::Server& server() { return *server_; }

    // Binding comes before the thread starts, so the port is known, and url() usable, as soon as
    // this returns. A failed bind ends this function through ASSERT_GT but not the calling test,
    // since a fatal assertion returns from the function it stands in.
    void start() {
        // A worker waits this long on an idle kept-alive connection before it gives the connection
        // up; one second keeps that wait short when a test ends.
        server_->set_keep_alive_timeout(1);
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = testing_support::listen_on_thread(*server_);
    }
    // The flag goes first: a handler inside hold() sees it within about 5 ms and returns, where
    // the join would otherwise wait for it. After the join the thread is no longer joinable, so a
    // second call, or a call without start, does nothing more than set the flag.
    void stop() {
        released = true;
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    // The port is 0 until start has run, so addresses are built after it. A Loopback around a TLS
    // server has to be asked for the "https" scheme, because the default is plain http.
    std::string url(const std::string& path, const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Waits until released, or at most ten seconds. `holding` counts the holds begun, so a test can
    // see that a request is being held before it acts.
    void hold() const {
        // Counted before the wait begins and not taken back afterwards, so a test that looks for a
        // new hold compares with the count it read earlier instead of with zero.
        ++holding;
        const auto until = Clock::now() + 10s;
        while (!released && Clock::now() < until) std::this_thread::sleep_for(5ms);
    }

    // Both are atomic because the test's thread and the server's workers touch them at the same
    // time; holding is mutable so that hold() can stay const and be called through the const
    // pointer serve_pattern takes.
    std::atomic<bool> released{false};
    mutable std::atomic<int> holding{0};

private:
    httplib::Server plain_;
    httplib::Server* server_;
    int port_ = 0;
    std::thread thread_;
};

// A socket that listens but never accepts: the kernel completes connections into its queue, and
// nothing ever answers. `pending` tells whether anything has connected.
class SilentListener {
public:
    // Port 0 lets the system choose a free port, and getsockname reads the choice back in network
    // byte order, hence ntohs. Listening is enough for a client's connect to succeed, up to the
    // queue's length.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }

    // A listening socket becomes readable when a connection sits in its queue. Nothing is accepted
    // here, so the connection stays queued and a later call sees it too. The call returns as soon
    // as one arrives and waits the full time only when none does.
    bool pending(std::chrono::milliseconds wait) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
    }
    // Takes one connection, reads the whole request (head and Content-Length body), answers 200
    // with an empty body and returns the request's bytes as they came over the wire.
    std::string accept_and_answer() const {
        // This blocks until a client connects, so the tests run it on a thread of its own beside
        // the send that it answers.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return {};
        std::string got;
        char buffer[65536];
        // The total number of bytes to read, unknown (npos) until the blank line that ends the
        // head has come in. With that line starting at byte 34 and a Content-Length of 5, it
        // becomes 34 + 4 + 5 = 43.
        std::size_t want = std::string::npos;
        while (want == std::string::npos || got.size() < want) {
            const auto n = ::read(client, buffer, sizeof buffer);
            // Zero means the client closed and a negative count means an error; either way the
            // bytes gathered so far are kept and returned.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
            const auto head_end = got.find("\r\n\r\n");
            if (want == std::string::npos && head_end != std::string::npos) {
                // The search covers body bytes too, so a match counts only when it lies before the
                // end of the head. The 16 skips the text "Content-Length: " itself, and stoul
                // stops at the carriage return behind the digits. A head without the field means
                // no body.
                const auto length = got.find("Content-Length: ");
                want = head_end + 4 +
                       (length != std::string::npos && length < head_end ? std::stoul(got.substr(length + 16))
                                                                         : 0);
            }
        }
        // The stated length of zero tells the client that the reply is whole, so it does not wait
        // for a body.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        [[maybe_unused]] auto w = ::write(client, answer.data(), answer.size());
        ::close(client);
        return got;
    }
    // Takes one connection, reads what the client sends first, and closes it unanswered.
    void accept_and_close() const {
        // The request is read before the close because closing a socket with unread input makes
        // the kernel send a reset, and the client would then see a different failure from a plain
        // end of the connection.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buffer[4096];
        [[maybe_unused]] auto n = ::read(client, buffer, sizeof buffer);
        ::close(client);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nobody listens on: bound once to learn a free number, then closed.
int closed_port() {
    // The socket is bound but never listens, and closing it frees the number again, so a
    // connection made to that port right afterwards is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The method keeps its default, which is a GET; tests that need another method, a body or headers
// set them on the returned request.
Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

using testing_support::read_text;

// Bytes that differ at every position and from one 4 KiB block to the next, so a lost, doubled
// or shifted block shows.
char pattern_byte(std::size_t i) { return static_cast<char>((i * 131 + i / 4096) & 0xFF); }

// Gives the same bytes serve_pattern sends, so a received body can be compared with pattern(n).
// Byte 1 is 131, byte 2 is 262 & 0xFF = 6, and byte 4096 is 1 where byte 0 is 0, because the block
// number is added in.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = pattern_byte(i);
    return s;
}

// Serves `total` pattern bytes with a Content-Length; stops (dropping the connection) once `cut`
// bytes are out, or holds the connection there when `hold` is set.
void serve_pattern(httplib::Response& res, std::size_t total, std::size_t cut,
                   const Loopback* hold = nullptr) {
    // The server calls the lambda again and again with the offset reached so far, until the total
    // is out or it returns false. The hold pointer is copied into the lambda, so the Loopback must
    // outlive the reply.
    res.set_content_provider(
        total, "application/octet-stream",
        [total, cut, hold](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Returning false drops the connection with fewer bytes sent than the Content-Length
            // promised, which is how the client can tell a cut from an end. When cut equals total
            // this branch is not reached; a cut of 0 sends the head alone.
            if (offset >= cut) {
                if (hold) hold->hold();
                return false;
            }
            // Keeps a piece from crossing the cut. For a total of 100000 and a cut of 50000 the
            // first piece is min(100000, 65536, 50000, 100000) = 50000 bytes, and the next call
            // arrives at offset 50000 and stops.
            const std::size_t n = std::min({length, std::size_t{65536}, cut - offset, total - offset});
            std::string chunk(n, '\0');
            for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern_byte(offset + i);
            sink.write(chunk.data(), n);
            return true;
        });
}

// Each test adds its routes and then starts the server itself, so tests that need only a raw
// socket leave it unstarted.
class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set in the environment must not stand between the client and its loopback server.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    }
    Loopback server;
    // A receiver with no JobControl behind it, handed to the requests that should run to their own
    // end.
    jobs::ControlReceiver no_pause;
};

// ---- Bodies and headers ----------------------------------------------------------------------

TEST_F(HttpClient, GetsAndPostsJson) {
    // Written on a server thread and read by the test after send has returned, when the handler is
    // done with them.
    std::string posted_type, posted_body;
    server.server().Get("/info", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"name":"Morvell","n":3})", "application/json");
    });
    server.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        posted_type = req.get_header_value("Content-Type");
        posted_body = req.body;
        res.status = 201;
        res.set_content(R"({"ok":true})", "application/json; charset=utf-8");
    });
    server.start();

    auto got = send(get(server.url("/info")), no_pause);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(read_response_bytes(*got), R"({"name":"Morvell","n":3})");
    auto value = read_json_value(*got);
    ASSERT_TRUE(value.ok()) << value.error().message();
    ASSERT_NE(value->find("name"), nullptr);
    EXPECT_EQ(value->find("name")->as_string(), "Morvell");

    json::Object body;
    body.set("prompt", json::JsonValue("Say “hello”"));
    body.set("count", json::JsonValue(2));
    Request post = get(server.url("/echo"));
    post.method = "POST";
    post.headers.push_back({"content-type", "text/plain"});  // replaced, not sent twice
    auto posted = send_json(post, json::JsonValue(body), no_pause);
    ASSERT_TRUE(posted.ok()) << posted.error().message();
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted_type, "application/json");
    // The body carries count ahead of prompt although prompt was set first, and the curly quotes
    // go out as plain UTF-8 and not as escapes.
    EXPECT_EQ(posted_body, R"({"count":2,"prompt":"Say “hello”"})");
    EXPECT_EQ(response_text(*posted), R"({"ok":true})");
}

TEST_F(HttpClient, SendsAndReadsHeaders) {
    httplib::Headers seen;
    std::string seen_body;
    // One recorder serves both routes and overwrites what it saw last, so the checks of the PUT
    // have to stand before the GET is sent.
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        seen = req.headers;
        seen_body = req.body;
        res.set_header("X-Goog-Upload-URL", "http://127.0.0.1/upload?id=7");
        res.set_header("Set-Cookie", "a=1");
        res.set_header("Set-Cookie", "b=2");
        res.set_content("done", "text/plain");
    };
    server.server().Put("/put", record);
    server.server().Get("/get", record);
    server.start();

    Request put = get(server.url("/put"));
    put.method = "PUT";
    put.headers = {{"x-goog-api-key", "k-123"}, {"X-Empty", ""}, {"Authorization", "Bearer t"}};
    // Larger than libcurl's threshold for asking "100 Continue" first.
    put.body = pattern(3 * 1024 * 1024);
    auto reply = send(put, no_pause);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    // The sizes are compared first and the contents through EXPECT_TRUE, because EXPECT_EQ would
    // print both three-megabyte strings on a mismatch.
    EXPECT_EQ(seen_body.size(), put.body.size());
    EXPECT_TRUE(seen_body == put.body);
    EXPECT_EQ(seen.find("x-goog-api-key")->second, "k-123");
    EXPECT_EQ(seen.find("Authorization")->second, "Bearer t");
    // A body of no stated type goes without one (libcurl would call it a URL-encoded form).
    EXPECT_EQ(seen.count("Content-Type"), 0u);
    // With an Expect header the client would hold the body back until the server agrees, and wait
    // about a second at a server that says nothing.
    EXPECT_EQ(seen.count("Expect"), 0u);
    EXPECT_EQ(seen.find("Content-Length")->second, std::to_string(put.body.size()));

    // Names are looked up without regard to case: the server wrote X-Goog-Upload-URL. A header
    // that is not there gives nullopt, which differs from one that is there but empty.
    EXPECT_EQ(find_header(reply->headers, "x-goog-upload-url"), "http://127.0.0.1/upload?id=7");
    EXPECT_EQ(find_header(reply->headers, "CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(find_header(reply->headers, "x-missing"), std::nullopt);
    int cookies = 0;
    // Adds one for each match. A header sent twice has to stay two entries, since cookies joined
    // into one line could not be taken apart reliably.
    for (const auto& h : reply->headers) cookies += h.name == "Set-Cookie";
    EXPECT_EQ(cookies, 2);

    // A GET sends no body and no Content-Length of its own.
    auto plain = send(get(server.url("/get")), no_pause);
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    EXPECT_EQ(seen.count("Content-Length"), 0u);
    EXPECT_EQ(seen.find("User-Agent")->second, "Morvell");

    // A header with an empty value goes out as one (the test server's reader drops such headers,
    // so this looks at the wire).
    SilentListener wire;
    std::string request_bytes;
    // The reader must be running before send, because the client waits for the answer that this
    // thread writes.
    std::thread reader([&] { request_bytes = wire.accept_and_answer(); });
    Request empty = get(wire.url());
    empty.headers = {{"X-Empty", ""}};
    auto answered = send(empty, no_pause);
    // Joined before the first assertion: a failed ASSERT leaves the test, and destroying a thread
    // that is still joinable ends the whole program. The join also makes request_bytes ready to
    // read.
    reader.join();
    ASSERT_TRUE(answered.ok()) << answered.error().message();
    // To libcurl a header line with nothing after its colon is an order to remove that header, so
    // an empty value needs a form of its own to reach the wire.
    EXPECT_NE(request_bytes.find("\r\nX-Empty:\r\n"), std::string::npos) << request_bytes;
}

TEST_F(HttpClient, AnEmptyBodyOfAPostOrPutGoesWithoutAType) {
    // libcurl would call an empty POST a URL-encoded form; the wire shows what really went.
    for (const std::string method : {"POST", "PUT", "PATCH"}) {
        SCOPED_TRACE(method);
        SilentListener wire;
        std::string request_bytes;
        std::thread reader([&] { request_bytes = wire.accept_and_answer(); });
        Request empty = get(wire.url());
        empty.method = method;
        auto answered = send(empty, no_pause);
        reader.join();
        ASSERT_TRUE(answered.ok()) << answered.error().message();
        // rfind with position 0 looks at the very start alone, so this asks whether the request
        // begins with that line.
        EXPECT_EQ(request_bytes.rfind(method + " / HTTP/1.1\r\n", 0), 0u) << request_bytes;
        EXPECT_EQ(request_bytes.find("Content-Type"), std::string::npos) << request_bytes;
        // The zero has to be stated, or a server could not tell an empty body from one whose
        // length was left out.
        EXPECT_NE(request_bytes.find("\r\nContent-Length: 0\r\n"), std::string::npos) << request_bytes;
    }
    // A type the caller gives still goes.
    SilentListener wire;
    std::string request_bytes;
    std::thread reader([&] { request_bytes = wire.accept_and_answer(); });
    Request typed = get(wire.url());
    typed.method = "POST";
    typed.headers = {{"Content-Type", "application/json"}};
    auto answered = send(typed, no_pause);
    reader.join();
    ASSERT_TRUE(answered.ok()) << answered.error().message();
    EXPECT_NE(request_bytes.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request_bytes;
}

TEST_F(HttpClient, SendsAStretchOfAFileAsTheBody) {
    std::string seen_body;
    // Counts the uploads that reached the handler, so the refused ones further down can be shown
    // not to have arrived.
    int puts = 0;
    server.server().Put("/put", [&](const httplib::Request& req, httplib::Response& res) {
        seen_body = req.body;
        ++puts;
        res.set_content("{}", "application/json");
    });
    server.start();
    TempDir dir;
    const auto file = dir.path() / "video.bin";
    const std::string bytes = pattern(300'000);
    ASSERT_TRUE(library::write_atomic(file, bytes).ok());

    struct Case {
        std::uint64_t offset;
        // Without a length the stretch runs from the offset to the end of the file.
        std::optional<std::uint64_t> length;
        std::string want;
    };
    // The edges are included: an offset equal to the file's size with length 0 is a valid empty
    // stretch, and 299,999 with length 1 is the last byte.
    const Case cases[] = {
        {0, std::nullopt, bytes},
        {100'000, 65'536, bytes.substr(100'000, 65'536)},
        {250'000, std::nullopt, bytes.substr(250'000)},
        {300'000, 0, ""},
        {299'999, 1, bytes.substr(299'999)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Request put = get(server.url("/put"));
        put.method = "PUT";
        put.body_file = file;
        put.body_file_offset = c.offset;
        put.body_file_length = c.length;
        auto reply = send(put, no_pause);
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        EXPECT_EQ(seen_body.size(), c.want.size());
        EXPECT_TRUE(seen_body == c.want);
    }
    // A stretch past the file's end is refused before anything goes out.
    const int sent = puts;
    // Each stretch needs 300,001 bytes of a file of 300,000: by its offset alone, by 299,000 +
    // 1,001, and by its length from the start.
    for (const auto& [offset, length] : {std::pair<std::uint64_t, std::optional<std::uint64_t>>{300'001, std::nullopt},
                                         {299'000, 1'001}, {0, 300'001}}) {
        Request put = get(server.url("/put"));
        put.method = "PUT";
        put.body_file = file;
        put.body_file_offset = offset;
        put.body_file_length = length;
        // exchange is used in place of send where a test needs the Failure itself, with its kind
        // and reason; send turns it into an error that carries the finished sentence.
        auto reply = exchange(put, no_pause);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().kind, Failure::Kind::File);
        EXPECT_NE(reply.error().reason.find("video.bin could not be sent: it is shorter than"), std::string::npos)
            << reply.error().reason;
    }
    EXPECT_EQ(puts, sent);
}

TEST_F(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    SilentListener listener;
    Request r = get(listener.url());
    // A line break inside a value would end the header early and make the rest a header of its
    // own, so the whole request is refused.
    r.headers = {{"x-goog-api-key", "k\r\nX-Injected: 1"}};
    auto reply = exchange(r, no_pause);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, Failure::Kind::Invalid);
    EXPECT_EQ(failure_sentence(reply.error()), "The request to 127.0.0.1 has a header that cannot be sent.");
    // The reason leaves the value out, because header values can hold keys and the sentence may be
    // shown to a user.
    EXPECT_EQ(reply.error().reason.find("Injected"), std::string::npos);
    // The silent listener doubles as proof that nothing was sent: a client that had merely
    // connected would already be in its queue.
    EXPECT_FALSE(listener.pending(50ms));
}

// ---- Multipart forms -------------------------------------------------------------------------

TEST_F(HttpClient, UploadsAFormWholeWithItsNamesAndTypes) {
    TempDir tmp;
    // A file part large enough to be sent in many reads, holding the bytes a boundary starts with.
    std::string clip = pattern(1024 * 1024 + 17);
    // Eight bytes replace eight, so the clip keeps its 1,048,593 bytes while it now holds a line
    // break and dashes like the start of a form delimiter.
    clip.replace(1000, 8, "\r\n------");
    const auto clip_path = tmp.path() / "clip.wav";
    ASSERT_TRUE(library::write_atomic(clip_path, clip).ok());

    httplib::MultipartFormDataMap files;
    server.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        files = req.files;
        res.set_content("ok", "text/plain");
    });
    server.start();

    Request form = get(server.url("/form"));
    form.method = "POST";
    // The four kinds of part differ in what they state: text fields have neither file name nor
    // type, bytes_part has both, and file_part has a file name but no type. The quotes and the
    // line break in the prompt stand in the part's body, where they need no escaping.
    form.form = {
        text_field("model", "gpt-image"),
        text_field("prompt", "A \"quoted\" title\nover two lines"),
        bytes_part("image[]", "reference.jpg", "\xFF\xD8\xFF\xE0jpeg", "image/jpeg"),
        file_part("files", clip_path, "voice sample.wav"),
    };
    auto reply = send(form, no_pause);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    ASSERT_EQ(reply->status, 200);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.find("model")->second.content, "gpt-image");
    EXPECT_EQ(files.find("model")->second.filename, "");
    EXPECT_EQ(files.find("prompt")->second.content, "A \"quoted\" title\nover two lines");
    const auto& image = files.find("image[]")->second;
    EXPECT_EQ(image.filename, "reference.jpg");
    EXPECT_EQ(image.content_type, "image/jpeg");
    EXPECT_EQ(image.content, "\xFF\xD8\xFF\xE0jpeg");
    const auto& sample = files.find("files")->second;
    // The name given to file_part is the one that goes out, not the clip.wav the file is called on
    // disk.
    EXPECT_EQ(sample.filename, "voice sample.wav");
    EXPECT_EQ(sample.content_type, "");
    EXPECT_EQ(sample.content.size(), clip.size());
    EXPECT_TRUE(sample.content == clip);

    // The parts go in their order, text fields and the file part without a type of their own (the
    // test server's form reader keeps no order, so this looks at the wire).
    SilentListener wire;
    std::string raw;
    std::thread reader([&] { raw = wire.accept_and_answer(); });
    form.url = wire.url();
    // The form is replaced while the method stays POST from above, so this request differs only in
    // its address and its parts.
    form.form = {text_field("title", "T"), text_field("slug", "s"), file_part("files", clip_path, "a.wav")};
    auto ordered = send(form, no_pause);
    reader.join();
    ASSERT_TRUE(ordered.ok()) << ordered.error().message();
    const auto head_end = raw.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = raw.substr(0, head_end);
    // Cut down to the body, so that the search for Content-Type at the end cannot hit the
    // request's own header, which does name the multipart type.
    raw = raw.substr(head_end + 4);
    EXPECT_NE(head.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
    const auto title = raw.find("name=\"title\"");
    const auto slug = raw.find("name=\"slug\"");
    const auto file = raw.find("name=\"files\"; filename=\"a.wav\"");
    ASSERT_NE(title, std::string::npos);
    ASSERT_NE(slug, std::string::npos);
    ASSERT_NE(file, std::string::npos);
    EXPECT_LT(title, slug);
    EXPECT_LT(slug, file);
    // With a text field or a file, a type appears here only if the client adds one by itself, so
    // its absence shows that none was guessed from the ".wav" ending.
    EXPECT_EQ(raw.find("Content-Type"), std::string::npos);
}

TEST_F(HttpClient, AFormWithAMissingFileSendsNothing) {
    SilentListener listener;
    Request form = get(listener.url());
    form.method = "POST";
    // The readable text field comes first on purpose: the form has to be checked as a whole before
    // sending starts, or a server would receive half of it.
    form.form = {text_field("a", "b"), file_part("files", "/nonexistent/clip.wav", "clip.wav")};
    auto reply = exchange(form, no_pause);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, Failure::Kind::File);
    EXPECT_NE(reply.error().reason.find("/nonexistent/clip.wav"), std::string::npos);
    EXPECT_FALSE(listener.pending(50ms));
}

// ---- Streamed downloads ----------------------------------------------------------------------

constexpr std::size_t big = 8 * 1024 * 1024 + 123;

TEST_F(HttpClient, DownloadsALargeBodyIntoTheFile) {
    server.server().Get(
        "/model.bin", [](const httplib::Request&, httplib::Response& res) { serve_pattern(res, big, big); });
    server.start();
    TempDir tmp;
    const auto target = tmp.path() / "model.bin";
    // The target exists beforehand, so the download also has to replace an older file that is far
    // shorter than the new one.
    ASSERT_TRUE(library::write_atomic(target, "old").ok());

    auto reply = download(get(server.url("/model.bin")), target, no_pause);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply->status, 200);
    // The bytes of a successful download go to the file; the reply carries the status and headers
    // but no copy of the body.
    EXPECT_TRUE(reply->body.empty());
    const std::string got = read_text(target);
    ASSERT_EQ(got.size(), big);
    EXPECT_TRUE(got == pattern(big));
    EXPECT_FALSE(std::filesystem::exists(library::temp_sibling(target)));
}

TEST_F(HttpClient, ADownloadThatBreaksOffLeavesNoPartialFile) {
    server.server().Get("/model.bin", [](const httplib::Request&, httplib::Response& res) {
        // The head announces 8,388,731 bytes and the server drops the connection after 3,145,728,
        // so the client can tell that the body is short.
        serve_pattern(res, big, 3 * 1024 * 1024);
    });
    server.start();
    TempDir tmp;
    const auto fresh = tmp.path() / "fresh.bin";
    const auto kept = tmp.path() / "kept.bin";
    ASSERT_TRUE(library::write_atomic(kept, "the old model").ok());

    // Run once with no file at the target and once with an old one: the first must stay absent and
    // the second must keep its contents.
    for (const auto& target : {fresh, kept}) {
        auto reply = exchange_to_file(get(server.url("/model.bin")), target, no_pause);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().kind, Failure::Kind::Broken);
        // The flag tells a reply that broke off from a server that did not answer at all; here the
        // head had arrived.
        EXPECT_TRUE(reply.error().answered);
        EXPECT_EQ(failure_sentence(reply.error()),
                  "The connection to 127.0.0.1 broke off while the reply was read.");
        EXPECT_FALSE(std::filesystem::exists(library::temp_sibling(target)));
    }
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(read_text(kept), "the old model");
}

TEST_F(HttpClient, ADownloadRefusedByTheServerWritesNothing) {
    server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"error":{"message":"no such file"}})", "application/json");
    });
    server.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.start();
    TempDir tmp;

    auto refused = download(get(server.url("/gone")), tmp.path() / "gone.bin", no_pause);
    // An error status is not a failure of the exchange. The reply comes back ok with its body in
    // memory, so the caller can read the server's own explanation, and neither the target nor a
    // temporary file appears in the folder.
    ASSERT_TRUE(refused.ok()) << refused.error().message();
    EXPECT_EQ(refused->status, 404);
    EXPECT_EQ(refused->body, R"({"error":{"message":"no such file"}})");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    // An empty 2xx body is still a whole download.
    auto empty = download(get(server.url("/empty")), tmp.path() / "empty.bin", no_pause);
    ASSERT_TRUE(empty.ok()) << empty.error().message();
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "empty.bin"));
    EXPECT_EQ(std::filesystem::file_size(tmp.path() / "empty.bin"), 0u);
}

TEST_F(HttpClient, ADownloadIntoAMissingFolderFailsWithTheFile) {
    server.server().Get(
        "/a.bin", [](const httplib::Request&, httplib::Response& res) { res.set_content("abc", "x/y"); });
    server.start();
    TempDir tmp;
    // The server would answer properly, so the failure comes from the local side and is told apart
    // by its kind, with the path and the system's words in the sentence.
    const auto target = tmp.path() / "no-such-folder" / "a.bin";
    auto reply = exchange_to_file(get(server.url("/a.bin")), target, no_pause);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, Failure::Kind::File);
    EXPECT_EQ(
        failure_sentence(reply.error()),
        "The file " + target.string() + " could not be written: No such file or directory (os error 2).");
}

// ---- Time limits -----------------------------------------------------------------------------

TEST_F(HttpClient, TimeLimitsEndTheWaitWithTheirSeconds) {
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        server.hold();
        res.set_content("late", "text/plain");
    });
    server.server().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
        serve_pattern(res, 100000, 50000, &server);
    });
    server.server().Get("/quick", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("quick", "text/plain");
    });
    server.start();

    Request slow = get(server.url("/slow"));
    // Far shorter than the ten seconds the handler may hold. The two-second bound below leaves
    // room for a slow machine and still shows that the limit, not the end of the hold, stopped the
    // wait.
    slow.time_limit = 300ms;
    const auto start = Clock::now();
    auto late = exchange(slow, no_pause);
    EXPECT_LT(Clock::now() - start, 2s);
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind, Failure::Kind::Timeout);
    // No head had come in, which selects the "did not answer" sentence; the stalled reply below
    // has answered set and gets the "did not come in whole" one.
    EXPECT_FALSE(late.error().answered);
    EXPECT_EQ(failure_sentence(late.error()), "The server at 127.0.0.1 did not answer within 0.3 seconds.");

    // A reply that starts but stalls is cut off by the same limit.
    Request stalls = get(server.url("/stalls"));
    // Half of the 100000 bytes arrive and then nothing, so a limit counted only up to the first
    // byte would let this request hang. A full second is written as "1 second", without decimals
    // or a plural.
    stalls.time_limit = 1000ms;
    auto cut = exchange(stalls, no_pause);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, Failure::Kind::Timeout);
    EXPECT_TRUE(cut.error().answered);
    EXPECT_EQ(failure_sentence(cut.error()),
              "The reply from 127.0.0.1 did not come in whole within 1 second.");

    // Limits that are not reached change nothing.
    Request quick = get(server.url("/quick"));
    quick.time_limit = 240000ms;
    quick.connect_limit = 10000ms;
    auto sent = send(quick, no_pause);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(sent->body, "quick");
}

TEST_F(HttpClient, AStallLimitEndsATransferOnlyWhenNothingComes) {
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        server.hold();
        res.set_content("late", "text/plain");
    });
    // The head of the reply, then nothing (libcurl judges a stall by the bytes of the last few
    // seconds, so a first burst of the body would only make it notice later).
    server.server().Get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
        // A cut of 0 sends the head and then holds at once.
        serve_pattern(res, 100000, 0, &server);
    });
    server.server().Get("/whole", [](const httplib::Request&, httplib::Response& res) {
        serve_pattern(res, 300000, 300000);
    });
    server.start();

    // A part of a second counts as a whole one, as libcurl counts stalls.
    Request silent = get(server.url("/slow"));
    silent.stall_limit = 400ms;
    auto unanswered = exchange(silent, no_pause);
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error().kind, Failure::Kind::Timeout);
    EXPECT_EQ(failure_sentence(unanswered.error()), "The server at 127.0.0.1 did not answer within 1 second.");

    Request stalls = get(server.url("/stalls"));
    stalls.stall_limit = 1000ms;
    auto cut = exchange(stalls, no_pause);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, Failure::Kind::Timeout);
    EXPECT_TRUE(cut.error().answered);
    // The sentence differs from the one for the overall time limit, since here it was silence and
    // not the total time that ended the transfer.
    EXPECT_EQ(failure_sentence(cut.error()), "Nothing more came from 127.0.0.1 for 1 second.");

    Request flowing = get(server.url("/whole"));
    flowing.stall_limit = 1000ms;
    auto whole = send(flowing, no_pause);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(whole->body, pattern(300000));
}

TEST_F(HttpClient, CapsTheBodyAndTellsEachPieceOfASuccessfulReply) {
    server.server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
        serve_pattern(res, 200000, 200000);
    });
    server.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        // The redirect has a body of its own, 5000 bytes, to show that bytes on the way to the
        // final reply are not counted or passed on.
        res.set_redirect("/body", 302);
        res.set_content(std::string(5000, 'r'), "text/html");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(std::string(5000, 'n'), "text/plain");
    });
    server.start();

    struct Seen {
        std::size_t bytes = 0;
        int pieces = 0;
        std::optional<std::uint64_t> length;
    };
    // The callback keeps a reference to the Seen it was given, so that object has to live until
    // the request has ended.
    auto listened = [](Request r, Seen& seen) {
        r.on_body = [&seen](std::size_t piece, std::optional<std::uint64_t> length) {
            seen.bytes += piece;
            ++seen.pieces;
            seen.length = length;
        };
        return r;
    };

    // Only the final reply's body counts, and only when it is a success.
    Seen through_redirect;
    Request exact = listened(get(server.url("/moved")), through_redirect);
    // Exactly the size of the final body: a reply as large as the cap is accepted. If the
    // redirect's 5000 bytes counted too, the sum of 205000 would exceed it and the request would
    // fail.
    exact.max_body_bytes = 200000;
    auto all = send(exact, no_pause);
    ASSERT_TRUE(all.ok()) << all.error().message();
    EXPECT_EQ(all->body, pattern(200000));
    EXPECT_EQ(through_redirect.bytes, 200000u);
    // libcurl hands over a body in limited buffers, so 200000 bytes take several calls; the length
    // told with each is that of the whole body.
    EXPECT_GT(through_redirect.pieces, 1);
    EXPECT_EQ(through_redirect.length, 200000u);

    Seen refused;
    auto missing = send(listened(get(server.url("/missing")), refused), no_pause);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->status, 404);
    // The caller's progress callback stays silent for a 404, whose body is an explanation and not
    // the thing asked for.
    EXPECT_EQ(refused.pieces, 0);

    // One byte over the cap ends it, in memory and on its way to a file alike.
    Request over = get(server.url("/body"));
    over.max_body_bytes = 199999;
    auto too_big = exchange(over, no_pause);
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().kind, Failure::Kind::TooLarge);
    EXPECT_EQ(failure_sentence(too_big.error()), "The reply from 127.0.0.1 is larger than 199999 bytes.");
    TempDir tmp;
    auto to_file = exchange_to_file(over, tmp.path() / "body.bin", no_pause);
    ASSERT_FALSE(to_file.ok());
    EXPECT_EQ(to_file.error().kind, Failure::Kind::TooLarge);
    // Neither the target nor a temporary file may remain, although nearly the whole body could
    // have been written before the cap was hit.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A body announced longer than the cap is refused with its first piece: the rest, held back by
// the server here, is never waited for.
TEST_F(HttpClient, ABodyAnnouncedLongerThanTheCapEndsAtItsFirstPiece) {
    // Set after the hold inside the provider, so it turns true only if the client is still waiting
    // when the hold ends. The test reads it while the server has not been released.
    std::atomic<bool> held_back_sent{false};
    server.server().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
        // Ten billion bytes are announced but 1000 are sent; the call for offset 1000 then holds.
        // The announced length alone is over the cap of a million, which is why the first piece
        // can settle the matter.
        res.set_content_provider(10'000'000'000, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::string piece(1000, 'h');
                                     if (offset > 0) {
                                         server.hold();
                                         held_back_sent = true;
                                     }
                                     return sink.write(piece.data(), piece.size());
                                 });
    });
    server.start();
    Request huge = get(server.url("/huge"));
    huge.max_body_bytes = 1'000'000;
    auto refused = exchange(huge, no_pause);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Failure::Kind::TooLarge);
    // The failure carries the cap along, and too_large_sentence words it from there: 1,000,000
    // becomes "1 MB".
    EXPECT_EQ(refused.error().max_body_bytes, 1'000'000u);
    EXPECT_EQ(too_large_sentence("test service", refused.error()),
              "The test service reply was larger than 1 MB, so it was not read.");
    EXPECT_FALSE(held_back_sent) << "the client waited for more of a body it could not take";
}

TEST_F(HttpClient, AConnectLimitEndsAHandshakeThatNeverAnswers) {
    // The connection itself is made (the kernel accepts it), but no TLS answer ever comes.
    SilentListener listener;
    Request r = get(listener.url("https"));
    // The TCP connect succeeds at once, so this limit has to cover the TLS handshake as well, or
    // the request would wait on a server that stays silent.
    r.connect_limit = 300ms;
    const auto start = Clock::now();
    auto reply = send(r, no_pause);
    EXPECT_LT(Clock::now() - start, 2s);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "The server at 127.0.0.1 did not answer within 0.3 seconds.");
}

// ---- Pauses ----------------------------------------------------------------------------------

TEST_F(HttpClient, APauseEndsARequestTheServerHolds) {
    // Both routes hold the request until the server is released at the end of the test, so a
    // reply that comes back at all was ended by the pause.
    std::atomic<int> arrived{0};
    server.server().Post("/hold", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        server.hold();
        res.set_content("late", "text/plain");
    });
    server.server().Get("/download", [&](const httplib::Request&, httplib::Response& res) {
        ++arrived;
        serve_pattern(res, big, 2 * 1024 * 1024, &server);
    });
    server.start();

    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "download" : "request");
        // Made anew in each round, so the pause of the first round does not carry over into the
        // second.
        jobs::JobControl control;
        TempDir tmp;
        const auto target = tmp.path() / "model.bin";
        Request r = get(server.url(to_file ? "/download" : "/hold"));
        if (!to_file) {
            r.method = "POST";
            r.body = "{}";
        }
        // The pause comes once the server holds the request (or the download, part of it sent). A
        // missed pause would leave the request to end on its own when the hold gives up after ten
        // seconds, and not as paused; the pauser's own limit only keeps a request that never
        // arrives from hanging the test.
        const int held_before = server.holding;
        std::atomic<bool> held{false};
        std::thread pauser([&] {
            const auto guard = Clock::now() + 30s;
            while (server.holding == held_before && Clock::now() < guard) std::this_thread::sleep_for(1ms);
            // Records whether the hold really began. When the guard ran out instead, the pause
            // proves nothing, and the ASSERT_TRUE below fails the test.
            held = server.holding > held_before;
            control.set(1);
        });
        // The request runs on this thread and the pause comes from the other one, so it has to be
        // noticed while the client is waiting for data.
        auto reply =
            to_file ? exchange_to_file(r, target, control.subscribe()) : exchange(r, control.subscribe());
        pauser.join();
        ASSERT_TRUE(held);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().kind, Failure::Kind::Paused);
        EXPECT_TRUE(to_core_error(reply.error()).is_paused());
        // Two megabytes had been sent before the hold, yet neither the target nor its temporary
        // sibling may be left behind.
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_FALSE(std::filesystem::exists(library::temp_sibling(target)));
    }
    // One arrival for each round: a paused request is not sent a second time.
    EXPECT_EQ(arrived.load(), 2);
}

TEST_F(HttpClient, APauseAlreadySetSendsNothing) {
    SilentListener listener;
    jobs::JobControl control;
    // Set before anyone subscribes, so a receiver has to see the state that already holds and not
    // just later changes.
    control.set(1);
    TempDir tmp;

    Request r = get(listener.url());
    r.method = "POST";
    r.body = "{}";
    auto reply = send(r, control.subscribe());
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().is_paused());
    auto file = download(r, tmp.path() / "x.bin", control.subscribe());
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error().is_paused());
    EXPECT_FALSE(listener.pending(100ms));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    // The same request without the pause does reach the listener, so the check above means something.
    r.time_limit = 200ms;
    EXPECT_FALSE(send(r, no_pause).ok());
    EXPECT_TRUE(listener.pending(100ms));
}

// ---- Redirects -------------------------------------------------------------------------------

TEST_F(HttpClient, FollowsRedirectsAsBrowsersDo) {
    std::vector<std::string> seen;  // method, path and body of each request that reached the end
    auto end = [&](const httplib::Request& req, httplib::Response& res) {
        seen.push_back(req.method + " " + req.path + " " + req.body);
        res.set_content("arrived", "text/plain");
    };
    server.server().Get("/end", end);
    server.server().Post("/end", end);
    for (int status : {301, 302, 303, 307, 308}) {
        const std::string path = "/moved/" + std::to_string(status);
        // The status is captured by value because the handler runs long after the loop variable is
        // gone.
        auto move = [status](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/end", status);
        };
        server.server().Get(path, move);
        server.server().Post(path, move);
    }
    server.server().Get(
        "/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server.server().Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    server.start();

    struct Case {
        int status;
        std::string method;
        std::string arrives_as;
    };
    // After 301, 302 and 303 a POST arrives as a GET without its body, so the recorded line ends
    // in the space before the empty body. 307 and 308 repeat the method and the body unchanged.
    const std::vector<Case> cases = {
        {301, "POST", "GET /end "},      {302, "POST", "GET /end "},      {303, "POST", "GET /end "},
        {307, "POST", "POST /end body"}, {308, "POST", "POST /end body"}, {302, "GET", "GET /end "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        // Emptied for each case, so the size check below shows that exactly one request reached
        // the end and not merely that the right one is among them.
        seen.clear();
        Request r = get(server.url("/moved/" + std::to_string(c.status)));
        r.method = c.method;
        if (c.method == "POST") {
            r.body = "body";
            r.headers = {{"Content-Type", "text/plain"}};
        }
        auto reply = send(r, no_pause);
        ASSERT_TRUE(reply.ok()) << reply.error().message();
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "arrived");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.arrives_as);
    }

    // Not followed when asked: the redirect itself is the reply.
    Request stay = get(server.url("/moved/302"));
    stay.follow_redirects = false;
    auto reply = send(stay, no_pause);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->status, 302);
    // The Location is handed over as the server wrote it, a bare path, and the caller has to
    // resolve it.
    EXPECT_EQ(find_header(reply->headers, "location"), "/end");

    // The route points at itself, so only the client's own count of ten ends the chain.
    auto loop = send(get(server.url("/loop")), no_pause);
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().message(), "The server at 127.0.0.1 redirected the request more than 10 times.");
    // The scheme is checked on redirects too and not just on the address the caller gave; libcurl
    // itself may well speak ftp.
    auto ftp = send(get(server.url("/ftp")), no_pause);
    ASSERT_FALSE(ftp.ok());
    EXPECT_EQ(ftp.error().message(),
              "The server at 127.0.0.1 redirected the request to an address that is not a web address.");
}

TEST_F(HttpClient, ARedirectElsewhereDropsTheCredentials) {
    Loopback other;
    httplib::Headers at_other, at_same;
    other.server().Get("/headers", [&](const httplib::Request& req, httplib::Response& res) {
        at_other = req.headers;
        res.set_content("elsewhere", "text/plain");
    });
    other.start();
    server.server().Get("/away", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(other.url("/headers"), 302);
    });
    server.server().Get(
        "/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/headers", 307); });
    server.server().Get("/headers", [&](const httplib::Request& req, httplib::Response& res) {
        at_same = req.headers;
        res.set_content("here", "text/plain");
    });
    server.start();

    Request r = get(server.url("/away"));
    r.headers = {{"Authorization", "Bearer secret"},
                 {"x-goog-api-key", "secret"},
                 {"Cookie", "s=1"},
                 {"Accept", "application/json"}};
    auto away = send(r, no_pause);
    ASSERT_TRUE(away.ok()) << away.error().message();
    EXPECT_EQ(away->body, "elsewhere");
    EXPECT_EQ(at_other.count("Authorization"), 0u);
    EXPECT_EQ(at_other.count("x-goog-api-key"), 0u);
    EXPECT_EQ(at_other.count("Cookie"), 0u);
    // Accept gives nothing away and the new server needs it, so it is passed on: the headers are
    // filtered, not dropped wholesale.
    EXPECT_EQ(at_other.find("Accept")->second, "application/json");

    // The same headers go to a redirect that stays on one host and port, where the credentials
    // have to survive or the final request would be turned away.
    r.url = server.url("/here");
    auto here = send(r, no_pause);
    ASSERT_TRUE(here.ok()) << here.error().message();
    EXPECT_EQ(here->body, "here");
    EXPECT_EQ(at_same.find("x-goog-api-key")->second, "secret");
    EXPECT_EQ(at_same.find("Authorization")->second, "Bearer secret");
}

TEST_F(HttpClient, ARedirectedDownloadKeepsOnlyTheFinalBody) {
    server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/new", 301);
        // This page must not end up in the file, neither before the model's bytes nor in their
        // place.
        res.set_content("<html>moved</html>", "text/html");
    });
    server.server().Get(
        "/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("model", "x/y"); });
    server.start();
    TempDir tmp;
    auto reply = download(get(server.url("/old")), tmp.path() / "m.bin", no_pause);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(read_text(tmp.path() / "m.bin"), "model");
}

// ---- Failures in words -----------------------------------------------------------------------

TEST_F(HttpClient, FailuresAreSentencesThatNameOnlyTheHost) {
    // The secret stands in both the query and a header. The exact comparisons below leave no room
    // for it, nor for the path or the port.
    Request refused = get("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/models?key=SECRET");
    refused.headers = {{"Authorization", "Bearer SECRET"}};
    auto reply = exchange(refused, no_pause);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, Failure::Kind::Connect);
    EXPECT_FALSE(reply.error().answered);
    // The reason is a fragment that starts in lower case and has no full stop, ready to be put
    // into a longer message; send gives the same words as a finished sentence.
    EXPECT_EQ(reply.error().reason, "the server at 127.0.0.1 refused the connection");
    auto sent = send(refused, no_pause);
    ASSERT_FALSE(sent.ok());
    EXPECT_FALSE(sent.error().is_paused());
    EXPECT_EQ(sent.error().message(), "The server at 127.0.0.1 refused the connection.");

    // The file address matters most here: libcurl can read local files through such addresses, so
    // the scheme has to be checked before the request is handed over.
    for (const char* bad : {"", "not an address", "ftp://127.0.0.1/file", "file:///etc/passwd"}) {
        SCOPED_TRACE(bad);
        auto invalid = send(get(bad), no_pause);
        ASSERT_FALSE(invalid.ok());
        EXPECT_EQ(invalid.error().message(), "The address to send the request to is not a web address.");
    }

    // A server that takes the request and closes the connection without a word.
    SilentListener listener;
    std::thread rude([&] { listener.accept_and_close(); });
    auto dropped = exchange(get(listener.url()), no_pause);
    rude.join();
    ASSERT_FALSE(dropped.ok());
    // The same kind as a reply cut off halfway, but worded differently, because no byte of an
    // answer had come.
    EXPECT_EQ(dropped.error().kind, Failure::Kind::Broken);
    EXPECT_EQ(failure_sentence(dropped.error()),
              "The server at 127.0.0.1 closed the connection without answering.");
}

// ---- TLS -------------------------------------------------------------------------------------

// A certificate authority of the test's own and a server certificate it signed for 127.0.0.1.
struct TestCertificates {
    std::filesystem::path ca, cert, key;
};

// Returns nothing because the fatal assertions need that. They end this function alone, so a test
// that makes certificates asks HasFatalFailure afterwards before it goes on.
void openssl(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    process::ChildRun run;
    run.program = "/usr/bin/openssl";
    run.args = args;
    run.cwd = cwd;
    auto done = process::run_child(run);
    ASSERT_TRUE(done.ok()) << done.error().message();
    ASSERT_TRUE(done->success()) << done->stderr_bytes;
}

TestCertificates make_certificates(const std::filesystem::path& dir) {
    // Shared by both key requests. "-nodes" leaves the keys without a passphrase, as openssl would
    // otherwise stop and ask for one.
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                         "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(),
              {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Morvell Test CA"});
    openssl(ca, dir);
    std::vector<std::string> csr = {"req", "-new"};
    csr.insert(csr.end(), ec.begin(), ec.end());
    csr.insert(csr.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    openssl(csr, dir);
    // Clients match an IP address against the subjectAltName entries and not the common name, so
    // the address has to be listed here. The file is handed to the signing step, which writes its
    // extensions into the certificate.
    EXPECT_TRUE(library::write_atomic(
                    dir / "ext.cnf",
                    "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                    .ok());
    // Signing comes last because it reads what the earlier steps wrote: the authority's key and
    // certificate, the server's request and the extension file.
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"},
            dir);
    return {dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

TEST_F(HttpClient, ChecksCertificatesAndHostNames) {
    TempDir tmp;
    const TestCertificates certs = make_certificates(tmp.path());
    if (HasFatalFailure()) return;
    httplib::SSLServer tls(certs.cert.c_str(), certs.key.c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/hello",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    // Declared after tls, so it is destroyed first and has stopped the server and joined its
    // thread before the server object goes away.
    Loopback secure(&tls);
    secure.start();

    Request trusted = get(secure.url("/hello", "https"));
    trusted.ca_file = certs.ca;
    auto reply = send(trusted, no_pause);
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(reply->body, "secure");

    // The system's list does not know the test's authority.
    auto unknown = exchange(get(secure.url("/hello", "https")), no_pause);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, Failure::Kind::Tls);
    // Only the start is compared, since the words in the parentheses come from the TLS library and
    // may differ between its versions.
    EXPECT_EQ(unknown.error().reason.rfind("the certificate of 127.0.0.1 could not be verified (", 0), 0u)
        << unknown.error().reason;

    // A trusted certificate for another name is refused as well.
    Request other_name = trusted;
    // The same server is reached under another name. The authority is still the right one, so the
    // host name check alone has to refuse it.
    other_name.url = "https://localhost:" + std::to_string(secure.port()) + "/hello";
    auto mismatch = exchange(other_name, no_pause);
    ASSERT_FALSE(mismatch.ok());
    EXPECT_EQ(mismatch.error().kind, Failure::Kind::Tls);
    EXPECT_EQ(mismatch.error().reason.rfind("the certificate of localhost could not be verified (", 0), 0u)
        << mismatch.error().reason;

    Request missing_list = trusted;
    // A list that cannot be read is an error of its own; falling back to the system's list without
    // a word would check against other authorities than the caller asked for.
    missing_list.ca_file = tmp.path() / "none.pem";
    auto no_list = exchange(missing_list, no_pause);
    ASSERT_FALSE(no_list.ok());
    EXPECT_EQ(no_list.error().kind, Failure::Kind::Tls);
}

TEST_F(HttpClient, HttpsOnlyRefusesPlainAddressesAndRedirectsToThem) {
    TempDir tmp;
    const TestCertificates certs = make_certificates(tmp.path());
    if (HasFatalFailure()) return;
    server.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("in the clear", "text/plain");
    });
    server.start();
    httplib::SSLServer tls(certs.cert.c_str(), certs.key.c_str());
    ASSERT_TRUE(tls.is_valid());
    // The first step is https with a certificate that passes, so only the check on the redirect's
    // target can stop the request from going on in the clear.
    tls.Get("/down", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.url("/plain"), 302);
    });
    tls.Get("/up", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 302); });
    tls.Get("/hello",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
    Loopback secure(&tls);
    secure.start();

    // The test's authority is set here as well, so the failures below come from the https rule and
    // not from an unknown certificate.
    auto strict = [&](std::string url) {
        Request r = get(std::move(url));
        r.https_only = true;
        r.ca_file = certs.ca;
        return r;
    };
    auto plain = exchange(strict(server.url("/plain")), no_pause);
    ASSERT_FALSE(plain.ok());
    // Refused as an invalid request although the server is up and would answer, while the redirect
    // below needs one exchange before it can be refused.
    EXPECT_EQ(plain.error().kind, Failure::Kind::Invalid);
    EXPECT_EQ(failure_sentence(plain.error()), "The address to send the request to is not an https address.");

    auto down = exchange(strict(secure.url("/down", "https")), no_pause);
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(failure_sentence(down.error()),
              "The server at 127.0.0.1 redirected the request to an address that is not https.");

    // The rule lets redirects through as long as they stay on https, so it is not the same as
    // turning redirects off.
    auto up = send(strict(secure.url("/up", "https")), no_pause);
    ASSERT_TRUE(up.ok()) << up.error().message();
    EXPECT_EQ(up->body, "secure");
    // Without the rule the same redirect is followed.
    Request lax = strict(secure.url("/down", "https"));
    lax.https_only = false;
    auto followed = send(lax, no_pause);
    ASSERT_TRUE(followed.ok()) << followed.error().message();
    EXPECT_EQ(followed->body, "in the clear");
}

}  // namespace
