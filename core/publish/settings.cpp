/*
 * Turns the settings value stored in a job back into the typed form that the publish step runs on.
 */
#include "core/publish/settings.hpp"

namespace core::publish {

Result<records::PublishSettings> publish_settings_from_job(const records::Job& job) {
    auto settings = records::publish_settings_from_value(job.settings);
    if (!settings) return fail(CoreError::json(std::move(settings).error()));
    return std::move(settings).value();
}

}  // namespace core::publish
