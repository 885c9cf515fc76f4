#pragma once
// The publishing sites' administrator API as the client speaks it: the site's address in its
// base form and the check that keeps the admin password off plain http to anything but this
// computer, signing in, the requests that carry the session, the answers turned into a JSON value
// or the user's sentence, the series and genre lists, and which failures an upload may try again.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/control.hpp"
#include "core/json/value.hpp"
#include "core/keys/key_id.hpp"
#include "core/records/publish.hpp"

namespace core::publish {

/// How long each request of a session may take; none sets no limit.
struct SiteLimits {
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> total;
};

/// The limits of the commands' requests (sign-in check, lists): 30 s to connect, 120 s in all. The
/// publish step sets none: a stalled request of a job ends when the job is paused.
inline constexpr SiteLimits command_site_limits{std::chrono::seconds(30), std::chrono::seconds(120)};

/// A signed-in session: each request sends its own connection to `base_url` with the token.
struct SiteSession {
    std::string base_url;  // as `site_base_url` leaves it; also the origin header's value
    std::string token;     // never empty
    SiteLimits limits;
};

/// A site's accepted answer: its status (2xx or 409) and its body as JSON, null when it was not.
struct SiteReply {
    int status = 0;
    json::JsonValue value;
};

/// Returns the address without white space at either end and without its trailing "/"s.
std::string site_base_url(std::string_view address);

/// Returns "Orvanta Max" or "Telmaro Drama".
std::string_view site_display_name(records::Site site);

/// Returns the credential slot of the site's password.
keys::KeyId site_key_id(records::Site site);

/// Passes an address in base form that starts with "https://" (exactly, in lower case), or that
/// is plain http to this computer: "http://localhost" or "http://127.0.0.1", then nothing, a
/// ":" and a port of digits (then nothing or a "/"), or a "/" and a path. Anything else fails
/// with "The site address must start with https://."; "http://localhost.example.net" and
/// "http://localhost@example.net" are other computers.
Result<void> check_site_address(std::string_view base_url);

/// Signs in with this e-mail (trimmed) and password (as given) and answers the session; nothing is
/// sent when the address fails `check_site_address`.
Result<SiteSession> site_sign_in_checked(std::string_view address, std::string_view email,
                                         std::string_view password, const SiteLimits& limits,
                                         const jobs::ControlReceiver& control);

/// Signs in with the password saved for the site: "No {site} password is saved. Sign in in
/// Settings first." without one, the store's Keychain error when it cannot be read.
Result<SiteSession> site_sign_in(records::Site site, std::string_view address, std::string_view email,
                                 const SiteLimits& limits, const jobs::ControlReceiver& control);

/// Returns an unsent request to the session's address followed by `path`, with the session's
/// cookie and origin headers and its limits.
http::Request site_request(const SiteSession& session, std::string method, std::string_view path);

/// Sends a request and reads its whole answer: 2xx and 409 are accepted (a body that is empty or
/// not JSON reads as null); any other status is `site_answer_error`, no answer or one past the
/// limit of a site's answers `site_unreachable_error`, a pause Paused.
Result<SiteReply> site_send(http::Request request, const jobs::ControlReceiver& control = {});

/// Posts the compact JSON text of `body` (keys in byte order) through `site_send`.
Result<SiteReply> site_post_json(const SiteSession& session, std::string_view path, const json::JsonValue& body,
                                 const jobs::ControlReceiver& control = {});

/// Returns the sentence for an answer that was refused: 404 sends the user to sign in again, a
/// JSON `error` text is the site's own words, anything else names the status.
CoreError site_answer_error(int status, std::string_view body);

/// Returns "Could not reach the site: {why}. Check the connection, then resume.", Paused for a
/// request that a pause ended, or the too-large sentence of the site's reply.
CoreError site_unreachable_error(const http::Failure& failure);

/// Lists the site's series; a 405 without the site's own words says the site cannot list them yet.
Result<std::vector<records::SiteSeries>> site_list_series(const SiteSession& session,
                                                          const jobs::ControlReceiver& control = {});

/// Lists the site's genres.
Result<std::vector<records::Genre>> site_list_genres(const SiteSession& session,
                                                     const jobs::ControlReceiver& control = {});

/// Tells whether an upload may try again after this error: no answer at all, a 5xx answered
/// without the site's own words, or words that say the upload is already being handled.
bool upload_error_is_retryable(const CoreError& error);

}  // namespace core::publish
