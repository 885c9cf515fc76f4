/*
 * Checks how subtitle cues are read from text, written back and loaded from disk, from the
 * smallest part up: one time, one timing line, a whole text, then a file. Tables of inputs and
 * expected results drive most tests, and the failing input or its name is printed with the
 * mismatch. srt_parse takes bytes as they come, so bad UTF-8 passes through it, while the file
 * readers turn UTF-16 and broken bytes into valid UTF-8 first. Random cues that are written and
 * read again tie parser and writer together, so the two must change in step.
 */
#include "core/records/srt.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utf16_bytes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using testing_support::write_file;

// The largest time a cue can hold, 5124095576030 h 25 min 51 s 615 ms. One millisecond more must
// be refused, not wrapped round to zero.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// The search goes on behind the inserted text, so turning a line feed into "\r\n" does not find
// the new line feed again. An empty "from" matches everywhere and the loop would never end, so
// callers must pass at least one character.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST(SrtTime, ReadsWhatPeopleWrite) {
    // The fraction is cut to its first three bytes before it is read, so the "a" in ",123a" is
    // never seen, while the one in ",5a" makes the time fail. A shorter fraction is filled up on
    // the right: 5 becomes 500 and 05 becomes 050. A plus sign uses up one of the three places, so
    // "+04" means 4 ms.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"00:00:01,000", 1000},
        {"01:02:03,045", 3723045},
        {"00:00:01.5", 1500},  // a fraction of 5 is 500 ms
        {"00:00:02,75", 2750},
        {"00:00:01,05", 1050},
        {"00:00:01,1234", 1123},  // cut to three digits, not rounded
        {"00:00:01,123a", 1123},
        {"00:00:01", 1000},
        {"00:00:01,", 1000},
        {"01:02,003", 62003},   // minutes and seconds only
        {"00:75:00", 4500000},  // minutes and seconds are not limited to 59
        {"00:00:75,000", 75000},
        {"100:00:00,000", 360000000},
        {"+1:+2:+3,+04", 3723004},
        {" 00 : 01 ,5", 1500},
        {"\xC2\xA0"
         "00:01\xE2\x80\x83",
         1000},                   // no-break and em spaces are white space too
        {"00:01.500,7", 1500},    // the first comma or point starts the fraction
        {"5,000", std::nullopt},  // no colon
        {"1:2:3:4", std::nullopt},
        {"00::01", std::nullopt},
        {"a:00:01", std::nullopt},
        {"-1:00:01", std::nullopt},
        {"00:00:01,-50", std::nullopt},
        {"00:00:01,5a", std::nullopt},
        {"00:00:01, 50", std::nullopt},
        {"00:00:01,\xC3\xA9", std::nullopt},
        {"00:00:01,12\xC3\xA9", std::nullopt},  // the cut falls inside a character
        {"", std::nullopt},
        {"18446744073709551615:00:00", std::nullopt},  // beyond 64 bits of milliseconds
        {"5124095576031:00:00,000", std::nullopt},
        {"5124095576030:25:51,615", u64_max},
        {"5124095576030:25:51,616", std::nullopt},
    };
    // The whole optional is compared, so a refused time is not mistaken for a time of zero.
    for (const auto& [text, ms] : cases) EXPECT_EQ(parse_srt_time(text), ms) << text;
}

TEST(SrtTime, TimingLines) {
    using Span = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
    // Both sides follow the rules for a single time, so "5,000" fails here too for want of a
    // colon. The second time ends at white space and the rest of the line is ignored, be it
    // coordinates or another arrow.
    const std::vector<std::pair<std::string, Span>> cases = {
        {"00:00:01,000 --> 00:00:02,000", Span({1000, 2000})},
        {"00:00:01.5 --> 00:00:02,75", Span({1500, 2750})},
        {"00:00:01,000-->00:00:02,000 X1:10 X2:20", Span({1000, 2000})},
        {"00:01,5 --> 00:02,25 X1:100", Span({1500, 2250})},
        {"00:00:02,000 --> 00:00:01,000", Span({2000, 1000})},  // no order between the two
        {"00:00:01,000 --> 00:00:02,000 --> 00:00:03,000", Span({1000, 2000})},
        {"00:00:01,000\xE3\x80\x80-->\xE3\x80\x80"
         "00:00:02,000",
         Span({1000, 2000})},
        {"5,000 --> 6,000", std::nullopt},
        {"00:00:01,000 -->", std::nullopt},
        {"00:00:01,000 -->   ", std::nullopt},
        {"--> 00:00:01,000", std::nullopt},
        {"00:00:01,000 - 00:00:02,000", std::nullopt},
        {"00:00:01,000 --> soon", std::nullopt},
        {"Hello --> there", std::nullopt},
    };
    for (const auto& [line, span] : cases) EXPECT_EQ(parse_timing_line(line), span) << line;
}

// One input for srt_parse with the cues it must give, in file order. The braces of a cue hold its
// number, start, end, speaker and text.
struct ParseCase {
    std::string name;
    std::string text;
    std::vector<Cue> cues;
};

TEST(SrtParse, Cases) {
    // The timing line makes the cue; the line above it is its number only if it reads as one that
    // fits 32 bits. So the 2 right above a timing line is taken out of the previous cue's text,
    // while a 42 between two text lines stays. A cue without a number takes the previous one plus
    // one, 8 after "+7", and the first falls back to 1.
    const std::vector<ParseCase> cases = {
        {"empty", "", {}},
        {"no timing line", "1\nHello\n\n2\nthere\n", {}},
        {"plain",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\nthere\n\n2\n00:00:03,000 --> 00:00:04,500\nAgain\n",
         {{1, 1000, 2000, std::nullopt, "Hello\nthere"}, {2, 3000, 4500, std::nullopt, "Again"}}},
        {"no final line feed",
         "1\n00:00:01,000 --> 00:00:02,000\nHello",
         {{1, 1000, 2000, std::nullopt, "Hello"}}},
        {"no numbers count from one",
         "00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n\n00:00:05,000 --> "
         "00:00:06,000\nc\n",
         {{1, 1000, 2000, std::nullopt, "a"},
          {2, 3000, 4000, std::nullopt, "b"},
          {3, 5000, 6000, std::nullopt, "c"}}},
        {"numbers as written, missing ones count on",
         "+7\n00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n\n3\n00:00:05,000 --> "
         "00:00:06,000\nc\n\n 3 \n00:00:07,000 --> 00:00:08,000\nd\n\n0\n00:00:09,000 --> 00:00:10,000\ne\n",
         {{7, 1000, 2000, std::nullopt, "a"},
          {8, 3000, 4000, std::nullopt, "b"},
          {3, 5000, 6000, std::nullopt, "c"},
          {3, 7000, 8000, std::nullopt, "d"},
          {0, 9000, 10000, std::nullopt, "e"}}},
        {"a number beyond 32 bits is no number",
         "4294967296\n00:00:01,000 --> 00:00:02,000\na\n",
         {{1, 1000, 2000, std::nullopt, "a"}}},
        {"a missing blank line before the next number",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n",
         {{1, 1000, 2000, std::nullopt, "Hello"}, {2, 3000, 4000, std::nullopt, "World"}}},
        {"a number inside the text stays text",
         "1\n00:00:01,000 --> 00:00:02,000\nLine\n42\nmore\n\n",
         {{1, 1000, 2000, std::nullopt, "Line\n42\nmore"}}},
        {"a timing line ends the text",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\n00:00:03,000 --> 00:00:04,000\nWorld\n",
         {{1, 1000, 2000, std::nullopt, "Hello"}, {2, 3000, 4000, std::nullopt, "World"}}},
        {"two timing lines in a row",
         "5\n00:00:01,000 --> 00:00:02,000\n00:00:03,000 --> 00:00:04,000\nx\n",
         {{5, 1000, 2000, std::nullopt, ""}, {6, 3000, 4000, std::nullopt, "x"}}},
        {"a blank line right after the timing line",
         "1\n00:00:01,000 --> 00:00:02,000\n\nstray\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
         {{1, 1000, 2000, std::nullopt, ""}, {2, 3000, 4000, std::nullopt, "b"}}},
        {"a white-space line ends the text",
         "1\n00:00:01,000 --> 00:00:02,000\na\n \t\xC2\xA0\nb\n",
         {{1, 1000, 2000, std::nullopt, "a"}}},
        {"lines are trimmed at both ends",
         "1\n00:00:01,000 --> 00:00:02,000\n  a\xC2\xA0 \n\tb \xE3\x80\x80\n",
         {{1, 1000, 2000, std::nullopt, "a\nb"}}},
        {"stray lines belong to no cue",
         "WEBVTT-ish header\n\nnote\n1\n00:00:01,000 --> 00:00:02,000\na\n\nleft over\n99\n\n2\n00:00:03,000 "
         "--> "
         "00:00:04,000\nb\n",
         {{1, 1000, 2000, std::nullopt, "a"}, {2, 3000, 4000, std::nullopt, "b"}}},
        {"cues are neither sorted nor checked",
         "2\n00:00:05,000 --> 00:00:04,000\nb\n\n1\n00:00:01,000 --> 00:00:09,000\na\n",
         {{2, 5000, 4000, std::nullopt, "b"}, {1, 1000, 9000, std::nullopt, "a"}}},
        {"hours from 100 on",
         "1\n123:04:05,678 --> 1000:00:00,000\na\n",
         {{1, 443045678, 3600000000, std::nullopt, "a"}}},
    };
    // Whole lists are compared, so an extra, missing or reordered cue fails just as a wrong field
    // does.
    for (const auto& c : cases) EXPECT_EQ(srt_parse(c.text), c.cues) << c.name;
}

TEST(SrtParse, SpeakerTags) {
    // A tag sets the speaker only at the very start of the text and only with a number from 1 to
    // 32; it is then removed along with the white space behind it. Otherwise the text stays whole,
    // tag included. At most one tag is taken: "[S3] [S5] Hi" gives speaker 3 and keeps "[S5] Hi".
    const std::vector<std::pair<std::string, Cue>> cases = {
        {"[S7]Hi", {1, 0, 1, 7, "Hi"}},
        {"[S7] Hi", {1, 0, 1, 7, "Hi"}},
        {"[S07] Hi", {1, 0, 1, 7, "Hi"}},
        {"[S+5] Hi", {1, 0, 1, 5, "Hi"}},
        {"[S1] a\nb", {1, 0, 1, 1, "a\nb"}},
        {"[S32] Hi", {1, 0, 1, 32, "Hi"}},
        {"[S2]\nHello", {1, 0, 1, 2, "Hello"}},  // the tag on a line of its own
        {"[S4]", {1, 0, 1, 4, ""}},
        {"[S2] \xC2\xA0Hi", {1, 0, 1, 2, "Hi"}},
        {"[S3] [S5] Hi", {1, 0, 1, 3, "[S5] Hi"}},
        {"[S0] Hi", {1, 0, 1, std::nullopt, "[S0] Hi"}},
        {"[S33] Hi", {1, 0, 1, std::nullopt, "[S33] Hi"}},
        {"[S256] Hi", {1, 0, 1, std::nullopt, "[S256] Hi"}},
        {"[Sx] Hi", {1, 0, 1, std::nullopt, "[Sx] Hi"}},
        {"[S] Hi", {1, 0, 1, std::nullopt, "[S] Hi"}},
        {"[S 3] Hi", {1, 0, 1, std::nullopt, "[S 3] Hi"}},
        {"[S3 Hi", {1, 0, 1, std::nullopt, "[S3 Hi"}},
        {"[s3] Hi", {1, 0, 1, std::nullopt, "[s3] Hi"}},
        {"Hi [S3]", {1, 0, 1, std::nullopt, "Hi [S3]"}},
    };
    for (const auto& [text, cue] : cases) {
        // The text is put under a fixed number and a span from 0 to 1 ms, which is where the 1, 0,
        // 1 at the head of each expected cue comes from.
        auto got = srt_parse("1\n00:00:00,000 --> 00:00:00,001\n" + text + "\n");
        // Ends the test on a wrong count, since got[0] must not be read from an empty list.
        ASSERT_EQ(got.size(), 1u) << text;
        EXPECT_EQ(got[0], cue) << text;
    }
}

TEST(SrtParse, LineEndsAndByteOrderMarkDoNotMatter) {
    // With a tag, a text of two lines and a blank line between cues, a misread line end would show
    // up in the speaker, the text or the number of cues.
    const std::string lf =
        "1\n00:00:01,000 --> 00:00:02,000\n[S1] Hello\nthere\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n\n";
    const auto expected = srt_parse(lf);
    // Two empty results would also be equal, so without this check the comparisons below could
    // pass while nothing was read.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(srt_parse(replace_all(lf, "\n", "\r\n")), expected);
    EXPECT_EQ(srt_parse("\xEF\xBB\xBF" + replace_all(lf, "\n", "\r\n")), expected);
    // A lone carriage return has to end a line as well; otherwise the whole sample would be one
    // single line.
    EXPECT_EQ(srt_parse(replace_all(lf, "\n", "\r")), expected);
    EXPECT_EQ(srt_parse("\xEF\xBB\xBF" + lf), expected);
    // Only a mark at the very start is dropped.
    const std::string five = "5\n00:00:01,000 --> 00:00:02,000\na\n";
    // The number shows whether the mark is gone: 5 is read as written only when nothing is left in
    // front of it, otherwise the count starts from 1.
    EXPECT_EQ(srt_parse("\xEF\xBB\xBF" + five)[0].n, 5u);
    EXPECT_EQ(srt_parse("\xEF\xBB\xBF\xEF\xBB\xBF" + five)[0].n, 1u);  // the second mark spoils the number
}

TEST(SrtParse, BytesThatAreNotUtf8DoNotStopTheReader) {
    // The bad bytes come out as they went in. The cut-off character stands right before the line
    // feed, so neither the trimming nor the search for the line end may swallow its neighbours.
    auto cues = srt_parse("1\n00:00:01,000 --> 00:00:02,000\n\xFF\xC3 a \xE2\x82\n\n");
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0].text, "\xFF\xC3 a \xE2\x82");
}

TEST(SrtWrite, OneExactForm) {
    // No cues give an empty text, not a lone line feed.
    EXPECT_EQ(srt_write({}), "");
    // The tag stands before the first text line only, and a blank line closes every cue, the last
    // one included.
    EXPECT_EQ(srt_write({{1, 0, 1500, 2, "Hello\nthere"}}),
              "1\n00:00:00,000 --> 00:00:01,500\n[S2] Hello\nthere\n\n");
    // Numbers go out as given, 9 before 3, with no sorting or counting anew. Hours have at least
    // two digits and grow when needed: 360000000 ms is 100:00:00,000.
    EXPECT_EQ(srt_write({{9, 3723045, 360000000, std::nullopt, "a"}, {3, 4, 5, std::nullopt, "b"}}),
              "9\n01:02:03,045 --> 100:00:00,000\na\n\n3\n00:00:00,004 --> 00:00:00,005\nb\n\n");
    // Lines are trimmed, empty ones dropped, a carriage return before a line feed goes with it.
    EXPECT_EQ(srt_write({{1, 0, 1, std::nullopt, "  a \n\n b "}}),
              "1\n00:00:00,000 --> 00:00:00,001\na\nb\n\n");
    EXPECT_EQ(srt_write({{1, 0, 1, std::nullopt, "a\r\nb\r\n"}}),
              "1\n00:00:00,000 --> 00:00:00,001\na\nb\n\n");
    EXPECT_EQ(srt_write({{1, 0, 1, std::nullopt,
                          "\xC2\xA0"
                          "a\xE3\x80\x80"}}),
              "1\n00:00:00,000 --> 00:00:00,001\na\n\n");
    // An empty text still writes its line: the tag alone, or nothing.
    EXPECT_EQ(srt_write({{1, 0, 1, std::nullopt, ""}}), "1\n00:00:00,000 --> 00:00:00,001\n\n\n");
    // Both lines are only white space and drop out, yet the space that belongs to the tag stays.
    EXPECT_EQ(srt_write({{1, 0, 1, 4, " \n "}}), "1\n00:00:00,000 --> 00:00:00,001\n[S4] \n\n");
    // The writer checks no ranges: a start after the end and a speaker of 255 are written as they
    // are.
    EXPECT_EQ(srt_write({{1, u64_max, 0, 255, "x"}}),
              "1\n5124095576030:25:51,615 --> 00:00:00,000\n[S255] x\n\n");
}

// The reader cannot tell a tag made by the writer from text that looks like one, and the writer
// tidies lines, so some cues change on the way. Code that compares cues before and after saving
// has to allow for this.
TEST(SrtWrite, WhatDoesNotReadBackTheSame) {
    // A speaker outside 1 to 32 is written with its tag and comes back as text.
    EXPECT_EQ(srt_parse(srt_write({{1, 0, 1, 0, "Hello"}})),
              (std::vector<Cue>{{1, 0, 1, std::nullopt, "[S0] Hello"}}));
    // 33 fits the speaker field and the writer takes it; the limit of 32 is applied only on
    // reading.
    EXPECT_EQ(srt_parse(srt_write({{1, 0, 1, 33, "Hello"}})),
              (std::vector<Cue>{{1, 0, 1, std::nullopt, "[S33] Hello"}}));
    // A cue without a speaker whose text begins with a tag comes back with that speaker.
    EXPECT_EQ(srt_parse(srt_write({{1, 0, 1, std::nullopt, "[S3] Hi"}})),
              (std::vector<Cue>{{1, 0, 1, 3, "Hi"}}));
    // Empty and edge-white lines are dropped on writing.
    EXPECT_EQ(srt_parse(srt_write({{1, 0, 1, std::nullopt, "  a \n\n b "}})),
              (std::vector<Cue>{{1, 0, 1, std::nullopt, "a\nb"}}));
    // An empty cue with a speaker keeps both.
    EXPECT_EQ(srt_parse(srt_write({{1, 0, 1, 4, ""}, {2, 1, 2, std::nullopt, ""}})),
              (std::vector<Cue>{{1, 0, 1, 4, ""}, {2, 1, 2, std::nullopt, ""}}));
}

// Writing then reading gives the same cues when every speaker is from 1 to 32, no text line is
// empty, edged with white space or a timing line, and no text without a speaker begins with a tag.
TEST(SrtWrite, ReadsBackAsTheSameCues) {
    // The fixed seed gives the same draws in every run, so a failing round can be repeated.
    std::mt19937_64 rng(20240611);
    // Many of these words come close to the syntax: bare numbers, tags in and out of range, arrows
    // and a piece of a time. White space occurs only inside a word, never at its edge, because the
    // reader would trim it there.
    const std::vector<std::string> words = {
        "Hello",
        "ជំរាបសួរ",
        "你好",
        "42",
        "0",
        "+7",
        "[S0]",
        "[S33]",
        "[Sx]",
        "-->",
        "a-->b",
        "00:01",
        "x\xC2\xA0y",
        "“quoted”",
        "[S3]",
        "…",
        "\xF0\x9F\x98\x80",
        "1,5",
        "end.",
    };
    // Gives 0 to n - 1; n must not be 0, as the remainder would then be undefined.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // Joins one to four words with a plain or an ideographic space. Separators stand only between
    // words, so a line is never empty and never has white space at its edges.
    auto line = [&]() {
        std::string out = words[pick(words.size())];
        for (std::size_t k = pick(4); k > 0; --k)
            out += std::string(pick(3) == 0 ? "\xE3\x80\x80" : " ") + words[pick(words.size())];
        return out;
    };
    // Values on both sides of a carry, where the printed form changes: 999 and 1000 ms, the last
    // millisecond before a full hour, and 359999999, which is 99:59:59,999, just before the hours
    // take a third digit.
    const std::vector<std::uint64_t> times = {0,       1,       999,       1000,      59999,
                                              3599999, 3600000, 359999999, 360000000, u64_max};
    for (int round = 0; round < 300; ++round) {
        // From zero to five cues, so the empty list takes part too.
        std::vector<Cue> cues(pick(6));
        for (Cue& cue : cues) {
            // One number in three is drawn from all 32 bits, the others are below 100, so repeated
            // and unsorted numbers are tried as well.
            cue.n = pick(3) == 0 ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(pick(100));
            // Start and end are drawn apart, and a cue may end before it starts; that survives
            // since neither side puts them in order. The random part stays below 100000000000 ms,
            // about 27777 hours.
            cue.start_ms = pick(3) == 0 ? times[pick(times.size())] : rng() % 100000000000ull;
            cue.end_ms = pick(3) == 0 ? times[pick(times.size())] : rng() % 100000000000ull;
            // pick gives 0 to 31, and adding 1 keeps the speaker inside the range that the reader
            // accepts.
            if (pick(2)) cue.speaker = static_cast<std::uint8_t>(1 + pick(32));
            // No lines at all is a valid draw and leaves the text empty.
            std::vector<std::string> lines(pick(4));
            for (auto& l : lines) {
                // The words can form a timing line by chance, such as "00:01 --> 00:01", which
                // would begin a new cue on reading. Such a line is drawn again.
                do l = line();
                while (parse_timing_line(l));
            }
            for (std::size_t k = 0; k < lines.size(); ++k) cue.text += (k ? "\n" : "") + lines[k];
            // Without a speaker, a leading "[S3]" would be read as one, so an x goes in front. The
            // other tag-like words are no valid tags and may stay, and a cue with a speaker has
            // its own tag first, which is the only one taken.
            if (!cue.speaker && cue.text.starts_with("[S3]")) cue.text = "x" + cue.text;
        }
        const std::string text = srt_write(cues);
        EXPECT_EQ(srt_parse(text), cues) << text;
        // The text itself must be stable too: reading it and writing it again may not change a
        // byte.
        EXPECT_EQ(srt_write(srt_parse(text)), text);
    }
}

TEST(Utf8Lossy, EachBadStretchBecomesOneReplacement) {
    const std::string r = "\xEF\xBF\xBD";
    // The start of a valid character that breaks off counts as one stretch, however many bytes it
    // has: F0 9F 98 gives one replacement. Where the second byte is already impossible, each byte
    // is replaced by itself, so ED A0 80 gives three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r},  // a cut-off character
        {"\xE2\x82"
         "a",
         r + "a"},
        {"\xF0\x9F\x98", r},
        {"\xED\xA0\x80", r + r + r},          // a surrogate half
        {"\xC0\x80", r + r},                  // an overlong form
        {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
        {"\x80\x80", r + r},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(core::text::lossy_utf8(in), out) << in;
}

class SrtFileTest : public ::testing::Test {
protected:
    testing_support::TempDir tmp_;
    // Must stay below tmp_: members are set up in the order of their declaration, and this one
    // reads tmp_.path().
    fs::path dir_ = tmp_.path();
};

TEST_F(SrtFileTest, ReadsAFileReplacingBadBytes) {
    // The literal is split after \xFF because b is a hexadecimal digit and would otherwise be read
    // as part of the escape.
    write_file(dir_ / "film.km.srt",
               "\xEF\xBB\xBF"
               "1\r\n00:00:01,000 --> 00:00:02,000\r\n[S2] a\xFF"
               "b\r\n\r\n");
    auto cues = read_srt_cues(dir_ / "film.km.srt");
    ASSERT_TRUE(cues.ok()) << cues.error().message();
    EXPECT_EQ(*cues, (std::vector<Cue>{{1, 1000, 2000, 2,
                                        "a\xEF\xBF\xBD"
                                        "b"}}));
}

// Saved as UTF-16 with its byte-order mark ("Unicode" to Windows' editors), either way round, a
// file holds the same cues as its UTF-8 copy; so does a UTF-8 copy that begins with the mark.
TEST_F(SrtFileTest, EveryEncodingOfAFileReadsAsTheSameCues) {
    using testing_support::utf16_file_bytes;
    // Holds characters of one and of two UTF-16 units, the latter being U+1F3AC, so both paths of
    // the decoder are used.
    const std::string utf8 =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\n[S2] \xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\r\n"
        "\xF0\x9F\x8E\xAC caf\xC3\xA9\r\n\r\n2\r\n00:01:40,250 --> 00:01:41,000\r\nBye\r\n";
    const std::vector<Cue> expected = {
        {1, 1000, 2000, 2, "\xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\n\xF0\x9F\x8E\xAC caf\xC3\xA9"},
        {2, 100250, 101000, std::nullopt, "Bye"},
    };
    // The flag of utf16_file_bytes is true for big-endian.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UTF-8", utf8},
        {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 little-endian with its byte-order mark", utf16_file_bytes(utf8, false)},
        {"UTF-16 big-endian with its byte-order mark", utf16_file_bytes(utf8, true)},
    };
    for (const auto& [name, bytes] : cases) {
        write_file(dir_ / "film.en.srt", bytes);
        auto cues = read_srt_cues(dir_ / "film.en.srt");
        ASSERT_TRUE(cues.ok()) << name << ": " << cues.error().message();
        EXPECT_EQ(*cues, expected) << name;
        // The hashing reader has to decode the file in the same way; only its cues are compared
        // here, not the hash.
        auto hashed = read_srt_cues_hashed(dir_ / "film.en.srt");
        ASSERT_TRUE(hashed.ok()) << name;
        EXPECT_EQ(hashed->cues, expected) << name;
    }
}

// What breaks in a UTF-16 file breaks one character, never the file.
TEST(CueFileText, BrokenUtf16BecomesReplacementCharacters) {
    struct Case {
        std::string name;
        bool big_endian;
        std::vector<std::uint16_t> units;  // after the byte-order mark
        std::string last_byte;             // an odd byte after the units, if any
        std::string text;
    };
    const std::string r = "\xEF\xBF\xBD";
    // In UTF-16 this is D83C DFAC: 0x10000 + 0x3C * 0x400 + 0x3AC = 0x1F3AC.
    const std::string clapper = "\xF0\x9F\x8E\xAC";  // U+1F3AC, a surrogate pair
    // A broken unit costs only itself: after a lead surrogate without its partner, the b that
    // follows must still be read. Two surrogates in the wrong order are two separate errors.
    const std::vector<Case> cases = {
        {"only the mark", false, {}, "", ""},
        {"a pair, little-endian", false, {'a', 0xD83C, 0xDFAC}, "", "a" + clapper},
        {"a pair, big-endian", true, {'a', 0xD83C, 0xDFAC}, "", "a" + clapper},
        {"a lead surrogate alone", false, {'a', 0xD800, 'b'}, "", "a" + r + "b"},
        {"a trail surrogate alone", true, {'a', 0xDC00, 'b'}, "", "a" + r + "b"},
        {"a lead surrogate at the end", false, {'a', 0xD83C}, "", "a" + r},
        {"a pair the wrong way round", false, {0xDFAC, 0xD83C}, "", r + r},
        {"an odd byte at the end", true, {'a'}, "b", "a" + r},
    };
    for (const Case& c : cases) {
        std::string bytes = c.big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (std::uint16_t unit : c.units) {
            // Splits the unit by hand, so 0xD83C goes out as D8 3C in big-endian and as 3C D8 in
            // little-endian, whatever the byte order of the machine.
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += c.big_endian ? high : low;
            bytes += c.big_endian ? low : high;
        }
        // One more byte leaves half a unit at the end, which must become a replacement and not be
        // dropped.
        bytes += c.last_byte;
        EXPECT_EQ(cue_file_text(bytes), c.text) << c.name;
    }
    // Without the mark the bytes are UTF-8, however they begin.
    EXPECT_EQ(cue_file_text(std::string("a\0b\0", 4)), std::string("a\0b\0", 4));
    // One byte of a mark is no mark: 0xFF alone and 0xFE before another byte are read as UTF-8,
    // where neither can occur.
    EXPECT_EQ(cue_file_text("\xFF"), r);
    EXPECT_EQ(cue_file_text("\xFE\x41"), r + "A");
}

TEST_F(SrtFileTest, OnlyReadingTheFileFails) {
    auto missing = read_srt_cues(dir_ / "none.srt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Io);
    // The wording and number are the system's own for a missing file, so this check depends on a
    // platform that uses them, such as Linux.
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto folder = read_srt_cues(dir_);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
    // A file without content is a success with no cues, so callers cannot take an empty list as a
    // sign of a failed read.
    write_file(dir_ / "empty.srt", "");
    auto empty = read_srt_cues(dir_ / "empty.srt");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
