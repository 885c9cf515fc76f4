// The Publish screen in the real application window over the real back end: a 25-second video
// made with ffmpeg is split at 0.2 minutes, the site is signed in to through the settings screen's
// card, and the three chunks go up as a new series to a publishing site on 127.0.0.1.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/publish/upload.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/publish_site.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using e2e::js_quote;

class PublishWindow : public e2e::WindowTest {
protected:
    static inline std::unique_ptr<testing_support::PublishSite> site;
    static inline fs::path video, out;
    static inline std::vector<fs::path> chunks;

    static void SetUpTestSuite() {
        prepare_folders(MORV_E2E_ARTEFACTS);
        write_settings();
        site = std::make_unique<testing_support::PublishSite>();
        video = sources / "Night Harbour.mp4";
        out = sources / "Night Harbour chunks";
        for (int k = 1; k <= 3; ++k)
            chunks.push_back(out / ("Night Harbour part-0" + std::to_string(k) + ".mp4"));
        if (!e2e::make_split_video(video)) {
            setup_error = "ffmpeg could not make the test video";
            return;
        }
        // The first dialog chooses the video to split; the second adds the chunks to publish,
        // given last to first so that the screen has to put them in order.
        e2e::write_file(root / "dialog.txt", video.string() + "\n[" + js_quote(chunks[2].string()) + "," +
                                                 js_quote(chunks[1].string()) + "," +
                                                 js_quote(chunks[0].string()) + "]\n");
        start_app();
    }

    static void TearDownTestSuite() {
        stop_app();
        site.reset();
    }

    static std::string status() { return page_text(".strip-status"); }

    // The texts of the elements the selector finds, in order.
    static std::vector<std::string> texts(const std::string& selector) {
        JsonValue v =
            driver->execute("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent);",
                            "[" + js_quote(selector) + "]");
        std::vector<std::string> found;
        if (v.is_array())
            for (const auto& item : v.as_array()) found.push_back(e2e::text_of(&item));
        return found;
    }
};

TEST_F(PublishWindow, ThreeChunksOfASplitVideoGoUpInOrderAsANewSeriesOpenedOnTheSite) {
    // The chunks, as the Split screen makes them.
    choose_video_at_a_fifth_of_a_minute(out);
    if (HasFatalFailure()) return;
    std::string split = by_text(".strip .btn-primary", "Split into 3 chunks");
    ASSERT_NE(split, "");
    ASSERT_EQ(driver->click(split), "");
    ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent === '3 chunks written'"))
        << status() << page_text(".app-error");

    // Signed in through the settings screen's card; the Publish tab appears.
    ASSERT_EQ(driver->click("[aria-label='Settings and API keys']"), "");
    ASSERT_TRUE(wait_until("document.querySelector('main.settings')?.getAttribute('aria-busy') === 'false'"));
    EXPECT_EQ(by_text(".tab", "Publish"), "") << "the Publish tab shows before any site is signed in";
    const std::string card = by_text(".site-card", "Orvanta Max");
    ASSERT_NE(card, "") << page_text("main.settings");
    const std::string open_form = by_text(card + " button", "Sign in");
    ASSERT_NE(open_form, "");
    ASSERT_EQ(driver->click(open_form), "");
    ASSERT_TRUE(wait_until("document.querySelector('.site-form')"));
    set_input(".site-form input[type=url]", site->url());
    set_input(".site-form input[type=email]", "editor@example.test");
    set_input(".site-form input[type=password]", "e2e-site-password");
    const std::string sign_in = by_text(".site-form button", "Sign in");
    ASSERT_NE(sign_in, "");
    ASSERT_EQ(driver->click(sign_in), "");
    ASSERT_TRUE(wait_until(
        "[...document.querySelectorAll('.site-card')].some(c => c.textContent.includes('Orvanta Max') && "
        "c.textContent.includes('Signed in'))"))
        << page_text("main.settings");
    ASSERT_TRUE(
        wait_until("[...document.querySelectorAll('.tab')].some(t => t.textContent.includes('Publish'))"));
    const auto logins = site->requests_to("/api/admin/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].body.find("e2e-site-password"), std::string::npos);
    // The password went to the keyring, never to the settings file.
    EXPECT_EQ(e2e::read_file(settings_file).find("e2e-site-password"), std::string::npos);

    // The chunks, added last to first, are listed in order and numbered.
    ASSERT_EQ(driver->click(by_text(".tab", "Publish")), "");
    ASSERT_TRUE(wait_until("document.querySelector('.publish-work')")) << page_text(".app-error");
    const std::string add = by_text("button", "Add videos");
    ASSERT_NE(add, "");
    ASSERT_EQ(driver->click(add), "");
    ASSERT_TRUE(wait_until("document.querySelectorAll('.publish-list > li').length === 3"))
        << page_text("main");
    EXPECT_EQ(texts(".publish-list > li .ellipsis"),
              (std::vector<std::string>{"Night Harbour part-01.mp4", "Night Harbour part-02.mp4",
                                        "Night Harbour part-03.mp4"}));
    const std::string title = by_text("label.field", "Title in English");
    ASSERT_NE(title, "");
    set_input(title + " input", "Night Harbour");
    ASSERT_TRUE(wait_until("document.querySelector('.publish-slug input')?.value === 'night-harbour'"));
    ASSERT_TRUE(
        wait_until("document.querySelector('.strip .btn-primary')?.textContent === 'Publish 3 episodes'"))
        << page_text(".strip");
    keep_screenshot("publish-window-form.png");

    // Published: each row is up, and the site holds the three episodes in order.
    ASSERT_EQ(driver->click(by_text(".strip .btn-primary", "Publish 3 episodes")), "");
    ASSERT_TRUE(
        wait_long("document.querySelector('.strip-status')?.textContent === '✓ Published 3 episodes'"))
        << status() << page_text(".app-error") << page_text(".publish-work .fail-box");
    EXPECT_EQ(texts(".publish-list > li .publish-up"), (std::vector<std::string>{"✓ Up", "✓ Up", "✓ Up"}));
    keep_screenshot("publish-window-done.png");

    const auto created = site->requests_to("/api/admin/series");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].method, "POST");
    std::vector<std::string> fields;
    for (const auto& part : created[0].parts)
        if (part.name == "title" || part.name == "slug") fields.push_back(part.name + "=" + part.content);
    EXPECT_EQ(fields, (std::vector<std::string>{"title=Night Harbour", "slug=night-harbour"}));
    const auto episodes = site->requests_to("/api/admin/episodes");
    ASSERT_EQ(episodes.size(), 3u);
    for (std::size_t k = 0; k < episodes.size(); ++k) {
        const std::string id = core::publish::upload_id(chunks[k], fs::file_size(chunks[k]),
                                                        core::publish::modified_seconds(chunks[k]));
        EXPECT_EQ(site->held(id), e2e::read_file(chunks[k])) << chunks[k];
        const std::string& body = episodes[k].body;
        EXPECT_NE(body.find("\"title\":\"Episode " + std::to_string(k + 1) + "\""), std::string::npos)
            << body;
        EXPECT_NE(body.find("\"video\":\"site-video-" + id.substr(0, 8) + "\""), std::string::npos) << body;
        EXPECT_NE(body.find("\"series_id\":42"), std::string::npos) << body;
    }

    // "Open on" hands the series' page to the opener.
    const std::string open_on = by_text(".strip .btn-primary", "Open on Orvanta Max");
    ASSERT_NE(open_on, "") << page_text(".strip");
    ASSERT_EQ(driver->click(open_on), "");
    const std::string address = site->url() + "/admin/series/42";
    EXPECT_TRUE(e2e::poll_until([&] {
        return e2e::read_file(root / "opened.txt").find("open_url " + address) != std::string::npos;
    })) << e2e::read_file(root / "opened.txt");
}

}  // namespace
