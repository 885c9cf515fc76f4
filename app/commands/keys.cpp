// Commands of the API keys: which slots hold one, saving and deleting one, and asking a service
// whether it takes the saved key.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/commands/commands.hpp"
#include "core/engines/assemblyai.hpp"
#include "core/engines/gemini.hpp"
#include "core/engines/kiri.hpp"
#include "core/engines/openai_images.hpp"
#include "core/engines/scribe.hpp"
#include "core/http/client.hpp"
#include "core/keys/keys.hpp"
#include "core/records/settings.hpp"

namespace app::commands {

using core::keys::KeyId;

namespace {

bool is_site_password(KeyId id) { return id == KeyId::orvanta_max || id == KeyId::telmaro_drama; }

// One GET that tells whether a service takes a key, and the statuses by which it says no.
struct KeyProbe {
    std::string url;
    core::http::Header header;
    std::vector<int> refusals;
};

KeyCheck verdict(const KeyProbe& probe, std::chrono::milliseconds time_limit,
                 const core::jobs::ControlReceiver& closing) {
    core::http::Request request;
    request.url = probe.url;
    request.headers.push_back(probe.header);
    // A service that takes the connection and never answers would otherwise leave the card
    // checking until the screen is opened again.
    request.time_limit = time_limit;
    // Only the status counts; the longest body, Azure's list of voices, is a few MB. One past the
    // limit is a failure like any other: the key is left unknown.
    constexpr std::uint64_t reply_limit = 50'000'000;
    request.max_body_bytes = reply_limit;
    auto reply = core::http::exchange(request, closing);
    if (!reply) return KeyCheck::unknown;
    if (reply->status >= 200 && reply->status <= 299) return KeyCheck::valid;
    if (std::find(probe.refusals.begin(), probe.refusals.end(), reply->status) != probe.refusals.end())
        return KeyCheck::invalid;
    return KeyCheck::unknown;
}

Outcome check_answer(KeyCheck check) { return json_answer(check); }

}  // namespace

KeyServices vendor_key_services() { return KeyServices{}; }

Outcome key_statuses(App&, const Args&) {
    // Written in byte order of the names, which is not slot order.
    std::map<std::string, bool> saved;
    for (KeyId id : core::keys::all_key_ids) saved.emplace(core::keys::key_name(id), core::keys::key_is_saved(id));
    return json_answer(saved);
}

Outcome set_key(App&, const Args& args) {
    auto given = args.read(arg<KeyId>("id"), arg<std::string>("key"));
    if (!given) return core::fail(given.error());
    auto& [id, key] = *given;
    // A site's password is kept as the site checks it, the way signing in keeps it; trimming it
    // here would store a different password under the same slot.
    auto saved = is_site_password(id) ? core::keys::save_site_password(id, key) : core::keys::save_key(id, key);
    if (!saved) return error_answer(saved.error());
    return null_answer();
}

Outcome delete_key(App&, const Args& args) {
    auto given = args.read(arg<KeyId>("id"));
    if (!given) return core::fail(given.error());
    auto& [id] = *given;
    if (auto deleted = core::keys::delete_key_entry(id); !deleted) return error_answer(deleted.error());
    return null_answer();
}

Outcome check_key_with(App& app, const Args& args, const KeyServices& services) {
    namespace engines = core::engines;
    auto given = args.read(arg<KeyId>("id"));
    if (!given) return core::fail(given.error());
    auto& [id] = *given;

    KeyProbe probe;
    switch (id) {
        case KeyId::elevenlabs: {
            auto key = engines::scribe_key();
            if (!key) return error_answer(key.error());
            probe = {app.roots.elevenlabs + "/user", {"xi-api-key", *key}, {401}};
            break;
        }
        case KeyId::assemblyai: {
            auto client = engines::assemblyai_client();
            if (!client) return error_answer(client.error());
            probe = {client->base + "/transcript?limit=1", {"authorization", client->key}, {401}};
            break;
        }
        case KeyId::gemini: {
            auto key = engines::gemini_key();
            if (!key) return error_answer(key.error());
            probe = {app.roots.gemini + "/models?pageSize=1", {"x-goog-api-key", *key}, {400, 401, 403}};
            break;
        }
        case KeyId::azure_speech: {
            auto settings = saved_settings(app);
            if (!settings) return error_answer(settings.error());
            const std::string& region = settings->azure_region;
            auto key = core::keys::read_key(KeyId::azure_speech);
            if (!key) return error_answer(key.error());
            // Without a key there is nothing to check, whatever the region says.
            if (!key->has_value()) return check_answer(KeyCheck::unknown);
            auto endpoint = services.azure_endpoint(region);
            if (!endpoint) return error_answer(endpoint.error());
            probe = {*endpoint + "/cognitiveservices/voices/list", {"Ocp-Apim-Subscription-Key", **key}, {401, 403}};
            break;
        }
        case KeyId::kiri: {
            auto endpoint = engines::kiri_endpoint_and_key();
            if (!endpoint) return check_answer(KeyCheck::unknown);
            probe = {endpoint->base + "/voices", {"authorization", "Bearer " + endpoint->key}, {401, 403}};
            break;
        }
        case KeyId::openai: {
            auto key = engines::openai_key();
            if (!key) return error_answer(key.error());
            probe = {app.roots.openai + "/models", {"authorization", "Bearer " + *key}, {401, 403}};
            break;
        }
        case KeyId::huggingface:
        case KeyId::orvanta_max:
        case KeyId::telmaro_drama:
            // The add-on's token and the sites' passwords are not checked against their services.
            return check_answer(KeyCheck::unknown);
    }
    return check_answer(verdict(probe, services.time_limit, app.closing.subscribe()));
}

Outcome check_key(App& app, const Args& args) { return check_key_with(app, args, vendor_key_services()); }

}  // namespace app::commands
