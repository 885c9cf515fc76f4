#pragma once
// The publish job: the checks of the publishing form, the job's id (the site's address and which
// series is meant, nothing else), the folder it is kept in, and opening or resuming it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records/job.hpp"
#include "core/records/publish.hpp"

namespace core::publish {

/// Returns the web-address form of a text: lower-cased, every character but an ASCII letter or
/// digit a "-", runs of "-" folded and none at either end, then cut to 80 characters.
std::string series_slug(std::string_view text);

/// Refuses a form the site could not take, with the first of: no episode, a new series without
/// an English title or a Latin web address, a season above 1000, a video that is not MP4, M4V or
/// WebM by its extension.
Result<void> check_publish_form(const records::PublishSettings& settings);

/// Returns the text the job's id is made from: the site's base address, a line feed, and the
/// series meant ("series {id} season Some(n)" or "... None" for one on the site, else the slug,
/// a line feed and the title, as typed).
std::string publish_job_key(const records::PublishSettings& settings);

/// Returns "publish-" and the FNV-1a hash of the job key as 16 hex digits.
std::string publish_job_id(const records::PublishSettings& settings);

/// Checks the form and opens (or resumes) its job in the film folder: one part for the series
/// and one per episode, the episodes' videos as inputs. Asked with another form than its
/// unfinished job's, the episodes that job added (by their videos) are not added again, and a new
/// series is published to the series that job made. While an unfinished publish of the folder
/// has put a series or an episode on the same site, a form for another series or season that
/// shares any of its videos is refused with a sentence naming that series; nothing is written.
Result<records::Job> publish_open_job(const records::PublishSettings& settings);

/// The data folder's record of the folder each publish job is kept in.
inline constexpr std::string_view publish_job_folders_file = "publish_jobs.json";

/// Returns the folder the job of this form is opened in: where its unfinished job stands (the
/// form's own folder first, then the one the data folder's record names for its id), else the
/// form's own. A stopped job is so taken up whatever folder the form's videos now come from.
std::filesystem::path publish_job_folder(const std::filesystem::path& data_dir,
                                         const records::PublishSettings& settings);

/// Notes in the data folder's record that the publish job `id` is kept in `dir`, and drops the
/// entries whose job file is gone.
Result<void> record_publish_job_folder(const std::filesystem::path& data_dir, const std::string& id,
                                       const std::filesystem::path& dir);

/// Returns the publish jobs the data folder's record names, each as its own folder holds it; an
/// entry whose job is gone or is not trusted there gives none.
std::vector<records::Job> recorded_publish_jobs(const std::filesystem::path& data_dir);

}  // namespace core::publish
