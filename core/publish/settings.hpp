#pragma once
// The publish step's settings read back from its job.

#include "core/error.hpp"
#include "core/records/job.hpp"
#include "core/records/publish.hpp"

namespace core::publish {

/// Reads the publish settings kept in a job (object or array form); a read error becomes a Json
/// error ("could not read JSON: …").
Result<records::PublishSettings> publish_settings_from_job(const records::Job& job);

}  // namespace core::publish
