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

// The expected length is the overlap of the part with the video: its end is first clipped to the
// video's length, then its start is taken away. With a video of 20 s, the part 5 to 60 becomes 5
// to 20 and gives 15, and the part 20 to 30 leaves 0, which counts as no length at all.
TEST(DownloadLength, TheLengthAskedIsTheVideosOrThePartsClippedToIt) {
    const std::optional<double> none;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> video_s;
        std::optional<records::Section> section;
        std::optional<double> expected_s;
    };
    // An absent result means that nothing can be expected, and it has to come out for zero,
    // negative, infinite and NaN lengths alike. A NaN start is refused too, since arithmetic on it
    // would carry NaN into every later comparison.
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
        // Comparing the optionals themselves lets two empty ones count as equal, so rows that
        // expect no length need no branch of their own. The -1 stands for an unknown video length
        // in the failure text, where a row of -3 still reads differently.
        EXPECT_EQ(expected_length_s(asked), c.expected_s)
            << (c.video_s ? *c.video_s : -1) << (c.section ? " with a part" : "");
    }
}

// The slack is the larger of one second and two percent of the expected length. For 20 s it is one
// second, as two percent would be 0.4; for 3600 s it is 72 s, so 3500 falls short by 100 while
// 3529 is 71 below and passes.
TEST(DownloadLength, AFileFallsShortOnlyByMoreThanASecondOrTwoPercent) {
    struct Case {
        double length_s, expected_s;
        bool short_of_it;
    };
    // The limit itself still passes: 19.0 of 20.0 misses exactly one second and is not short. A
    // file of 0.0 s passes for an expected 0.9 s because the gap stays under a second, and a file
    // longer than expected is never short here.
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
    // Either value may be empty, as ffprobe does not report a start or a length for each stream of
    // each container. The start may also be negative, as in the sound at -0.007 below.
    std::optional<double> start_s;
    std::optional<double> length_s;
};
// The container's length and start are given apart from the streams' own, because the tests need
// them to disagree: a file may last 20.014 s while its picture lasts 20 and its sound 18.521.
media::ProbedMedia probed(double length_s, std::optional<Stream> picture, std::optional<Stream> sound,
                          std::optional<double> start_s = std::nullopt) {
    media::ProbedMedia file;
    file.facts.duration_s = length_s;
    file.start_s = start_s;
    // Cleared first so that a file built without a picture has no picture index, whatever value a
    // fresh object begins with.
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

// Builds the settings for one download; told_s is the video's length as the link told it, empty
// when it told none. The order of the braces follows the fields of the settings, so a change of
// that order must be made here and in the first test.
records::DownloadSettings asked(DownloadQuality quality, std::optional<Section> part, std::optional<double> told_s) {
    return {"https://example.com/v", "V", told_s, {quality, false, false, part, true}};
}

TEST(FetchedMedia, TheMediaKeptTellsItsDeclaredLengthsAndWhereItStarts) {
    // A WebM whose body was cut half way still declares its whole length, the sound its own.
    const auto cut = probed(20.008, Stream{0.007, 20.007}, Stream{-0.007, 20.008}, -0.007);
    const auto remuxed = probed(10.021, Stream{0.014, 10.0}, Stream{0, 10.021});
    // The first argument is the media as it was fetched, the second the file made from it. The
    // kept media wins: its declared 20.008 is the length wanted, while the remuxed file's 10.021
    // is merely what arrived of it.
    FetchedMedia fetched = fetched_media({cut}, remuxed);
    EXPECT_EQ(fetched.length_s, 20.008);
    EXPECT_EQ(fetched.sound_length_s, 20.008);
    EXPECT_TRUE(fetched.has_picture);

    // A part cut where a server could not seek keeps its place after the part's start.
    fetched = fetched_media({probed(10.014, Stream{5.014, 10.014}, Stream{4.974, 10.001}, 4.974)},
                            probed(5.04, Stream{0.04, 5.0}, Stream{0, 5.02}));
    // The start comes from the fetched file as a whole, 4.974, and not from its picture at 5.014.
    // The remuxed file could not tell it, since its times begin again at 0.
    EXPECT_DOUBLE_EQ(fetched.start_s, 4.974);

    // Streams fetched apart and merged: the longest length, the sound alone's own.
    fetched = fetched_media({probed(60, Stream{0, 60}, std::nullopt, 0), probed(57, std::nullopt, Stream{0, std::nullopt}, 0)},
                            probed(60, Stream{0, 60}, Stream{0, 57}));
    // Of the two kept files the longer one, 60 against 57, gives the length of the whole.
    EXPECT_EQ(fetched.length_s, 60);
    // The sound stream declares no length of its own here, so the length of the file that holds
    // nothing but the sound, 57, stands in for it.
    EXPECT_EQ(fetched.sound_length_s, 57);
    EXPECT_DOUBLE_EQ(fetched.start_s, 0);
    EXPECT_EQ(fetched.sound_late_s, 0);

    // A sound made to start after its picture: a WebM declares where the sound ends, an MP4 its
    // length, and both where it starts.
    fetched = fetched_media({}, probed(20.001, Stream{0, 20}, Stream{2.987, 20.001}));
    // The lateness is the sound's start less the picture's, 2.987 - 0. It must come from the
    // starts and not from the lengths, because the 20.001 declared for this sound is the time
    // where it ends.
    EXPECT_DOUBLE_EQ(fetched.sound_late_s, 2.987);
    fetched = fetched_media(
        {probed(20, Stream{0, 20}, std::nullopt, 0), probed(17, std::nullopt, Stream{3, 17}, 3)},
        probed(20, Stream{0, 20}, Stream{3, 17}));
    // The two streams lie in separate files here, so the starts are compared across files: 3 for
    // the sound against 0 for the picture. Its length of 17 leaves the result as it is.
    EXPECT_DOUBLE_EQ(fetched.sound_late_s, 3);

    // Nothing kept: the file is the media as it came, its time the part's.
    fetched = fetched_media({}, probed(20, Stream{3, 17}, Stream{0, 18.5}, 3));
    EXPECT_EQ(fetched.length_s, 20);
    EXPECT_EQ(fetched.sound_length_s, 18.5);
    // The file's own start of 3 is not used when no media was kept, so the place after the part's
    // start is 0. Adding the 3 would shift the whole part.
    EXPECT_DOUBLE_EQ(fetched.start_s, 0);
    // The difference would be 0 - 3 here, and it is held at 0: a sound that comes before its
    // picture is not late, and a negative value never comes out.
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
    // The order of trust depends on the quality. For a video it is the link's length, then the
    // declared one; for the sound alone it is the sound's own, then the link's, then the declared
    // one. So 60, 60 and 57 give 60 for a video and 57 for its sound.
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
        // All three sources are in the failure text, with -1 for an empty one, as a row is told
        // from its neighbours only by which of them are missing.
        EXPECT_EQ(whole_length_s(asked(c.quality, std::nullopt, c.told_s), fetched), c.expected_s)
            << (c.quality == audio ? "audio " : "video ") << c.told_s.value_or(-1) << " " << c.declared_s.value_or(-1)
            << " " << c.sound_s.value_or(-1);
    }
    // What arrived: the sound alone's length, else the longer of picture and sound.
    const auto file = probed(20.014, Stream{0, 20}, Stream{0, 18.521});
    // The longer stream gives 20, not the container's 20.014, which is the length of neither
    // stream.
    EXPECT_EQ(arrived_length_s(p720, file), 20);
    EXPECT_EQ(arrived_length_s(audio, file), 18.521);
    // With neither picture nor sound to measure, the container's length of 3 is the last resort.
    EXPECT_EQ(arrived_length_s(p720, probed(3, std::nullopt, std::nullopt)), 3);
}

// The media is laid on the video's time from the part's start plus the fetched start. The part 5
// to 15 fetched from 2.994 begins at 7.994; its picture starts 0.02 later, at 8.014, and lasts
// 2.04, so it ends at 10.054, well short of 15.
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
        // The first two are the span of the video that the file is found to cover, the third is
        // the end it is measured against: the part's end, clipped to the video's length when that
        // is known.
        double from_s, to_s, end_s;
    };
    // A span that would run past the end is laid back from the end instead. In the first row 15 s
    // of media from second 15 would reach 30, so it is counted back from 25 and starts at 10, at
    // the keyframe before the part. The third row gives 40 to 60 in this way, while the fourth
    // knows no video length and keeps 40.014 to 60.014.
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
        // Only the start and the presence of a picture are filled in. The video's length reaches
        // the judgement through the settings, which is why the two rows of sound ending at 18.5
        // differ in told_s alone: against 20 it misses 1.5 s and is short, against 18.5 it is
        // whole.
        fetched.start_s = c.fetched_start_s;
        fetched.has_picture = c.fetched_picture;
        const PartVerdict verdict = judge_part(asked(c.quality, c.part, c.told_s), fetched, c.file);
        EXPECT_EQ(verdict.outcome, c.outcome);
        // The tolerance takes up the few milliseconds by which streams differ, such as 5.994 for
        // an expected 6, yet is tight enough to tell a span laid back from the end, 40, from one
        // that was not, 40.014.
        EXPECT_NEAR(verdict.span.from_s, c.from_s, 0.01);
        EXPECT_NEAR(verdict.span.to_s, c.to_s, 0.01);
        // The end is picked from the values given and not summed from measured ones, so it is
        // compared without the wider tolerance.
        EXPECT_DOUBLE_EQ(verdict.end_s, c.end_s);
    }
}

// For the sound alone the sound's own length goes before the link's. A part from 15 to 20 of a
// sound that ends at 18.508 would otherwise be held to 20 and called short although nothing more
// of it exists.
TEST(PartCheck, TheVideosLengthAPartIsJudgedByIsTheLinksOrWhatTheMediaThereDeclares) {
    FetchedMedia at_link;
    at_link.length_s = 20.008;
    at_link.sound_length_s = 18.508;
    const Section part{15, 20};
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::p720, part, std::nullopt), at_link), 20.008);
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::p720, part, 20.0), at_link), 20.0);
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::audio, part, 20.0), at_link), 18.508);
    // With no length from the link or the media the answer stays empty, and the part then has to
    // be judged by its own end.
    EXPECT_EQ(declared_video_s(asked(DownloadQuality::audio, part, std::nullopt), FetchedMedia{}), std::nullopt);
    EXPECT_EQ(part_without_picture_message({33, 47}),
              "The part from 0:00:33 to 0:00:47 came without its picture: a part starts at a keyframe, and where a "
              "site cannot seek in the video the first one found may lie past the part's end. Retry, or choose a "
              "longer part.");
}

// Seconds are rounded to the nearest whole one, so 19.6 gives 0:00:20. Minutes and seconds have
// two digits while hours grow as needed: 3723 is 3600 + 2 * 60 + 3, and 360000 is 100 hours.
// Negative and NaN times are written as zero, since neither can be split into digits.
TEST(PartCheck, TimesAreWrittenAsTheDownloadScreenWritesThem) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00:00"},       {19.6, "0:00:20"}, {75, "0:01:15"},
        {3723, "1:02:03"},    {-3, "0:00:00"},   {std::numeric_limits<double>::quiet_NaN(), "0:00:00"},
        {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(clock_text(seconds), text) << seconds;
}

}  // namespace

// What yt-dlp and the ffmpeg it runs write of pieces of a stream in segments they could not
// fetch, line by line as the real ones write them against a site on 127.0.0.1 that answers 404.
using Told = LostPiece::Told;

// One object takes all the lines in their order, because it carries state from one to the next:
// the HTTP status stands on an earlier line than the failure it belongs to, and so does the total
// of fragments.
LostPieces told_by(const std::vector<std::string>& lines) {
    LostPieces lost;
    for (const std::string& line : lines) lost.take(line);
    return lost;
}

// What one lost piece should hold. The status is empty when no HTTP answer came, and the total is
// empty for ffmpeg's segments, whose lines give none.
struct ToldPiece {
    Told by;
    std::uint64_t number;
    std::optional<int> http_status;
    std::optional<std::uint64_t> of_fragments;
    bool at_opening;
};

void expect_pieces(const LostPieces& lost, const std::vector<ToldPiece>& expected) {
    // The sizes must match before the loop indexes both lists. A fatal failure leaves this helper
    // alone, so the test that called it still goes on to its other checks.
    ASSERT_EQ(lost.pieces.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lost.pieces[i].by, expected[i].by);
        EXPECT_EQ(lost.pieces[i].number, expected[i].number);
        EXPECT_EQ(lost.pieces[i].http_status, expected[i].http_status);
        EXPECT_EQ(lost.pieces[i].of_fragments, expected[i].of_fragments);
        EXPECT_EQ(lost.pieces[i].at_opening, expected[i].at_opening);
    }
}

TEST(LostPieces, FfmpegCuttingAPartTellsEachSegmentItCouldNotOpenAndThePlaylistItRead) {
    // The status line and the failure line carry different context addresses, so they can be
    // paired by order alone: the 404 heard after segment 10 was opened belongs to the next
    // failure. The line with the carriage return has to be read past its progress text as well, or
    // the opening of segment 10 is missed.
    const LostPieces lost = told_by({
        "[hls @ 0x55daa7ba9740] Skip ('#EXT-X-VERSION:3')",
        "[hls @ 0x55daa7ba9740] Opening 'http://127.0.0.1:18126/v0.ts' for reading",
        "Input #0, hls, from 'http://127.0.0.1:18126/v.m3u8':",
        "  Duration: 00:01:00.00, start: 1.400000, bitrate: 0 kb/s",
        "Output #0, mp4, to 'file:part.mp4.part':",
        "Press [q] to stop, [?] for help",
        "[hls @ 0x55daa7ba9740] Opening 'http://127.0.0.1:18126/v4.ts' for reading",
        // Its progress line ends with a carriage return alone.
        "frame=    1 fps=0.0 q=-1.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=N/A    \r[hls @ "
        "0x55daa7ba9740] Opening 'http://127.0.0.1:18126/v10.ts' for reading",
        "[http @ 0x55daa7c6a300] HTTP error 404 File not found",
        "[hls @ 0x55daa7ba9740] Failed to open segment 10 of playlist 0",
        "[hls @ 0x55daa7ba9740] Opening 'http://127.0.0.1:18126/v11.ts' for reading",
        "[http @ 0x55daa7c5c440] HTTP error 404 File not found",
        "[hls @ 0x55daa7ba9740] Failed to open segment 11 of playlist 0",
        // A site that keeps its connections open: ffmpeg asks again on a new one, and may try a
        // segment again.
        "[http @ 0x5579ce170d80] Opening 'http://127.0.0.1:60155/v12.ts' for reading",
        "[http @ 0x5579ce150f00] HTTP error 403 Forbidden",
        "[hls @ 0x5579ce0dd700] keepalive request failed for 'http://127.0.0.1:60155/v12.ts' with error: 'Server "
        "returned 403 Forbidden' when opening url, retrying with new connection",
        "[hls @ 0x5579ce0dd700] Opening 'http://127.0.0.1:60155/v12.ts' for reading",
        "[http @ 0x5579ce10d4c0] HTTP error 403 Forbidden",
        "[hls @ 0x5579ce0dd700] Failed to open segment 12 of playlist 0",
        "[hls @ 0x5579ce0dd700] Opening 'http://127.0.0.1:60155/v12.ts' for reading",
        "[http @ 0x5579ce16e340] HTTP error 403 Forbidden",
        "[hls @ 0x5579ce0dd700] Failed to open segment 12 of playlist 0",
        // A site that does not answer at all.
        "[hls @ 0x55a165330700] Opening 'http://127.0.0.1:1/v13.ts' for reading",
        "[tcp @ 0x55a1653ea540] Connection to tcp://127.0.0.1:1 failed: Connection refused",
        "[hls @ 0x55a165330700] Failed to open segment 13 of playlist 0",
        "[hls @ 0x55daa7ba9740] Opening 'http://127.0.0.1:18126/v15.ts' for reading",
        "[mpegts @ 0x55daa7bb1480] Packet corrupt (stream = 0, dts = 1924320).",
        "http://127.0.0.1:18126/v.m3u8: corrupt input packet in stream 0",
        "frame=  550 fps=0.0 q=-1.0 Lsize=     520kB time=00:00:30.02 bitrate= 142.0kbits/s speed= 663x    ",
    });
    // Segment 12 fails twice and is listed once. Segment 13 has no status, since a refused
    // connection gives none and the 403 of the segment before must not carry over. Segment 15 was
    // opened and then found corrupt, which is not a lost piece.
    expect_pieces(lost, {{Told::ffmpeg_segment, 10, 404, std::nullopt, false},
                         {Told::ffmpeg_segment, 11, 404, std::nullopt, false},
                         {Told::ffmpeg_segment, 12, 403, std::nullopt, false},
                         {Told::ffmpeg_segment, 13, std::nullopt, std::nullopt, false}});
    EXPECT_EQ(lost.playlist, "http://127.0.0.1:18126/v.m3u8");
    EXPECT_FALSE(lost.gave_up);
    // Neighbours with the same status share one sentence, as 10 and 11 do. A different status
    // begins a new one, and a piece without a status leaves out the brackets.
    EXPECT_EQ(lost_piece_lines(lost), (std::vector<std::string>{
                                          "ffmpeg could not open segments 10 and 11 of the stream (HTTP 404).",
                                          "ffmpeg could not open segment 12 of the stream (HTTP 403).",
                                          "ffmpeg could not open segment 13 of the stream.",
                                      }));

    // Segments lost while it reads the stream's start, before it goes to the part.
    const LostPieces at_start = told_by({
        "[hls @ 0x5585491b3740] Opening 'http://127.0.0.1:18129/v0.ts' for reading",
        "[http @ 0x5585491c4740] HTTP error 404 File not found",
        "[hls @ 0x5585491b3740] Failed to open segment 0 of playlist 0",
        "[hls @ 0x5585491b3740] Opening 'http://127.0.0.1:18129/v2.ts' for reading",
        "Input #0, hls, from 'http://127.0.0.1:18129/v.m3u8':",
        "[hls @ 0x5585491b3740] Opening 'http://127.0.0.1:18129/v5.ts' for reading",
    });
    // The failure comes before the line that names the input, and this sets at_opening. In the
    // listing above the same kind of failure comes after that line, so the flag is false there.
    expect_pieces(at_start, {{Told::ffmpeg_segment, 0, 404, std::nullopt, true}});
}

TEST(LostPieces, YtdlpTellsTheFragmentItSkippedOrGaveUpAt) {
    // The lines common to all three endings: the total of 30 fragments and the retries that name
    // fragment 11 and its status. What follows them decides whether the fragment counts as lost.
    const std::vector<std::string> retries = {
        "[generic] v: Downloading m3u8 information",
        "[hlsnative] Downloading m3u8 manifest",
        "[hlsnative] Total fragments: 30",
        "[download] Destination: whole.mp4",
        "[download] Got error: HTTP Error 404: File not found. Retrying fragment 11 (1/10)...",
        "[download] Got error: HTTP Error 404: File not found. Retrying fragment 11 (10/10)...",
    };
    // Told not to skip a fragment, it gives up at the first.
    std::vector<std::string> lines = retries;
    lines.push_back("ERROR: \r[download] Got error: HTTP Error 404: File not found. Giving up after 10 retries");
    // The line before this one has the status but no fragment number, and this one has the number
    // but no status. Both speak of the same loss, so they must end as one piece.
    lines.push_back("ERROR: fragment 11 not found, unable to continue");
    LostPieces lost = told_by(lines);
    expect_pieces(lost, {{Told::ytdlp_fragment, 11, 404, 30, false}});
    EXPECT_TRUE(lost.gave_up);
    EXPECT_FALSE(lost.playlist);
    EXPECT_EQ(lost_piece_lines(lost), std::vector<std::string>{"yt-dlp could not fetch fragment 11 of 30 (HTTP 404)."});

    // Else it skips it and goes on.
    lines = retries;
    lines.push_back("[download] fragment not found; Skipping fragment 11 ...");
    lines.push_back("[download] Got error: HTTP Error 503: Service Unavailable. Retrying fragment 12 (1/10)...");
    lines.push_back("[download] Got error: HTTP Error 503: Service Unavailable. Retrying fragment 12 (10/10)...");
    lines.push_back("[download] fragment not found; Skipping fragment 12 ...");
    lines.push_back("[FixupM3u8] Fixing MPEG-TS in MP4 container of \"whole.mp4\"");
    lost = told_by(lines);
    // Each skip takes the status of the retries just before it: 404 for fragment 11 and 503 for
    // fragment 12. The total read once at the start serves for both.
    expect_pieces(lost, {{Told::ytdlp_fragment, 11, 404, 30, false}, {Told::ytdlp_fragment, 12, 503, 30, false}});
    EXPECT_EQ(lost_piece_lines(lost),
              (std::vector<std::string>{"yt-dlp could not fetch fragment 11 of 30 (HTTP 404).",
                                        "yt-dlp could not fetch fragment 12 of 30 (HTTP 503)."}));
    // A skipped fragment is a loss with which the download still ran on, so pieces may be lost
    // while this flag stays false.
    EXPECT_FALSE(lost.gave_up);

    // Retries that got the fragment in the end lose nothing.
    EXPECT_TRUE(told_by(retries).pieces.empty());
}

// The list has a fixed limit so that a long stream of failures cannot grow it without end. The
// pieces beyond it are counted and not stored.
TEST(LostPieces, OnlyTheFirstPiecesAreKeptWhateverTheHelperWrites) {
    LostPieces lost;
    for (int segment = 0; segment < 10'000; ++segment) {
        // Every segment is opened and answered with 404, but the odd ones never get a failure
        // line. They must not be counted, which leaves 5,000 losses out of 10,000 segments.
        lost.take("[hls @ 0x5] Opening 'https://example.com/s" + std::to_string(segment) + ".ts' for reading");
        lost.take("[http @ 0x6] HTTP error 404 Not Found");
        // Every other one, so that no two follow each other.
        if (segment % 2 == 0)
            lost.take("[hls @ 0x5] Failed to open segment " + std::to_string(segment) + " of playlist 0");
    }
    // A fatal check, as the next line reads the last piece and an empty list has none.
    ASSERT_EQ(lost.pieces.size(), kept_lost_pieces);
    // The lost segments are 0, 2, 4 and so on, so the last one kept has twice its index. With 20
    // kept, as the 4980 below implies, that is segment 38.
    EXPECT_EQ(lost.pieces.back().number, 2 * (kept_lost_pieces - 1));
    EXPECT_EQ(lost.left_out, 5'000 - kept_lost_pieces);
    const auto lines = lost_piece_lines(lost);
    // No two lost segments are neighbours, so none share a sentence: there is one line for each
    // piece kept and one more for the number left out.
    EXPECT_EQ(lines.size(), kept_lost_pieces + 1);
    EXPECT_EQ(lines.back(), "4980 more pieces were lost after these.");
}

TEST(LostPieces, TheFailureSaysWhereThePieceLayAndWhatTheSiteAnswered) {
    struct Case {
        std::string where;
        std::optional<int> status;
        std::string sentence;
    };
    // The wording follows the status: 404 and 410 say that the piece is missing, 403 and 503 that
    // the site did not send it, and no status that it did not arrive. An empty place turns "a
    // piece near" a time into "a piece of it", so the sentence still reads well.
    const std::vector<Case> cases = {
        {"near 0:00:20", 404,
         "Part of the video could not be fetched: a piece near 0:00:20 was missing on the site (HTTP 404). Retry to "
         "download it again."},
        {"near 1:02:03", 410,
         "Part of the video could not be fetched: a piece near 1:02:03 was missing on the site (HTTP 410). Retry to "
         "download it again."},
        {"between 0:00:10 and 0:00:40", 403,
         "Part of the video could not be fetched: a piece between 0:00:10 and 0:00:40 was not sent by the site (HTTP "
         "403). Retry to download it again."},
        {"near 0:00:00", 503,
         "Part of the video could not be fetched: a piece near 0:00:00 was not sent by the site (HTTP 503). Retry to "
         "download it again."},
        {"", std::nullopt,
         "Part of the video could not be fetched: a piece of it did not arrive from the site. Retry to download it "
         "again."},
    };
    for (const Case& c : cases) EXPECT_EQ(lost_piece_message(c.where, c.status), c.sentence) << c.where;
}

TEST(SegmentTimes, APlaylistTellsWhereEachSegmentStartsByItsNumber) {
    // The start of a segment is the sum of the durations before it, counted from the playlist's
    // first segment and not from number 0. The sample also has Windows line ends, a title after a
    // duration, an address with a query and a discontinuity, none of which may disturb the sum.
    const auto times = read_segment_times(
        "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:6\r\n#EXT-X-MEDIA-SEQUENCE:1200\r\n"
        "#EXTINF:6.006,\r\nhttps://cdn.example.com/a/1200.ts?t=1\r\n#EXTINF:5.5, a title\r\n1201.ts\r\n"
        "#EXT-X-DISCONTINUITY\r\n#EXTINF:4,\r\n1202.ts\r\n#EXT-X-ENDLIST\r\n");
    ASSERT_TRUE(times);
    // Numbers outside the playlist have no start: 1199 comes before the first segment and 1203 is
    // one past the last. Taking the first number away from 1199 in unsigned arithmetic would wrap
    // round to a huge index, so the lower bound matters.
    EXPECT_EQ(times->start_of(1199), std::nullopt);
    EXPECT_EQ(times->start_of(1200), 0);
    EXPECT_DOUBLE_EQ(times->start_of(1201).value_or(-1), 6.006);
    // 6.006 + 5.5 gives 11.506, so the discontinuity before this segment does not set the time
    // back to 0. The -1 makes an empty answer fail the comparison instead of being read as a
    // number.
    EXPECT_DOUBLE_EQ(times->start_of(1202).value_or(-1), 11.506);
    EXPECT_EQ(times->start_of(1203), std::nullopt);
    // Without a sequence number the first segment is 0.
    const auto plain = read_segment_times("#EXTM3U\n#EXTINF:2.000000,\nv0.ts\n#EXTINF:2.000000,\nv1.ts\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->start_of(1), 2);
    // A playlist of playlists, a page, nothing.
    EXPECT_FALSE(read_segment_times("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"));
    // Text with no segment durations gives no times at all, not an empty table, so a caller can
    // tell that the playlist was of no use.
    EXPECT_FALSE(read_segment_times("<html><body>Not here</body></html>"));
    EXPECT_FALSE(read_segment_times(""));
}
