#pragma once
// The application's fixed description: who it is, its one window, where its page comes from,
// the web view's security settings and the updater's feed and key. Compiled in; never read
// from disk or changed while the program runs.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/semver.hpp"

namespace shell {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = "Morvell";
    std::string_view page = "index.html";
    int width = 1440, height = 900;
    int min_width = 1100, min_height = 720;
    Rgba background{8, 9, 12, 255};
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, shadow = true;
    bool visible = true, focus = true;
    bool drag_drop = true;  // files dropped on the window reach the page as the shell's events
    bool fullscreen = false, maximized = false, transparent = false, centred = false;
    bool always_on_top = false, always_on_bottom = false, all_workspaces = false, skip_taskbar = false;
    bool content_protected = false;
    bool zoom_hotkeys = false, browser_extensions = false, private_browsing = false;
    bool scripts = true;
};

struct UpdaterConfig {
    std::vector<std::string_view> endpoints;
    std::string_view pubkey;  // base64 of the whole minisign public-key file
    std::string_view windows_install_mode = "passive";
};

struct AppConfig {
    std::string_view product_name = "Morvell";
    std::string_view version = "0.2.0";
    std::string_view identifier = "com.morvell.app";
    std::string_view package_name = "morvell";
    std::string_view authors;
    std::string_view description;
    WindowConfig window;
    std::string_view dev_url = "http://localhost:5173/";
    std::string_view frontend_dist = "../dist";
    // No content security policy, no prototype freezing, no isolation, no extra headers; the
    // asset protocol is on and its scope starts empty.
    bool asset_protocol = true;
    std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};
    UpdaterConfig updater;
};

/// Returns the application's configuration, as compiled in.
const AppConfig& app_config();

/// What start-up builds once from the configuration before any window exists.
struct Context {
    const AppConfig* config = nullptr;
    Version version;
    bool dev_frontend = false;  // development builds load the development server instead of the embedded page
    std::string app_origin;     // the origin of the application's own pages
    std::string start_url;      // the address the window loads first
};

/// Checks the configuration's constants and builds the context; the error says what is malformed.
core::Expected<Context, std::string> build_context(const AppConfig& config, bool dev_frontend);

/// The scheme of the application's own pages and the origin they have on this platform.
inline constexpr std::string_view app_scheme = "morvell";
inline constexpr std::string_view app_scheme_origin = "morvell://localhost";

/// Tells whether a development build is running (it loads the page from the development server).
bool dev_frontend_build();

}  // namespace shell
