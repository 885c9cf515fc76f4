// The asset server's request rules and byte ranges, without sockets.

#include "shell/asset_http.hpp"

#include <gtest/gtest.h>

namespace {

// Checks the asset server's pure functions by calling them directly: a request head is parsed, a
// request is judged against an identity and a folder scope, a Range header is turned into byte
// offsets, and a response head is written out. Most rules sit in tables whose rows pair an input
// with the expected answer, so a new rule usually means a new row. This token is shared by the
// identity and the targets built in the decision test.
const std::string page_token = "0123456789abcdef0123456789abcdef";

shell::HttpRequest request(std::string method, std::string target, std::string host) {
    shell::HttpRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.version = "HTTP/1.1";
    r.headers.push_back({"Host", std::move(host)});
    return r;
}

TEST(AssetHttp, ParsesARequestHead) {
    // The lower-case name and the spaces around the value are deliberate: lookup must ignore case,
    // and the value must come back trimmed as "bytes=0-1".
    auto r = shell::parse_request_head(
        "GET /a/b?c HTTP/1.1\r\nHost: 127.0.0.1:5\r\nrange:  bytes=0-1 \r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "GET");
    EXPECT_EQ(r->target, "/a/b?c");
    ASSERT_TRUE(r->header("Range"));
    EXPECT_EQ(*r->header("RANGE"), "bytes=0-1");
    EXPECT_FALSE(r->keep_alive());
    EXPECT_FALSE(r->header("Cookie"));
    // In turn: nothing at all, a request line without target and version, an unsupported version,
    // a header line without a colon, and a header with an empty name.
    for (const char* bad : {"", "GET\r\n\r\n", "GET / HTTP/2\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n",
                            "GET / HTTP/1.1\r\n: empty\r\n\r\n"})
        EXPECT_FALSE(shell::parse_request_head(bad)) << bad;
    // With no Connection header, an HTTP/1.0 request must not keep the connection open.
    auto old = shell::parse_request_head("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->keep_alive());
}

TEST(AssetHttp, DecidesWhatARequestMayRead) {
    shell::AssetScope scope;
    ASSERT_TRUE(scope.allow_folder("/lib"));
    shell::AssetIdentity id{4321, page_token, "morvell://localhost"};
    const std::string host = "127.0.0.1:4321";
    const std::string base = "/" + page_token + "/";
    struct Case {
        std::string method, target, host;
        int status;
    };
    // Rows expecting a refusal mostly change one thing in an accepted request, so a failure points
    // at one rule. The token ending in "0" has the right length but a wrong last character,
    // "/lib2" shares only a text prefix with "/lib", and ".work" is an ordinary name while "." and
    // ".." segments are refused. A cut-off escape, "%2", is malformed and gives 400, not 403.
    const Case cases[] = {
        {"GET", base + "%2Flib%2Ffilm.mp4", host, 200},
        {"HEAD", base + "%2Flib%2F.work%2Fa.png", host, 200},
        {"GET", base + "%2Flib%2Ffilm.mp4?t=5", host, 200},
        {"GET", base + "/lib/film.mp4", host, 200},  // unencoded slashes name the same path
        {"POST", base + "%2Flib%2Ffilm.mp4", host, 405},
        {"GET", base + "%2Flib%2Ffilm.mp4", "localhost:4321", 403},
        {"GET", base + "%2Flib%2Ffilm.mp4", "127.0.0.1:4322", 403},
        {"GET", base + "%2Flib%2Ffilm.mp4", "127.0.0.1", 403},
        {"GET", "/%2Flib%2Ffilm.mp4", host, 403},
        {"GET", "/" + page_token, host, 403},
        {"GET", "/" + page_token.substr(0, 31) + "0/%2Flib%2Ffilm.mp4", host, 403},
        {"GET", "/" + page_token + "x%2Flib%2Ffilm.mp4", host, 403},
        {"GET", base + "%2Flib%2F..%2Fetc%2Fpasswd", host, 403},
        {"GET", base + "%2Flib%2F.%2Ffilm.mp4", host, 403},
        {"GET", base + "%2Flib%2Ffilm%00.mp4", host, 403},
        {"GET", base + "%2Flib2%2Ffilm.mp4", host, 403},
        {"GET", base + "lib%2Ffilm.mp4", host, 403},
        {"GET", base + "%2Flib%2Ffilm%2", host, 400},
    };
    for (auto& c : cases) {
        auto d = shell::decide_asset_request(request(c.method, c.target, c.host), id, scope);
        EXPECT_EQ(d.status, c.status) << c.method << " " << c.target << " Host " << c.host;
    }
    auto missing_host = request("GET", base + "%2Flib%2Ffilm.mp4", host);
    missing_host.headers.clear();
    EXPECT_EQ(shell::decide_asset_request(missing_host, id, scope).status, 403);
    // The path handed back is fully decoded: %2F becomes a slash and %20 a space.
    EXPECT_EQ(
        shell::decide_asset_request(request("GET", base + "%2Flib%2FFilm%20One%2Fa.png", host), id, scope)
            .path,
        "/lib/Film One/a.png");
}

TEST(AssetHttp, AnswersByteRanges) {
    using K = shell::RangeAnswer::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        K kind;
        std::uint64_t first, last;
    };
    // Both ends are inclusive, so 1000 bytes end at offset 999. "bytes=-100" means the last 100:
    // 1000 - 100 = 900, giving 900 to 999; a longer suffix starts at 0. A start at or past the
    // size is unsatisfiable, while reversed, multiple or unreadable ranges fall back to the whole
    // file.
    const Case cases[] = {
        {"bytes=0-99", 1000, K::partial, 0, 99},
        {"bytes=500-", 1000, K::partial, 500, 999},
        {"bytes=-100", 1000, K::partial, 900, 999},
        {"bytes=-5000", 1000, K::partial, 0, 999},
        {"bytes=900-5000", 1000, K::partial, 900, 999},
        {"bytes=999-999", 1000, K::partial, 999, 999},
        {"bytes=1000-", 1000, K::unsatisfiable, 0, 0},
        {"bytes=-0", 1000, K::unsatisfiable, 0, 0},
        {"bytes=0-", 0, K::unsatisfiable, 0, 0},
        {"bytes=5-2", 1000, K::whole, 0, 0},
        {"bytes=0-1,5-6", 1000, K::whole, 0, 0},
        {"items=0-1", 1000, K::whole, 0, 0},
        {"bytes=a-b", 1000, K::whole, 0, 0},
        {"bytes=", 1000, K::whole, 0, 0},
    };
    for (auto& c : cases) {
        std::string h = c.header;
        auto r = shell::parse_range(&h, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        // Offsets are compared for partial answers only; the zeros in the other rows are fillers.
        if (r.kind == K::partial) {
            EXPECT_EQ(r.range.first, c.first) << c.header;
            EXPECT_EQ(r.range.last, c.last) << c.header;
        }
    }
    // A null pointer stands for a request without a Range header.
    EXPECT_EQ(shell::parse_range(nullptr, 10).kind, K::whole);
}

TEST(AssetHttp, WritesAResponseHead) {
    // The comparison is exact, so headers must keep the order given and a blank line must end the
    // head.
    EXPECT_EQ(shell::response_head(206, {{"Content-Length", "4"}, {"Accept-Ranges", "bytes"}}),
              "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\nAccept-Ranges: bytes\r\n\r\n");
}

}  // namespace
