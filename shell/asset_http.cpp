/*
 * Turns the text of an HTTP request head into a decision about which file may be read, and which
 * bytes of it. parse_request_head splits the head into an HttpRequest; decide_asset_request then
 * checks method, Host, token and path in that order and stops at the first refusal. parse_range
 * works on its own from a header value and a file size, and response_head builds the text of the
 * answer. Nothing here opens a file or a socket or keeps state between calls.
 */
#include "shell/asset_http.hpp"

#include <charconv>

#include "core/http/status.hpp"

namespace shell {

namespace {

// Folds only ASCII letters, whatever the locale; bytes outside A to Z must match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    // 19 digits at most: 9999999999999999999 is still below the 64-bit limit of
    // 18446744073709551615, so overflow cannot occur. Longer numbers are refused even when leading
    // zeros make them small.
    if (s.empty() || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits. from_chars skips no spaces and takes no sign for an unsigned
    // value, so "+5", "-5" and "5x" all give none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Compares in time independent of where the texts first differ, so the token cannot be guessed
// one character at a time.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered over the full length, with no early exit at the first one.
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// The first match wins when a header is repeated. The pointer refers into `headers` and holds only
// while that vector is left unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
    for (auto& [k, v] : headers)
        if (iequals(k, name)) return &v;
    return nullptr;
}

bool HttpRequest::keep_alive() const {
    const std::string* connection = header("Connection");
    // HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1, below, keeps it
    // unless the client asks to close.
    if (version == "HTTP/1.0") return connection && iequals(trim(*connection), "keep-alive");
    return !(connection && iequals(trim(*connection), "close"));
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
    HttpRequest r;
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    // The last space, not the second, ends the target, so "GET /a b HTTP/1.1" gives the target "/a
    // b". With a single space both searches find the same place and the line is refused.
    std::size_t sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    if (r.method.empty() || r.target.empty() || (r.version != "HTTP/1.1" && r.version != "HTTP/1.0"))
        return std::nullopt;
    // eol is the end of the line just handled. When no further line break is found, the remaining
    // text is still read as the last header and the loop then ends.
    while (eol != std::string_view::npos) {
        head.remove_prefix(eol + 2);
        eol = head.find("\r\n");
        std::string_view h = head.substr(0, eol);
        if (h.empty()) break;
        std::size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
    }
    return r;
}

AssetDecision decide_asset_request(const HttpRequest& request, const AssetIdentity& identity,
                                   const AssetScope& scope) {
    if (request.method != "GET" && request.method != "HEAD") return {405, {}};
    // Another name for this machine (a DNS name rebound to 127.0.0.1) would let a web page read
    // the answers: only the exact loopback address with this port is served.
    const std::string* host = request.header("Host");
    if (!host || *host != "127.0.0.1:" + std::to_string(identity.port)) return {403, {}};
    std::string_view target = request.target;
    // The target must read "/", token, "/", then the path. The length is tested first because the
    // later index and substr rely on it: a 32-digit token needs at least 34 characters.
    if (target.size() < identity.token.size() + 2 || target[0] != '/' ||
        !same_secret(target.substr(1, identity.token.size()), identity.token) ||
        target[identity.token.size() + 1] != '/')
        return {403, {}};
    // Both slashes go with the token, so the file path must bring its own leading slash, usually
    // escaped: "%2Ffilms%2Fa.mp4" decodes to "/films/a.mp4".
    target.remove_prefix(identity.token.size() + 2);
    // The page's encoder writes "?" and "#" as escapes; a raw one starts the query.
    target = target.substr(0, target.find_first_of("?#"));
    // Decoded after the query is cut off, so an escaped "?" or "#" in a file name survives.
    auto decoded = percent_decode(target);
    if (!decoded) return {400, {}};
    // Checked on the decoded text, so that "%2e%2e" is refused just like "..". An empty path fails
    // here too.
    if (!checked_components(*decoded)) return {403, {}};
    std::filesystem::path path(*decoded);
    if (!scope.allows(path)) return {403, {}};
    return {200, path};
}

// For a file of 1000 bytes, "bytes=-200" gives 800 to 999, "bytes=900-5000" gives 900 to 999, and
// "bytes=1000-" is unsatisfiable. A header that cannot be understood is ignored rather than
// refused.
RangeAnswer parse_range(const std::string* header, std::uint64_t size) {
    RangeAnswer whole;
    if (!header) return whole;
    std::string_view h = trim(*header);
    constexpr std::string_view unit = "bytes=";
    if (h.substr(0, unit.size()) != unit) return whole;
    h.remove_prefix(unit.size());
    if (h.find(',') != std::string_view::npos)
        return whole;  // several ranges: the whole file serves them all
    std::size_t dash = h.find('-');
    if (dash == std::string_view::npos) return whole;
    std::string_view a = trim(h.substr(0, dash)), b = trim(h.substr(dash + 1));
    RangeAnswer out;
    out.kind = RangeAnswer::Kind::partial;
    if (a.empty()) {
        auto suffix = decimal(b);
        if (!suffix) return whole;
        // The last zero bytes, or any suffix of an empty file, select nothing; going on would make
        // size - 1 wrap around for an empty file.
        if (*suffix == 0 || size == 0) return {RangeAnswer::Kind::unsatisfiable, {}};
        std::uint64_t n = *suffix < size ? *suffix : size;
        out.range = {size - n, size - 1};
        return out;
    }
    auto first = decimal(a);
    if (!first) return whole;
    // Starts at the last byte of the file, which also serves an open end such as "bytes=500-". An
    // empty file gets 0 only to avoid the wrap; the size test below then turns it away.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        auto l = decimal(b);
        // A reversed range such as "bytes=5-2" counts as not understood, so the whole file is the
        // answer even when its start lies past the end.
        if (!l || *l < *first) return whole;
        if (*l < last) last = *l;
    }
    if (*first >= size) return {RangeAnswer::Kind::unsatisfiable, {}};
    out.range = {*first, last};
    return out;
}

std::string_view status_reason(int status) {
    // The server only ever answers codes the standard names; anything else is its own fault.
    return core::http::reason_phrase(status).value_or("Internal Server Error");
}

std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_reason(status)) + "\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    return out;
}

}  // namespace shell
