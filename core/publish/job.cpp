#include "core/publish/job.hpp"

#include "core/jobs/job_file.hpp"
#include "core/publish/site.hpp"
#include "core/text/case.hpp"
#include "core/text/chars.hpp"
#include "core/text/fnv1a.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "core/text/words.hpp"

namespace core::publish {
namespace {

// The text after the last dot of the file name, lower-cased; none when there is no dot or the
// only dot opens the name (".mp4" is a name, not an extension).
std::string video_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return text::lower_case(text::lossy_utf8(name.substr(dot + 1)));
}


}  // namespace

std::string series_slug(std::string_view text) {
    const std::string cleaned = text::slug_chars(text::lower_case(text));
    std::string joined;
    for (std::string_view piece : text::slug_pieces(cleaned)) {
        if (!joined.empty()) joined += '-';
        joined += piece;
    }
    return std::string(text::first_chars(joined, 80));
}

Result<void> check_publish_form(const records::PublishSettings& settings) {
    if (settings.episodes.empty()) return fail(CoreError::message("Add at least one episode."));
    if (!settings.series_id) {
        const records::Series& series = settings.series;
        const bool untitled = text::is_blank(series.title) ||
                              series_slug(series.slug.empty() ? series.title : series.slug).empty();
        if (untitled)
            return fail(CoreError::message(
                "Give the series an English title, or a web address (slug) in Latin letters."));
    }
    if (settings.season && *settings.season > 1000)
        return fail(CoreError::message("A season number goes up to 1000."));
    for (const records::Episode& episode : settings.episodes) {
        const std::string ext = video_extension(episode.path);
        if (ext != "mp4" && ext != "m4v" && ext != "webm")
            return fail(CoreError::message(text::lossy_utf8(episode.path.string()) +
                                           " is not MP4 or WebM, the only videos the site takes."));
    }
    return {};
}

std::string publish_job_key(const records::PublishSettings& settings) {
    std::string label;
    if (settings.series_id) {
        label = "series " + std::to_string(*settings.series_id) + " season " +
                (settings.season ? "Some(" + std::to_string(*settings.season) + ")" : std::string("None"));
    } else {
        label = settings.series.slug + "\n" + settings.series.title;
    }
    return site_base_url(settings.url) + "\n" + label;
}

std::string publish_job_id(const records::PublishSettings& settings) {
    return "publish-" + text::fnv1a_64_hex(publish_job_key(settings));
}

Result<records::Job> publish_open_job(const records::PublishSettings& settings) {
    if (auto checked = check_publish_form(settings); !checked) return fail(std::move(checked).error());
    auto value = records::publish_settings_to_value(settings);
    if (!value) return fail(CoreError::json(std::move(value).error()));
    std::vector<std::filesystem::path> inputs;
    for (const records::Episode& episode : settings.episodes) inputs.push_back(episode.path);
    return jobs::open_job(settings.dir, publish_job_id(settings), records::JobTool::publish, inputs, *value,
                          static_cast<std::uint32_t>(settings.episodes.size() + 1));
}

}  // namespace core::publish
