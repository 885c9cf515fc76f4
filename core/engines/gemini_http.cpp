/*
 * Sends requests to Gemini and turns whatever goes wrong into a sentence for the user. Calls pass
 * through response_text, which sorts out failures and statuses, and those that expect JSON go on
 * through gemini_reply_text. upload_gemini_file builds on both: it opens an upload, sends the
 * bytes to the address it was given, then polls until the service has finished processing and
 * returns the file's address. A pause can end an exchange or the wait between polls.
 */
#include "core/engines/gemini_http.hpp"

#include <system_error>

#include "core/engines/env_address.hpp"
#include "core/engines/gemini.hpp"
#include "core/engines/stt_failures.hpp"
#include "core/http/status.hpp"
#include "core/json/json.hpp"
#include "core/text/case.hpp"

namespace core::engines {

Result<GeminiClient> gemini_stt_client() {
    // The test address is looked at first, and the saved key is not even read when it is set, so
    // the real key cannot reach a test server.
    if (auto address = address_from_env("MORV_GEMINI_STT_URL"))
        return GeminiClient{std::move(*address), std::string(test_server_key)};
    auto key = gemini_key();
    if (!key) return fail(std::move(key).error());
    return GeminiClient{std::string(gemini_host), std::move(key).value()};
}

std::string gemini_status_message(int status, std::string_view body_text) {
    const std::string detail = gemini_error_text(body_text);
    // Gemini also answers 400 for an invalid key, so the status alone is not enough and the
    // wording decides. A 400 saying "API key not valid" asks for a new key; a 400 about anything
    // else falls through to the last sentence.
    if ((status == 400 || status == 401 || status == 403) &&
        text::lower_case(detail).find("api key") != std::string::npos)
        return "Gemini did not accept the key (" + detail + "). Save a new key, then resume.";
    if (status == 402 || status == 429)
        return "Gemini refused the run (" + detail + "). Check your plan's quota or balance, then resume.";
    return "Gemini answered " + http::status_text(status) + " (" + detail + "). Resume to try again.";
}

Result<http::Response> response_text(http::Request request, const jobs::ControlReceiver& control) {
    // Its largest answers are a piece's transcript and a picture of key art, a few MB each.
    constexpr std::uint64_t reply_limit = 50'000'000;
    // The request is taken by value so that the limit can be set here for every caller.
    request.max_body_bytes = reply_limit;
    auto reply = http::exchange(request, control);
    if (!reply) {
        const http::Failure& failure = reply.error();
        if (failure.kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (failure.kind == http::Failure::Kind::TooLarge)
            return fail(CoreError::message(http::too_large_sentence("Gemini", failure)));
        // The trouble is with a file on this machine, so it must not be reported as a connection
        // problem.
        if (failure.kind == http::Failure::Kind::File) return fail(http::to_core_error(failure));
        // The status comes first: an error body that broke off is an empty one.
        if (failure.answered && failure.status && (*failure.status < 200 || *failure.status > 299))
            return fail(CoreError::message(gemini_status_message(*failure.status, "")));
        // Past the status test, the reply had begun with a success status or with none recorded. A
        // 503 that broke off is reported as a 503, a 200 that broke off as cut short.
        if (failure.answered)
            return fail(CoreError::message("The reply from Gemini was cut off: " + failure.reason + ". Resume to try again."));
        return fail(CoreError::message("Could not reach Gemini: " + failure.reason + ". Check the connection, then resume."));
    }
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply).value();
    return fail(CoreError::message(gemini_status_message(reply->status, http::response_text(*reply))));
}

Result<json::JsonValue> gemini_reply_text(http::Request request, const jobs::ControlReceiver& control) {
    auto reply = response_text(std::move(request), control);
    if (!reply) return fail(std::move(reply).error());
    auto value = json::json_value_from_str(http::read_response_bytes(*reply));
    if (!value) return fail(CoreError::json(std::move(value).error()));
    return std::move(value).value();
}

namespace {

// A header value fit to be an address: visible ASCII and tabs only, and not empty.
bool visible_ascii(std::string_view value) {
    if (value.empty()) return false;
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

// The pointer leads into the value and is lost once that value is replaced, which matters in the
// polling loop below.
const std::string* text_member(const json::JsonValue& value, std::string_view key) {
    const json::JsonValue* found = value.find(key);
    return found && found->is_string() ? &found->as_string() : nullptr;
}

// "5 minutes", "90 seconds", "20 ms".
std::string limit_text(std::chrono::milliseconds limit) {
    // The largest unit that divides evenly is used: 60000 gives "1 minute", 90000 gives "90
    // seconds" and 1500 gives "1500 ms". The test for more than 0 keeps zero from reading "0
    // minutes".
    const auto ms = limit.count();
    if (ms > 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    if (ms > 0 && ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " ms";
}

CoreError no_file_address() {
    return CoreError::message("Gemini's upload answer had no file address. Resume to try again.");
}

}  // namespace

Result<std::string> upload_gemini_file(const GeminiClient& client, const GeminiUpload& upload,
                                       const GeminiTimings& timings, const jobs::ControlReceiver& control) {
    // The size has to be known before anything is sent, because the opening request announces it.
    // When a path is set, the file is what gets measured and sent, and the bytes member is
    // ignored.
    std::uint64_t size = upload.bytes.size();
    if (upload.path) {
        std::error_code ec;
        size = std::filesystem::file_size(*upload.path, ec);
        if (ec) return fail(CoreError::io(ec));
    }

    http::Request start;
    start.method = "POST";
    start.url = client.base + "/upload/v1beta/files";
    start.headers = {{"x-goog-api-key", client.key},
                     {"X-Goog-Upload-Protocol", "resumable"},
                     {"X-Goog-Upload-Command", "start"},
                     {"X-Goog-Upload-Header-Content-Length", std::to_string(size)},
                     {"X-Goog-Upload-Header-Content-Type", upload.media_type},
                     {"content-type", "application/json"}};
    start.body = R"({"file":{"display_name":"morv audio"}})";
    auto started = response_text(std::move(start), control);
    if (!started) return fail(std::move(started).error());
    const auto address = http::find_header(started->headers, "x-goog-upload-url");
    // The address comes from a reply header and becomes the next request's URL, so an empty value
    // or one with control characters or non-ASCII bytes is refused first.
    if (!address || !visible_ascii(*address))
        return fail(CoreError::message("Gemini gave no address to upload to. Resume to try again."));

    // The sound goes with its length announced and, from a file, streamed from disk; no key.
    http::Request send;
    send.method = "POST";
    send.url = *address;
    // Offset 0 together with finalize sends the whole sound in one request and closes the upload;
    // there is no resuming from a later offset.
    send.headers = {{"X-Goog-Upload-Offset", "0"}, {"X-Goog-Upload-Command", "upload, finalize"}};
    if (upload.path)
        send.body_file = *upload.path;
    else
        send.body = upload.bytes;
    auto finished = gemini_reply_text(std::move(send), control);
    if (!finished) return fail(std::move(finished).error());

    // The upload answer wraps the file in a "file" member, while a poll answers with the file
    // object itself. Without that member the value is null, the loop ends at once and the missing
    // address is reported below.
    const json::JsonValue* found = finished->find("file");
    json::JsonValue file = found ? *found : json::JsonValue();
    // The limit is looked at after each poll, so the file is always asked after once.
    const auto processing_since = std::chrono::steady_clock::now();
    for (bool polled_once = false;; polled_once = true) {
        const std::string* state = text_member(file, "state");
        // Any state other than PROCESSING ends the wait, and so does a missing one; the checks
        // after the loop sort out what that means.
        if (!state || *state != "PROCESSING") break;
        // With polls 5 seconds apart and a limit of 12, the file is asked about at about 5, 10 and
        // 15 seconds, and the third answer is the last. Without a limit, polling goes on until the
        // state changes, a request fails or a pause comes.
        if (polled_once && timings.processing_limit &&
            std::chrono::steady_clock::now() - processing_since >= *timings.processing_limit)
            return fail(CoreError::message("Gemini did not finish reading " + upload.what + " in " +
                                           limit_text(*timings.processing_limit) + ". Try again."));
        // The wait comes before the request, so the service gets time to work and a pause during
        // it ends the upload without another call.
        if (control.wait_for_pause(timings.file_poll)) return fail(CoreError::paused());
        const std::string* name = text_member(file, "name");
        http::Request poll;
        poll.url = client.base + "/v1beta/" + (name ? *name : std::string());
        poll.headers = {{"x-goog-api-key", client.key}};
        auto polled = gemini_reply_text(std::move(poll), control);
        if (!polled) return fail(std::move(polled).error());
        // This invalidates the state and name pointers taken above, so both are read afresh on the
        // next round.
        file = std::move(polled).value();
    }
    // A file that failed on the service's side has an address that leads nowhere.
    const std::string* state = text_member(file, "state");
    if (state && *state == "FAILED") return fail(no_file_address());
    const std::string* uri = text_member(file, "uri");
    if (!uri) return fail(no_file_address());
    return *uri;
}

// Art requests share the size limit and the error sentences of the other JSON calls.
Result<json::JsonValue> gemini_art_send(http::Request request, const jobs::ControlReceiver& control) {
    return gemini_reply_text(std::move(request), control);
}

}  // namespace core::engines
