// The per-cue voice plan and how a voiced clip is fitted into its cue.

#include "core/voice/items.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/library/hashes.hpp"
#include "core/process/child.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::voice;
using core::records::ClipRow;
using core::records::ClipState;
using core::records::Cue;
using core::records::CueFix;
using core::records::Draft;
using core::records::Meta;
using core::records::Overrun;
using core::records::VoiceChoice;

// Checks three steps in a row: cues, a draft and an engine choice become one clip plan per cue, a
// clip's length is turned into a speed, an overrun and a status, and plan and cached clip together
// become a row. The plan helper derives the sorted starts from the cues, while item_of builds a
// plan by hand for the row tests. Clip keys are first compared with fixed digests, and at the end
// with digests from an outside program, so a change to the key text shows up in both places.
const std::string hello_km = "\xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x8F\xE1\x9E\xB8";

// Sorts a copy of the start times, so the cues keep their own order. Equal starts stay in the list
// twice.
std::vector<std::uint64_t> sorted_starts(const std::vector<Cue>& cues) {
    std::vector<std::uint64_t> starts;
    for (const Cue& cue : cues) starts.push_back(cue.start_ms);
    std::sort(starts.begin(), starts.end());
    return starts;
}

// With track_end left at 0, the last cue gets no silence after it; a test that wants some passes
// the track's length.
std::vector<ClipPlan> plan(const std::vector<Cue>& cues, const Draft& draft, const VoiceChoice& engine,
                            std::uint64_t track_end = 0) {
    return plan_clips(cues, draft, engine, sorted_starts(cues), track_end);
}

// These two decimals are part of the key text, so a change in rounding here would give the same
// voice, pace and text another key.
TEST(FormatSpeed, TwoDecimalsAlways) {
    EXPECT_EQ(format_speed(1.0f), "1.00");
    EXPECT_EQ(format_speed(1.25f), "1.25");
    EXPECT_EQ(format_speed(1.3f), "1.30");
    EXPECT_EQ(format_speed(0.8f), "0.80");
    EXPECT_EQ(format_speed(1.125f), "1.12");  // an exact tie goes to the even digit
    EXPECT_EQ(format_speed(1.15f), "1.15");   // 1.15f lies just below 1.15, yet shows as 1.15
}

// The label is also the first field of the key text. Renaming one changes the key of each clip of
// that engine.
TEST(VoiceEngineLabel, ThePriceKeys) {
    EXPECT_EQ(voice_engine_label(core::records::AzureVoice{"eastasia"}), "azure_tts_neural");
    EXPECT_EQ(voice_engine_label(core::records::KiriVoice{}), "kiritts");
    EXPECT_EQ(voice_engine_label(core::records::VoxcpmVoice{}), "voxcpm");
    EXPECT_EQ(voice_engine_label(core::records::VoxcpmLocalVoice{}), "voxcpm_local");
    EXPECT_EQ(voice_engine_label(core::records::FixtureVoice{}), "fixture");
}

// A cue without a speaker looks up "all", and speaker 3 looks up "S3". Speaker 4 has no entry and
// does not fall back to "all": it gets the engine's default, which is why cue 3 is not voiced by
// Sreymom.
TEST(PlanVoiceItems, CastEntryOrTheEnginesDefaultVoice) {
    const std::vector<Cue> cues = {{1, 0, 1000, std::nullopt, "a"}, {2, 1000, 2000, 3, "b"}, {3, 2000, 3000, 4, "c"}};
    Draft draft;
    draft.cast["all"] = {"km-KH-SreymomNeural", -2, 1.1f};
    draft.cast["S3"] = {"km-KH-PisethNeural", 2, 0.9f};
    auto items = plan(cues, draft, core::records::AzureVoice{"r"});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].voice, "km-KH-SreymomNeural");
    EXPECT_EQ(items[0].pitch, -2);
    EXPECT_EQ(items[0].pace, 1.1f);
    EXPECT_EQ(items[1].voice, "km-KH-PisethNeural");
    EXPECT_EQ(items[1].pace, 0.9f);
    EXPECT_EQ(items[2].voice, "km-KH-PisethNeural");  // no cast entry: the default at pace 1, pitch 0
    EXPECT_EQ(items[2].pitch, 0);
    EXPECT_EQ(items[2].pace, 1.0f);

    // Without an "all" entry, a cue without a speaker takes the default voice too.
    const std::vector<Cue> one = {{1, 0, 1000, std::nullopt, "a"}};
    // The default belongs to the engine: the same uncast cue gets another voice as the engine
    // changes.
    EXPECT_EQ(plan(one, Draft{}, core::records::KiriVoice{})[0].voice, "Arun");
    EXPECT_EQ(plan(one, Draft{}, core::records::FixtureVoice{})[0].voice, "km-KH-PisethNeural");
    EXPECT_EQ(plan(one, Draft{}, core::records::VoxcpmVoice{})[0].voice,
              "design:A middle-aged man, deep voice, calm and steady tone");
    EXPECT_EQ(plan(one, Draft{}, core::records::VoxcpmLocalVoice{})[0].voice,
              "design:A middle-aged man, deep voice, calm and steady tone");
}

// Pitch and pace are brought into the engine's range before the key is made. Two cast entries that
// end at the same limits therefore share a key, as pitch 9 and pitch 7 do for Azure.
TEST(PlanVoiceItems, EngineLimitsAndTheKeyMadeFromThem) {
    const std::vector<Cue> cues = {{1, 0, 1000, 1, "  " + hello_km + "\n"}};
    Draft draft;
    draft.cast["S1"] = {"km-KH-PisethNeural", 9, 1.5f};
    auto azure = plan(cues, draft, core::records::AzureVoice{"r"})[0];
    EXPECT_EQ(azure.pitch, 7);
    EXPECT_EQ(azure.pace, 1.25f);
    // "azure_tts_neural|km-KH-PisethNeural|7|1.25|0|" and the trimmed text, SHA-256, 24 hex digits.
    EXPECT_EQ(azure.key, "e15bbe1588d3d3d05bd2bdcc");
    EXPECT_EQ(azure.text, cues[0].text);  // the text itself is kept as it is

    // Kiri takes no pitch, so -5 becomes 0, and a pace of 0.2 is raised to its lowest, 0.8.
    draft.cast["S1"] = {"Arun", -5, 0.2f};
    // The third value is the take, the fifth field of the key text. It stays in the draft for the
    // key check below, whose text is kiritts|Arun|0|1.00|2|hello.
    draft.fixes[1] = {std::nullopt, std::nullopt, 2};
    const std::vector<Cue> kiri_cue = {{1, 0, 1000, 1, "hello"}};
    auto kiri = plan(kiri_cue, draft, core::records::KiriVoice{})[0];
    EXPECT_EQ(kiri.pitch, 0);
    EXPECT_EQ(kiri.pace, 0.8f);
    draft.cast["S1"].pace = 1.0f;
    EXPECT_EQ(plan(kiri_cue, draft, core::records::KiriVoice{})[0].key, "db6b17265ec4fe08e1e7921f");
    // Just past Kiri's highest pace, so 1.21 comes back as 1.2.
    draft.cast["S1"].pace = 1.21f;
    EXPECT_EQ(plan(kiri_cue, draft, core::records::KiriVoice{})[0].pace, 1.2f);

    // Both have to go: the cast would still give S1 the voice Arun, and the fix would still put
    // take 2 into the key.
    draft.cast.clear();
    draft.fixes.clear();
    const std::vector<Cue> vox_cue = {{1, 0, 1000, 1, "x"}};
    auto vox = plan(vox_cue, draft, core::records::VoxcpmVoice{})[0];
    EXPECT_EQ(vox.key, "4d7ea3e5086a6256b6c18974");
    EXPECT_EQ(vox.pace, 1.0f);

    // Pitch stops at -12 for this engine. What becomes of the pace of 0.1 is checked through the
    // key alone.
    draft.cast["S1"] = {"km-KH-SreymomNeural", -20, 0.1f};
    const std::vector<Cue> fixture_cue = {{1, 0, 1000, 1, "a b"}};
    auto fixture = plan(fixture_cue, draft, core::records::FixtureVoice{})[0];
    EXPECT_EQ(fixture.pitch, -12);
    EXPECT_EQ(fixture.key, "74a0adf53a4554c4570eb612");
}

// The key covers what shapes the voiced sound: engine, voice, pitch, pace, take and trimmed text.
// Moving a cue or changing how it is fitted keeps the key, so the clip need not be voiced again.
TEST(PlanVoiceItems, KeyIgnoresTimesSpeedAndRule) {
    Draft draft;
    const std::vector<Cue> cues = {{1, 0, 1000, 2, "same"}, {2, 5000, 9000, 2, " same "}, {3, 9000, 9500, 2, "other"}};
    // The take must stay 0 here. The speed and the rule are left out of the key, but another take
    // would make the two keys differ.
    draft.fixes[2] = {1.3f, Overrun::cut, 0};
    auto items = plan(cues, draft, core::records::AzureVoice{"r"});
    EXPECT_EQ(items[0].key, items[1].key);
    EXPECT_NE(items[0].key, items[2].key);
    EXPECT_EQ(items[0].key.size(), 24u);
    // A new take, or another engine, makes a new clip.
    draft.fixes[2].take = 1;
    EXPECT_NE(plan(cues, draft, core::records::AzureVoice{"r"})[1].key, items[1].key);
    // Cue 1 has no fix and no cast entry, and both engines default to the same voice at pitch 0
    // and pace 1. The label is thus the one field that differs.
    EXPECT_NE(plan(cues, Draft{}, core::records::FixtureVoice{})[0].key, items[0].key);
}

TEST(PlanVoiceItems, SpeedLimitAndRuleFromTheFixElseTheDraft) {
    const std::vector<Cue> cues = {{1, 0, 1000, {}, "a"}, {2, 1000, 2000, {}, "b"}, {3, 2000, 3000, {}, "c"}};
    Draft draft;
    draft.max_speed = 0.5f;
    draft.overrun = Overrun::gap;
    // This fix sets a speed but no rule, and the next one a rule but no speed, so each cue takes
    // one value from either source.
    draft.fixes[1] = {2.0f, std::nullopt, 0};
    draft.fixes[2] = {std::nullopt, Overrun::cut, 0};
    auto items = plan(cues, draft, core::records::KiriVoice{});
    EXPECT_EQ(items[0].max_speed, 1.3f);
    EXPECT_EQ(items[0].rule, Overrun::gap);
    EXPECT_EQ(items[1].max_speed, 1.0f);
    EXPECT_EQ(items[1].rule, Overrun::cut);
    EXPECT_EQ(items[2].max_speed, 1.0f);
}

// The gap is the first start at or after the cue's end, less that end. Cue 1 ends at 1000 and the
// first such start is 1400, which leaves 400 ms.
TEST(PlanVoiceItems, SilenceUntilTheNextStartAtOrAfterTheEnd) {
    const std::vector<Cue> cues = {{1, 0, 1000, {}, "a"},     {2, 500, 1200, {}, "overlaps"},
                                   {3, 1400, 2000, {}, "b"},  {4, 2000, 3000, {}, "c"},
                                   {5, 9000, 10000, {}, "last"}};
    auto items = plan(cues, Draft{}, core::records::KiriVoice{});
    EXPECT_EQ(items[0].gap_ms, 400u);  // the overlapping cue starting at 500 is passed over
    EXPECT_EQ(items[1].gap_ms, 200u);
    EXPECT_EQ(items[2].gap_ms, 0u);    // the next starts right at its end
    // Cue 4 ends at 3000 and the next start is 9000.
    EXPECT_EQ(items[3].gap_ms, 6000u);
    EXPECT_EQ(items[4].gap_ms, 0u);    // the last cue, the track ending with it
    // The track's end stands in for a next start: 12500 less 10000.
    EXPECT_EQ(plan(cues, Draft{}, core::records::KiriVoice{}, 12500)[4].gap_ms, 2500u);
    // A track end before the cue's own end gives 0; a plain unsigned subtraction would wrap round
    // to a huge gap.
    EXPECT_EQ(plan(cues, Draft{}, core::records::KiriVoice{}, 500)[4].gap_ms, 0u);
}

// The speed needed is voice over slot, rounded up to a hundredth and held to the limit. What still
// sticks out at that speed is the overrun, and only then does the rule choose the status.
TEST(FitClip, SpeedUpThenTheRule) {
    struct Case {
        std::uint64_t voice_ms, slot_ms;
        float max_speed;
        Overrun rule;
        std::uint64_t gap_ms;
        ClipFit fit;
    };
    // 2000 ms into 1000 would need speed 2. At the limit of 1.3 it lasts 1538 ms, 538 over. The
    // gap rule accepts a gap of exactly 538 but not 500, and the flag rule ignores even 9999. In
    // the last row the 1 ms serves only to work out the speed: 300 / 1.3 is 231, all of it counted
    // as overrun.
    const std::vector<Case> cases = {
        {900, 1000, 1.15f, Overrun::flag, 0, {1.0f, 0, FitStatus::fits}},
        {1000, 1000, 1.15f, Overrun::flag, 0, {1.0f, 0, FitStatus::fits}},
        {1005, 1000, 1.15f, Overrun::flag, 0, {1.01f, 0, FitStatus::fits}},  // 995 ms once sped up
        {1100, 1000, 1.15f, Overrun::flag, 0, {1.1f, 0, FitStatus::fits}},
        {2000, 1000, 1.3f, Overrun::flag, 9999, {1.3f, 538, FitStatus::too_long}},
        {2000, 1000, 1.3f, Overrun::gap, 600, {1.3f, 538, FitStatus::into_gap}},
        {2000, 1000, 1.3f, Overrun::gap, 538, {1.3f, 538, FitStatus::into_gap}},
        {2000, 1000, 1.3f, Overrun::gap, 500, {1.3f, 538, FitStatus::too_long}},
        {2000, 1000, 1.3f, Overrun::cut, 0, {1.3f, 538, FitStatus::cut}},
        {2000, 1000, 0.5f, Overrun::flag, 0, {1.0f, 1000, FitStatus::too_long}},  // never slowed down
        {300, 0, 1.3f, Overrun::cut, 0, {1.3f, 231, FitStatus::cut}},  // an empty slot counts as 1 ms
    };
    for (const auto& c : cases) {
        const ClipFit fit = fit_clip_to_cue(c.voice_ms, c.slot_ms, c.max_speed, c.rule, c.gap_ms);
        // Speeds are compared as exact floats, so the result has to be the very float the literal
        // gives, not just a close one.
        EXPECT_EQ(fit, c.fit) << c.voice_ms << " in " << c.slot_ms << ": " << fit.speed << " " << fit.over_ms;
    }
}

// A slot of 1000 ms with a limit of 1.3. A 2000 ms clip then runs 538 ms over, which the default
// gap of 600 can take.
ClipPlan item_of(std::string text, Overrun rule = Overrun::gap, std::uint64_t gap_ms = 600) {
    ClipPlan item;
    item.text = std::move(text);
    item.n = 7;
    item.start_ms = 1000;
    item.end_ms = 2000;
    item.speaker = 2;
    item.key = "k";
    item.gap_ms = gap_ms;
    item.max_speed = 1.3f;
    item.rule = rule;
    return item;
}

// Writes the speed and overrun it is given into the name, so a row's path shows which fit was
// passed on. The rule is ignored.
ClipPathFor named_by_speed() {
    return [](float speed, std::uint64_t over_ms, Overrun) {
        return fs::path("/cache/k-x" + format_speed(speed) + "-" + std::to_string(over_ms) + ".wav");
    };
}

// Without a cached clip the error alone decides between waiting and failed. The fit fields stay
// neutral, at speed 1 and no overrun, while the gap, limit and rule still come from the plan.
TEST(ClipRow, WithoutACachedClip) {
    ClipRow waiting = clip_row(item_of("hello"), std::nullopt, std::nullopt, named_by_speed(), 5);
    EXPECT_EQ(waiting.state, ClipState::waiting);
    EXPECT_FALSE(waiting.voice_ms);
    EXPECT_EQ(waiting.speed, 1.0f);
    EXPECT_EQ(waiting.over_ms, 0u);
    EXPECT_TRUE(waiting.peaks.empty());
    EXPECT_FALSE(waiting.clip);
    EXPECT_FALSE(waiting.reason);
    EXPECT_EQ(waiting.chars, 5u);
    EXPECT_EQ(waiting.gap_ms, 600u);
    EXPECT_EQ(waiting.max_speed, 1.3f);
    EXPECT_EQ(waiting.rule, Overrun::gap);
    EXPECT_EQ(waiting.n, 7u);
    EXPECT_EQ(waiting.speaker, 2);

    ClipRow failed = clip_row(item_of("hello"), std::nullopt, "The engine refused the text.", named_by_speed(), 5);
    EXPECT_EQ(failed.state, ClipState::failed);
    EXPECT_EQ(failed.reason, "The engine refused the text.");
}

// The clip's length comes from its meta, here 2000 ms, and goes through the same fit as above:
// 1.3, 538 over, inside the gap of 600.
TEST(ClipRow, WithACachedClip) {
    const Meta meta{2000, {1, 2, 3}};
    ClipRow row = clip_row(item_of("hello"), meta, std::nullopt, named_by_speed(), 5);
    EXPECT_EQ(row.state, ClipState::into_gap);
    EXPECT_EQ(row.voice_ms, 2000u);
    EXPECT_EQ(row.speed, 1.3f);
    EXPECT_EQ(row.over_ms, 538u);
    EXPECT_EQ(row.peaks, meta.peaks);
    EXPECT_EQ(row.clip, fs::path("/cache/k-x1.30-538.wav"));
    EXPECT_FALSE(row.reason);
    // With a gap of 500 the 538 ms no longer fit.
    EXPECT_EQ(clip_row(item_of("hello", Overrun::gap, 500), meta, std::nullopt, named_by_speed(), 5).state,
              ClipState::too_long);
    // An error left from an earlier try does not hide the clip that is there now.
    EXPECT_EQ(clip_row(item_of("hello"), Meta{900, {}}, "old error", named_by_speed(), 5).state, ClipState::ready);
    // The old message is dropped too, so a ready row carries no reason.
    EXPECT_FALSE(clip_row(item_of("hello"), Meta{900, {}}, "old error", named_by_speed(), 5).reason);
}

// Blank text is tested before the error and the cached clip, so neither can change the state. The
// third text starts with a three-byte character, so a test for ASCII spaces alone would not find
// it blank.
TEST(ClipRow, BlankTextIsEmptyWhateverElseHolds) {
    for (const char* text : {"", "  ", "\xE3\x80\x80\n"}) {
        EXPECT_EQ(clip_row(item_of(text), std::nullopt, std::nullopt, named_by_speed(), 0).state, ClipState::empty);
        EXPECT_EQ(clip_row(item_of(text), std::nullopt, "failed", named_by_speed(), 0).state, ClipState::empty);
        EXPECT_EQ(clip_row(item_of(text), Meta{5000, {}}, std::nullopt, named_by_speed(), 0).state, ClipState::empty);
    }
}

TEST(FitClip, TheSpeedIsHundredthsAndTheLengthRoundedOnce) {
    // 2100 ms at 1.05 (a 32-bit 1.05 lies just below it) is 2000.00009: exactly the slot.
    EXPECT_EQ(fit_clip_to_cue(2100, 2000, 1.3f, Overrun::flag, 0), (ClipFit{1.05f, 0, FitStatus::fits}));
    // 1.101 is rounded up, not to the nearest hundredth: at 1.10 the clip would last 1000.9 ms and
    // miss the slot by one.
    EXPECT_EQ(fit_clip_to_cue(1101, 1000, 1.3f, Overrun::flag, 0).speed, 1.11f);
    EXPECT_EQ(fit_clip_to_cue(1001, 1000, 1.3f, Overrun::flag, 0).speed, 1.01f);
    // Slot 2000, limit 1.3: 2500 fits at 1.25; 2700 needs 1.35 and runs 77 ms over at 1.3.
    EXPECT_EQ(fit_clip_to_cue(2500, 2000, 1.3f, Overrun::gap, 0), (ClipFit{1.25f, 0, FitStatus::fits}));
    EXPECT_EQ(fit_clip_to_cue(2700, 2000, 1.3f, Overrun::gap, 77), (ClipFit{1.3f, 77, FitStatus::into_gap}));
    // The gap has to hold the whole overrun; one millisecond less than 77 is too little.
    EXPECT_EQ(fit_clip_to_cue(2700, 2000, 1.3f, Overrun::gap, 76), (ClipFit{1.3f, 77, FitStatus::too_long}));
}

TEST(FitClip, ALimitThatIsNoNumberAllowsNoSpeedUp) {
    // Unmended, NaN passed every comparison and the clip was sped up as far as it needed.
    for (float limit : {NAN, -NAN}) {
        // At speed 1 all of the 2000 ms beyond the slot remain as overrun.
        EXPECT_EQ(fit_clip_to_cue(3000, 1000, limit, Overrun::flag, 0), (ClipFit{1.0f, 2000, FitStatus::too_long}));
        Draft draft;
        draft.max_speed = limit;
        EXPECT_EQ(core::records::clip_max_speed(draft, nullptr), 1.0f);
        CueFix fix{limit, std::nullopt, 0};
        EXPECT_EQ(core::records::clip_max_speed(Draft{}, &fix), 1.0f);
        const std::vector<Cue> cues = {{1, 0, 1000, {}, "a"}};
        EXPECT_EQ(plan(cues, draft, core::records::AzureVoice{"r"})[0].max_speed, 1.0f);
    }
    // Infinity is an ordinary upper limit here, so the clip gets the full 3.0 it needs. The
    // ceiling of 1.3 is put on when the item is planned, not in this function.
    EXPECT_EQ(fit_clip_to_cue(3000, 1000, INFINITY, Overrun::flag, 0), (ClipFit{3.0f, 0, FitStatus::fits}));
}

TEST(FitClip, FromAPlanItem) {
    ClipPlan item;
    item.start_ms = 5000;
    item.end_ms = 4000;  // ends before it starts: no slot
    item.max_speed = 1.2f;
    item.rule = Overrun::cut;
    // The reversed times give 0 and do not wrap round as an unsigned difference would.
    EXPECT_EQ(slot_ms(item), 0u);
    // 600 ms at 1.2 last 500 ms, and with no slot all 500 are overrun.
    EXPECT_EQ(fit_clip_to_cue(item, 600), (ClipFit{1.2f, 500, FitStatus::cut}));
    item.end_ms = 5600;
    EXPECT_EQ(fit_clip_to_cue(item, 600), (ClipFit{1.0f, 0, FitStatus::fits}));
}

// SHA-256 by coreutils, to check the keys against a digest we did not compute ourselves.
std::string coreutils_sha256(const std::string& text) {
    core::process::ChildRun run;
    run.program = "/usr/bin/sha256sum";
    // The text goes in by standard input, so its bars, spaces and Khmer bytes need no quoting.
    run.input = text;
    auto exit = core::process::run_child(run);
    // The text returned on failure is no digest, so the comparisons below fail visibly.
    if (!exit || !exit->success()) return "<sha256sum failed>";
    // sha256sum prints the 64 hex digits first and a file name after them.
    return exit->stdout_bytes.substr(0, 64);
}

TEST(PlanVoiceItems, KeysAreTheDigestOfTheKeyText) {
    struct Case {
        Cue cue;
        Draft draft;
        VoiceChoice engine;
        std::string key_text;
    };
    Draft sreymom;
    sreymom.cast["S2"] = {"km-KH-SreymomNeural", -4, 1.0f};
    Draft kiri;
    // Both values lie outside Kiri's range, so the expected key text has pitch 0 and pace 1.20.
    kiri.cast["S1"] = {"Bora", 5, 1.5f};
    // Fixes go by cue number, not position: the third case has a single cue, numbered 3, and so
    // gets take 1.
    kiri.fixes[3] = {std::nullopt, std::nullopt, 1};
    const std::vector<Case> cases = {
        {{1, 0, 1000, std::nullopt, "  " + hello_km + " "}, {}, core::records::AzureVoice{"r"},
         "azure_tts_neural|km-KH-PisethNeural|0|1.00|0|" + hello_km},
        {{1, 0, 1000, 2, "hello"}, sreymom, core::records::AzureVoice{"r"},
         "azure_tts_neural|km-KH-SreymomNeural|-4|1.00|0|hello"},
        {{3, 0, 1000, 1, "hello"}, kiri, core::records::KiriVoice{}, "kiritts|Bora|0|1.20|1|hello"},
        {{1, 0, 1000, std::nullopt, "x"}, {}, core::records::VoxcpmLocalVoice{},
         "voxcpm_local|design:A middle-aged man, deep voice, calm and steady tone|0|1.00|0|x"},
    };
    for (const auto& c : cases) {
        const std::string digest = coreutils_sha256(c.key_text);
        // Checks our own hash apart from the key. If only the next check fails, the key text is at
        // fault and not the digest.
        EXPECT_EQ(core::library::sha256_hex(c.key_text), digest) << c.key_text;
        EXPECT_EQ(plan({c.cue}, c.draft, c.engine)[0].key, digest.substr(0, 24)) << c.key_text;
    }
}

}  // namespace
