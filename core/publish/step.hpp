#pragma once
// The publish step: part 0 finds the series on the site or creates it with its pictures, part k
// uploads the k-th episode's video and adds it to the series. What a later part or run needs is
// kept in the job's work folder: series.json (the series' id) and ep-{k}.json (an episode added),
// so a resumed job neither creates the series again nor adds an episode twice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/http/client.hpp"
#include "core/jobs/runner.hpp"
#include "core/jobs/step_context.hpp"
#include "core/publish/site.hpp"
#include "core/publish/timings.hpp"
#include "core/records/job.hpp"
#include "core/records/publish.hpp"

namespace core::publish {

/// What one run of a publish job keeps: its settings and, once signed in, the session every later
/// part of the run uses. Every run starts signed out.
struct PublishRun {
    records::PublishSettings settings;
    std::optional<SiteSession> session;
    PublishTimings timings;  // the waits before an upload's further attempts
};

/// Returns the fields of the form that creates the series on the site, with the names the
/// uploaded poster and banner were given when there are any.
std::vector<http::FormPart> series_form(const records::Series& s, const std::optional<std::string>& poster,
                                        const std::optional<std::string>& banner);

/// Runs part `part` of the job: 0 for the series, k for the k-th episode. Only the sign-in and the
/// uploads end on a pause; the other requests, the probe and the file writes run to their end.
Result<void> publish_step(PublishRun& run, const jobs::StepContext& ctx, std::uint32_t part);

/// Reads a publish job's settings and answers its part work, whose parts share one run.
Result<jobs::PartWork> prepare_publish_step(const records::Job& job, const PublishTimings& timings = {});

}  // namespace core::publish
