// The Publish screen in the real application window over the real back end: a 25-second video
// made with ffmpeg is split at 0.2 minutes, the site is signed in to through the settings screen's
// card, and the three chunks go up as a new series to a publishing site on 127.0.0.1. Then, in a
// window of its own, a publish that stopped after the site made its series is mended with a video
// from another folder, with no film chosen and with one, on the screen where it stopped or after
// leaving it or starting the program again; and one whose title the user would correct after the
// site refused its second episode is tried again into the series it made.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/jobs/recovery.hpp"
#include "core/keys/keys.hpp"
#include "core/publish/job.hpp"
#include "core/publish/upload.hpp"
#include "tests/e2e/window_app.hpp"
#include "tests/support/publish_site.hpp"

namespace {

namespace fs = std::filesystem;
using core::json::JsonValue;
using e2e::js_quote;

// Whether the Publish screen has the account of the site at `url`, which its out port names: a start
// asked for before then does nothing.
std::string account_read(const std::string& url) {
    const std::string address = url.substr(url.find("://") + 3);
    return "[...document.querySelectorAll('.strip .port')].at(-1)?.textContent.includes(" + js_quote(address) + ")";
}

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
    ASSERT_TRUE(wait_until(account_read(site->url()))) << page_text(".strip");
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

// A publish that stopped after its first part made the series on the site, mended on the screen:
// the episode's video is swapped for one from another folder and the user tries again. The site
// must end with the one series, holding the new video.
class MendedPublishWindow : public e2e::WindowTest {
protected:
    static inline std::unique_ptr<testing_support::PublishSite> site;
    static inline bool private_keyring = false;

    static void SetUpTestSuite() {
        // Signed in as the settings screen leaves it; without the throw-away keyring the password
        // would go into the user's own, so nothing starts.
        const char* p = std::getenv("MORV_PRIVATE_KEYRING");
        private_keyring = p && std::string(p) == "1";
        if (!private_keyring) return;
        prepare_folders(MORV_E2E_ARTEFACTS);
        site = std::make_unique<testing_support::PublishSite>();
        write_settings(",\n  \"orvanta_url\": " + js_quote(site->url()) +
                       ",\n  \"orvanta_email\": \"editor@example.test\"");
        if (auto saved = core::keys::save_site_password(core::keys::KeyId::orvanta_max, "e2e-site-password");
            !saved) {
            setup_error = "the site's password could not be saved: " + saved.error().message();
            return;
        }
        // Films cut into one episode, for the cases with a film chosen.
        for (const char* title : {"Storm", "Gale", "Mist"}) {
            const auto film = add_test_film(std::string(title) + ".mp4", 1);
            if (!film) return;
            film_dirs[title] = film->dir;
        }
        film_dir = film_dirs["Storm"];
        // The first videos are a second long, their replacements two, so the site's bytes tell them apart.
        for (const char* title : {"Rain", "Tide", "Storm", "Gale", "Mist", "Frost", "Hail"}) {
            if (!e2e::make_test_film(first_video(title), 1))
                setup_error = "ffmpeg could not make " + std::string(title);
            if (!e2e::make_test_film(replacement(title), 2)) setup_error = "ffmpeg could not make a replacement";
        }
        for (const fs::path& episode : market_videos())
            if (!e2e::make_test_film(episode, 1)) setup_error = "ffmpeg could not make " + episode.string();
        e2e::write_file(root / "dialog.txt", "");
        start_app();
    }

    static void TearDownTestSuite() {
        if (private_keyring) stop_app();
        site.reset();
    }

    void SetUp() override {
        if (!private_keyring) GTEST_SKIP() << "needs the private keyring of tests/run_with_keyring.sh";
        WindowTest::SetUp();
    }

    // The library's films by title.
    static inline std::map<std::string, fs::path> film_dirs;

    // Each case's videos lie in folders of their own, so its jobs are told from the others'; a
    // film's episode lies in its film's folder.
    static fs::path first_video(const std::string& title) {
        if (auto film = film_dirs.find(title); film != film_dirs.end())
            return film->second / (title + " ep-01.mp4");
        return sources / title / "films" / (title + " ep-01.mp4");
    }
    static fs::path replacement(const std::string& title) {
        return sources / title / "elsewhere" / (title + " ep-01 recut.mp4");
    }
    // The two episodes of a new series whose second one the site refuses once.
    static std::vector<fs::path> market_videos() {
        const fs::path folder = sources / "Market" / "films";
        return {folder / "Night Market ep-01.mp4", folder / "Night Market ep-02.mp4"};
    }
    static std::string status() { return page_text(".strip-status"); }
    static std::size_t series_made() {
        std::size_t n = 0;
        for (const auto& seen : site->requests_to("/api/admin/series")) n += seen.method == "POST";
        return n;
    }
    static std::vector<core::records::Job> publish_jobs(const fs::path& folder) {
        std::vector<core::records::Job> found;
        for (auto& job : core::jobs::list_film_jobs(folder))
            if (job.tool == core::records::JobTool::publish) found.push_back(std::move(job));
        return found;
    }

    // The site makes series `series_id` and refuses, once, the first POST to `path` (of that
    // upload kind, when one is given) with `status`. Set while the site is idle, before the
    // screen that asks it is opened.
    static void site_refuses_once(std::int64_t series_id, const std::string& path, const std::string& kind,
                                  int status, const std::string& body) {
        site->create_reply = R"({"id":)" + std::to_string(series_id) + "}";
        auto refused = std::make_shared<std::atomic<bool>>(false);
        site->override_answer = [=](const testing_support::PublishSite::Seen& seen,
                                    std::size_t) -> std::optional<testing_support::LoopbackServer::Answer> {
            if (seen.method != "POST" || seen.target.rfind(path, 0) != 0) return std::nullopt;
            if (!kind.empty() && seen.target.find("kind=" + kind) == std::string::npos) return std::nullopt;
            if (refused->exchange(true)) return std::nullopt;
            return testing_support::answer(status, body);
        };
    }

    // The name under which the site keeps this video once it holds it whole.
    static std::string video_name(const fs::path& video) {
        return "site-video-" +
               core::publish::upload_id(video, fs::file_size(video), core::publish::modified_seconds(video))
                   .substr(0, 8);
    }

    // How many bytes of this video the site was sent, over all its uploads.
    static std::uint64_t bytes_sent(const fs::path& video) {
        const std::string id =
            core::publish::upload_id(video, fs::file_size(video), core::publish::modified_seconds(video));
        std::uint64_t sent = 0;
        for (const auto& seen : site->requests_to("/api/upload?"))
            if (seen.method == "POST" && seen.target.find("&id=" + id + "&") != std::string::npos)
                sent += seen.body.size();
        return sent;
    }

    // The program closed with its window and started again over the same folders. The new
    // program's dialog answers from the first line of its file.
    static void restart_app() {
        driver->delete_session();
        ASSERT_TRUE(e2e::poll_until([] { return e2e::program_ended(default_program()); }));
        driver.reset();
        e2e::write_file(root / "dialog.txt", "");
        start_app();
        ASSERT_EQ(setup_error, "");
    }

    // The Publish screen shown afresh.
    static void open_publish() {
        ASSERT_EQ(driver->click("[aria-label='Home']"), "");
        ASSERT_TRUE(wait_until("!document.querySelector('.publish-work')"));
        // The tab shows once the page has read that a site is signed in, which may be after the
        // window opened.
        ASSERT_TRUE(wait_until("[...document.querySelectorAll('.tab')].some(t => t.textContent.includes('Publish'))"))
            << page_text("header");
        const std::string tab = by_text(".tab", "Publish");
        ASSERT_NE(tab, "") << page_text("header");
        ASSERT_EQ(driver->click(tab), "");
        ASSERT_TRUE(wait_until("document.querySelector('.publish-work')")) << page_text(".app-error");
    }

    // Adds the video through the dialog, whose next answer it is.
    static void add_video(const fs::path& video) {
        std::ofstream(root / "dialog.txt", std::ios::app) << "[" << js_quote(video.string()) << "]\n";
        const std::string add = by_text("button", "Add videos");
        ASSERT_NE(add, "");
        ASSERT_EQ(driver->click(add), "");
        ASSERT_TRUE(wait_until("[...document.querySelectorAll('.publish-list > li .ellipsis')].some(e => "
                               "e.textContent === " + js_quote(video.filename().string()) + ")"))
            << page_text(".publish-work");
    }

    // Publishes the one episode listed, which the site refuses after it made the series.
    static void publish_until_it_fails(std::size_t made_before) {
        ASSERT_TRUE(wait_until("document.querySelector('.strip .btn-primary')?.textContent === 'Publish 1 episode'"))
            << page_text(".strip");
        ASSERT_TRUE(wait_until(account_read(site->url()))) << page_text(".strip");
        ASSERT_EQ(driver->click(".strip .btn-primary"), "");
        ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent.startsWith('Failed: ')"))
            << status() << page_text(".app-error");
        ASSERT_EQ(series_made(), made_before + 1) << "the job stopped before its first part made the series";
    }

    // Publishes the one episode listed, which the site refuses; then swaps it for `replacement`
    // and tries again. The series the stopped job made gets the new video, and the job that
    // stopped, in `job_folder`, is the one that ends done.
    static void publish_and_mend(std::int64_t series_id, const fs::path& job_folder, const fs::path& first,
                                 const fs::path& replacement) {
        const std::size_t made_before = series_made();
        publish_until_it_fails(made_before);
        if (::testing::Test::HasFatalFailure()) return;
        mend(series_id, job_folder, first, replacement, made_before);
    }

    // Swaps the stopped run's episode for `replacement` and tries again; the site ends with the one
    // series the run made, holding the new video, and each video was sent to it once.
    static void mend(std::int64_t series_id, const fs::path& job_folder, const fs::path& first,
                     const fs::path& replacement, std::size_t made_before) {
        ASSERT_EQ(driver->click(".publish-list > li [aria-label='Remove episode 1']"), "");
        ASSERT_TRUE(wait_until("document.querySelectorAll('.publish-list > li').length === 0"));
        add_video(replacement);
        if (::testing::Test::HasFatalFailure()) return;
        const JsonValue title = driver->execute("return document.querySelector('.publish-list > li input').value;");
        ASSERT_EQ(e2e::text_of(&title), "Episode 1");
        const std::string again = by_text(".strip .btn-primary", "Try again");
        ASSERT_NE(again, "") << page_text(".strip");
        // It is on once the screen has the site's account.
        ASSERT_TRUE(wait_until("!document.querySelector(" + js_quote(again) + ").disabled")) << page_text(".strip");
        ASSERT_EQ(driver->click(again), "");
        ASSERT_TRUE(wait_long("document.querySelector('.strip-status')?.textContent === '✓ Published 1 episode'"))
            << status() << page_text(".publish-work .fail-box") << page_text(".app-error");

        EXPECT_EQ(series_made(), made_before + 1) << "the try again made a second series";
        const auto added = site->requests_to("/api/admin/episodes");
        ASSERT_FALSE(added.empty());
        const std::string id = core::publish::upload_id(replacement, fs::file_size(replacement),
                                                        core::publish::modified_seconds(replacement));
        const std::string& body = added.back().body;
        EXPECT_NE(body.find("\"series_id\":" + std::to_string(series_id) + ","), std::string::npos) << body;
        EXPECT_NE(body.find("\"video\":\"site-video-" + id.substr(0, 8) + "\""), std::string::npos) << body;
        EXPECT_EQ(site->held(id), e2e::read_file(replacement));
        EXPECT_EQ(bytes_sent(first), fs::file_size(first)) << "the first video was not sent once";
        EXPECT_EQ(bytes_sent(replacement), fs::file_size(replacement)) << "the new video was not sent once";

        const auto jobs = publish_jobs(job_folder);
        ASSERT_EQ(jobs.size(), 1u) << job_folder;
        EXPECT_EQ(jobs[0].state, core::records::JobStatus::done);
        EXPECT_EQ(jobs[0].output, fs::path(site->url() + "/admin/series/" + std::to_string(series_id)));
        EXPECT_TRUE(publish_jobs(replacement.parent_path()).empty()) << "a job was opened beside the new video";
    }
};

TEST_F(MendedPublishWindow, WithNoFilmARefusedFirstUploadIsMendedWithAVideoFromAnotherFolder) {
    site_refuses_once(100, "/api/upload", "video", 413, "");
    open_publish();
    if (HasFatalFailure()) return;
    ASSERT_NE(page_text(".publish-work").find("choose a film that 5 Combine cut into episodes"), std::string::npos)
        << "a film is chosen: " << page_text(".publish-work");
    set_input(by_text("label.field", "Title in English") + " input", "Rain");
    add_video(first_video("Rain"));
    if (HasFatalFailure()) return;
    publish_and_mend(100, first_video("Rain").parent_path(), first_video("Rain"), replacement("Rain"));
}

TEST_F(MendedPublishWindow, WithNoFilmARefusedEpisodeIsMendedWithAVideoFromAnotherFolder) {
    site_refuses_once(200, "/api/admin/episodes", "", 500, R"({"error":"The episode list is being rebuilt."})");
    open_publish();
    if (HasFatalFailure()) return;
    set_input(by_text("label.field", "Title in English") + " input", "Tide");
    add_video(first_video("Tide"));
    if (HasFatalFailure()) return;
    publish_and_mend(200, first_video("Tide").parent_path(), first_video("Tide"), replacement("Tide"));
}

TEST_F(MendedPublishWindow, WithAFilmChosenARefusedFirstUploadIsMendedWithAVideoFromAnotherFolder) {
    site_refuses_once(300, "/api/upload", "video", 413, "");
    ASSERT_NO_FATAL_FAILURE(choose_film("Storm"));
    open_publish();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until("document.querySelector('.publish-list > li .ellipsis')?.textContent === 'Storm ep-01.mp4'"))
        << page_text(".publish-work");
    publish_and_mend(300, film_dir, first_video("Storm"), replacement("Storm"));
}

// The site refuses the second episode of a new series after it made the series and took the first.
// The user would correct the title and try again: the title stays as the series was made, with the
// sentence why, the back end refuses the corrected title from any caller, and Try again puts the
// episode left into the one series.
TEST_F(MendedPublishWindow, ATitleCorrectedAfterAStoppedPublishMakesNoSecondSeriesNorASecondEpisode) {
    const std::vector<fs::path> videos = market_videos();
    site->create_reply = R"({"id":800})";
    auto refused = std::make_shared<std::atomic<bool>>(false);
    site->override_answer = [=](const testing_support::PublishSite::Seen& seen,
                                std::size_t) -> std::optional<testing_support::LoopbackServer::Answer> {
        if (seen.method != "POST" || seen.target != "/api/admin/episodes") return std::nullopt;
        if (seen.body.find("\"title\":\"Episode 2\"") == std::string::npos || refused->exchange(true))
            return std::nullopt;
        return testing_support::answer(500, "");
    };
    ASSERT_NO_FATAL_FAILURE(choose_film("All films"));
    ASSERT_NO_FATAL_FAILURE(open_publish());
    const std::string title = by_text("label.field", "Title in English") + " input";
    set_input(title, "Night Market");
    for (const fs::path& video : videos) ASSERT_NO_FATAL_FAILURE(add_video(video));
    ASSERT_TRUE(
        wait_until("document.querySelector('.strip .btn-primary')?.textContent === 'Publish 2 episodes'"))
        << page_text(".strip");
    ASSERT_TRUE(wait_until(account_read(site->url()))) << page_text(".strip");
    const std::size_t made_before = series_made();
    ASSERT_EQ(driver->click(".strip .btn-primary"), "");
    ASSERT_TRUE(
        wait_long("document.querySelector('.strip-status')?.textContent === "
                  "'Failed: The site answered 500 Internal Server Error.'"))
        << status() << page_text(".app-error");
    ASSERT_EQ(series_made(), made_before + 1);
    EXPECT_EQ(page_text(".publish-list > li .publish-up"), "✓ Up");

    // The title and the web address stay as the series was made, and the screen says why.
    EXPECT_EQ(
        page_text(".publish-held"),
        "This series is already on the site as \"Night Market\". Try again adds the episodes left to it.");
    const JsonValue locked = driver->execute(
        "return [document.querySelector(arguments[0]).disabled, "
        "document.querySelector('.publish-slug input').disabled];",
        "[" + js_quote(title) + "]");
    EXPECT_EQ(core::json::to_compact_json(locked).value(), "[true,true]");
    driver->type(title, "s");
    const JsonValue typed =
        driver->execute("return document.querySelector(arguments[0]).value;", "[" + js_quote(title) + "]");
    EXPECT_EQ(e2e::text_of(&typed), "Night Market");

    // Asked by another caller with the corrected title, the back end refuses it and sends nothing.
    const auto jobs = publish_jobs(videos[0].parent_path());
    ASSERT_EQ(jobs.size(), 1u);
    auto corrected = core::records::publish_settings_from_value(jobs[0].settings);
    ASSERT_TRUE(corrected.ok());
    corrected->series.title = "Night Markets";
    corrected->series.slug = "night-markets";
    const std::size_t requests_before = site->requests().size();
    const JsonValue answer =
        invoke("start_publish", "{\"settings\":" + core::json::to_compact_json(*corrected).value() + "}");
    EXPECT_EQ(
        e2e::text_of(answer.find("error")),
        "An unfinished publish of these videos already made the series \"Night Market\" on the site. Try it "
        "again with that series to add the episodes left to it.")
        << core::json::to_compact_json(answer).value();
    EXPECT_EQ(site->requests().size(), requests_before);
    EXPECT_EQ(publish_jobs(videos[0].parent_path()).size(), 1u);

    const std::string again = by_text(".strip .btn-primary", "Try again");
    ASSERT_NE(again, "") << page_text(".strip");
    ASSERT_EQ(driver->click(again), "");
    ASSERT_TRUE(
        wait_long("document.querySelector('.strip-status')?.textContent === '✓ Published 2 episodes'"))
        << status() << page_text(".publish-work .fail-box") << page_text(".app-error");

    // One series, and each episode added to it once (the second after its refusal).
    EXPECT_EQ(series_made(), made_before + 1);
    std::vector<std::string> added;
    for (const auto& seen : site->requests_to("/api/admin/episodes")) {
        if (seen.body.find("\"series_id\":800,") == std::string::npos) continue;
        added.push_back(seen.body.find(video_name(videos[0])) != std::string::npos   ? "Episode 1"
                        : seen.body.find(video_name(videos[1])) != std::string::npos ? "Episode 2"
                                                                                     : seen.body);
    }
    EXPECT_EQ(added, (std::vector<std::string>{"Episode 1", "Episode 2", "Episode 2"}))
        << "the first Episode 2 was refused";
    EXPECT_TRUE(refused->load());
}

// The user leaves the screen where the publish stopped (to make the new video elsewhere), or
// closes the program, and comes back: the stopped run shows again as it was, and the mend goes on
// with it, with a film chosen and with none.
TEST_F(MendedPublishWindow, AFailedFirstUploadIsMendedWithAVideoFromAnotherFolderAfterComingBack) {
    struct Row {
        const char* title;
        std::int64_t series_id;
        bool film_chosen;
        bool restart;
    };
    const Row rows[] = {
        {"Gale", 400, true, false},
        {"Mist", 500, true, true},
        {"Frost", 600, false, false},
        {"Hail", 700, false, true},
    };
    for (const Row& row : rows) {
        const std::string title = row.title;
        SCOPED_TRACE(title + (row.film_chosen ? ", film chosen" : ", no film") +
                     (row.restart ? ", program started again" : ", screen left"));
        site_refuses_once(row.series_id, "/api/upload", "video", 413, "");
        const fs::path first = first_video(title);
        const std::string first_name = first.filename().string();
        if (row.film_chosen) {
            choose_film(title);
            if (HasFatalFailure()) return;
            open_publish();
            if (HasFatalFailure()) return;
            ASSERT_TRUE(
                wait_until("document.querySelector('.publish-list > li .ellipsis')?.textContent === " +
                           js_quote(first_name)))
                << page_text(".publish-work");
        } else {
            choose_film("All films");
            if (HasFatalFailure()) return;
            open_publish();
            if (HasFatalFailure()) return;
            set_input(by_text("label.field", "Title in English") + " input", title);
            add_video(first);
            if (HasFatalFailure()) return;
        }
        const std::size_t made_before = series_made();
        publish_until_it_fails(made_before);
        if (HasFatalFailure()) return;
        const std::string failed = status();

        if (row.restart) restart_app();
        if (HasFatalFailure()) return;
        open_publish();
        if (HasFatalFailure()) return;
        // The run as it stopped: its failure, its actions and its form.
        ASSERT_TRUE(
            wait_until("document.querySelector('.strip-status')?.textContent === " + js_quote(failed)))
            << status() << page_text(".app-error");
        EXPECT_NE(page_text(".publish-work .fail-box").find("Publishing stopped."), std::string::npos)
            << page_text(".publish-work");
        EXPECT_NE(by_text(".strip .btn-primary", "Try again"), "") << page_text(".strip");
        EXPECT_EQ(page_text(".publish-list > li .ellipsis"), first_name);
        const JsonValue typed =
            driver->execute("return document.querySelector('.publish-slug input').value;");
        EXPECT_EQ(e2e::text_of(&typed), core::publish::series_slug(title));

        mend(row.series_id, first.parent_path(), first, replacement(title), made_before);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
