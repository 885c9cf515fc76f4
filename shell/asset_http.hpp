#pragma once
// The asset server's HTTP rules, apart from its sockets: reading a request head, deciding what
// a request may read, and answering byte ranges.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/asset_scope.hpp"

namespace shell {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    /// Returns a header's value by name (any case); null when absent.
    const std::string* header(std::string_view name) const;
    /// Tells whether the connection stays open after the answer.
    bool keep_alive() const;
};

/// Reads a request head (the text before the blank line); none when it is malformed.
std::optional<HttpRequest> parse_request_head(std::string_view head);

/// What the server knows of itself to check a request against.
struct AssetIdentity {
    std::uint16_t port = 0;
    std::string token;       // 32 hex digits, made at start-up
    std::string app_origin;  // the only origin named in Access-Control-Allow-Origin
};

/// The outcome of checking a request before any file is touched.
struct AssetDecision {
    int status = 200;  // 200 to go on; otherwise the refusal's status
    std::filesystem::path path;
};

/// Checks method, Host header, token and path (decoded, no "."/".."/NUL, inside the scope).
AssetDecision decide_asset_request(const HttpRequest& request, const AssetIdentity& identity,
                                   const AssetScope& scope);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

struct RangeAnswer {
    enum class Kind { whole, partial, unsatisfiable } kind = Kind::whole;
    ByteRange range;
};

/// Reads a Range header against a file's size; a header it does not understand gives the whole file.
RangeAnswer parse_range(const std::string* header, std::uint64_t size);

/// Writes a response head with the status line and the headers, ending with the blank line.
std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);

/// Returns the reason phrase of a status.
std::string_view status_reason(int status);

}  // namespace shell
