#pragma once
// The asset server: a small HTTP server on 127.0.0.1 through which the page shows pictures and
// plays the films' media (the web view hands media addresses straight to its media framework,
// which cannot read the application's own scheme). Every address carries a token of 128 random
// bits made at start-up, and only files inside the asset scope are served.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "shell/asset_scope.hpp"

namespace shell {

class AssetServer {
public:
    /// Serves files of `scope`, naming `app_origin` as the one origin that may read the answers.
    AssetServer(const AssetScope& scope, std::string app_origin);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    /// Listens on 127.0.0.1 on a port the system chooses, with a fresh token.
    core::Result<void> start();
    /// Stops listening and ends every open connection; waits for their threads.
    void stop();

    std::uint16_t port() const;
    const std::string& token() const;
    /// Returns "http://127.0.0.1:{port}/{token}/", the start of every asset address.
    std::string base_url() const;
    /// Returns the asset address of a local file.
    std::string url_for(const std::filesystem::path& path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// Makes a token of 128 random bits written as 32 lower-case hex digits.
std::string make_token();

}  // namespace shell
