#pragma once
// The self-updater: reads the update manifest, offers a newer version, and downloads, checks and
// installs it. Nothing downloaded runs or replaces the program before its signature is checked.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/automation.hpp"
#include "shell/config.hpp"
#include "shell/semver.hpp"

namespace shell {

struct UpdateOffer {
    std::string version;
    std::optional<std::string> date;  // the manifest's pub_date
    std::optional<std::string> body;  // its release notes
    std::string url;
    std::string signature;  // base64 of the .minisig text
};

/// Returns the manifest's key for this system ("linux-x86_64").
std::string_view platform_key();

/// Reads an update manifest; an offer only when its version is newer than `current`.
core::Expected<std::optional<UpdateOffer>, std::string> read_manifest(std::string_view json,
                                                                      const Version& current,
                                                                      std::string_view platform);

/// Writes the offer as the page sees it: {version, date, body}.
std::string offer_json(const UpdateOffer& offer);

struct FetchProgress {
    std::function<void(std::uint64_t total)> started;  // 0 when the length is unknown
    std::function<void(std::size_t chunk)> chunk;
};

/// Fetches an https address through the core's HTTPS client (certificates and host names checked,
/// redirects to https only); `ca_file` is trusted instead of the system's list. The error is a
/// clause for the user's sentence, ending in a full stop.
core::Expected<std::string, std::string> https_get(const std::string& url,
                                                   const std::optional<std::filesystem::path>& ca_file,
                                                   std::size_t max_bytes, const FetchProgress* progress);

struct UpdaterSettings {
    std::optional<std::string> endpoint;  // none: no update is ever offered, and nothing is fetched
    std::string pubkey;                   // base64 of the public-key file
    std::optional<std::filesystem::path> ca_file;
};

/// The updater's settings: the configuration's, or under automation the test's.
UpdaterSettings updater_settings(const AppConfig& config, const Automation& automation);

/// What the updater remembers between a check and an install.
class Updater {
public:
    Updater(UpdaterSettings settings, Version current, std::filesystem::path executable);

    /// Asks the update server for a newer version; null when there is none.
    core::Expected<std::optional<UpdateOffer>, std::string> check();
    /// Downloads the offer of the last check, checks its signature and replaces the executable.
    /// `emit` gets the progress events ("updater://progress" payloads as JSON).
    core::Expected<void, std::string> download_and_install(const std::function<void(std::string)>& emit);

private:
    UpdaterSettings settings_;
    Version current_;
    std::filesystem::path executable_;
    std::mutex mutex_;
    std::optional<UpdateOffer> offer_;
};

/// Replaces an executable file by new contents in one rename, keeping its permissions.
core::Result<void> replace_executable(const std::filesystem::path& executable, std::string_view contents);

}  // namespace shell
