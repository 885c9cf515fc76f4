// Status codes written the way messages show them.

#include "core/http/status.hpp"

#include <gtest/gtest.h>

namespace {

using core::http::reason_phrase;
using core::http::status_text;

TEST(HttpStatus, WritesTheCodeWithItsStandardPhrase) {
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {405, "405 Method Not Allowed"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {504, "504 Gateway Timeout"},
        {299, "299 <unknown status code>"},
        {499, "499 <unknown status code>"},
        {0, "0 <unknown status code>"},
        {1000, "1000 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
    EXPECT_EQ(reason_phrase(418), "I'm a teapot");
    EXPECT_EQ(reason_phrase(306), std::nullopt);
}

}  // namespace
