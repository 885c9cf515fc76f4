// Commands of the publishing sites: keeping a site account (signing in proves it before anything
// is kept; signing out forgets the password), the site's series and genres for the form, and
// starting the publish job.

#include "app/commands/commands.hpp"
#include "core/keys/keys.hpp"
#include "core/publish/job.hpp"
#include "core/publish/site.hpp"
#include "core/records/publish.hpp"
#include "core/records/settings.hpp"
#include "core/text/white_space.hpp"

namespace app::commands {

namespace {

using core::records::Settings;
using core::records::Site;

std::string& site_url(Settings& settings, Site site) {
    return site == Site::telmaro ? settings.telmaro_url : settings.orvanta_url;
}
std::string& site_email(Settings& settings, Site site) {
    return site == Site::telmaro ? settings.telmaro_email : settings.orvanta_email;
}

// Signs in to the site with the account the settings hold and the saved password.
core::Result<core::publish::SiteSession> sign_in_saved(App& app, Site site) {
    auto settings = saved_settings(app);
    if (!settings) return core::fail(std::move(settings).error());
    return core::publish::site_sign_in(site, site_url(*settings, site), site_email(*settings, site),
                                       core::publish::command_site_limits, app.closing.subscribe());
}

}  // namespace

Outcome orvanta_sign_in(App& app, const Args& args) {
    auto given = args.read(arg<Site>("site"), arg<std::string>("url"), arg<std::string>("email"),
                           arg<std::string>("password"));
    if (!given) return core::fail(given.error());
    auto& [site, url, email, password] = *given;

    auto session = core::publish::site_sign_in_checked(url, email, password, core::publish::command_site_limits,
                                                       app.closing.subscribe());
    if (!session) return error_answer(session.error());
    // The password is kept exactly as the site took it; one that is only white space would sign
    // in now and fail every later time it is typed, so saving it refuses it before anything is kept.
    auto data = app.host.app_data_dir();
    if (!data) return error_answer(data.error());
    if (auto saved = core::keys::save_site_password(core::publish::site_key_id(site), password); !saved)
        return error_answer(saved.error());
    auto updated = core::records::update_settings(*data, [&](Settings& settings) {
        site_url(settings, site) = core::publish::site_base_url(url);
        site_email(settings, site) = std::string(core::text::trim_white_space(email));
    });
    if (!updated) return error_answer(updated.error());
    return null_answer();
}

Outcome orvanta_sign_out(App& app, const Args& args) {
    auto given = args.read(arg<Site>("site"));
    if (!given) return core::fail(given.error());
    auto& [site] = *given;
    auto data = app.host.app_data_dir();
    if (!data) return error_answer(data.error());
    if (auto deleted = core::keys::delete_key_entry(core::publish::site_key_id(site)); !deleted)
        return error_answer(deleted.error());
    // The address stays for the next sign-in.
    auto updated = core::records::update_settings(*data, [&](Settings& settings) { site_email(settings, site).clear(); });
    if (!updated) return error_answer(updated.error());
    return null_answer();
}

Outcome publish_series(App& app, const Args& args) {
    auto given = args.read(arg<Site>("site"));
    if (!given) return core::fail(given.error());
    auto& [site] = *given;
    auto session = sign_in_saved(app, site);
    if (!session) return error_answer(session.error());
    auto series = core::publish::site_list_series(*session, app.closing.subscribe());
    if (!series) return error_answer(series.error());
    return json_answer(*series);
}

Outcome publish_genres(App& app, const Args& args) {
    auto given = args.read(arg<Site>("site"));
    if (!given) return core::fail(given.error());
    auto& [site] = *given;
    auto session = sign_in_saved(app, site);
    if (!session) return error_answer(session.error());
    auto genres = core::publish::site_list_genres(*session, app.closing.subscribe());
    if (!genres) return error_answer(genres.error());
    return json_answer(*genres);
}

Outcome start_publish(App& app, const Args& args) {
    auto given = args.read(arg<core::records::PublishSettings>("settings"));
    if (!given) return core::fail(given.error());
    auto& [settings] = *given;
    if (auto checked = core::publish::check_publish_form(settings); !checked) return error_answer(checked.error());
    auto data = app.host.app_data_dir();
    if (!data) return error_answer(data.error());
    // A stopped run of this series is taken up in the folder that keeps it, whatever folder the
    // form's videos now come from, so the series and the episodes it put on the site are reused.
    settings.dir = core::publish::publish_job_folder(*data, settings);
    const std::string id = core::publish::publish_job_id(settings);
    // The id is reserved before the job is opened: asking again while the series is being
    // published, with any change to the form, answers the running job and leaves its record and
    // its work folder (series.json, the episode records) alone.
    auto job = app.running.start_opened(settings.dir, id, [&]() -> core::Result<core::records::Job> {
        if (auto noted = core::publish::record_publish_job_folder(*data, id, settings.dir); !noted)
            return core::fail(std::move(noted).error());
        return core::publish::publish_open_job(settings);
    });
    if (!job) return error_answer(job.error());
    return json_answer(*job);
}

}  // namespace app::commands
