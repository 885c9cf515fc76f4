// The compiled-in configuration and the context start-up builds from it.

#include "shell/config.hpp"

#include <gtest/gtest.h>

#include "shell/minisign.hpp"

namespace {

// Compares the compiled-in values field by field with literals, so a change to one of these
// constants, the version on a release included, needs the same change here.
TEST(Config, DescribesTheOneWindow) {
    const shell::AppConfig& c = shell::app_config();
    EXPECT_EQ(c.product_name, "Morvell");
    EXPECT_EQ(c.version, "0.2.0");
    EXPECT_EQ(c.identifier, "com.morvell.app");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "Morvell");
    EXPECT_EQ(c.window.width, 1440);
    EXPECT_EQ(c.window.height, 900);
    EXPECT_EQ(c.window.min_width, 1100);
    EXPECT_EQ(c.window.min_height, 720);
    EXPECT_EQ(c.window.background.red, 8);
    EXPECT_EQ(c.window.background.green, 9);
    EXPECT_EQ(c.window.background.blue, 12);
    EXPECT_EQ(c.window.background.alpha, 255);
    // The four flags are joined with "or", so the check passes when all of them are false; a
    // failure does not say which one was set.
    EXPECT_FALSE(c.window.fullscreen || c.window.maximized || c.window.transparent || c.window.centred);
    EXPECT_TRUE(c.window.drag_drop && c.window.resizable && c.window.decorations);
    EXPECT_EQ(c.dev_url, "http://localhost:5173/");
    EXPECT_EQ(c.frontend_dist, "../dist");
    // The array's type fixes both the number of icons and their order: adding, dropping or
    // swapping a path fails the comparison.
    std::array<std::string_view, 5> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(c.icons, icons);
}

// Looks at the shape of the updater's settings and leaves the host name and the key's value out,
// so either may change without touching this test.
TEST(Config, CarriesOneUpdateAddressAndAMinisignKey) {
    const shell::AppConfig& c = shell::app_config();
    // Has to stop the test on a failure, since the next lines read endpoints[0], which an empty
    // list does not have.
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_EQ(c.updater.endpoints[0].substr(0, 8), "https://");
    EXPECT_TRUE(c.updater.endpoints[0].ends_with("/downloads/latest.json"));
    // The length of a whole public key file once base64-encoded, the same 152 that
    // minisign_test.cpp finds for a freshly generated key. Length alone would let any text of that
    // size through, so the parse on the next line checks the form.
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_TRUE(shell::parse_public_key_config(c.updater.pubkey));
    EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

TEST(Config, BuildsTheContextForReleaseAndDevelopmentBuilds) {
    auto release = shell::build_context(shell::app_config(), false);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->start_url, "morvell://localhost/index.html");
    EXPECT_EQ(release->app_origin, "morvell://localhost");
    EXPECT_EQ(shell::version_text(release->version), "0.2.0");
    auto dev = shell::build_context(shell::app_config(), true);
    ASSERT_TRUE(dev) << dev.error();
    EXPECT_EQ(dev->start_url, "http://localhost:5173/");
    EXPECT_EQ(dev->app_origin, "http://localhost:5173");
}

// Each case spoils one constant and expects build_context to return that constant's own sentence,
// compared in full, so rewording a message means editing the table too.
TEST(Config, StopsStartUpOnMalformedConstants) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table can capture nothing; each may only
        // change the configuration handed to it.
        void (*change)(shell::AppConfig&);
        const char* error;
    };
    // "0.2" lacks the third number a semantic version needs, and port 99999 is past 65535, the
    // highest there is. The two endpoint cases each break one half of the same rule, the scheme or
    // the path, and get the same sentence.
    const Case cases[] = {
        {"version", [](shell::AppConfig& c) { c.version = "0.2"; },
         "The configured version \"0.2\" is not a semantic version."},
        {"dev url", [](shell::AppConfig& c) { c.dev_url = "localhost:5173"; },
         "The configured development address \"localhost:5173\" is not a valid address."},
        {"dev port", [](shell::AppConfig& c) { c.dev_url = "http://localhost:99999/"; },
         "The configured development address \"http://localhost:99999/\" is not a valid address."},
        {"endpoint scheme",
         [](shell::AppConfig& c) { c.updater.endpoints = {"http://x.example/downloads/latest.json"}; },
         "The updater address \"http://x.example/downloads/latest.json\" must be an https address ending in "
         "/downloads/latest.json."},
        {"endpoint path",
         [](shell::AppConfig& c) { c.updater.endpoints = {"https://x.example/latest.json"}; },
         "The updater address \"https://x.example/latest.json\" must be an https address ending in "
         "/downloads/latest.json."},
        {"two endpoints",
         [](shell::AppConfig& c) {
             // Both addresses are well formed by themselves, so the count is the one thing left to
             // refuse.
             c.updater.endpoints = {"https://a.example/downloads/latest.json",
                                    "https://b.example/downloads/latest.json"};
         },
         "The updater must name exactly one address."},
    };
    for (const Case& k : cases) {
        // A new copy for each case keeps one case's fault from reaching the next.
        shell::AppConfig c = shell::app_config();
        k.change(c);
        // False asks for the release context, and a bad development address is still refused: it
        // is checked even when it will not be used.
        auto ctx = shell::build_context(c, false);
        ASSERT_FALSE(ctx) << k.what;
        EXPECT_EQ(ctx.error(), k.error) << k.what;
    }
    // The key stands outside the table because only the opening of its message is fixed here;
    // rfind with position 0 is a "starts with" test, and the detail after the colon may vary.
    shell::AppConfig c = shell::app_config();
    c.updater.pubkey = "bm90IGEga2V5";
    auto ctx = shell::build_context(c, false);
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().rfind("The updater's public key is malformed: ", 0), 0u) << ctx.error();
}

}  // namespace
