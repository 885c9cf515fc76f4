// What a download was meant to hold and whether it holds it, from what ffprobe read: the length
// a whole file should last, what the media yt-dlp fetched says of itself, and a part judged by
// what a keyframe cut gives. The files' numbers are those ffprobe read of real downloads from
// servers that can seek and servers that cannot.

#include "core/download/judge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace core;
using namespace core::download;
using records::DownloadQuality;
using records::Section;

TEST(DownloadLength, TheLengthAskedIsTheVideosOrThePartsClippedToIt) {
    const std::optional<double> none;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> video_s;
        std::optional<records::Section> section;
        std::optional<double> expected_s;
    };
    const std::vector<Case> cases = {
        {none, std::nullopt, none},
        {none, records::Section{0, 1}, none},  // the part's end cannot be clipped
        {20.0, std::nullopt, 20.0},
        {20.0, records::Section{5, 15}, 10.0},
        {20.0, records::Section{5, 60}, 15.0},
        {20.0, records::Section{0, 20}, 20.0},
        {20.0, records::Section{20, 30}, none},  // nothing of the video is left to fetch
        {0.0, std::nullopt, none},
        {-3.0, std::nullopt, none},
        {nan, std::nullopt, none},
        {inf, std::nullopt, none},
        {20.0, records::Section{nan, 10}, none},
    };
    for (const Case& c : cases) {
        const records::DownloadSettings asked{"https://example.com/v", "V", c.video_s,
                                              {DownloadQuality::p720, false, false, c.section, true}};
        EXPECT_EQ(expected_length_s(asked), c.expected_s)
            << (c.video_s ? *c.video_s : -1) << (c.section ? " with a part" : "");
    }
}

TEST(DownloadLength, AFileFallsShortOnlyByMoreThanASecondOrTwoPercent) {
    struct Case {
        double length_s, expected_s;
        bool short_of_it;
    };
    const std::vector<Case> cases = {
        {10.0, 20.0, true},   {18.9, 20.0, true},   {19.0, 20.0, false}, {20.0, 20.0, false},
        {21.0, 20.0, false},  {0.0, 0.9, false},    {0.0, 1.5, true},    {97.9, 100.0, true},
        {98.1, 100.0, false}, {3500.0, 3600.0, true}, {3529.0, 3600.0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(falls_short(c.length_s, c.expected_s), c.short_of_it)
            << c.length_s << " of " << c.expected_s;
}

// A file as ffprobe reads it: its length, and its picture's and its sound's start and length.
struct Stream {
    std::optional<double> start_s;
    std::optional<double> length_s;
};
media::ProbedMedia probed(double length_s, std::optional<Stream> picture, std::optional<Stream> sound,
                          std::optional<double> start_s = std::nullopt) {
    media::ProbedMedia file;
    file.facts.duration_s = length_s;
    file.start_s = start_s;
    file.picture.index.reset();
    if (picture) {
        file.picture.index = 0;
        file.picture.count = 1;
        file.picture.start_s = picture->start_s;
        file.picture.duration_s = picture->length_s;
        file.facts.video_codec = "vp9";
    }
    if (sound) {
        file.sound.count = 1;
        file.sound.start_s = sound->start_s;
        file.sound.duration_s = sound->length_s;
        file.facts.audio_codec = "opus";
    }
    return file;
}

records::DownloadSettings asked(DownloadQuality quality, std::optional<Section> part, std::optional<double> told_s) {
    return {"https://example.com/v", "V", told_s, {quality, false, false, part, true}};
}

TEST(FetchedMedia, TheMediaKeptTellsItsDeclaredLengthsAndWhereItStarts) {
    // A WebM whose body was cut half way still declares its whole length, the sound its own.
    const auto cut = probed(20.008, Stream{0.007, 20.007}, Stream{-0.007, 20.008}, -0.007);
    const auto remuxed = probed(10.021, Stream{0.014, 10.0}, Stream{0, 10.021});
    FetchedMedia fetched = fetched_media({cut}, remuxed);
    EXPECT_EQ(fetched.length_s, 20.008);
    EXPECT_EQ(fetched.sound_length_s, 20.008);
    EXPECT_TRUE(fetched.has_picture);

    // A part cut where a server could not seek keeps its place after the part's start.
    fetched = fetched_media({probed(10.014, Stream{5.014, 10.014}, Stream{4.974, 10.001}, 4.974)},
                            probed(5.04, Stream{0.04, 5.0}, Stream{0, 5.02}));
    EXPECT_DOUBLE_EQ(fetched.start_s, 4.974);

    // Streams fetched apart and merged: the longest length, the sound alone's own.
    fetched = fetched_media({probed(60, Stream{0, 60}, std::nullopt, 0), probed(57, std::nullopt, Stream{0, std::nullopt}, 0)},
                            probed(60, Stream{0, 60}, Stream{0, 57}));
    EXPECT_EQ(fetched.length_s, 60);
    EXPECT_EQ(fetched.sound_length_s, 57);
    EXPECT_DOUBLE_EQ(fetched.start_s, 0);
    EXPECT_EQ(fetched.sound_late_s, 0);

    // A sound made to start after its picture: a WebM declares where the sound ends, an MP4 its
    // length, and both where it starts.
    fetched = fetched_media({}, probed(20.001, Stream{0, 20}, Stream{2.987, 20.001}));
    EXPECT_DOUBLE_EQ(fetched.sound_late_s, 2.987);
    fetched = fetched_media(
        {probed(20, Stream{0, 20}, std::nullopt, 0), probed(17, std::nullopt, Stream{3, 17}, 3)},
        probed(20, Stream{0, 20}, Stream{3, 17}));
    EXPECT_DOUBLE_EQ(fetched.sound_late_s, 3);

    // Nothing kept: the file is the media as it came, its time the part's.
    fetched = fetched_media({}, probed(20, Stream{3, 17}, Stream{0, 18.5}, 3));
    EXPECT_EQ(fetched.length_s, 20);
    EXPECT_EQ(fetched.sound_length_s, 18.5);
    EXPECT_DOUBLE_EQ(fetched.start_s, 0);
    EXPECT_EQ(fetched.sound_late_s, 0) << "a picture that starts late";
    EXPECT_FALSE(fetched_media({}, probed(2, std::nullopt, Stream{0, 2})).has_picture);
}

TEST(DownloadLength, AWholeFileShouldLastTheSoundsOwnForTheSoundAloneElseTheLinksElseWhatTheMediaDeclares) {
    const std::optional<double> none;
    struct Case {
        DownloadQuality quality;
        std::optional<double> told_s, declared_s, sound_s, expected_s;
    };
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    const std::vector<Case> cases = {
        {p720, 20.0, 20.008, 20.008, 20.0},    // the link's, when it told one
        {p720, none, 20.008, 20.008, 20.008},  // else the header's
        {p720, none, none, none, none},
        {p720, 60.0, 60.0, 57.0, 60.0},   // a video lasts as its picture
        {audio, 60.0, 60.0, 57.0, 57.0},  // the sound alone as its sound
        {audio, 60.0, none, none, 60.0},
        {audio, none, 20.0, none, 20.0},
        {audio, none, none, none, none},
    };
    for (const Case& c : cases) {
        FetchedMedia fetched;
        fetched.length_s = c.declared_s;
        fetched.sound_length_s = c.sound_s;
        EXPECT_EQ(whole_length_s(asked(c.quality, std::nullopt, c.told_s), fetched), c.expected_s)
            << (c.quality == audio ? "audio " : "video ") << c.told_s.value_or(-1) << " " << c.declared_s.value_or(-1)
            << " " << c.sound_s.value_or(-1);
    }
    // What arrived: the sound alone's length, else the longer of picture and sound.
    const auto file = probed(20.014, Stream{0, 20}, Stream{0, 18.521});
    EXPECT_EQ(arrived_length_s(p720, file), 20);
    EXPECT_EQ(arrived_length_s(audio, file), 18.521);
    EXPECT_EQ(arrived_length_s(p720, probed(3, std::nullopt, std::nullopt)), 3);
}

TEST(PartCheck, APartIsWholeFromTheKeyframeWhereItStartsToItsEnd) {
    const std::optional<double> none;
    const auto p720 = DownloadQuality::p720, audio = DownloadQuality::audio;
    struct Case {
        const char* what;
        DownloadQuality quality;
        Section part;
        std::optional<double> told_s;
        double fetched_start_s;  // where the media as fetched starts in the part's time
        bool fetched_picture;
        media::ProbedMedia file;
        PartOutcome outcome;
        double from_s, to_s, end_s;
    };
    const std::vector<Case> cases = {
        {"a server that seeks gives it from the keyframe before", p720, {15, 25}, 60.0, 0, true,
         probed(15, Stream{0, 15}, Stream{0, 14.98}), PartOutcome::whole, 10, 25, 25},
        {"one that cannot from a later keyframe", p720, {15, 25}, 60.0, 4.974, true,
         probed(5.04, Stream{0.04, 5.0}, Stream{0, 5.02}), PartOutcome::whole, 20, 25, 25},
        {"its end past the video's, the sound before the picture", p720, {25, 90}, 60.0, 9.974, true,
         probed(25.04, Stream{5.04, 20}, Stream{0, 25.04}), PartOutcome::whole, 40, 60, 60},
        {"the same of a video of unknown length", p720, {25, 90}, none, 9.974, true,
         probed(25.04, Stream{5.04, 20}, Stream{0, 25.04}), PartOutcome::short_of_end, 40.014, 60.014, 90},
        {"a body cut half way", p720, {5, 15}, 20.0, 2.994, true, probed(2.06, Stream{0.02, 2.04}, Stream{0, 2.06}),
         PartOutcome::short_of_end, 8.014, 10.054, 15},
        {"the picture's keyframe found past the end", p720, {15, 25}, 60.0, 9.974, true,
         probed(0.02, std::nullopt, Stream{0, 0.02}), PartOutcome::no_picture, 24.974, 24.994, 25},
        {"a video of sound alone is no keyframe's doing", p720, {15, 25}, 60.0, 0, false,
         probed(10, std::nullopt, Stream{0, 10}), PartOutcome::whole, 15, 25, 25},
        {"past the video's end", p720, {33, 47}, 20.0, 0, true, probed(10, Stream{0, 10}, Stream{0, 10}),
         PartOutcome::after_end, 33, 33, 20},
        {"nothing of it arrived", p720, {60, 70}, none, 0, true, probed(0, std::nullopt, std::nullopt),
         PartOutcome::after_end, 60, 60, 70},
        {"the sound alone starts at the picture's keyframe", audio, {5, 15}, none, 0.994, true,
         probed(9.001, std::nullopt, Stream{0, 9.0}), PartOutcome::whole, 6, 15, 15},
        {"the sound alone ending before the picture's end", audio, {15, 20}, 20.0, 0, true,
         probed(3.5, std::nullopt, Stream{0, 3.5}), PartOutcome::short_of_end, 15, 18.5, 20},
        {"the same judged by the sound's own length", audio, {15, 20}, 18.5, 0, true,
         probed(3.5, std::nullopt, Stream{0, 3.5}), PartOutcome::whole, 15, 18.5, 18.5},
        {"an H.264 MP4 cut where asked", p720, {15, 25}, 60.0, 0, true,
         probed(10.003, Stream{0, 10}, Stream{0, 10.002}), PartOutcome::whole, 15, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FetchedMedia fetched;
        fetched.start_s = c.fetched_start_s;
        fetched.has_picture = c.fetched_picture;
        const PartVerdict verdict = judge_part(asked(c.quality, c.part, c.told_s), fetched, c.file);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_NEAR(verdict.span.from_s, c.from_s, 0.01);
        EXPECT_NEAR(verdict.span.to_s, c.to_s, 0.01);
        EXPECT_DOUBLE_EQ(verdict.end_s, c.end_s);
    }
}

TEST(PartCheck, TheVideosLengthAPartIsJudgedByIsTheLinksOrWhatTheMediaThereDeclares) {
    FetchedMedia at_link;
    at_link.length_s = 20.008;
    at_link.sound_length_s = 18.508;
    const Section part{15, 20};
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::p720, part, std::nullopt), at_link), 20.008);
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::p720, part, 20.0), at_link), 20.0);
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::audio, part, 20.0), at_link), 18.508);
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::audio, part, std::nullopt), FetchedMedia{}), std::nullopt);
    EXPECT_EQ(part_without_picture_message({33, 47}),
              "The part from 0:00:33 to 0:00:47 came without its picture: a part starts at a keyframe, and where a "
              "site cannot seek in the video the first one found may lie past the part's end. Retry, or choose a "
              "longer part.");
}

TEST(PartCheck, TimesAreWrittenAsTheDownloadScreenWritesThem) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00:00"},       {19.6, "0:00:20"}, {75, "0:01:15"},
        {3723, "1:02:03"},    {-3, "0:00:00"},   {std::numeric_limits<double>::quiet_NaN(), "0:00:00"},
        {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

}  // namespace
