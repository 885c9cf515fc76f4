/*
 * Holds the built-in configuration and checks it before use. app_config builds the single
 * AppConfig on its first call. build_context tests the version, the development address, the
 * updater address and the public key in that order, and the first failure ends it with an error.
 * Once they pass, it picks the start address and origin from the development server or from the
 * application's own scheme.
 */
#include "shell/config.hpp"

#include "shell/minisign.hpp"

namespace shell {

namespace {

// Made with the project's own key tool (see the README); the secret half never enters the
// repository.
constexpr std::string_view update_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTBDQkYyQzhEOEYwODdBRApSV1N0aC9EWXlQTExvRzcrYUFJSisz"
    "OUhkbDBHUk1OQkY3S0cwY3p0am9PWVlaZ3pvOTNCVWxObAo=";

AppConfig make_config() {
    AppConfig c;
    c.updater.endpoints = {"https://updates.morvell.app/downloads/latest.json"};
    c.updater.pubkey = update_pubkey;
    return c;
}

// An http address of a local development server: scheme, host, optional port, and a path.
bool valid_dev_url(std::string_view url) {
    constexpr std::string_view prefix = "http://";
    if (url.substr(0, prefix.size()) != prefix) return false;
    std::string_view rest = url.substr(prefix.size());
    std::size_t slash = rest.find('/');
    // The slash that starts the path is required, and something must stand before it.
    if (slash == std::string_view::npos || slash == 0) return false;
    std::string_view authority = rest.substr(0, slash);
    std::string_view host = authority;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        // At most five digits reach std::stoul, so it cannot overflow; 99999 gets that far and is
        // refused by the 65535 limit.
        if (port.empty() || port.size() > 5) return false;
        for (char ch : port)
            if (ch < '0' || ch > '9') return false;
        if (std::stoul(std::string(port)) > 65535) return false;
        host = authority.substr(0, colon);
    }
    if (host.empty()) return false;
    for (char ch : host)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' || ch == '-')) return false;
    return true;
}

std::string origin_of(std::string_view url) {
    std::size_t scheme_end = url.find("://");
    std::size_t slash = url.find('/', scheme_end + 3);
    return std::string(url.substr(0, slash));
}

}  // namespace

const AppConfig& app_config() {
    static const AppConfig config = make_config();
    return config;
}

bool dev_frontend_build() {
#ifdef MORV_DEV_FRONTEND
    return true;
#else
    return false;
#endif
}

core::Expected<Context, std::string> build_context(const AppConfig& config, bool dev_frontend) {
    Context ctx;
    // Only the address is kept, so the configuration must outlive the context; the static one from
    // app_config does.
    ctx.config = &config;
    auto version = parse_version(config.version);
    if (!version)
        return core::fail("The configured version \"" + std::string(config.version) +
                          "\" is not a semantic version.");
    ctx.version = *version;
    if (!valid_dev_url(config.dev_url))
        return core::fail("The configured development address \"" + std::string(config.dev_url) +
                          "\" is not a valid address.");
    if (config.updater.endpoints.size() != 1) return core::fail("The updater must name exactly one address.");
    for (auto endpoint : config.updater.endpoints) {
        constexpr std::string_view suffix = "/downloads/latest.json";
        // The length is compared before the subtraction below, which would wrap around for an
        // address shorter than the 22 characters of the suffix.
        if (endpoint.substr(0, 8) != "https://" || endpoint.size() < suffix.size() ||
            endpoint.substr(endpoint.size() - suffix.size()) != suffix)
            return core::fail("The updater address \"" + std::string(endpoint) +
                              "\" must be an https address ending in /downloads/latest.json.");
    }
    // The key is parsed here only to report a malformed one at start-up; the parsed result is not
    // kept.
    if (auto key = parse_public_key_config(config.updater.pubkey); !key)
        return core::fail("The updater's public key is malformed: " + key.error());
    ctx.dev_frontend = dev_frontend;
    if (dev_frontend) {
        ctx.start_url = std::string(config.dev_url);
        ctx.app_origin = origin_of(config.dev_url);
    } else {
        ctx.start_url = std::string(app_scheme_origin) + "/" + std::string(config.window.page);
        ctx.app_origin = std::string(app_scheme_origin);
    }
    return ctx;
}

}  // namespace shell
