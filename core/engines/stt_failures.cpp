/*
 * Sends one speech-to-text request and turns whatever goes wrong into a sentence for the user.
 * send_for_body sorts the outcome: a transport failure is told by its kind and by whether the
 * service had answered, a bad status by status_failure_message. That one takes the vendor's own
 * words from the body through error_text, which tries a list of JSON places and falls back on the
 * start of the body.
 */
#include "core/engines/stt_failures.hpp"

#include <initializer_list>

#include "core/http/status.hpp"
#include "core/json/json.hpp"
#include "core/text/chars.hpp"
#include "core/text/utf8.hpp"

namespace core::engines {

namespace {

// Counted in characters, not bytes, so the cut does not split a character of several bytes.
constexpr std::size_t detail_chars = 200;

std::string_view vendor_name(SttVendor vendor) {
    switch (vendor) {
        case SttVendor::elevenlabs: return "ElevenLabs";
        case SttVendor::assemblyai: return "AssemblyAI";
    }
    // Reached by a value outside the enumeration; the function still has to return a name.
    return "ElevenLabs";
}

// Follows the keys into the body's JSON; a body that is not JSON, a missing key or a value that
// is no object on the way gives none, and so does a value found that is no text.
const std::string* text_at(const json::JsonValue& body, std::initializer_list<std::string_view> keys) {
    // Walks by pointer and copies nothing, so the text returned lives inside the body and must be
    // used while that exists.
    const json::JsonValue* at = &body;
    for (std::string_view key : keys) {
        at = at->find(key);
        if (!at) return nullptr;
    }
    return at->is_string() ? &at->as_string() : nullptr;
}

// Tries the places in the order given and takes the first that holds a text. A body that does not
// parse becomes an empty value in which no place is found, so it takes the same way to the
// fallback as JSON without the keys. The found text is copied out before the parsed value goes
// away.
std::string error_text(std::string_view body, std::initializer_list<std::initializer_list<std::string_view>> places) {
    auto parsed = json::json_value_from_str(body);
    json::JsonValue value = parsed ? std::move(parsed).value() : json::JsonValue();
    for (auto keys : places)
        if (const std::string* found = text_at(value, keys)) return *found;
    return std::string(text::first_chars(body, detail_chars));
}

}  // namespace

std::string unreachable_message(SttVendor vendor, std::string_view description) {
    return "Could not reach " + std::string(vendor_name(vendor)) + ": " + std::string(description) +
           ". Check the connection, then resume.";
}

std::string cut_off_message(SttVendor vendor, std::string_view description) {
    return "The reply from " + std::string(vendor_name(vendor)) + " was cut off: " + std::string(description) +
           ". Resume to try again.";
}

std::string status_failure_message(SttVendor vendor, int status, std::string_view body) {
    // Broken bytes are replaced before the body is parsed or cut, so the detail put into the
    // sentence is valid UTF-8.
    const std::string text = text::lossy_utf8(body);
    const std::string detail =
        vendor == SttVendor::elevenlabs ? scribe_error_text(text) : assemblyai_error_text(text);
    const std::string name(vendor_name(vendor));
    if (status == 401) return name + " did not accept the key (" + detail + "). Save a new key, then resume.";
    if (status == 402 || status == 429) {
        const std::string_view advice = vendor == SttVendor::elevenlabs ? "Check your plan's credit"
                                                                        : "Check your account's balance";
        return name + " refused the run (" + detail + "). " + std::string(advice) + ", then resume.";
    }
    // Other statuses, a 500 for instance, are told with the status text and the advice to resume.
    return name + " answered " + http::status_text(status) + " (" + detail + "). Resume to try again.";
}

Result<std::string> send_for_body(SttVendor vendor, http::Request request, const jobs::ControlReceiver& control) {
    // A word-timed transcript of a five-hour film is about 20 MB.
    constexpr std::uint64_t transcript_limit = 100'000'000;
    // The request is taken by value, so setting the limit leaves the caller's own request as it
    // was.
    request.max_body_bytes = transcript_limit;
    auto reply = http::exchange(request, control);
    if (!reply) {
        const http::Failure& failure = reply.error();
        // Pause, size and file failures are taken out first. What remains is a matter of the
        // connection, where `answered` separates a reply that broke off from a service never
        // reached.
        if (failure.kind == http::Failure::Kind::Paused) return fail(CoreError::paused());
        if (failure.kind == http::Failure::Kind::TooLarge)
            return fail(CoreError::message(http::too_large_sentence(vendor_name(vendor), failure)));
        // A file that cannot be read is ours to tell, not the connection's.
        if (failure.kind == http::Failure::Kind::File) return fail(http::to_core_error(failure));
        return fail(CoreError::message(failure.answered ? cut_off_message(vendor, failure.reason)
                                                        : unreachable_message(vendor, failure.reason)));
    }
    if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
    return fail(CoreError::message(status_failure_message(vendor, reply->status, reply->body)));
}

// The deeper place comes first: {"detail": {"message": "x"}} gives x, and {"detail": "x"} is found
// by the second.
std::string scribe_error_text(std::string_view body) { return error_text(body, {{"detail", "message"}, {"detail"}}); }

std::string assemblyai_error_text(std::string_view body) { return error_text(body, {{"error"}}); }

// A body whose `error` is itself a text has no `message` below it and falls back on its first
// characters.
std::string gemini_error_text(std::string_view body) { return error_text(body, {{"error", "message"}}); }

}  // namespace core::engines
