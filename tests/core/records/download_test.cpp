#include "core/records/download.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/job_resume.hpp"

namespace {

using namespace core::records;
using core::json::json_value_from_str;
using core::json::to_compact_json;

struct Case {
    std::string input;
    std::string message;
};

core::Expected<DownloadSettings, core::json::Error> read_settings(std::string_view text) {
    auto value = json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text;
    return download_settings_from_object(value.ok() ? *value : core::json::JsonValue());
}

DownloadSettings settings_ok(std::string_view text) {
    auto s = read_settings(text);
    EXPECT_TRUE(s.ok()) << text << ": " << (s.ok() ? "" : s.error().text());
    return s.ok() ? *s : DownloadSettings{};
}

std::string settings_error(std::string_view text) {
    auto s = read_settings(text);
    EXPECT_FALSE(s.ok()) << text;
    return s.ok() ? "<read>" : s.error().text();
}

// The required keys, each once, then `more`; `leave_out` drops the named ones.
std::string settings_text(std::string_view more = "", std::vector<std::string> leave_out = {}) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"url", R"("https://v.example/w?v=1")"},
        {"title", R"("Rain on the River")"},
        {"quality", R"("720")"},
        {"audio_too", "false"},
        {"captions", "false"},
        {"rights", "true"},
    };
    std::string text = "{";
    for (const auto& [k, v] : keys) {
        if (std::find(leave_out.begin(), leave_out.end(), k) != leave_out.end()) continue;
        if (text.size() > 1) text += ",";
        text += "\"" + k + "\":" + v;
    }
    if (!more.empty()) text += (text.size() > 1 ? "," : "") + std::string(more);
    return text + "}";
}

TEST(DownloadSettingsRecord, AllEightKeysInByteOrder) {
    DownloadSettings least = settings_ok(settings_text());
    EXPECT_EQ(least.url, "https://v.example/w?v=1");
    EXPECT_EQ(least.title, "Rain on the River");
    EXPECT_FALSE(least.duration_s);
    EXPECT_EQ(least.choices, (Choices{DownloadQuality::p720, false, false, std::nullopt, true}));
    EXPECT_EQ(*to_compact_json(download_settings_to_value(least)),
              R"({"audio_too":false,"captions":false,"duration_s":null,"quality":"720","rights":true,)"
              R"("section":null,"title":"Rain on the River","url":"https://v.example/w?v=1"})");

    DownloadSettings video{
        "https://v.example/w?v=2", "Two", 391, {DownloadQuality::p720, false, true, {}, true}};
    EXPECT_EQ(*to_compact_json(download_settings_to_value(video)),
              R"({"audio_too":false,"captions":true,"duration_s":391.0,"quality":"720","rights":true,)"
              R"("section":null,"title":"Two","url":"https://v.example/w?v=2"})");
    // Written as a record the choices follow the own keys, in field order.
    EXPECT_EQ(*to_compact_json(video),
              R"({"url":"https://v.example/w?v=2","title":"Two","duration_s":391.0,"quality":"720",)"
              R"("audio_too":false,"captions":true,"section":null,"rights":true})");

    video.duration_s = std::nan("");
    video.choices.section = Section{30, 90.5};
    video.choices.quality = DownloadQuality::audio;
    auto value = download_settings_to_value(video);
    EXPECT_TRUE(value.find("duration_s")->is_null());
    EXPECT_EQ(*to_compact_json(*value.find("section")), R"({"from_s":30.0,"to_s":90.5})");
    EXPECT_EQ(*to_compact_json(*value.find("quality")), R"("audio")");
    EXPECT_EQ(*to_compact_json(download_settings_to_value(
                  DownloadSettings{"u", "t", 1.5, {DownloadQuality::p1080, true, false, {}, false}})),
              R"({"audio_too":true,"captions":false,"duration_s":1.5,"quality":"1080","rights":false,)"
              R"("section":null,"title":"t","url":"u"})");
}

TEST(DownloadSettingsRecord, OwnKeysAndChoices) {
    EXPECT_EQ(settings_ok(settings_text(R"("duration_s":391)")).duration_s, 391.0);
    EXPECT_FALSE(settings_ok(settings_text(R"("duration_s":null,"section":null)")).duration_s);
    EXPECT_TRUE(settings_ok(settings_text(R"("captions":true)", {"captions"})).choices.captions);
    // The record neither compares the times nor refuses a false statement of rights.
    EXPECT_EQ(settings_ok(settings_text(R"("section":{"from_s":90,"to_s":30})")).choices.section,
              (Section{90, 30}));
    EXPECT_FALSE(settings_ok(settings_text(R"("rights":false)", {"rights"})).choices.rights);
    EXPECT_EQ(settings_ok(settings_text(R"("format":"best","playlist":{"id":3},"entries":[1])")),
              settings_ok(settings_text()));

    const std::vector<Case> cases = {
        {settings_text("", {"url", "quality"}), "missing field `url`"},
        {settings_text("", {"title"}), "missing field `title`"},
        {settings_text("", {"quality", "rights"}), "missing field `quality`"},
        {settings_text("", {"rights"}), "missing field `rights`"},
        {settings_text("", {"audio_too", "rights"}), "missing field `audio_too`"},
        {settings_text("", {"captions"}), "missing field `captions`"},
        // The flattened choices are read only after the own keys are settled.
        {settings_text(R"("audio_too":5)", {"audio_too", "url"}), "missing field `url`"},
        {settings_text(R"("title":5)", {"title"}), "invalid type: integer `5`, expected a string"},
        {settings_text(R"("url":null)", {"url"}), "invalid type: null, expected a string"},
        {settings_text(R"("duration_s":"6:31")"), "invalid type: string \"6:31\", expected f64"},
        {settings_text(R"("captions":["en","zh"])", {"captions"}),
         "invalid type: sequence, expected a boolean"},
        {settings_text(R"("captions":null)", {"captions"}), "invalid type: null, expected a boolean"},
        {settings_text(R"("audio_too":1)", {"audio_too"}), "invalid type: integer `1`, expected a boolean"},
        {settings_text(R"("rights":null)", {"rights"}), "invalid type: null, expected a boolean"},
        {"[]", "invalid type: sequence, expected struct Settings"},
        {R"(["u","t",null,"720",false,false,null,true])", "invalid type: sequence, expected struct Settings"},
        {R"("u")", "invalid type: string \"u\", expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_error(c.input), c.message) << c.input;
}

TEST(DownloadSettingsRecord, QualityForms) {
    auto quality = [](std::string_view v) {
        return settings_ok(settings_text("\"quality\":" + std::string(v), {"quality"})).choices.quality;
    };
    EXPECT_EQ(quality(R"("1080")"), DownloadQuality::p1080);
    EXPECT_EQ(quality(R"("audio")"), DownloadQuality::audio);
    EXPECT_EQ(quality(R"({"720":null})"), DownloadQuality::p720);
    EXPECT_EQ(quality(R"({"720":{}})"), DownloadQuality::p720);
    EXPECT_EQ(quality(R"({"audio":null})"), DownloadQuality::audio);

    const std::string three = "expected one of `1080`, `720`, `audio`";
    const std::vector<Case> cases = {
        {"720", "invalid type: integer `720`, expected string or map"},
        {R"("720p")", "unknown variant `720p`, " + three},
        {R"("Audio")", "unknown variant `Audio`, " + three},
        {R"("P720")", "unknown variant `P720`, " + three},
        {R"({"720":1})", "invalid type: integer `1`, expected unit"},
        {R"({"720":{"a":1}})", "invalid type: map, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"720":null,"audio":null})", "invalid value: map, expected map with a single key"},
        {"null", "invalid type: null, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {R"(["720"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_error(settings_text("\"quality\":" + c.input, {"quality"})), c.message) << c.input;
}

TEST(DownloadSettingsRecord, SectionForms) {
    auto section = [](std::string_view v) { return settings_text("\"section\":" + std::string(v)); };
    DownloadSettings from_array = settings_ok(section("[30,90.5]"));
    EXPECT_EQ(from_array.choices.section, (Section{30.0, 90.5}));
    // Written back it is an object, whatever form it was read from.
    EXPECT_EQ(*to_compact_json(*download_settings_to_value(from_array).find("section")),
              R"({"from_s":30.0,"to_s":90.5})");
    EXPECT_EQ(settings_ok(section(R"({"to_s":2,"from_s":-1,"label":"x"})")).choices.section,
              (Section{-1, 2}));

    const std::vector<Case> cases = {
        {section(R"({"from_s":30})"), "missing field `to_s`"},
        {section(R"({"to_s":30})"), "missing field `from_s`"},
        {section(R"({"from_s":null,"to_s":30})"), "invalid type: null, expected f64"},
        {section(R"({"from_s":"0:30","to_s":30})"), "invalid type: string \"0:30\", expected f64"},
        {section("[]"), "invalid length 0, expected struct Section with 2 elements"},
        {section("[30]"), "invalid length 1, expected struct Section with 2 elements"},
        {section("[30,60,90]"), "invalid length 3, expected 2 elements in sequence"},
        {section(R"("0:30-1:30")"), "invalid type: string \"0:30-1:30\", expected struct Section"},
        {section("30"), "invalid type: integer `30`, expected struct Section"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_error(c.input), c.message) << c.input;
}

TEST(DownloadSettingsRecord, ReadBackFromTheJobFile) {
    auto from = [](const core::json::JsonValue& v) { return download_settings_from_object(v); };
    testing_support::expect_job_resumes(
        DownloadSettings{
            "https://v.example/w?v=3", "Three", 391, {DownloadQuality::p720, false, true, {}, true}},
        JobTool::download, download_settings_to_value, from);
    testing_support::expect_job_resumes(
        DownloadSettings{
            "u", "ខ្មែរ", std::nullopt, {DownloadQuality::audio, true, false, Section{0.1, 1e9}, false}},
        JobTool::download, download_settings_to_value, from);
}

}  // namespace
