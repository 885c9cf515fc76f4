/*
 * Finds, fetches and installs a newer version of the program. A check downloads the manifest,
 * reads from it the entry for the platform the program was built for, and keeps the resulting
 * offer in the updater under its mutex. An install works from a copy of that offer, so a check has
 * to come first; it downloads the whole program into memory, verifies the signature against the
 * configured key, and only then replaces the executable. Failures travel as sentences for the
 * user, built up from the clauses that the fetch returns.
 */
#include "shell/updater.hpp"

#include "core/http/client.hpp"
#include "core/json/json.hpp"
#include "shell/events.hpp"
#include "shell/minisign.hpp"

namespace shell {

namespace {

// The manifest is a few hundred bytes; the program it offers, read whole to check its signature,
// under 40 MB.
constexpr std::size_t max_manifest = 1 << 20;
// Limits are shown to the user in units of 1,000,000 bytes, cut to a whole number: this one reads
// "200 MB", and the manifest's 1,048,576 bytes read "1 MB".
constexpr std::size_t max_download = 200'000'000;
constexpr std::size_t progress_step = std::size_t(1) << 20;  // bytes between progress events
// Connecting may take this long; a download then goes on as long as bytes keep coming, and ends
// once none came for the stall limit (no whole limit suits both a fast line and a slow one).
constexpr std::chrono::seconds connect_limit{20};
constexpr std::chrono::seconds stall_limit{60};

// Null stands both for a missing member and for one that is not a string, so callers treat the two
// alike. The pointer leads into `v` and is good only while `v` lives.
const std::string* string_member(const core::json::JsonValue& v, std::string_view key) {
    const core::json::JsonValue* m = v.find(key);
    return m && m->is_string() ? &m->as_string() : nullptr;
}

}  // namespace

core::Expected<std::string, std::string> https_get(const std::string& url,
                                                   const std::optional<std::filesystem::path>& ca_file,
                                                   std::size_t max_bytes, const FetchProgress* progress) {
    core::http::Request request;
    request.url = url;
    request.https_only = true;
    request.ca_file = ca_file;
    request.connect_limit = connect_limit;
    request.stall_limit = stall_limit;
    request.max_body_bytes = max_bytes;
    request.headers = {{"User-Agent", "Morvell updater"}};
    // The total length comes with the first piece of the body, so the start is reported from
    // inside the body callback, once, and before that piece is counted.
    bool started = false;
    if (progress) {
        request.on_body = [&](std::size_t piece, std::optional<std::uint64_t> length) {
            if (!started) {
                started = true;
                if (progress->started) progress->started(length.value_or(0));
            }
            if (progress->chunk) progress->chunk(piece);
        };
    }
    // Outside any job: nothing pauses it.
    auto reply = core::http::exchange(request, core::jobs::ControlReceiver{});
    // Each error clause ends in its own full stop, so callers put words in front of it and add
    // nothing after it.
    if (!reply) {
        if (reply.error().kind == core::http::Failure::Kind::TooLarge)
            return core::fail("the update server's reply was larger than " + std::to_string(max_bytes / 1'000'000) +
                              " MB, so it was not read.");
        return core::fail(reply.error().reason + ".");
    }
    if (reply->status != 200)
        return core::fail("the update server answered with status " + std::to_string(reply->status) + ".");
    // An empty body brings no piece, so the start is reported here, with 0 as the length.
    if (progress && !started && progress->started) progress->started(0);
    return std::move(reply->body);
}

// Chosen when the program is compiled, not when it runs. On another processor the last name is
// used, and a manifest without an entry of that name gives the "no download for this system"
// error.
std::string_view platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

core::Expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view json,
                                                                      const Version& current,
                                                                      std::string_view platform) {
    auto value = core::json::json_value_from_str(json);
    if (!value || !value->is_object())
        return core::fail(std::string("The update information is not a JSON object."));
    const std::string* version = string_member(*value, "version");
    if (!version) return core::fail(std::string("The update information names no version."));
    std::string_view v = *version;
    // One leading "v" is dropped, so "v1.2.3" is parsed and offered as "1.2.3", while the error
    // below quotes the manifest's own text. The view points into `value`, which must outlive it.
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    auto parsed = parse_version(v);
    if (!parsed) return core::fail("The update's version \"" + *version + "\" is not a version number.");
    // The version is compared before the platform is looked up: a manifest that offers nothing
    // newer is a plain "no update", even when it lacks this system or its entry is incomplete.
    if (compare_versions(*parsed, current) <= 0) return std::optional<UpdateOffer>{};
    const core::json::JsonValue* platforms = value->find("platforms");
    const core::json::JsonValue* entry = platforms ? platforms->find(platform) : nullptr;
    if (!entry)
        return core::fail("Version " + std::string(v) + " has no download for this system (" +
                          std::string(platform) + ").");
    const std::string* url = string_member(*entry, "url");
    const std::string* signature = string_member(*entry, "signature");
    if (!url || !signature)
        return core::fail("The update for this system lacks its address or its signature.");
    UpdateOffer offer;
    offer.version = std::string(v);
    // Date and notes are optional: a missing one, or one that is not a string, leaves the field
    // empty and does not spoil the offer.
    if (auto d = string_member(*value, "pub_date")) offer.date = *d;
    if (auto n = string_member(*value, "notes")) offer.body = *n;
    offer.url = *url;
    offer.signature = *signature;
    return std::optional<UpdateOffer>(std::move(offer));
}

std::string offer_json(const UpdateOffer& offer) {
    // An absent text becomes a bare null, which the page can tell from an empty string: an offer
    // without a date gives "date":null.
    auto opt = [](const std::optional<std::string>& s) { return s ? json_string(*s) : std::string("null"); };
    return "{\"version\":" + json_string(offer.version) + ",\"date\":" + opt(offer.date) +
           ",\"body\":" + opt(offer.body) + "}";
}

UpdaterSettings updater_settings(const AppConfig& config, const Automation& automation) {
    UpdaterSettings s;
    s.pubkey = std::string(config.updater.pubkey);
    if (automation.on) {
        // A test window never reaches the real update server: without its own endpoint it
        // sees no update at all.
        s.endpoint = automation.updater_endpoint;
        // The configuration's key stays in force unless the test brings its own.
        if (automation.updater_pubkey) s.pubkey = *automation.updater_pubkey;
        s.ca_file = automation.updater_ca;
    } else if (!config.updater.endpoints.empty()) {
        // Only the first configured endpoint is used; later ones are not tried as fallbacks.
        s.endpoint = std::string(config.updater.endpoints.front());
    }
    return s;
}

Updater::Updater(UpdaterSettings settings, Version current, std::filesystem::path executable)
    : settings_(std::move(settings)), current_(std::move(current)), executable_(std::move(executable)) {}

core::Expected<std::optional<UpdateOffer>, std::string> Updater::check() {
    if (!settings_.endpoint) return std::optional<UpdateOffer>{};
    auto text = https_get(*settings_.endpoint, settings_.ca_file, max_manifest, nullptr);
    if (!text) return core::fail("Could not check for updates: " + text.error());
    auto offer = read_manifest(*text, current_, platform_key());
    if (!offer) return core::fail(offer.error());
    // Locked only after the network work is done. A check that finds nothing newer clears the
    // earlier offer, while one that failed has returned above and leaves it in place.
    std::lock_guard lock(mutex_);
    offer_ = *offer;
    return *offer;
}

core::Expected<void, std::string> Updater::download_and_install(
    const std::function<void(std::string)>& emit) {
    // A copy, so that the mutex is not held during a long download, and a check made meanwhile
    // cannot pair one offer's address with another's signature.
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(mutex_);
        offer = offer_;
    }
    if (!offer) return core::fail(std::string("There is no update to install. Check for updates first."));
    // Both are read before anything is fetched: a broken key or signature stops here.
    auto key = parse_public_key_config(settings_.pubkey);
    if (!key) return core::fail("The updater's public key cannot be read: " + key.error() + ".");
    auto signature = parse_signature_config(offer->signature);
    if (!signature) return core::fail("The update's signature cannot be read: " + signature.error() + ".");
    FetchProgress progress;
    progress.started = [&](std::uint64_t total) {
        emit("{\"kind\":\"started\",\"total\":" + std::to_string(total) + "}");
    };
    // The pieces come in as small as the TLS records; the page hears of them a mebibyte at a time,
    // or every event would be a trip through the web view.
    std::size_t unreported = 0;
    const auto report = [&] {
        // With nothing gathered no event goes out, so the last call after the download adds no
        // empty one.
        if (unreported == 0) return;
        emit("{\"kind\":\"progress\",\"chunk\":" + std::to_string(unreported) + "}");
        unreported = 0;
    };
    progress.chunk = [&](std::size_t n) {
        unreported += n;
        if (unreported >= progress_step) report();
    };
    auto bytes = https_get(offer->url, settings_.ca_file, max_download, &progress);
    if (!bytes) return core::fail("Could not download the update: " + bytes.error());
    // Sends what is left below a full step. With pieces of 16,384 bytes, a download of 2,621,440
    // bytes gives two events of 1,048,576 during the transfer and one of 524,288 here.
    report();
    // Tells of the end of the download only; the signature check or the replacement can still fail
    // after it, and the returned error says so.
    emit("{\"kind\":\"finished\"}");
    // Must stay ahead of the replacement: on a failure the function returns with the installed
    // executable untouched.
    if (auto verified = verify_signature(*key, *signature, *bytes); !verified)
        return core::fail(verified.error().message());
    if (auto replaced = replace_executable(executable_, *bytes); !replaced)
        return core::fail("The update could not be installed: " + replaced.error().message());
    return {};
}

}  // namespace shell
