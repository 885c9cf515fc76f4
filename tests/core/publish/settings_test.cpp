// The publish step's settings read back from its job.

#include "core/publish/settings.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/json.hpp"

namespace {

using core::publish::publish_settings_from_job;
using core::records::Job;
using core::records::PublishSettings;

Job job_with(std::string_view settings) {
    Job job;
    job.id = "publish-1";
    job.tool = core::records::JobTool::publish;
    auto value = core::json::json_value_from_str(settings);
    EXPECT_TRUE(value.ok()) << settings;
    if (value) job.settings = *value;
    return job;
}

TEST(PublishSettingsFromJob, ObjectAndArrayFormsReadTheSame) {
    const auto from_object = publish_settings_from_job(job_with(
        R"({"site":"telmaro","url":"https://t.example","email":"a@b.c","dir":"/lib/film","series":{"title":"Rain"},)"
        R"("poster":null,"banner":"/lib/film/b.jpg","episodes":[{"path":"/e/1.mp4","title":"One"}],)"
        R"("series_id":12,"season":2})"));
    ASSERT_TRUE(from_object.ok()) << from_object.error().message();
    EXPECT_EQ(from_object->site, core::records::Site::telmaro);
    EXPECT_EQ(from_object->series.title, "Rain");
    EXPECT_EQ(from_object->episodes.at(0).title, "One");
    EXPECT_EQ(from_object->series_id, 12);

    const auto from_array = publish_settings_from_job(job_with(
        R"(["telmaro","https://t.example","a@b.c","/lib/film",{"title":"Rain"},null,"/lib/film/b.jpg",)"
        R"([{"path":"/e/1.mp4","title":"One"}],12,2])"));
    ASSERT_TRUE(from_array.ok()) << from_array.error().message();
    EXPECT_EQ(*from_array, *from_object);
}

TEST(PublishSettingsFromJob, ReadErrorsAreJsonErrors) {
    const auto missing = publish_settings_from_job(job_with(R"({"site":"orvanta"})"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Json);
    EXPECT_EQ(missing.error().message(), "could not read JSON: missing field `url`");

    const auto null_settings = publish_settings_from_job(Job{});
    ASSERT_FALSE(null_settings.ok());
    EXPECT_EQ(null_settings.error().message(), "could not read JSON: invalid type: null, expected struct Settings");
}

}  // namespace
