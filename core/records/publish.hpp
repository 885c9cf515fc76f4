#pragma once
// The publish step's options: which site, the account, the series' details for creating it, its
// pictures and the episode videos. The same record is the start_publish argument and the publish
// job's settings value. Reading checks kinds and presence only; the step judges the values.
// Also the sites' own lists of series and genres, the files found for publishing, and the record
// of the series a publish job made.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace core::records {

/// The two publishing sites; the first is the default.
enum class Site { orvanta, telmaro };
constexpr auto describe(std::type_identity<Site>) {
    using namespace core::json;
    return enumeration<Site>("Site", {{"orvanta", Site::orvanta}, {"telmaro", Site::telmaro}});
}

/// A series' details, used when the series is created on the site. Every key may be absent.
struct Series {
    std::string title;
    std::string slug;  // the series' part of the site's web address
    std::string title_km;
    std::string synopsis;
    std::string synopsis_km;
    std::vector<std::int64_t> genres;  // the site's genre ids
    std::uint32_t free_episodes = 0;
    std::uint32_t episode_price = 0;
    double full_price = 0;
    double full_price_was = 0;
    std::uint64_t views_base = 0;
    std::string credit;
    std::string color;
    bool published = false;
    bool featured = false;

    friend bool operator==(const Series&, const Series&) = default;
};
constexpr auto describe(std::type_identity<Series>) {
    using namespace core::json;
    return record<Series>(
        "Series", field("title", &Series::title, defaulted), field("slug", &Series::slug, defaulted),
        field("title_km", &Series::title_km, defaulted), field("synopsis", &Series::synopsis, defaulted),
        field("synopsis_km", &Series::synopsis_km, defaulted), field("genres", &Series::genres, defaulted),
        field("free_episodes", &Series::free_episodes, defaulted),
        field("episode_price", &Series::episode_price, defaulted),
        field("full_price", &Series::full_price, defaulted),
        field("full_price_was", &Series::full_price_was, defaulted),
        field("views_base", &Series::views_base, defaulted), field("credit", &Series::credit, defaulted),
        field("color", &Series::color, defaulted), field("published", &Series::published, defaulted),
        field("featured", &Series::featured, defaulted));
}

/// One episode's video and title, in publishing order.
struct Episode {
    std::filesystem::path path;
    std::string title;

    friend bool operator==(const Episode&, const Episode&) = default;
};
constexpr auto describe(std::type_identity<Episode>) {
    using namespace core::json;
    return record<Episode>("Episode", field("path", &Episode::path), field("title", &Episode::title));
}

/// The settings of a publish job.
struct PublishSettings {
    Site site = Site::orvanta;
    std::string url;  // the site's address
    std::string email;
    std::filesystem::path dir;  // the film folder whose jobs hold the publish job
    Series series;
    std::optional<std::filesystem::path> poster;
    std::optional<std::filesystem::path> banner;
    std::vector<Episode> episodes;
    std::optional<std::int64_t> series_id;  // a series already on the site; none for a new one
    std::optional<std::uint32_t> season;

    friend bool operator==(const PublishSettings&, const PublishSettings&) = default;
};
constexpr auto describe(std::type_identity<PublishSettings>) {
    using namespace core::json;
    // series_id and season may also be left off the end of the array form.
    return record<PublishSettings>(
        "Settings", field("site", &PublishSettings::site, defaulted), field("url", &PublishSettings::url),
        field("email", &PublishSettings::email), field("dir", &PublishSettings::dir),
        field("series", &PublishSettings::series), field("poster", &PublishSettings::poster),
        field("banner", &PublishSettings::banner), field("episodes", &PublishSettings::episodes),
        field("series_id", &PublishSettings::series_id, defaulted),
        field("season", &PublishSettings::season, defaulted));
}

/// A series as the site lists it. Only the Khmer title may be absent; null stands nowhere.
struct SiteSeries {
    std::int64_t id = 0;
    std::string title;
    std::string title_km;
    std::string slug;
    std::int64_t published = 0;  // as the site gives it: 0 while not yet published
    std::uint32_t episodes = 0;
    std::uint32_t last_season = 0;  // 0 when the series has no episode

    friend bool operator==(const SiteSeries&, const SiteSeries&) = default;
};
constexpr auto describe(std::type_identity<SiteSeries>) {
    using namespace core::json;
    return record<SiteSeries>("SiteSeries", field("id", &SiteSeries::id), field("title", &SiteSeries::title),
                              field("title_km", &SiteSeries::title_km, defaulted),
                              field("slug", &SiteSeries::slug), field("published", &SiteSeries::published),
                              field("episodes", &SiteSeries::episodes),
                              field("last_season", &SiteSeries::last_season));
}

/// A genre a series on the site may have.
struct Genre {
    std::int64_t id = 0;
    std::string name;
    std::string name_km;

    friend bool operator==(const Genre&, const Genre&) = default;
};
constexpr auto describe(std::type_identity<Genre>) {
    using namespace core::json;
    return record<Genre>("Genre", field("id", &Genre::id), field("name", &Genre::name),
                         field("name_km", &Genre::name_km, defaulted));
}

/// What publish_found found in a film folder: the episode files in path order and a banner.
struct FoundFiles {
    std::vector<std::filesystem::path> episodes;
    std::optional<std::filesystem::path> banner;

    friend bool operator==(const FoundFiles&, const FoundFiles&) = default;
};
constexpr auto describe(std::type_identity<FoundFiles>) {
    using namespace core::json;
    return record<FoundFiles>("FoundFiles", field("episodes", &FoundFiles::episodes),
                              field("banner", &FoundFiles::banner));
}

/// The site's id of the series a publish job works on, kept as series.json in its work folder.
struct Made {
    std::int64_t series_id = 0;

    friend bool operator==(const Made&, const Made&) = default;
};
constexpr auto describe(std::type_identity<Made>) {
    using namespace core::json;
    return record<Made>("Made", field("series_id", &Made::series_id));
}

/// The folder each publish job is kept in, by job id, as publish_jobs.json in the application's
/// data folder. A job is kept in the folder of the form that opened it, which need not be a film's
/// (videos published with no film chosen), so a stopped job is found again by its id from a form
/// whose videos now lie elsewhere, and the job list knows it after a restart.
struct PublishJobFolders {
    std::map<std::string, std::filesystem::path> jobs;

    friend bool operator==(const PublishJobFolders&, const PublishJobFolders&) = default;
};
constexpr auto describe(std::type_identity<PublishJobFolders>) {
    using namespace core::json;
    return record<PublishJobFolders>("PublishJobFolders", field("jobs", &PublishJobFolders::jobs, defaulted));
}

/// Reads the series list out of the site's reply: the list under "series". A reply that is no
/// object or has no such key reads as a null list, which is refused; nothing partial is kept.
Expected<std::vector<SiteSeries>, json::Error> site_series_from_reply(const json::JsonValue& reply);

/// Reads the genre list out of the site's reply: the list under "genres", by the same rules.
Expected<std::vector<Genre>, json::Error> genres_from_reply(const json::JsonValue& reply);

/// Makes a publish job's settings value; fails only on a path that is not UTF-8.
Expected<json::JsonValue, json::Error> publish_settings_to_value(const PublishSettings& settings);

/// Reads publish settings from the start_publish argument or a publish job's settings value.
Expected<PublishSettings, json::Error> publish_settings_from_value(const json::JsonValue& value);

}  // namespace core::records
