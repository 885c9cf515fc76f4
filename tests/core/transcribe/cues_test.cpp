// Heard words grouped into cues: where a cue ends, the review flags, the speakers' numbers, and
// properties that hold for any word list.

#include "core/transcribe/cues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "core/text/white_space.hpp"

namespace {

using namespace core::transcribe;
using core::records::Cue;
using core::records::CueFlag;

// It serves as a limit in characters and as one in milliseconds, where it is 1000 seconds.
constexpr std::uint64_t wide = 1'000'000;  // a limit no case here reaches

// The arguments stand in another order than the fields, which are filled by position: text,
// speaker, confidence, start, end. Swapped times would still compile, so a change to the order of
// the fields must be followed here.
TimedWord w(std::string text, double start, double end, std::optional<std::string> speaker = std::nullopt,
            std::optional<float> confidence = std::nullopt) {
    return {std::move(text), std::move(speaker), confidence, start, end};
}

// Names come out in the order in which the flags are stored, so the tests that compare these texts
// fix that order too.
std::string flag_names(const std::vector<CueFlag>& flags) {
    std::string out;
    for (CueFlag f : flags) {
        if (!out.empty()) out += ",";
        // There is no default, so a compiler that warns about unhandled enumerators points here
        // when a flag is added.
        switch (f) {
            case CueFlag::low_confidence: out += "low_confidence"; break;
            case CueFlag::very_short: out += "very_short"; break;
            case CueFlag::overlap: out += "overlap"; break;
            case CueFlag::uncertain_speaker: out += "uncertain_speaker"; break;
        }
    }
    return out;
}

// Each cue as "n start-end speaker|text|flags", speaker "-" for none.
std::vector<std::string> described(const BuiltCues& built) {
    std::vector<std::string> out;
    // Reviews run parallel to cues: the review at i belongs to the cue at i, so both lists must
    // have the same length.
    for (std::size_t i = 0; i < built.cues.size(); ++i) {
        const Cue& c = built.cues[i];
        out.push_back(std::to_string(c.n) + " " + std::to_string(c.start_ms) + "-" + std::to_string(c.end_ms) + " " +
                      (c.speaker ? "S" + std::to_string(*c.speaker) : std::string("-")) + "|" + c.text + "|" +
                      flag_names(built.reviews[i].flags));
    }
    return out;
}

// The expected cues are written in the form that described() gives. has_speakers comes last with a
// default, so rows can leave it out.
struct CueCase {
    const char* what;
    std::vector<TimedWord> words;
    std::uint64_t max_chars;
    std::uint64_t max_ms;
    std::vector<std::string> cues;
    bool has_speakers = false;
};

// A cue closes when the next word would take it past a limit. With 9 characters, "a b, c d" has 8
// and " e" would make 10, so the cue is cut back to "a b," and "c d e" goes on as the next one.
// With 2500 ms, "one two three" would last 3000, so the cue ends after "two" at 2000.
TEST(CuesFromWords, WhereCuesEnd) {
    // Pauses run from one word's end to the next one's start: 0.5 to 1.499 is 999 ms and joins,
    // 2.0 to 3.0 is 1000 ms and cuts. A cue of 499 ms is very short and one of 500 ms is not. A
    // cue whose end would not come after its start is given an end 1 ms later, so no cue is empty
    // in time.
    const std::vector<CueCase> cases = {
        {"a full stop ends the cue",
         {w("Hello", 0, 0.5), w(" world.", 0.5, 1.0), w(" Next", 1.0, 1.6)},
         wide,
         wide,
         {"1 0-1000 -|Hello world.|", "2 1000-1600 -|Next|"}},
        {"closing marks after the sentence mark are skipped",
         {w("Yes.\"", 0, 0.6), w(" Why?)", 0.6, 1.2), w(" No. \"", 1.2, 1.8), w(" so", 1.8, 2.4)},
         wide,
         wide,
         {"1 0-600 -|Yes.\"|", "2 600-1200 -|Why?)|", "3 1200-2400 -|No. \" so|"}},
        {"full-width and ellipsis marks end it; a blank word or a lone quote does not",
         {w("好。", 0, 0.6), w("嗯…", 0.6, 1.2), w("\"", 1.2, 1.8), w(" ", 1.8, 1.9), w(" go", 1.9, 2.5)},
         wide,
         wide,
         {"1 0-600 -|好。|", "2 600-1200 -|嗯…|", "3 1200-2500 -|\"  go|"}},
        {"a pause of 1000 ms ends the cue, 999 ms does not",
         {w("a", 0, 0.5), w(" b", 1.499, 2.0), w(" c", 3.0, 3.5)},
         wide,
         wide,
         {"1 0-2000 -|a b|", "2 3000-3500 -|c|"}},
        {"the character limit on two words cuts nothing back",
         {w("one", 0, 0.5), w(" two", 0.5, 1.0), w(" three", 1.0, 1.5)},
         10,
         wide,
         {"1 0-1000 -|one two|", "2 1000-1500 -|three|"}},
        {"the first word is never looked at for a clause mark",
         {w("a,", 0, 0.5), w(" b", 0.5, 1.0), w(" c", 1.0, 1.5), w(" d", 1.5, 2.0), w(" e", 2.0, 2.5)},
         9,
         wide,
         {"1 0-2000 -|a, b c d|", "2 2000-2500 -|e|"}},
        {"a limited cue ends at its last clause mark",
         {w("a", 0, 0.5), w(" b,", 0.5, 1.0), w(" c", 1.0, 1.5), w(" d", 1.5, 2.0), w(" e", 2.0, 2.5)},
         9,
         wide,
         {"1 0-1000 -|a b,|", "2 1000-2500 -|c d e|"}},
        {"the last word's own comma does not count",
         {w("x", 0, 0.5), w(" y,", 0.5, 1.0), w(" z,", 1.0, 1.5), w(" w", 1.5, 2.0)},
         7,
         wide,
         {"1 0-1000 -|x y,|", "2 1000-2000 -|z, w|"}},
        {"the time limit counts from the first word's start to the next word's end",
         {w("one", 0, 1), w(" two", 1, 2), w(" three", 2, 3), w(" four", 3, 3.4)},
         wide,
         2500,
         {"1 0-2000 -|one two|", "2 2000-3400 -|three four|"}},
        {"one word past both limits is a cue by itself",
         {w("Supercalifragilistic", 0, 9), w(" yes", 9, 9.2)},
         10,
         1000,
         {"1 0-9000 -|Supercalifragilistic|", "2 9000-9200 -|yes|very_short"}},
        {"a change of speaker ends the cue",
         {w("hi", 0, 0.6, "A"), w(" there", 0.6, 1.2, "B"), w(" you", 1.2, 1.8, "B")},
         wide,
         wide,
         {"1 0-600 S1|hi|", "2 600-1800 S2|there you|"}},
        {"a cue of one instant lasts 1 ms and is very short; negative times are 0",
         {w("Oh.", 2, 2), w(" Ah.", -3, -1)},
         wide,
         wide,
         {"1 2000-2001 -|Oh.|very_short", "2 0-1 -|Ah.|very_short"}},
        {"half a millisecond rounds away from zero",
         {w("x.", 0.0005, 0.4995), w(" y.", 0.0004, 0.5)},
         wide,
         wide,
         {"1 1-500 -|x.|very_short", "2 0-500 -|y.|"}},
    };
    for (const CueCase& c : cases) {
        // The last two values say whether the words come with confidences and with speakers. With
        // has_speakers false, the flags for overlap and uncertain speaker cannot appear in the
        // expected texts.
        TimedWords words{c.words, std::nullopt, false, c.has_speakers};
        EXPECT_EQ(described(cues_from_words(words, c.max_chars, c.max_ms)), c.cues) << c.what;
    }
}

TEST(CuesFromWords, SpeakerFlags) {
    // Limits out of reach leave only sentence marks, pauses and changes of speaker to end a cue.
    auto run = [](std::vector<TimedWord> words) { return described(cues_from_words({words, {}, false, true}, wide, wide)); };

    // Overlaps of 51 ms flag both cues; 50 ms does not.
    EXPECT_EQ(run({w("Go.", 0, 1.051, "A"), w(" No.", 1.0, 2.0, "B")}),
              (std::vector<std::string>{"1 0-1051 S1|Go.|overlap", "2 1000-2000 S2|No.|overlap"}));
    EXPECT_EQ(run({w("Go.", 0, 1.050, "A"), w(" No.", 1.0, 2.0, "B")}),
              (std::vector<std::string>{"1 0-1050 S1|Go.|", "2 1000-2000 S2|No.|"}));
    // An unlabelled word and a labelled one are different speakers.
    EXPECT_EQ(run({w("Go.", 0, 1.2), w(" No.", 1.0, 2.0, "B")}),
              (std::vector<std::string>{"1 0-1200 -|Go.|overlap", "2 1000-2000 S1|No.|overlap"}));

    // A lone word of B inside A's speech is uncertain; A, B, C is not.
    auto a3 = [](double t) {
        // Three words without a pause between them make one cue of A, 1.2 seconds long from t.
        return std::vector<TimedWord>{w(" a", t, t + 0.4, "A"), w(" a", t + 0.4, t + 0.8, "A"), w(" a", t + 0.8, t + 1.2, "A")};
    };
    // The single word of B lands at index 3, behind the three of A; the last case of this test
    // relies on that place.
    std::vector<TimedWord> lone = a3(0);
    lone.push_back(w(" b", 1.2, 1.6, "B"));
    for (auto& x : a3(1.6)) lone.push_back(x);
    EXPECT_EQ(run(lone), (std::vector<std::string>{"1 0-1200 S1|a a a|", "2 1200-1600 S2|b|very_short,uncertain_speaker",
                                                   "3 1600-2800 S1|a a a|"}));
    EXPECT_EQ(run({w("a", 0, 1, "A"), w(" b", 1, 2, "B"), w(" c", 2, 3, "C")}),
              (std::vector<std::string>{"1 0-1000 S1|a|", "2 1000-2000 S2|b|", "3 2000-3000 S3|c|"}));

    // Three words of B are short only within 599 ms of span.
    auto between_a = [&](double b_span) {
        std::vector<TimedWord> words = a3(0);
        words.push_back(w(" b", 1.2, 1.3, "B"));
        words.push_back(w(" b", 1.3, 1.4, "B"));
        words.push_back(w(" b", 1.4, 1.2 + b_span, "B"));
        for (auto& x : a3(2)) words.push_back(x);
        return cues_from_words({words, {}, false, true}, wide, wide).reviews[1].flags;
    };
    EXPECT_EQ(flag_names(between_a(0.599)), "uncertain_speaker");
    EXPECT_EQ(flag_names(between_a(0.600)), "");

    // A short labelled turn between two unlabelled stretches is uncertain too.
    EXPECT_EQ(run({w("well", 0, 1), w(" yes", 1, 1.4, "B"), w(" so", 1.4, 2.4)}),
              (std::vector<std::string>{"1 0-1000 -|well|", "2 1000-1400 S1|yes|very_short,uncertain_speaker",
                                        "3 1400-2400 -|so|"}));

    // Without has_speakers nothing is marked, though speakers are still numbered.
    lone[3].end = 1.0;  // also an overlap now
    // Speakers are numbered from 1 in the order their labels first appear, so A is 1 and B is 2,
    // and label n stands at index n - 1 of speakers.
    auto plain = cues_from_words({lone, {}, false, false}, wide, wide);
    EXPECT_EQ(flag_names(plain.reviews[1].flags), "very_short");
    EXPECT_EQ(plain.cues[1].speaker, 2);
    EXPECT_EQ(plain.speakers, (std::vector<std::string>{"A", "B"}));
}

TEST(CuesFromWords, ConfidenceAndRules) {
    // The full stops make four cues of these five words. The first holds "Sure thing." and takes
    // the lower of 0.9 and 0.49; the second sits exactly on 0.5 and is not flagged; the other two
    // have no usable confidence.
    auto built = cues_from_words({{w("Sure", 0, 1, {}, 0.9f), w(" thing.", 1, 2, {}, 0.49f), w(" Fine.", 2, 3, {}, 0.5f),
                                   w(" Ok.", 3, 4), w(" Hm.", 4, 5, {}, std::nanf(""))},
                                  {},
                                  false,
                                  false},
                                 wide, wide);
    // The count must hold before the reviews are indexed up to 3.
    ASSERT_EQ(built.reviews.size(), 4u);
    // The lowest confidence of the cue's words; below 0.5 flags even when the engine claims none.
    EXPECT_EQ(built.reviews[0].confidence, 0.49f);
    EXPECT_EQ(flag_names(built.reviews[0].flags), "low_confidence");
    EXPECT_EQ(built.reviews[1].confidence, 0.5f);
    EXPECT_EQ(flag_names(built.reviews[1].flags), "");
    EXPECT_EQ(built.reviews[2].confidence, std::nullopt);
    EXPECT_EQ(built.reviews[3].confidence, std::nullopt);  // NaN is passed over
    for (const auto& r : built.reviews) EXPECT_FALSE(r.checked);
    // The rules depend on what the words claim to carry and not on the flags that were found:
    // low_confidence was set above, yet it is not listed here because confidences are not claimed.
    EXPECT_EQ(flag_names(built.rules), "very_short");

    for (auto [confidence, speakers, rules] :
         {std::tuple{false, false, "very_short"}, std::tuple{true, false, "low_confidence,very_short"},
          std::tuple{false, true, "very_short,overlap,uncertain_speaker"},
          std::tuple{true, true, "low_confidence,very_short,overlap,uncertain_speaker"}}) {
        // The rules are filled even for an empty word list, so a reader can tell a check that
        // found nothing from one that was not made.
        auto empty = cues_from_words({{}, {}, confidence, speakers}, wide, wide);
        EXPECT_TRUE(empty.cues.empty() && empty.reviews.empty() && empty.speakers.empty());
        EXPECT_EQ(flag_names(empty.rules), rules);
    }
}

TEST(CuesFromWords, TheThirtyThirdLabelAndLaterShareSpeakerThirtyTwo) {
    TimedWords words{{}, {}, false, true};
    // Each word has a full stop and a label of its own, so word i becomes cue i, found at index i
    // - 1.
    for (int i = 1; i <= 34; ++i) words.words.push_back(w(" w.", i, i + 0.5, "L" + std::to_string(i)));
    words.words.push_back(w(" again.", 40, 41, "L2"));
    words.words.push_back(w(" late.", 41, 42, "L34"));
    auto built = cues_from_words(words, wide, wide);
    // Only 32 labels are kept, though 34 were heard. The later ones get a number but no entry of
    // their own.
    ASSERT_EQ(built.speakers.size(), 32u);
    EXPECT_EQ(built.speakers.front(), "L1");
    EXPECT_EQ(built.speakers.back(), "L32");
    EXPECT_EQ(built.cues[31].speaker, 32);
    EXPECT_EQ(built.cues[32].speaker, 32);  // L33
    EXPECT_EQ(built.cues[33].speaker, 32);  // L34
    // L2 was among the first 32, so it is found again and keeps its number even after the list is
    // full.
    EXPECT_EQ(built.cues[34].speaker, 2);
    EXPECT_EQ(built.cues[35].speaker, 32);  // L34 was never remembered, and still shares 32
}

TEST(CuesFromWords, SecondsToMilliseconds) {
    // 1234.5 ms lies halfway between two integers and goes up to 1235.
    EXPECT_EQ(seconds_to_ms(1.2345), 1235u);
    EXPECT_EQ(seconds_to_ms(0.0005), 1u);
    EXPECT_EQ(seconds_to_ms(-2), 0u);
    // NaN needs a result of its own, because converting it to an integer is undefined in C++.
    EXPECT_EQ(seconds_to_ms(std::nan("")), 0u);
    // Values past the range stop at the largest integer. They too must be caught before the
    // conversion, which is undefined for a double that does not fit.
    EXPECT_EQ(seconds_to_ms(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(seconds_to_ms(1e300), std::numeric_limits<std::uint64_t>::max());
}

// Random words, of three speakers or none, with punctuation, pauses and overlaps.
TimedWords random_words(std::mt19937& rng, std::size_t count) {
    // The engine gives the same sequence everywhere, but the standard leaves the distribution's
    // method open, so one seed can give other words with another standard library.
    std::uniform_int_distribution<int> pick(0, 99);
    // The ten entries match the remainder by 10 taken below, so a change in their number must be
    // made there too. Four are empty, so about four words in ten carry no mark.
    const char* marks[] = {"", "", "", "", ",", ".", "?", ";", "\"", ".\""};
    const char* labels[] = {"A", "B", "C"};
    TimedWords words{{}, {}, true, true};
    double t = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // About one word in ten follows a gap of up to 1.98 seconds, which may reach the pause
        // that ends a cue. The others start between 30 ms before and 168 ms after the last word's
        // end, so some overlap and the first may even start below zero.
        t += pick(rng) < 10 ? pick(rng) * 0.02 : pick(rng) * 0.002 - 0.03;
        // The length runs from 0 to 0.792 seconds, so words of no duration occur as well.
        double length = pick(rng) * 0.008;
        std::optional<std::string> speaker;
        // A remainder of 3 leaves the word without a speaker, which happens to about a quarter of
        // them.
        if (int s = pick(rng) % 4; s < 3) speaker = labels[s];
        std::optional<float> confidence;
        if (pick(rng) < 70) confidence = static_cast<float>(pick(rng)) / 99.0f;
        // The running number makes each word's text different, so a lost, repeated or misplaced
        // word shows in the text of its cue.
        words.words.push_back(w(" w" + std::to_string(i) + marks[pick(rng) % 10], t, t + length, speaker, confidence));
        t += length;
    }
    return words;
}

TEST(CuesFromWords, EveryWordLandsInOneCueInOrder) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const TimedWords words = random_words(rng, 300);
        // The limits grow with the seed, from 13 characters and 1150 ms to 130 characters and 7000
        // ms, so both tight and roomy cues are tried.
        const std::uint64_t max_chars = 10 + seed * 3, max_ms = 1000 + seed * 150;
        const BuiltCues built = cues_from_words(words, max_chars, max_ms);
        EXPECT_EQ(built, cues_from_words(words, max_chars, max_ms)) << "not deterministic, seed " << seed;
        ASSERT_EQ(built.reviews.size(), built.cues.size());

        // It only moves forward and is shared by all cues of a run, so no word can be counted
        // twice or out of order.
        std::size_t next = 0;  // the first word not yet found in a cue
        for (std::size_t i = 0; i < built.cues.size(); ++i) {
            const Cue& cue = built.cues[i];
            ASSERT_EQ(cue.n, i + 1) << "seed " << seed;
            ASSERT_EQ(built.reviews[i].n, cue.n);
            ASSERT_GT(cue.end_ms, cue.start_ms);
            // This must come before the next line, which reads the word at that index.
            ASSERT_LT(next, words.words.size()) << "seed " << seed << ": more cues than words";
            EXPECT_EQ(cue.start_ms, seconds_to_ms(words.words[next].start));
            // The cue's words are the shortest run from `next` whose text is the cue's.
            std::string joined;
            std::size_t first = next;
            // The text starts empty and grows by whole words until it equals the cue's. These
            // words are never blank, so the match has one possible end. The loop also stops when
            // the words run out, which the assertion after it catches.
            while (next < words.words.size() && std::string(core::text::trim_white_space(joined)) != cue.text) {
                // Having no speaker counts as a value here, so a cue may not mix labelled and
                // unlabelled words.
                EXPECT_EQ(words.words[next].speaker, words.words[first].speaker) << "seed " << seed << ", cue " << cue.n;
                joined += words.words[next++].text;
            }
            ASSERT_EQ(std::string(core::text::trim_white_space(joined)), cue.text) << "seed " << seed;
            // Over a limit only when one word alone is.
            if (next - first > 1) {
                // size() counts bytes, which equals characters because the random words are plain
                // ASCII.
                EXPECT_LE(core::text::trim_white_space(joined).size(), max_chars) << "seed " << seed << ": " << cue.text;
                const std::uint64_t start = seconds_to_ms(words.words[first].start);
                const std::uint64_t end = seconds_to_ms(words.words[next - 1].end);
                // The last word can end before the first one starts, when it has no length and
                // begins early. The unsigned difference would then wrap to a huge number, so it is
                // taken as 0.
                EXPECT_LE(end > start ? end - start : 0, max_ms) << "seed " << seed << ": " << cue.text;
            }
        }
        // Together with the forward-only index, this shows that each word went into exactly one
        // cue.
        EXPECT_EQ(next, words.words.size()) << "seed " << seed << ": words left over";
    }
}

}  // namespace
