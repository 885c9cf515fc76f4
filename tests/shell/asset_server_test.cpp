// The asset server on a real loopback socket: headers, ranges, streaming, keep-alive and refusals.

#include "shell/asset_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Speaks raw HTTP over blocking sockets to a server that the fixture starts on loopback for each
// test. The fixture writes a small library, allows its folder, starts the server and then builds
// requests with get. Most tests pass these to ask, which opens a connection, sends, reads one
// Reply and closes; tests about keep-alive or shutdown hold the descriptor themselves. A Reply
// with status 0 means that the connection ended before a whole head arrived.
int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    std::string header(const std::string& name) const {
        auto at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "<none>";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// Reads one answer from an open connection, its body by Content-Length (none for HEAD).
Reply read_reply(int fd, bool head_only = false) {
    Reply r;
    std::string data;
    char buf[65536];
    while (data.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return r;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t end = data.find("\r\n\r\n");
    // Keeps the first CRLF of the blank line, so the last header also ends in CRLF and header()
    // can find where its value stops.
    r.head = data.substr(0, end + 2);
    // "HTTP/1.1 " is 9 characters long, so the three status digits start at index 9.
    r.status = std::atoi(r.head.substr(9, 3).c_str());
    // One recv may bring the head and the start of the body together; what follows the blank line
    // already counts towards the length.
    r.body = data.substr(end + 4);
    // A HEAD answer names the length of a body it does not send, so waiting for that many bytes
    // would block. An answer without the header is taken to have no body.
    std::size_t length =
        head_only ? 0
                  : std::stoull(r.header("Content-Length") == "<none>" ? "0" : r.header("Content-Length"));
    while (r.body.size() < length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A connection that ends early leaves a short body, which the caller's comparison then
        // reports.
        if (n <= 0) break;
        r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

Reply ask(int port, const std::string& request, bool head_only = false) {
    int fd = connect_to(port);
    ::send(fd, request.data(), request.size(), 0);
    Reply r = read_reply(fd, head_only);
    ::close(fd);
    return r;
}

class AssetServerTest : public ::testing::Test {
protected:
    // The order matters: the port is known once the server has started, and get needs host to cut
    // the address apart.
    void SetUp() override {
        library = tmp.path() / "Morvell";
        fs::create_directories(library / "Film" / ".work");
        // The fixed seed gives the same film bytes in each run, so a failure can be repeated.
        std::mt19937 gen(7);
        // 3 MiB and 17 bytes is 48 buffers of 65536 plus a rest, so the body takes many reads and
        // does not end on a buffer boundary.
        film.resize(3 * 1024 * 1024 + 17);
        for (auto& c : film) c = static_cast<char>(gen());
        std::ofstream(library / "Film" / "film.mp4", std::ios::binary) << film;
        std::ofstream(library / "Film" / ".work" / "frame.jpg", std::ios::binary) << "JPEG";
        // This sibling's name begins with the library's whole name, so a plain prefix comparison
        // would wrongly let it through.
        fs::create_directories(tmp.path() / "Morvell2");
        std::ofstream(tmp.path() / "Morvell2" / "x.jpg", std::ios::binary) << "NO";
        ASSERT_TRUE(scope.allow_folder(library));
        ASSERT_TRUE(server.start());
        host = "127.0.0.1:" + std::to_string(server.port());
    }

    // Builds a request for a file. Each header in extra must bring its own CRLF, since the CRLF
    // added last is the blank line that ends the head.
    std::string get(const fs::path& p, const std::string& extra = "", const std::string& method = "GET") {
        std::string target = server.url_for(p).substr(std::string("http://").size() + host.size());
        return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }

    // Members are destroyed in reverse order, so the server goes before the scope it was given and
    // before the directory it serves from.
    testing_support::TempDir tmp;
    fs::path library;
    std::string film;
    shell::AssetScope scope;
    shell::AssetServer server{scope, "morvell://localhost"};
    std::string host;
};

TEST_F(AssetServerTest, ListensOnLoopbackWithAFreshToken) {
    EXPECT_EQ(server.token().size(), 32u);
    EXPECT_EQ(server.base_url(),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/" + server.token() + "/");
    EXPECT_NE(shell::make_token(), shell::make_token());
    // The slashes of the file path are encoded too, so the whole path is one segment after the
    // token.
    EXPECT_EQ(server.url_for("/a b/c.mp4"), server.base_url() + "%2Fa%20b%2Fc.mp4");
}

TEST_F(AssetServerTest, ServesWholeFilesWithTheirHeaders) {
    Reply r = ask(server.port(), get(library / "Film" / "film.mp4"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "video/mp4");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(film.size()));
    EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "morvell://localhost");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(r.body == film);
    Reply dot = ask(server.port(), get(library / "Film" / ".work" / "frame.jpg"));
    EXPECT_EQ(dot.status, 200);
    EXPECT_EQ(dot.body, "JPEG");
    Reply head = ask(server.port(), get(library / "Film" / "film.mp4", "", "HEAD"), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(film.size()));
    EXPECT_EQ(head.body, "");
}

TEST_F(AssetServerTest, AnswersRangesSoMediaCanSeek) {
    // Both ends of a range are included, so 1000000-1000009 is 10 bytes.
    Reply part = ask(server.port(), get(library / "Film" / "film.mp4", "Range: bytes=1000000-1000009\r\n"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000000-1000009/" + std::to_string(film.size()));
    EXPECT_EQ(part.header("Content-Length"), "10");
    EXPECT_TRUE(part.body == film.substr(1000000, 10));
    // A range without a start counts from the end: these are the last 5 bytes.
    Reply tail = ask(server.port(), get(library / "Film" / "film.mp4", "Range: bytes=-5\r\n"));
    EXPECT_EQ(tail.status, 206);
    EXPECT_TRUE(tail.body == film.substr(film.size() - 5));
    // The start lies past the 3145745 bytes of the film, so nothing can be sent, and the answer
    // names the real size instead.
    Reply beyond = ask(server.port(), get(library / "Film" / "film.mp4", "Range: bytes=99999999-\r\n"));
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(film.size()));
}

TEST_F(AssetServerTest, KeepsAConnectionForSeveralRequests) {
    int fd = connect_to(server.port());
    for (int i = 0; i < 3; ++i) {
        // The windows are 0-3, 1-4 and 2-5. They overlap but differ, so an answer repeated from an
        // earlier request would not match.
        std::string req = get(library / "Film" / "film.mp4",
                              "Range: bytes=" + std::to_string(i) + "-" + std::to_string(i + 3) + "\r\n");
        ::send(fd, req.data(), req.size(), 0);
        // The answer is read to its end before the next request; bytes left over would be taken
        // for the start of the next head.
        Reply r = read_reply(fd);
        EXPECT_EQ(r.status, 206);
        EXPECT_TRUE(r.body == film.substr(static_cast<std::size_t>(i), 4));
    }
    ::close(fd);
}

TEST_F(AssetServerTest, RefusesWhatItMustNotServe) {
    std::string token = server.token();
    auto status = [&](const std::string& req) { return ask(server.port(), req).status; };
    // This file exists, yet the answer is 403 and not 404: the scope decides before the file's
    // presence matters.
    EXPECT_EQ(status(get(tmp.path() / "Morvell2" / "x.jpg")), 403);
    EXPECT_EQ(status(get(library / "Film" / "missing.mp4")), 404);
    EXPECT_EQ(status(get(library / "Film")), 404);  // a folder
    // Decoded, this path climbs from Film up to the temporary directory and names the existing
    // Morvell2/x.jpg, though its text begins with the allowed folder.
    EXPECT_EQ(status("GET /" + token + "/" + shell::encode_uri_component(library.string()) +
                     "%2FFilm%2F..%2F..%2FMorvell2%2Fx.jpg HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
              403);
    // The token keeps its length and differs in its first character, while the file asked for is
    // one that would be served.
    EXPECT_EQ(status("GET /x" + token.substr(1) + "/" +
                     shell::encode_uri_component((library / "Film" / "film.mp4").string()) +
                     " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
              403);
    std::string good = get(library / "Film" / "film.mp4");
    std::string other_host = good;
    other_host.replace(other_host.find("Host: 127.0.0.1"), 15, "Host: localhost");
    EXPECT_EQ(status(other_host), 403);
    EXPECT_EQ(status(get(library / "Film" / "film.mp4", "", "DELETE")), 405);
    EXPECT_EQ(status(get(library / "Film" / "film.mp4", "Content-Length: 3\r\n") + "abc"), 400);
    EXPECT_EQ(status("NONSENSE\r\n\r\n"), 400);
    EXPECT_EQ(status("GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n"), 431);
    Reply refused = ask(server.port(), get(tmp.path() / "Morvell2" / "x.jpg"));
    // Refusals name the allowed origin too, so the page can read the status of a failed request.
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "morvell://localhost");
}

// A FIFO would hold the server's thread for ever if it were opened for reading; a socket or a
// device is no file either. Each answers 404, and the connection goes on serving.
TEST_F(AssetServerTest, ServesOnlyRegularFiles) {
    const fs::path fifo = library / "Film" / "stream.mp4", socket_file = library / "Film" / "talk.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_file.c_str());
    // Binding creates the socket's entry in the library folder, which is what the request then
    // names.
    ASSERT_EQ(::bind(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Lets a server thread stuck on the FIFO go at the end, should there be one.
    struct Unblock {
        const fs::path& fifo;
        int unix_socket;
        // Opening the write end releases a reader blocked in open. O_NONBLOCK makes this open fail
        // at once when there is no reader, instead of blocking the test. As a local it runs before
        // the fixture destroys the server, which may have to wait for that thread.
        ~Unblock() {
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ::close(unix_socket);
        }
    } unblock{fifo, unix_socket};

    int fd = connect_to(server.port());
    // A server that hangs fails the test instead of holding it.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Both requests use the one connection, so the second also shows that the first 404 did not
    // close it.
    for (const fs::path& p : {fifo, socket_file}) {
        std::string req = get(p);
        ::send(fd, req.data(), req.size(), 0);
        Reply r = read_reply(fd);
        ASSERT_EQ(r.status, 404) << p;
        EXPECT_EQ(r.body, "Not Found") << p;
    }
    std::string req = get(library / "Film" / ".work" / "frame.jpg");
    ::send(fd, req.data(), req.size(), 0);
    EXPECT_EQ(read_reply(fd).body, "JPEG");
    ::close(fd);
}

// No answer may be taken for another type than it names, and a library file that could run
// script is sandboxed when opened on its own.
TEST_F(AssetServerTest, NoAnswerIsSniffedAndScriptTypesAreSandboxed) {
    std::ofstream(library / "Film" / "page.html") << "<script>parent.postMessage(1, '*')</script>";
    std::ofstream(library / "Film" / "drawing.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    struct Case {
        std::string request;
        int status;
        std::string policy;
    };
    // The sandbox goes with successful answers for HTML and SVG, HEAD included. A missing .svg and
    // an OPTIONS request for an existing one carry no policy, while nosniff is expected in all the
    // rows.
    const Case cases[] = {
        {get(library / "Film" / "page.html"), 200, "sandbox"},
        {get(library / "Film" / "drawing.svg"), 200, "sandbox"},
        {get(library / "Film" / "drawing.svg", "", "HEAD"), 200, "sandbox"},
        {get(library / "Film" / "film.mp4", "Range: bytes=0-3\r\n"), 206, "<none>"},
        {get(library / "Film" / ".work" / "frame.jpg"), 200, "<none>"},
        {get(library / "Film" / "missing.svg"), 404, "<none>"},
        {get(tmp.path() / "Morvell2" / "x.jpg"), 403, "<none>"},
        {get(library / "Film" / "drawing.svg", "", "OPTIONS"), 204, "<none>"},
    };
    for (const Case& c : cases) {
        // rfind from position 0 tests whether the request starts with HEAD; read_reply must know,
        // or it would wait for a body that does not come.
        Reply r = ask(server.port(), c.request, c.request.rfind("HEAD", 0) == 0);
        EXPECT_EQ(r.status, c.status) << c.request;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.request;
        EXPECT_EQ(r.header("Content-Security-Policy"), c.policy) << c.request;
    }
}

TEST_F(AssetServerTest, StopsWithConnectionsStillOpen) {
    int idle = connect_to(server.port());
    ASSERT_GE(idle, 0);
    server.stop();
    char c;
    // Either an orderly end (0) or a reset (-1) will do. The read has no time limit, so a stop
    // that left this connection open would hang here.
    EXPECT_LE(::recv(idle, &c, 1, 0), 0);
    ::close(idle);
    EXPECT_EQ(connect_to(server.port()), -1);
}

}  // namespace
