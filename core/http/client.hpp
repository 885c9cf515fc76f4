#pragma once
// The HTTPS client every engine sends through: one request and its whole reply, a reply streamed
// into a file, and an end as soon as the job's control asks for a pause.
//
// Certificates and host names are always checked against the system's trusted list. Redirects
// are followed (at most 10): 303, and 301 or 302 after a POST, go on as a GET without the body;
// 307 and 308 repeat the request as it was. When a redirect leads to another scheme, host or port,
// only the headers that carry no credentials (Accept, Accept-Language, Content-Language,
// Content-Type, User-Agent) go with it, so an API key in a header never reaches a stranger.
// Replies are not decompressed (no Accept-Encoding is sent): the body is the bytes as they came.
// Nothing here logs; failure texts name the host, never the whole address or a header.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"

namespace core::http {

struct Header {
    std::string name;
    std::string value;
};

/// One part of a multipart/form-data body.
struct FormPart {
    std::string name;
    // A text field's value, or the content of a bytes part.
    std::string bytes;
    // A file part reads its content from this file while the request is sent.
    std::optional<std::filesystem::path> file;
    // The part's file name; set for file and bytes parts, none for a text field.
    std::optional<std::string> file_name;
    // The part's own Content-Type line; none writes no such line.
    std::optional<std::string> content_type;
};

/// Makes a plain text field of a form.
FormPart text_field(std::string name, std::string value);
/// Makes a form part holding bytes under a file name.
FormPart bytes_part(std::string name, std::string file_name, std::string bytes,
                    std::optional<std::string> content_type = std::nullopt);
/// Makes a form part whose content is read from a file on disk while the request is sent.
FormPart file_part(std::string name, std::filesystem::path path, std::string file_name,
                   std::optional<std::string> content_type = std::nullopt);

struct Request {
    std::string method = "GET";
    // An http or https address.
    std::string url;
    // Sent in this order. A request of a method that carries a body (anything but GET, HEAD,
    // DELETE and OPTIONS without one) is sent without a Content-Type unless it names one here,
    // even when its body is empty.
    std::vector<Header> headers;
    // Sent as it is. A request with form parts sends them as multipart/form-data instead, under a
    // Content-Type of its own.
    std::string body;
    std::vector<FormPart> form;
    // A body read from this file while the request is sent, its size announced as Content-Length;
    // it takes the place of `body` (form parts still go first).
    std::optional<std::filesystem::path> body_file;
    // Where in `body_file` the body starts, and how many bytes it has (none: to the file's end).
    // A stretch that reaches past the end of the file is refused before anything is sent.
    std::uint64_t body_file_offset = 0;
    std::optional<std::uint64_t> body_file_length;
    // How long connecting (with the TLS handshake) may take; none leaves libcurl's own five minutes.
    std::optional<std::chrono::milliseconds> connect_limit;
    // How long the whole exchange may take, redirects included; none sets no limit.
    std::optional<std::chrono::milliseconds> time_limit;
    // How long the exchange may go without a byte arriving, in whole seconds (a part of one counts
    // as one); none sets no such limit. For large downloads, where no whole limit fits every line.
    std::optional<std::chrono::milliseconds> stall_limit;
    bool follow_redirects = true;
    // Only https, for the address and every redirect: an http address is refused, not followed.
    bool https_only = false;
    // The most bytes the final reply's body may have; a longer body, or one announced longer, ends
    // the exchange at once and drops the connection (TooLarge). Every reply read into memory has
    // one, named beside the call that reads it.
    std::optional<std::uint64_t> max_body_bytes;
    // Told of each piece of a 2xx final reply's body as it arrives, with the length the reply
    // announced (none when it did not say). Runs on the sending thread.
    std::function<void(std::size_t piece, std::optional<std::uint64_t> length)> on_body;
    // Trusts the authorities in this file instead of the system's list: for tests with a
    // certificate authority of their own. Checking stays on.
    std::optional<std::filesystem::path> ca_file;
};

struct Response {
    int status = 0;
    // The final reply's headers as they came (HTTP/2 sends lower-case names).
    std::vector<Header> headers;
    std::string body;
};

/// Why an exchange ended without a whole reply.
struct Failure {
    enum class Kind {
        Paused,   // the job's control asked for a pause
        Invalid,  // the request could not be sent as given (address, header)
        Connect,  // the name was not found, or no connection could be made
        Tls,      // no secure connection: certificate, host name or handshake
        Timeout,  // a time limit ran out
        Broken,   // the connection broke, or the server answered with something that is not HTTP
        File,     // a file part could not be read, or a download's file could not be written
        TooLarge, // the reply's body was longer than the request's max_body_bytes
    };
    Kind kind = Kind::Broken;
    // A status line had arrived: the reply broke off while its body was read.
    bool answered = false;
    // The status of the reply that broke off, when `answered`.
    std::optional<int> status;
    // The request's `max_body_bytes`, when the body was TooLarge.
    std::uint64_t max_body_bytes = 0;
    // What happened, as a clause to put inside an engine's own sentence: it starts with a
    // lower-case word and has no full stop ("the server at api.example.com refused the connection").
    std::string reason;
};

/// Returns the failure as a whole sentence: its reason with a capital and a full stop.
std::string failure_sentence(const Failure& failure);

/// Turns a failure into the core's error: Paused for a pause, else a Message with its sentence.
CoreError to_core_error(const Failure& failure);

/// Returns the sentence of a TooLarge failure, naming who answered and the request's limit in
/// whole megabytes (bytes ÷ 1,000,000): "The {engine} reply was larger than {N} MB, so it was not
/// read."
std::string too_large_sentence(std::string_view engine, const Failure& failure);

/// Tells whether an address is http or https on the same host as another (any port).
bool same_http_host(const std::string& url, const std::string& base);

/// Returns the first value of a header, names compared without regard to case.
std::optional<std::string> find_header(const std::vector<Header>& headers, std::string_view name);

/// Replaces every header of that name (any case) with one holding the value.
void set_header(std::vector<Header>& headers, std::string name, std::string value);

/// Sends a request and reads its whole reply, whatever its status.
///
/// A pause requested before the call sends nothing; one requested while it runs drops the
/// connection at once.
Expected<Response, Failure> exchange(const Request& request, const jobs::ControlReceiver& control);

/// Sends a request and reads its whole reply; fails with Paused or with the failure's sentence.
Result<Response> send(const Request& request, const jobs::ControlReceiver& control);

/// Sends a request and streams the body of a 2xx reply into `target`.
///
/// The bytes go to the temporary sibling of `target` and are renamed onto it only once the whole
/// body has arrived; a failed or paused download removes the temporary file and leaves `target`
/// as it was. The answered Response has an empty body then. Any other status writes nothing and
/// keeps that reply's body in memory. Two downloads to targets that share a temporary sibling
/// must not run at once.
Expected<Response, Failure> exchange_to_file(const Request& request, const std::filesystem::path& target,
                                             const jobs::ControlReceiver& control);

/// Streams a reply into a file as `exchange_to_file` does; fails with Paused or the failure's sentence.
Result<Response> download(const Request& request, const std::filesystem::path& target,
                          const jobs::ControlReceiver& control);

/// Returns the body of a reply as it was received. A body that broke off never gets here: the
/// send fails with a Failure whose `answered` is set.
std::string_view read_response_bytes(const Response& response);

/// Returns the body decoded to UTF-8 by the charset of its Content-Type (UTF-8 when none).
std::string response_text(const Response& response);

/// Reads the body, decoded as `response_text` does, as one JSON value.
Result<json::JsonValue> read_json_value(const Response& response);

/// Makes the body the compact JSON text of a value or record, with Content-Type application/json.
template <class T>
Result<void> set_json_body(Request& request, const T& value) {
    auto text = json::to_compact_json(value);
    if (!text) return fail(CoreError::json(std::move(text).error()));
    request.body = std::move(text).value();
    request.form.clear();
    set_header(request.headers, "Content-Type", "application/json");
    return {};
}

/// Sends a request whose body is the JSON text of a value or record (the method is the request's);
/// read the reply with `response_text` or `read_json_value`.
template <class T>
Result<Response> send_json(Request request, const T& value, const jobs::ControlReceiver& control) {
    if (auto set = set_json_body(request, value); !set) return fail(std::move(set).error());
    return send(request, control);
}

}  // namespace core::http
