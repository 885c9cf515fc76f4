// The publishing form's checks, the web-address form of a title, the job's id and opening the job.

#include "core/publish/job.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/jobs/job_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::publish;
using records::Episode;
using records::PublishSettings;
using testing_support::TempDir;

PublishSettings form(std::string title = "Show", std::string slug = "") {
    PublishSettings s;
    s.url = "https://site";
    s.email = "ed@site.kh";
    s.dir = "/films/Show";
    s.series.title = std::move(title);
    s.series.slug = std::move(slug);
    s.episodes = {{"/films/Show/Show ep-01.mp4", "Episode 1"}};
    return s;
}

std::string refusal(const PublishSettings& s) {
    auto checked = check_publish_form(s);
    return checked ? std::string() : checked.error().message();
}

constexpr const char* untitled = "Give the series an English title, or a web address (slug) in Latin letters.";

TEST(SeriesSlug, LowerCasesAndFoldsEverythingElseIntoHyphens) {
    const std::pair<std::string, std::string> cases[] = {
        {"Hello, World!", "hello-world"},
        {"--A  B--", "a-b"},
        {"ស្រមោល", ""},
        {"Ángel 2", "ngel-2"},
        {"My Show (2024)", "my-show-2024"},
        {std::string(100, 'a'), std::string(80, 'a')},
        // A cut just after a hyphen leaves it.
        {std::string(79, 'a') + " b", std::string(79, 'a') + "-"},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(series_slug(text), slug) << text;
}

TEST(PublishForm, RefusesWhatTheSiteCannotTakeInOrder) {
    EXPECT_EQ(refusal(form()), "");

    PublishSettings none = form("   ");
    none.episodes.clear();
    EXPECT_EQ(refusal(none), "Add at least one episode.");

    // A new series needs a title that is not blank, and a usable web address from the slug
    // (when one is typed, a lone space too) or else the title.
    const std::pair<PublishSettings, std::string> titles[] = {
        {form("   ", "x"), untitled},
        {form("Show", " "), untitled},
        {form("ស្រមោល", ""), untitled},
        {form("ស្រមោល", "my-show"), ""},
        {form("", ""), untitled},
        {form("Show", "!!!"), untitled},
    };
    for (const auto& [s, message] : titles) EXPECT_EQ(refusal(s), message) << s.series.title << "|" << s.series.slug;

    PublishSettings existing = form("", "");
    existing.series_id = 12;
    EXPECT_EQ(refusal(existing), "");

    for (const auto& [season, message] : std::vector<std::pair<std::optional<std::uint32_t>, std::string>>{
             {std::nullopt, ""}, {0, ""}, {1000, ""}, {1001, "A season number goes up to 1000."}}) {
        PublishSettings s = form("   ", "x");  // the title is checked before the season
        s.season = season;
        EXPECT_EQ(refusal(s), untitled);
        s.series.title = "Show";
        EXPECT_EQ(refusal(s), message);
    }

    PublishSettings videos = form();
    videos.episodes = {{"/v/EP1.MP4", "1"}, {"/v/a.M4v", "2"}, {"/v/b.WEBM", "3"}, {"/v/c.tar.mp4", "4"}};
    EXPECT_EQ(refusal(videos), "");
    for (const std::string bad : {"/v/c.mkv", "/v/no extension", "/v/.mp4", "/v/mp4", "/v/film.mp4.part"}) {
        videos.episodes.push_back({bad, "x"});
        videos.episodes.push_back({"/v/later.avi", "y"});
        EXPECT_EQ(refusal(videos), bad + " is not MP4 or WebM, the only videos the site takes.");
        videos.episodes.resize(4);
    }
}

TEST(PublishJobId, ComesFromTheSiteAndTheSeriesMeant) {
    PublishSettings existing = form();
    existing.url = "";
    existing.series_id = 12;
    existing.season = 2;
    EXPECT_EQ(publish_job_key(existing), "\nseries 12 season Some(2)");
    EXPECT_EQ(publish_job_id(existing), "publish-ecc746e7bc7d0321");
    existing.season.reset();
    EXPECT_EQ(publish_job_key(existing), "\nseries 12 season None");
    EXPECT_EQ(publish_job_id(existing), "publish-fa1096ab53ec77b6");

    // The address in its base form; the label as typed.
    PublishSettings fresh = form(" Show ", "show");
    EXPECT_EQ(publish_job_key(fresh), "https://site\nshow\n Show ");
    const std::string id = publish_job_id(fresh);
    for (const std::string url : {"https://site/", "https://site///", "  https://site \t"}) {
        fresh.url = url;
        EXPECT_EQ(publish_job_id(fresh), id) << url;
    }
    // Neither the episodes nor the site choice nor the rest of the form change it.
    fresh.episodes.push_back({"/v/two.mp4", "2"});
    fresh.site = records::Site::telmaro;
    fresh.series.synopsis = "Longer";
    fresh.poster = "/v/poster.png";
    EXPECT_EQ(publish_job_id(fresh), id);
    fresh.series.title = "Show";
    EXPECT_NE(publish_job_id(fresh), id);
}

TEST(PublishJob, OpensOnePartForTheSeriesAndOnePerEpisode) {
    TempDir tmp;
    PublishSettings s = form();
    s.dir = tmp.path();
    s.episodes = {{tmp.path() / "a.mp4", "A"}, {tmp.path() / "b.mp4", "B"}};
    auto job = publish_open_job(s);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->id, publish_job_id(s));
    EXPECT_EQ(job->tool, records::JobTool::publish);
    EXPECT_EQ(job->parts_total, 3u);
    EXPECT_EQ(job->inputs, (std::vector<std::filesystem::path>{tmp.path() / "a.mp4", tmp.path() / "b.mp4"}));
    EXPECT_EQ(records::publish_settings_from_value(job->settings).value(), s);
    EXPECT_TRUE(std::filesystem::exists(jobs::job_path(tmp.path(), job->id)));

    // A refused form writes nothing.
    PublishSettings bad = s;
    bad.series.title = "Other";
    bad.season = 5000;
    auto refused = publish_open_job(bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "A season number goes up to 1000.");
    EXPECT_FALSE(std::filesystem::exists(jobs::job_path(tmp.path(), publish_job_id(bad))));
}

}  // namespace
