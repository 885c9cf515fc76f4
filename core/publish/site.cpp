/*
 * Speaks to a publishing site's administrator API over HTTP. Signing in cleans and checks the
 * address, posts the e-mail and password, and yields a session whose token and base address go
 * into the later requests. Those are built by site_request and sent by site_send, which turns an
 * answer into a status with JSON, or into an error sentence. Some callers search these sentences
 * to choose what to do next, so their wording is part of the logic.
 */
#include "core/publish/site.hpp"

#include <utility>

#include "core/http/status.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/text/white_space.hpp"

namespace core::publish {
namespace {

bool all_digits(std::string_view s) {
    // The loop alone would pass an empty text, and with it an address that ends in ":" with no
    // port.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// What may follow "http://localhost" or "http://127.0.0.1" for the address to stay on this
// computer: nothing, a path, or a port and then nothing or a path.
bool stays_local(std::string_view rest) {
    if (rest.empty() || rest.front() == '/') return true;
    if (rest.front() != ':') return false;
    rest.remove_prefix(1);
    // Without a slash, find gives npos and substr takes all that is left: ":8080" and ":8080/x"
    // both test "8080", while ":80@host" fails on the "@".
    const std::size_t slash = rest.find('/');
    return all_digits(rest.substr(0, slash));
}

// The most a site's answer may have: its longest, the list of every series, is a few hundred kB.
constexpr std::uint64_t site_reply_limit = 50'000'000;

// The body as one JSON value, or none when it is not exactly one.
std::optional<json::JsonValue> json_of(std::string_view body) {
    auto value = json::json_value_from_str(body);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

}  // namespace

std::string site_base_url(std::string_view address) {
    // White space goes first, as a blank at the end would hide the slashes: "x// " becomes "x".
    // Request paths start with "/", so a slash left here would be doubled.
    std::string_view base = text::trim_white_space(address);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::string_view site_display_name(records::Site site) {
    // A value other than telmaro takes the second branch, here and in site_key_id, so a new site
    // needs a change in both.
    return site == records::Site::telmaro ? "Telmaro Drama" : "Orvanta Max";
}

keys::KeyId site_key_id(records::Site site) {
    return site == records::Site::telmaro ? keys::KeyId::telmaro_drama : keys::KeyId::orvanta_max;
}

Result<void> check_site_address(std::string_view base_url) {
    if (base_url.starts_with("https://")) return {};
    // The prefix alone proves nothing, since a longer host name can start the same way;
    // stays_local judges what follows it.
    for (std::string_view local : {std::string_view("http://localhost"), std::string_view("http://127.0.0.1")}) {
        if (base_url.starts_with(local) && stays_local(base_url.substr(local.size()))) return {};
    }
    return fail(CoreError::message("The site address must start with https://."));
}

Result<SiteSession> site_sign_in_checked(std::string_view address, std::string_view email,
                                         std::string_view password, const SiteLimits& limits,
                                         const jobs::ControlReceiver& control) {
    SiteSession session;
    session.base_url = site_base_url(address);
    session.limits = limits;
    // Checked before the password is put in a request, and on the same cleaned text that the
    // request's url is built from.
    if (auto allowed = check_site_address(session.base_url); !allowed) return fail(std::move(allowed).error());

    json::Object body;
    body.set("email", std::string(text::trim_white_space(email)));
    body.set("password", std::string(password));
    http::Request request;
    request.method = "POST";
    request.url = session.base_url + "/api/admin/login";
    request.connect_limit = limits.connect;
    request.time_limit = limits.total;
    if (auto set = http::set_json_body(request, json::JsonValue(std::move(body))); !set)
        return fail(std::move(set).error());
    request.max_body_bytes = site_reply_limit;

    auto reply = http::exchange(request, control);
    if (!reply) return fail(site_unreachable_error(reply.error()));
    // Sign-in does not go through site_send because it reads answers more strictly: a 409 is a
    // refusal here, a 404 means the sign-in route is missing, and a body that is not JSON is an
    // error instead of null.
    if (reply->status < 200 || reply->status > 299) {
        if (reply->status == 404)
            return fail(CoreError::message(
                "This site has no desktop sign-in (/api/admin/login). Update the site, then try again."));
        return fail(site_answer_error(reply->status, http::read_response_bytes(*reply)));
    }
    auto value = json::json_value_from_str(http::read_response_bytes(*reply));
    if (!value) return fail(CoreError::json(std::move(value).error()));
    const json::JsonValue* token = value->find("token");
    // An empty token is refused like a missing one, since site_request puts the token in the
    // cookie without looking at it.
    if (!token || !token->is_string() || token->as_string().empty())
        return fail(CoreError::message("The site signed in but sent no session."));
    session.token = token->as_string();
    return session;
}

Result<SiteSession> site_sign_in(records::Site site, std::string_view address, std::string_view email,
                                 const SiteLimits& limits, const jobs::ControlReceiver& control) {
    auto password = keys::read_key(site_key_id(site));
    if (!password) return fail(std::move(password).error());
    // Two layers: the result above fails when the store can not be read, while an empty optional
    // inside it means that no password is saved.
    if (!password->has_value())
        return fail(CoreError::message("No " + std::string(site_display_name(site)) +
                                       " password is saved. Sign in in Settings first."));
    return site_sign_in_checked(address, email, **password, limits, control);
}

http::Request site_request(const SiteSession& session, std::string method, std::string_view path) {
    http::Request request;
    request.method = std::move(method);
    // The path must begin with "/", because base_url ends without one.
    request.url = session.base_url + std::string(path);
    request.headers.push_back({"cookie", "qz_session=" + session.token});
    request.headers.push_back({"origin", session.base_url});
    request.connect_limit = session.limits.connect;
    request.time_limit = session.limits.total;
    return request;
}

Result<SiteReply> site_send(http::Request request, const jobs::ControlReceiver& control) {
    // Set here so that each request sent this way has the same cap, whatever the caller had put in
    // this field.
    request.max_body_bytes = site_reply_limit;
    auto reply = http::exchange(request, control);
    if (!reply) return fail(site_unreachable_error(reply.error()));
    const int status = reply->status;
    // A 409 comes back as a reply and not as an error, so a caller that cares about a conflict has
    // to look at the status.
    if ((status >= 200 && status <= 299) || status == 409)
        return SiteReply{status, json_of(http::read_response_bytes(*reply)).value_or(json::JsonValue())};
    return fail(site_answer_error(status, http::read_response_bytes(*reply)));
}

Result<SiteReply> site_post_json(const SiteSession& session, std::string_view path, const json::JsonValue& body,
                                 const jobs::ControlReceiver& control) {
    http::Request request = site_request(session, "POST", path);
    if (auto set = http::set_json_body(request, body); !set) return fail(std::move(set).error());
    return site_send(request, control);
}

CoreError site_answer_error(int status, std::string_view body) {
    // Tested before the body is read, so a 404 gives this sentence even when the site sent an
    // error text of its own.
    if (status == 404) return CoreError::message("The site did not accept the sign-in. Sign in again in Settings.");
    if (auto value = json_of(body)) {
        if (const json::JsonValue* error = value->find("error"); error && error->is_string())
            return CoreError::message("The site said: " + error->as_string());
    }
    return CoreError::message("The site answered " + http::status_text(status) + ".");
}

CoreError site_unreachable_error(const http::Failure& failure) {
    // A pause keeps its own kind of error and gets no sentence, which is how
    // upload_error_is_retryable knows not to try again.
    if (failure.kind == http::Failure::Kind::Paused) return CoreError::paused();
    if (failure.kind == http::Failure::Kind::TooLarge)
        return CoreError::message(http::too_large_sentence("site", failure));
    return CoreError::message("Could not reach the site: " + failure.reason + ". Check the connection, then resume.");
}

Result<std::vector<records::SiteSeries>> site_list_series(const SiteSession& session,
                                                          const jobs::ControlReceiver& control) {
    auto reply = site_send(site_request(session, "GET", "/api/admin/series"), control);
    if (!reply) {
        // The status is looked for in the sentence that site_answer_error builds, so a change to
        // that wording must be made here too.
        if (reply.error().message().find("answered 405") != std::string::npos)
            return fail(CoreError::message("This site cannot list its series yet. Update the site, then try again."));
        return fail(std::move(reply).error());
    }
    auto list = records::site_series_from_reply(reply->value);
    if (!list) return fail(CoreError::json(std::move(list).error()));
    return std::move(list).value();
}

Result<std::vector<records::Genre>> site_list_genres(const SiteSession& session, const jobs::ControlReceiver& control) {
    auto reply = site_send(site_request(session, "GET", "/api/admin/genres"), control);
    if (!reply) return fail(std::move(reply).error());
    auto list = records::genres_from_reply(reply->value);
    if (!list) return fail(CoreError::json(std::move(list).error()));
    return std::move(list).value();
}

bool upload_error_is_retryable(const CoreError& error) {
    if (error.is_paused()) return false;
    const std::string text = error.message();
    // Matches the sentences built above: "The site answered 503" may be tried again, "The site
    // answered 413" may not, and "The site said: ..." only when the site's text contains "already
    // being".
    return text.starts_with("Could not reach") || text.find("answered 5") != std::string::npos ||
           text.find("already being") != std::string::npos;
}

}  // namespace core::publish
