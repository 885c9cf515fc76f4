#include "core/records/publish.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/job_resume.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;

struct PublishCase {
    std::string input;
    std::string message;
};

core::json::JsonValue publish_value(std::string_view text) {
    auto v = json_value_from_str(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : core::json::JsonValue();
}

PublishSettings publish_ok(std::string_view text) {
    auto s = publish_settings_from_value(publish_value(text));
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : PublishSettings{};
}

std::string publish_error(std::string_view text) {
    auto s = publish_settings_from_value(publish_value(text));
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

constexpr std::string_view least =
    R"("url":"https://admin.example","email":"me@example.com","dir":"/lib/rain")";

std::string with_least(std::string_view more, std::string_view series = "{}",
                       std::string_view episodes = "[]") {
    std::string text = "{" + std::string(least) + ",\"series\":" + std::string(series) +
                       ",\"episodes\":" + std::string(episodes);
    if (!more.empty()) text += "," + std::string(more);
    return text + "}";
}

TEST(PublishSettingsRecord, LeastObjectAndItsValue) {
    PublishSettings s = publish_ok(with_least(""));
    EXPECT_EQ(s.site, Site::orvanta);
    EXPECT_EQ(s.url, "https://admin.example");
    EXPECT_EQ(s.dir, fs::path("/lib/rain"));
    EXPECT_EQ(s.series, Series{});
    EXPECT_FALSE(s.poster);
    EXPECT_FALSE(s.banner);
    EXPECT_TRUE(s.episodes.empty());
    EXPECT_FALSE(s.series_id);
    EXPECT_FALSE(s.season);

    auto value = publish_settings_to_value(s);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*to_compact_json(*value),
              R"({"banner":null,"dir":"/lib/rain","email":"me@example.com","episodes":[],"poster":null,)"
              R"("season":null,"series":{"color":"","credit":"","episode_price":0,"featured":false,)"
              R"("free_episodes":0,"full_price":0.0,"full_price_was":0.0,"genres":[],"published":false,)"
              R"("slug":"","synopsis":"","synopsis_km":"","title":"","title_km":"","views_base":0},)"
              R"("series_id":null,"site":"orvanta","url":"https://admin.example"})");

    s.site = Site::telmaro;
    s.series.full_price = INFINITY;
    s.series_id = -5;
    s.season = 2;
    s.episodes = {{"/lib/rain/e1.mp4", "One"}, {"/lib/rain/e2.mp4", "Two"}};
    auto other = *publish_settings_to_value(s);
    EXPECT_EQ(*to_compact_json(*other.find("site")), R"("telmaro")");
    EXPECT_TRUE(other.find("series")->find("full_price")->is_null());
    EXPECT_EQ(*to_compact_json(*other.find("episodes")),
              R"([{"path":"/lib/rain/e1.mp4","title":"One"},{"path":"/lib/rain/e2.mp4","title":"Two"}])");
    // Written as a record, the keys keep field order.
    EXPECT_EQ(to_compact_json(s)->substr(0, 62),
              R"({"site":"telmaro","url":"https://admin.example","email":"me@ex)");

    for (auto bad : {&PublishSettings::poster, &PublishSettings::banner}) {
        PublishSettings b = publish_ok(with_least(""));
        b.*bad = fs::path("/lib/\xFF.png");
        EXPECT_EQ(publish_settings_to_value(b).error().text(), "path contains invalid UTF-8 characters");
    }
    PublishSettings b = publish_ok(with_least(""));
    b.episodes = {{fs::path("/\xFE.mp4"), "x"}};
    EXPECT_EQ(publish_settings_to_value(b).error().text(), "path contains invalid UTF-8 characters");
}

TEST(PublishSettingsRecord, KeysAndValues) {
    EXPECT_EQ(publish_ok(with_least(R"("site":{"orvanta":null})")).site, Site::orvanta);
    EXPECT_EQ(publish_ok(with_least(R"("site":{"telmaro":null})")).site, Site::telmaro);
    EXPECT_EQ(publish_ok(with_least(R"("site":"telmaro")")).site, Site::telmaro);
    EXPECT_EQ(publish_ok(with_least(R"("season":0)")).season, 0u);
    EXPECT_EQ(publish_ok(with_least(R"("season":4294967295)")).season, 4294967295u);
    EXPECT_EQ(publish_ok(with_least(R"("series_id":-5)")).series_id, -5);
    EXPECT_EQ(publish_ok(with_least(R"("series_id":9223372036854775807)")).series_id, INT64_MAX);
    EXPECT_FALSE(publish_ok(with_least(R"("series_id":null,"season":null,"poster":null)")).series_id);
    EXPECT_EQ(publish_ok(with_least(R"("poster":"/p.png","banner":"/b.png","note":[])")).banner,
              fs::path("/b.png"));

    const std::vector<PublishCase> cases = {
        {"{}", "missing field `url`"},
        {R"({"url":"u","email":"e"})", "missing field `dir`"},
        {R"({"url":"u","email":"e","dir":"/d"})", "missing field `series`"},
        {R"({"url":"u","email":"e","dir":"/d","series":{}})", "missing field `episodes`"},
        {R"({"email":"e"})", "missing field `url`"},
        {with_least(R"("site":{"orvanta":1})"), "invalid type: integer `1`, expected unit"},
        {with_least(R"("site":{"orvanta":{}})"), "invalid type: map, expected unit"},
        {with_least(R"("site":null)"), "invalid type: null, expected string or map"},
        {with_least(R"("site":"Orvanta")"), "unknown variant `Orvanta`, expected `orvanta` or `telmaro`"},
        {with_least(R"("site":{})"), "invalid value: map, expected map with a single key"},
        {with_least(R"("site":{"orvanta":null,"telmaro":null})"),
         "invalid value: map, expected map with a single key"},
        {with_least(R"("season":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {with_least(R"("season":-1)"), "invalid value: integer `-1`, expected u32"},
        {with_least(R"("season":2.0)"), "invalid type: floating point `2.0`, expected u32"},
        {with_least(R"("series_id":9223372036854775808)"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {with_least(R"("series_id":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {with_least(R"("series_id":"12")"), "invalid type: string \"12\", expected i64"},
        {with_least(R"("poster":5)"), "invalid type: integer `5`, expected path string"},
        {R"({"url":null,"email":"e","dir":"/d","series":{},"episodes":[]})",
         "invalid type: null, expected a string"},
        {R"({"url":"u","email":"e","dir":null,"series":{},"episodes":[]})",
         "invalid type: null, expected path string"},
        {with_least("", "null"), "invalid type: null, expected struct Series"},
        {with_least("", R"("Rain")"), "invalid type: string \"Rain\", expected struct Series"},
        {with_least("", "{}", "null"), "invalid type: null, expected a sequence"},
        {with_least("", "{}", "{}"), "invalid type: map, expected a sequence"},
        {R"("orvanta")", "invalid type: string \"orvanta\", expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish_error(c.input), c.message) << c.input;
}

TEST(PublishSettingsRecord, SeriesFields) {
    Series full =
        publish_ok(with_least("", R"({"title":"Rain","slug":"rain","title_km":"ភ្លៀង","synopsis":"s",)"
                                  R"("synopsis_km":"k","genres":[1,-2],"free_episodes":3,)"
                                  R"("episode_price":2,"full_price":3,"full_price_was":4.5,)"
                                  R"("views_base":1000,"credit":"c","color":"#112233",)"
                                  R"("published":true,"featured":true,"extra":{"a":[]}})"))
            .series;
    EXPECT_EQ(
        full,
        (Series{
            "Rain", "rain", "ភ្លៀង", "s", "k", {1, -2}, 3, 2, 3.0, 4.5, 1000, "c", "#112233", true, true}));
    EXPECT_EQ(publish_ok(with_least("", "[]")).series, Series{});
    EXPECT_EQ(publish_ok(with_least("", R"(["Rain","rain"])")).series,
              (Series{.title = "Rain", .slug = "rain"}));

    auto series = [](std::string_view s) { return with_least("", s); };
    const std::vector<PublishCase> cases = {
        {series(R"({"episode_price":2.5})"), "invalid type: floating point `2.5`, expected u32"},
        {series(R"({"free_episodes":-1})"), "invalid value: integer `-1`, expected u32"},
        {series(R"({"views_base":-1})"), "invalid value: integer `-1`, expected u64"},
        {series(R"({"full_price":"3"})"), "invalid type: string \"3\", expected f64"},
        {series(R"({"full_price_was":null})"), "invalid type: null, expected f64"},
        {series(R"({"genres":[1.5]})"), "invalid type: floating point `1.5`, expected i64"},
        {series(R"({"genres":null})"), "invalid type: null, expected a sequence"},
        {series(R"({"credit":null})"), "invalid type: null, expected a string"},
        {series(R"({"title_km":null})"), "invalid type: null, expected a string"},
        {series(R"({"published":1})"), "invalid type: integer `1`, expected a boolean"},
        {series(R"({"featured":null})"), "invalid type: null, expected a boolean"},
        {series(R"(["","","","","",[],0,0,0,0,0,"","",false,false,1])"),
         "invalid length 16, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish_error(c.input), c.message) << c.input;
}

TEST(PublishSettingsRecord, Episodes) {
    auto episodes = [](std::string_view e) { return with_least("", "{}", e); };
    EXPECT_EQ(publish_ok(episodes(R"([["/e1.mp4","One"],{"title":"Two","path":"/e2.mp4","n":2}])")).episodes,
              (std::vector<Episode>{{"/e1.mp4", "One"}, {"/e2.mp4", "Two"}}));

    const std::vector<PublishCase> cases = {
        {episodes("[{}]"), "missing field `path`"},
        {episodes(R"([{"path":"/e.mp4"}])"), "missing field `title`"},
        {episodes("[[]]"), "invalid length 0, expected struct Episode with 2 elements"},
        {episodes(R"([["/e.mp4"]])"), "invalid length 1, expected struct Episode with 2 elements"},
        {episodes(R"([["/e.mp4","One",1]])"), "invalid length 3, expected fewer elements in array"},
        {episodes(R"(["/e.mp4"])"), "invalid type: string \"/e.mp4\", expected struct Episode"},
        {episodes(R"([{"path":1,"title":"One"}])"), "invalid type: integer `1`, expected path string"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish_error(c.input), c.message) << c.input;
}

TEST(PublishSettingsRecord, ArrayForm) {
    const std::string eight = R"("telmaro","u","e","/d",{},"/p.png",null,[["/e.mp4","One"]])";
    PublishSettings s = publish_ok("[" + eight + "]");
    EXPECT_EQ(s.site, Site::telmaro);
    EXPECT_EQ(s.poster, fs::path("/p.png"));
    EXPECT_FALSE(s.banner);
    EXPECT_FALSE(s.series_id);
    EXPECT_FALSE(s.season);
    EXPECT_EQ(publish_ok("[" + eight + ",7]").series_id, 7);
    EXPECT_EQ(publish_ok("[" + eight + ",7,3]").season, 3u);
    EXPECT_EQ(publish_ok("[" + eight + ",null,3]").season, 3u);
    // The object and array forms read alike.
    EXPECT_EQ(publish_ok("[" + eight + ",7,3]"),
              publish_ok(
                  R"({"site":"telmaro","url":"u","email":"e","dir":"/d","series":{},"poster":"/p.png",)"
                  R"("banner":null,"episodes":[{"path":"/e.mp4","title":"One"}],"series_id":7,"season":3})"));

    const std::vector<PublishCase> cases = {
        {R"(["telmaro","u","e","/d",{},null,null])",
         "invalid length 7, expected struct Settings with 10 elements"},
        {R"(["telmaro","u","e","/d",{},null])",
         "invalid length 6, expected struct Settings with 10 elements"},
        {"[]", "invalid length 1, expected struct Settings with 10 elements"},
        {R"(["orvanta"])", "invalid length 1, expected struct Settings with 10 elements"},
        {"[" + eight + ",7,3,1]", "invalid length 11, expected fewer elements in array"},
        {R"([null,"u","e","/d",{},null,null,[]])", "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(publish_error(c.input), c.message) << c.input;
}

TEST(PublishSettingsRecord, AsTheStartPublishArgument) {
    auto args = publish_value(R"({"settings":{"url":"u"}})");
    auto read = core::json::read_argument<PublishSettings>("start_publish", "settings", args);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "invalid args `settings` for command `start_publish`: missing field `email`");
}

TEST(PublishSettingsRecord, ReadBackFromTheJobFile) {
    auto to_value = [](const PublishSettings& s) { return *publish_settings_to_value(s); };
    PublishSettings s = publish_ok(with_least(""));
    testing_support::expect_job_resumes(s, JobTool::publish, to_value, publish_settings_from_value);
    s.site = Site::telmaro;
    s.series =
        Series{"Rain", "rain", "ភ្លៀង", "s", "k", {3, -1}, 2, 1, 9.99, 12.5, 40, "c", "red", true, false};
    s.poster = "/lib/rain/poster.png";
    s.episodes = {{"/lib/rain/e1.mp4", "One"}};
    s.series_id = INT64_MIN;
    s.season = 4294967295u;
    testing_support::expect_job_resumes(s, JobTool::publish, to_value, publish_settings_from_value);
}

// The sites' catalogues, as publish_series and publish_genres read and answer them.
TEST(SiteCatalogue, SeriesListReadAndAnsweredInFieldOrder) {
    auto read = site_series_from_reply(publish_value(
        R"({"ok":true,"series":[{"slug":"rain","last_season":2,"episodes":12,"published":1,"title":"Rain",)"
        R"("id":-7,"title_km":"ភ្លៀង","views":9},{"id":8,"title":"Sun","slug":"sun","published":0,)"
        R"("episodes":0,"last_season":0}]})"));
    ASSERT_TRUE(read.ok()) << read.error().text();
    const std::vector<SiteSeries> expected = {{-7, "Rain", "ភ្លៀង", "rain", 1, 12, 2},
                                              {8, "Sun", "", "sun", 0, 0, 0}};
    EXPECT_EQ(*read, expected);
    EXPECT_EQ(
        testing_support::compact(*read),
        R"([{"id":-7,"title":"Rain","title_km":"ភ្លៀង","slug":"rain","published":1,"episodes":12,)"
        R"("last_season":2},{"id":8,"title":"Sun","title_km":"","slug":"sun","published":0,"episodes":0,)"
        R"("last_season":0}])");
    EXPECT_EQ(*site_series_from_reply(publish_value(R"({"series":[]})")), std::vector<SiteSeries>{});
    EXPECT_EQ(testing_support::value_ok<SiteSeries>(R"([1,"t","k","s",0,1,1])"),
              (SiteSeries{1, "t", "k", "s", 0, 1, 1}));

    auto no_list = site_series_from_reply(publish_value(R"({"genres":[]})"));
    ASSERT_FALSE(no_list.ok());
    EXPECT_EQ(core::CoreError::json(no_list.error()).message(),
              "could not read JSON: invalid type: null, expected a sequence");
    EXPECT_EQ(site_series_from_reply(publish_value(R"([{"id":1}])")).error().text(),
              "invalid type: null, expected a sequence");
    EXPECT_EQ(site_series_from_reply(publish_value(R"({"series":{"id":1}})")).error().text(),
              "invalid type: map, expected a sequence");
    // The first bad element fails the whole list, the good ones before it included.
    EXPECT_EQ(
        site_series_from_reply(publish_value(R"({"series":[[1,"t","k","s",0,1,1],{"id":2,"title":"u"}]})"))
            .error()
            .text(),
        "missing field `slug`");

    const std::string rest = R"("title":"t","slug":"s","published":0,"episodes":1,"last_season":1)";
    const std::vector<testing_support::Refusal> cases = {
        {R"({"id":1,"title_km":null,)" + rest + "}", "invalid type: null, expected a string"},
        {R"({"id":1,"title":"t","published":0,"episodes":1,"last_season":1})", "missing field `slug`"},
        {"{" + rest + "}", "missing field `id`"},
        {R"({"id":1,"published":true,"title":"t","slug":"s","episodes":1,"last_season":1})",
         "invalid type: boolean `true`, expected i64"},
        {R"({"id":1,"episodes":-1,"title":"t","slug":"s","published":0,"last_season":1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"id":1,"episodes":4294967296,"title":"t","slug":"s","published":0,"last_season":1})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":1,"episodes":2.5,"title":"t","slug":"s","published":0,"last_season":1})",
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"id":9223372036854775808,)" + rest + "}",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"7",)" + rest + "}", "invalid type: string \"7\", expected i64"},
        // Of two bad values the key first in byte order is reported: episodes before id.
        {R"({"id":"7","episodes":-1,"title":"t","slug":"s","published":0,"last_season":1})",
         "invalid value: integer `-1`, expected u32"},
        {R"([1,"t"])", "invalid length 3, expected struct SiteSeries with 7 elements"},
        {R"([1])", "invalid length 1, expected struct SiteSeries with 7 elements"},
        {R"([1,"t","k","s",0,1])", "invalid length 6, expected struct SiteSeries with 7 elements"},
        {R"([1,"t","k","s",0,1,1,1])", "invalid length 8, expected fewer elements in array"},
        {R"("rain")", "invalid type: string \"rain\", expected struct SiteSeries"},
    };
    testing_support::expect_value_refusals<SiteSeries>(cases);
}

TEST(SiteCatalogue, GenreListReadAndAnswered) {
    auto read = genres_from_reply(publish_value(R"({"genres":[{"name":"Drama","id":3,"id":4},[5,"Comedy"],)"
                                                R"([6,"Horror","រន្ធត់"]]})"));
    ASSERT_TRUE(read.ok()) << read.error().text();
    // The reply's value kept the id given last.
    EXPECT_EQ(*read, (std::vector<Genre>{{4, "Drama", ""}, {5, "Comedy", ""}, {6, "Horror", "រន្ធត់"}}));
    EXPECT_EQ(testing_support::compact((*read)[0]), R"({"id":4,"name":"Drama","name_km":""})");
    EXPECT_EQ(genres_from_reply(publish_value(R"({"series":[]})")).error().text(),
              "invalid type: null, expected a sequence");

    const std::vector<testing_support::Refusal> cases = {
        {R"([5])", "invalid length 1, expected struct Genre with 3 elements"},
        {R"([])", "invalid length 0, expected struct Genre with 3 elements"},
        {R"([5,"a","b","c"])", "invalid length 4, expected fewer elements in array"},
        {R"({"id":5})", "missing field `name`"},
        {R"({"id":5,"name":"a","name_km":null})", "invalid type: null, expected a string"},
        {R"({"id":5.0,"name":"a"})", "invalid type: floating point `5.0`, expected i64"},
        {"5", "invalid type: integer `5`, expected struct Genre"},
    };
    testing_support::expect_value_refusals<Genre>(cases);
}

TEST(FoundFilesRecord, EpisodesAndABannerOrNull) {
    EXPECT_EQ(testing_support::compact(FoundFiles{}), R"({"episodes":[],"banner":null})");
    EXPECT_EQ(testing_support::compact(FoundFiles{{"/lib/rain/rain ep-1.mp4", "/lib/rain/rain ep-2.mp4"},
                                                  fs::path("/lib/rain/rain.banner.jpg")}),
              R"({"episodes":["/lib/rain/rain ep-1.mp4","/lib/rain/rain ep-2.mp4"],)"
              R"("banner":"/lib/rain/rain.banner.jpg"})");
    auto bad = to_compact_json(FoundFiles{{"/lib/a.mp4", "/lib/b.mp4", "/lib/\xff.mp4"}, std::nullopt});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
