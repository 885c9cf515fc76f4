// The yt-dlp command line of a download, with stand-ins for the options older releases lack, and
// progress lines read into the job's fraction and note.

#include "core/download/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/download/step.hpp"

namespace {

using namespace core::download;
using core::records::DownloadQuality;
using core::records::DownloadSettings;
using core::records::Section;
using Args = std::vector<std::string>;

const DownloadPlaces places{"rain", "/usr/bin"};
const std::string template_text(progress_template);

DownloadSettings settings(DownloadQuality quality, bool captions = false, std::optional<Section> section = {}) {
    DownloadSettings s;
    s.url = "https://example.com/v";
    s.title = "Rain";
    s.choices.quality = quality;
    s.choices.audio_too = true;  // never on the line
    s.choices.captions = captions;
    s.choices.section = section;
    s.choices.rights = true;
    return s;
}

Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const Args& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Args head = {"--no-update", "--ignore-config", "--newline"};
const Args delta = {"--progress-delta", "0.5"};
const Args middle = {"--progress-template", template_text, "--no-playlist", "--continue",
                     "--abort-on-unavailable-fragments", "--write-info-json"};
const Args preset = {"-t", "mp4"};
const Args preset_spelt_out = {"--merge-output-format", "mp4", "--remux-video", "mp4", "-S",
                               "vcodec:h264,lang,quality,res,fps,hdr:12,acodec:aac"};
const Args tail = {"--write-thumbnail", "--convert-thumbnails", "jpg", "-o", "rain.%(ext)s", "-o",
                   "thumbnail:rain.source-thumbnail.%(ext)s", "--ffmpeg-location", "/usr/bin", "--keep-video"};
const Args address = {"--", "https://example.com/v"};

TEST(DownloadArgs, A720pVideoWithoutCaptionsOrPartIsTwentySevenArguments) {
    const Args args = ytdlp_download_args(settings(DownloadQuality::p720), places, {});
    EXPECT_EQ(args, concat({head, delta, middle, preset, {"-S", "res:720"}, tail, address}));
    EXPECT_EQ(args.size(), 27u);
}

TEST(DownloadArgs, TheSoundAloneWithCaptionsAndAPartNamesNoFolderToWriteIn) {
    const Args args =
        ytdlp_download_args(settings(DownloadQuality::audio, true, Section{0, 30}), places, {});
    EXPECT_EQ(args, concat({head, delta, middle, {"-f", "ba[acodec^=mp4a]/ba/b", "-x", "--audio-format", "m4a"},
                            {"--write-subs", "--sub-langs", "en.*,zh.*", "--convert-subs", "srt"},
                            {"--download-sections", "*0-30"}, tail, address}));
    // yt-dlp makes the folders it is told to write in, a renamed film folder among them.
    for (const std::string& folder_option : {"-P", "--paths"})
        EXPECT_EQ(std::count(args.begin(), args.end(), folder_option), 0) << folder_option;
}

TEST(DownloadArgs, EachOptionAReleaseLacksIsReplacedOnItsOwn) {
    struct Case {
        YtdlpOptions options;
        Args expected;
    };
    const Args sort1080 = {"-S", "res:1080"};
    const std::vector<Case> cases = {
        {{true, true}, concat({head, delta, middle, preset, sort1080, tail, address})},
        {{true, false}, concat({head, delta, middle, preset_spelt_out, sort1080, tail, address})},
        {{false, true}, concat({head, middle, preset, sort1080, tail, address})},
        {{false, false}, concat({head, middle, preset_spelt_out, sort1080, tail, address})},
    };
    for (const auto& [options, expected] : cases)
        EXPECT_EQ(ytdlp_download_args(settings(DownloadQuality::p1080), places, options), expected)
            << options.progress_delta << options.preset_alias;
    // The sound alone takes no preset at all.
    const Args audio = ytdlp_download_args(settings(DownloadQuality::audio), places, {true, false});
    EXPECT_EQ(std::count(audio.begin(), audio.end(), "--remux-video"), 0);
}

TEST(DownloadArgs, SectionBoundsAreShortestPlainDecimals) {
    const std::vector<std::pair<double, std::string>> cases = {
        {90, "90"}, {125.5, "125.5"}, {0, "0"}, {0.1, "0.1"}, {1e16, "10000000000000000"}, {5e-5, "0.00005"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(section_bound_text(value), text) << value;
    const Args args = ytdlp_download_args(settings(DownloadQuality::p720, false, Section{90, 125.5}), places, {});
    EXPECT_NE(std::find(args.begin(), args.end(), "*90-125.5"), args.end());
}

std::string progress_text(const std::optional<YtdlpProgress>& p) {
    if (!p) return "none";
    auto opt = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    const char* stream[] = {"whole", "picture", "sound"};
    return std::to_string(p->downloaded_bytes) + " " + opt(p->total_bytes) + " " + opt(p->eta_s) + " " +
           stream[static_cast<int>(p->stream)];
}

TEST(ProgressLine, ReadsTheTemplatesFields) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"MORV 1048576 NA 52428800 NA NA avc1.640028 none", "1048576 52428800 - picture"},
        {"MORV 2000000 4000000 NA 150000.5 9 none mp4a.40.2", "2000000 4000000 9 sound"},
        {"MORV 123", "123 - - whole"},  // the last two words are the marker and 123
        {"MORV 5 7 8 NA 3.9 NA none", "5 7 3 whole"},
        {"MORV 5 7 NA NA NA none none", "5 7 - whole"},
        {"MORV 5 NA NA NA NA vp9 NONE", "5 - - whole"},  // codec words are compared exactly
        {"MORV 5  NA NA 3 h264 opus", "5 - 3 whole"},  // two blanks make an empty total
        {"MORV -4 1e30 NA NA nan avc1 none", "0 18446744073709551615 0 picture"},
        {"MORV 12.9 NA NA NA NA", "12 - - whole"},
        {"MORV NA 100 NA NA NA NA NA", "none"},
        {"MORV  5 7", "none"},
        {"MORV", "none"},
        {"MORV5 7", "none"},
        {"[download] Destination: x.mp4", "none"},
        {"morv 5 7", "none"},
    };
    for (const auto& [line, read] : cases) EXPECT_EQ(progress_text(parse_ytdlp_progress(line)), read) << line;
}

TEST(ProgressLine, FractionAndNoteOfTheExamples) {
    struct Case {
        std::string line;
        DownloadQuality quality;
        float fraction;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"MORV 1234567 98765432 NA NA 150 avc1 mp4a", DownloadQuality::p1080, 1234567.0f / 98765432.0f,
         "1.2 of 99 MB \u00b7 about 3 minutes left"},
        {"MORV 1234567 98765432 NA NA 12 none opus", DownloadQuality::p1080, 0.9f + 1234567.0f / 98765432.0f * 0.1f,
         "Sound: 1.2 of 99 MB \u00b7 about 12 seconds left"},
        {"MORV 1048576 NA 52428800 NA NA avc1.640028 none", DownloadQuality::p720, 0.018f, "1.0 of 52 MB"},
        {"MORV 2000000 4000000 NA 150000.5 9 none mp4a.40.2", DownloadQuality::p1080, 0.95f,
         "Sound: 2.0 of 4.0 MB \u00b7 about 9 seconds left"},
        {"MORV 2000000 4000000 NA 150000.5 9 none mp4a.40.2", DownloadQuality::audio, 0.5f,
         "Sound: 2.0 of 4.0 MB \u00b7 about 9 seconds left"},
        {"MORV 123", DownloadQuality::p720, 0.0f, "0.0 MB"},
        {"MORV 9999999 10000000 NA NA NA NA NA", DownloadQuality::p720, 0.9999999f, "10.0 of 10 MB"},
        {"MORV 50 0 NA NA NA NA NA", DownloadQuality::p720, 50.0f, "0.0 of 0.0 MB"},  // clamped by the step
    };
    for (const auto& [line, quality, fraction, note] : cases) {
        auto progress = parse_ytdlp_progress(line);
        ASSERT_TRUE(progress) << line;
        EXPECT_FLOAT_EQ(download_overall_fraction(*progress, quality), fraction) << line;
        EXPECT_EQ(download_progress_note(*progress), note) << line;
    }
}

TEST(ProgressLine, TimeLeftInWords) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "a second"},     {1, "a second"},     {2, "2 seconds"},     {59, "59 seconds"},    {60, "1 minutes"},
        {89, "1 minutes"},   {90, "2 minutes"},   {5399, "90 minutes"}, {5400, "1.5 hours"},   {9000, "2.5 hours"},
    };
    for (const auto& [eta, words] : cases) {
        auto progress = parse_ytdlp_progress("MORV 0 NA NA NA " + std::to_string(eta) + " NA NA");
        ASSERT_TRUE(progress);
        EXPECT_EQ(download_progress_note(*progress), "0.0 MB \u00b7 about " + words + " left") << eta;
    }
}

TEST(EmitGate, PacesReportsOnlyWhenTheProgramDoesNot) {
    using namespace std::chrono_literals;
    const EmitGate::Clock::time_point t0{};
    EmitGate paced(500ms, false);
    std::vector<bool> passed;
    for (auto at : {0ms, 100ms, 499ms, 500ms, 501ms, 1200ms}) passed.push_back(paced.pass(t0 + at));
    EXPECT_EQ(passed, (std::vector<bool>{true, false, false, true, false, true}));
    EmitGate every(500ms, true);
    EXPECT_TRUE(every.pass(t0) && every.pass(t0 + 1ms) && every.pass(t0 + 2ms));
}

}  // namespace
