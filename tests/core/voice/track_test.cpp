// Laying the voice track from clips placed in the cache by hand: where each clip lands, what the
// rules cut, fade, speed up or let run on, the tracks and files written beside it, the rates
// measured, the records and the two summary lines.

#include "core/voice/track.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/library/film.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/wav.hpp"
#include "tests/core/voice/audio.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using namespace core::voice;
using records::Overrun;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_file;
using voice_testing::level;
using voice_testing::wav_bytes;

// Each test fills `setup.plans` through `cue()`, runs `lay()` once or more, then reads the results
// back from disk and from `job`. `tmp` has to stay declared before `dir`, since members are
// initialised in declaration order and `dir` is built from its path. The folder and all that is in
// it live only as long as the Layout.
struct Layout {
    TempDir tmp;
    fs::path dir = tmp.path() / "film";
    VoiceStepSetup setup;
    jobs::Job job;
    std::vector<float> fractions;

    // Times are in milliseconds and the audio has 48 samples to each, so a track of 1000 ms holds
    // 48000 samples. The cue file is written empty: the cues come from `setup.plans`, not from
    // reading it.
    explicit Layout(std::uint64_t track_ms) {
        setup.input = dir / "Film.km.srt";
        setup.cache_dir = dir / ".work" / "voice-cache";
        setup.track_ms = track_ms;
        setup.settings.out = dir / "Film.km.wav";
        setup.settings.engine = records::FixtureVoice{};
        setup.settings.draft.per_speaker = false;
        fs::create_directories(setup.cache_dir);
        write_file(setup.input, "");
        job.id = "voice-0123456789ab";
        job.tool = records::JobTool::voice;
        job.dir = dir;
    }

    // A cue with its clip in the cache (none: the cue was never voiced).
    ClipPlan& cue(std::uint32_t n, std::uint64_t start_ms, std::uint64_t end_ms,
                   std::optional<std::vector<std::int16_t>> clip, std::optional<std::uint8_t> speaker = {},
                   std::string text = "x") {
        // `max_speed` starts at 1.0, which leaves no room for speeding up; a test that wants it
        // raises the value through the returned reference. That reference points into the `plans`
        // vector, and the next `cue()` may reallocate it, so use it within the same statement.
        ClipPlan item;
        item.n = n;
        item.start_ms = start_ms;
        item.end_ms = end_ms;
        item.speaker = speaker;
        item.text = std::move(text);
        item.key = "key" + std::to_string(n);
        item.max_speed = 1.0f;
        if (clip) {
            // A voiced cue needs both files under its key, the audio and the record measured from
            // it. A test can delete or spoil one of them afterwards to set the two at odds.
            write_file(voice_cache_file(setup.cache_dir, item.key, "wav"), wav_bytes(*clip));
            write_file(voice_cache_file(setup.cache_dir, item.key, "json"),
                       records::serialize_meta(records::meta_of_samples(*clip)));
        }
        setup.plans.push_back(std::move(item));
        return setup.plans.back();
    }

    // The callback keeps `part_fraction` from every report, in order. A second `lay()` on the same
    // Layout appends to the same job log and the same list.
    Result<void> lay() {
        return voice_lay_track(setup, job,
                               [this](const jobs::Job& j) { fractions.push_back(j.part_fraction); });
    }

    // A helper that returns a value cannot use ASSERT, so a failed read is reported as a non-fatal
    // failure and gives an empty vector.
    std::vector<std::int16_t> samples(const fs::path& file) {
        auto clip = read_wav(file);
        EXPECT_TRUE(clip.ok()) << file << ": " << (clip.ok() ? "" : clip.error().message());
        return clip.ok() ? clip->samples : std::vector<std::int16_t>{};
    }
    std::vector<std::int16_t> track() { return samples(setup.settings.out); }
    std::string last_log() { return job.log.empty() ? "" : job.log.back().text; }
};

// Nothing checks the range: `from + n` must not exceed the size, which is why tests assert a
// track's length before taking spans of it.
std::vector<std::int16_t> span_of(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n) {
    return {s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// A cut clip keeps only the samples of its own slot, and the fade covers the last 480 of them, or
// all of them when there are fewer. Sample i of a fade of length F is scaled by (F - i) / F, so
// the first one keeps its full value and the last one is down to 1/F.
TEST(VoiceLayTrack, CutClipsKeepTheirSlotAndFadeOut) {
    Layout l(1000);
    l.setup.settings.draft.clips = true;
    // The slot of 5 ms is 5 * 48 = 240 samples, shorter than a full fade, so F is 240: sample 1
    // becomes 1000 * 239 / 240 = 995 and sample 239 becomes 4.
    l.cue(1, 0, 5, level(1000)).rule = Overrun::cut;            // 240 samples kept, all faded
    l.cue(2, 100, 120, level(2000, 2000)).rule = Overrun::cut;  // 960 kept, the last 480 faded
    l.cue(3, 500, 500, level(500)).rule = Overrun::cut;         // no slot: nothing laid, still counted
    ASSERT_TRUE(l.lay().ok());
    const auto track = l.track();
    ASSERT_EQ(track.size(), 48000u);
    EXPECT_EQ(track[0], 1000);
    EXPECT_EQ(track[1], 1000 * 239 / 240);
    EXPECT_EQ(track[239], 1000 / 240);
    EXPECT_EQ(track[240], 0);
    // Cue 2 starts at 100 ms, sample 4800, and keeps 20 ms, 960 samples. The first 480 are
    // untouched, and sample 480 opens the fade at 480/480, still 2000.
    EXPECT_EQ(span_of(track, 4800, 480), level(480, 2000));
    EXPECT_EQ(track[4800 + 480], 2000);
    EXPECT_EQ(track[4800 + 959], 2000 / 480);
    EXPECT_EQ(track[4800 + 960], 0);
    EXPECT_EQ(span_of(track, 24000, 48), level(48, 0));
    // Each clip file holds the clip exactly as it was laid.
    EXPECT_EQ(l.samples(l.dir / "clips" / "0001.wav"), span_of(track, 0, 240));
    EXPECT_EQ(l.samples(l.dir / "clips" / "0002.wav"), span_of(track, 4800, 960));
    // An empty slot still gets its numbered file, a valid WAV with no samples, because `samples()`
    // would report a missing one.
    EXPECT_TRUE(l.samples(l.dir / "clips" / "0003.wav").empty());
    EXPECT_EQ(l.last_log(),
              "Track assembled from 3 clips (1 s long): 0 too long, 3 cut at the cue end, 0 without a voice");
}

// Clips are added to what the track already holds, so the expected values show who overlapped
// whom. The cues at fault are counted in `problems` and in the summary, yet the step itself
// succeeds.
TEST(VoiceLayTrack, LongClipsRunOnOverlapsSumAndTheEndDropsTheRest) {
    Layout l(100);                                      // 4800 samples
    l.cue(1, 0, 10, level(960, 30000));                 // too long for its 10 ms: laid whole, runs on
    // Cue 1 has 960 samples and reaches sample 960, while cue 2 starts at 480. There 30000 + 30000
    // = 60000 is clamped to 32767 instead of wrapping to a negative value.
    l.cue(2, 10, 20, level(480, 30000));                // lands on cue 1's run-on: saturates
    // It starts at sample 4320, so 480 of its 960 samples fit. Its 20 ms are well within its own
    // 110 ms slot, so running off the track does not make it too long.
    l.cue(3, 90, 200, level(960, -5));                  // runs past the track's end: cut off there
    l.cue(4, 100, 150, level(48, 7));                   // starts at the end: laid, adds nothing
    l.cue(5, 0, 10, std::nullopt);                      // never voiced
    // Were this clip laid, the first 48 samples would be 30009 rather than 30000. A blank cue is
    // neither a clip nor a missing voice in the summary.
    l.cue(6, 0, 10, level(48, 9), std::nullopt, "  ");  // blank: passed over though a clip is there
    ASSERT_TRUE(l.lay().ok());
    const auto track = l.track();
    ASSERT_EQ(track.size(), 4800u);
    EXPECT_EQ(span_of(track, 0, 480), level(480, 30000));
    EXPECT_EQ(span_of(track, 480, 480), level(480, 32767));
    EXPECT_EQ(span_of(track, 4320, 480), level(480, -5));
    EXPECT_EQ(l.job.problems, 2u);  // one too long, one without a voice
    EXPECT_EQ(l.last_log(),
              "Track assembled from 4 clips (0 s long): 1 too long, 0 cut at the cue end, 1 without a voice");
    EXPECT_EQ(l.job.output, l.setup.settings.out);
}

// Both clips last 1100 ms in a 1000 ms slot, so each needs a speed of 1.1, within the 1.3 allowed.
TEST(VoiceLayTrack, ASpedUpClipIsLaidFromItsCopy) {
    Layout l(1000);
    l.cue(1, 0, 1000, level(48 * 1100, 100)).max_speed = 1.3f;
    l.cue(2, 0, 1000, level(48 * 1100, 10)).max_speed = 1.3f;  // its copy is missing: the clip itself
    // The copy is looked up by key and speed, and carries another value than its source to show
    // which was laid: 1000 from the copy plus 10 from cue 2's own clip gives 1010. Using cue 1's
    // source would give 110.
    write_file(voice_cache_fitted_clip(l.setup.cache_dir, "key1", 1.1f), wav_bytes(level(48000, 1000)));
    ASSERT_TRUE(l.lay().ok());
    const auto track = l.track();
    EXPECT_EQ(track[0], 1010);
    EXPECT_EQ(track[47999], 1010);
    EXPECT_EQ(l.job.problems, 0u);
}

// Speaker tracks run the full length of the main track, 200 ms or 9600 samples, so that they line
// up with it. Each clip is 10 ms long, which leaves silence where another speaker's cue starts:
// sample 2400 is cue 2 at 50 ms, sample 4800 is cue 3 at 100 ms.
TEST(VoiceLayTrack, SpeakerTracksHoldOnlyTheirSpeaker) {
    Layout l(200);
    l.setup.settings.draft.per_speaker = true;
    l.cue(1, 0, 100, level(480, 11), 2);
    l.cue(2, 50, 150, level(480, 22), 10);
    l.cue(3, 100, 200, level(480, 33));  // no speaker: in the track only
    ASSERT_TRUE(l.lay().ok());
    const auto s2 = l.samples(l.dir / "Film.km.S2.wav");
    const auto s10 = l.samples(l.dir / "Film.km.S10.wav");
    ASSERT_EQ(s2.size(), 9600u);
    ASSERT_EQ(s10.size(), 9600u);
    EXPECT_EQ(s2[0], 11);
    EXPECT_EQ(s2[2400], 0);
    EXPECT_EQ(s10[2400], 22);
    EXPECT_EQ(s10[4800], 0);
    EXPECT_EQ(l.track()[4800], 33);
    // The temporary name must be gone once the track is finished.
    EXPECT_FALSE(fs::exists(l.dir / "Film.km.S2.wav.tmp~"));

    // Asked for, but no cue has a speaker: no speaker tracks at all.
    Layout none(100);
    none.setup.settings.draft.per_speaker = true;
    none.cue(1, 0, 100, level(48));
    ASSERT_TRUE(none.lay().ok());
    std::size_t wavs = 0;
    // The iterator does not descend into subfolders, so the clip in the cache under `.work` is not
    // counted and the main track is the only WAV found.
    for (const auto& entry : fs::directory_iterator(none.dir)) wavs += entry.path().extension() == ".wav";
    EXPECT_EQ(wavs, 1u);
}

// A rate is units divided by seconds of audio, rounded to two decimals. S1 has 25 / 3 = 8.33. The
// default takes all the cues, 26 units in 12 s = 2.17; leaving out the third cue's second would
// give 26 / 11 = 2.36. S2's 0.125 is exact in binary and has to round up to 0.13, where rounding
// half to even would print 0.12.
TEST(VoiceLayTrack, SpeakingRatesBesideTheTrack) {
    Layout l(12000);
    l.cue(1, 0, 3000, level(48 * 3000), 1, std::string(50, 'a'));   // 25 units in 3 s
    l.cue(2, 3000, 11000, level(48 * 8000), 2, "\xE1\x9E\x80");     // 1 unit in 8 s: 0.125
    l.cue(3, 11000, 12000, level(48 * 1000), std::nullopt, "...");  // no units: time only
    ASSERT_TRUE(l.lay().ok());
    EXPECT_EQ(read_text(l.dir / "Film.km.voice-timing.json"),
              "{\n  \"default\": 2.17,\n  \"speakers\": {\n    \"S1\": 8.33,\n    \"S2\": 0.13\n  }\n}");

    // With no clip there is no time to divide by, so the default is null rather than zero. The
    // track is still written, silent and at full length.
    Layout silent(1000);
    silent.cue(1, 0, 1000, std::nullopt);
    ASSERT_TRUE(silent.lay().ok());
    EXPECT_EQ(read_text(silent.dir / "Film.km.voice-timing.json"),
              "{\n  \"default\": null,\n  \"speakers\": {}\n}");
    EXPECT_EQ(silent.track(), level(48000, 0));
}

// The log is the source for which clips are new. Cue 3's line says it failed, yet it has a clip in
// the cache, so it counts with cue 1 among the two cached ones.
TEST(VoiceLayTrack, TheLogTellsNewClipsFromCachedOnes) {
    Layout l(1000);
    for (std::uint32_t n = 1; n <= 3; ++n) l.cue(n, n * 100, n * 100 + 50, level(48));
    jobs::job_log(l.job, "Cue 2: voiced, 0.00 s");
    jobs::job_log(l.job, "Cue 3: failed. The engine refused the line");
    ASSERT_TRUE(l.lay().ok());
    // Guards the `size() - 2` below, which would wrap on a shorter log. The summary of the track
    // is the last line, so this one stands just before it.
    ASSERT_GE(l.job.log.size(), 2u);
    EXPECT_EQ(l.job.log[l.job.log.size() - 2].text,
              "Voiced since this job started: 1 cue(s) [2]; the other 2 clip(s) came from the cache");
}

TEST(VoiceLayTrack, RecordsInFilmJsonOnlyWhereThereIsOne) {
    Layout bare(100);
    bare.cue(1, 0, 100, level(48));
    ASSERT_TRUE(bare.lay().ok());
    EXPECT_TRUE(fs::exists(bare.dir / "Film.km.wav"));
    EXPECT_TRUE(fs::exists(bare.dir / "Film.km.voice-timing.json"));
    EXPECT_TRUE(fs::exists(bare.dir / ".work" / "voice" / "Film.km.wav.cues.json"));
    EXPECT_FALSE(fs::exists(bare.dir / "film.json"));

    // A cue file from another folder is no input of the film's files.
    Layout elsewhere(100);
    records::Film film;
    film.dir = elsewhere.dir;
    film.manifest.stem = "Film";
    ASSERT_TRUE(library::save_film(film).ok());
    elsewhere.setup.input = elsewhere.tmp.path() / "other" / "Film.km.srt";
    write_file(elsewhere.setup.input, "");
    elsewhere.cue(1, 0, 100, level(48));
    ASSERT_TRUE(elsewhere.lay().ok());
    auto recorded = library::load_film(elsewhere.dir);
    ASSERT_TRUE(recorded.ok());
    // This has to be an ASSERT: indexing a missing name would insert an empty entry, and the check
    // for empty inputs would then pass on it.
    ASSERT_EQ(recorded->manifest.files.count("Film.km.wav"), 1u);
    EXPECT_TRUE(recorded->manifest.files["Film.km.wav"].inputs.empty());
    EXPECT_EQ(recorded->manifest.files.count("Film.km.voice-timing.json"), 1u);
}

// The track is built under a temporary name and takes the real one only when complete, so a
// failure at any clip leaves the older file as it was. The unfinished file stays behind, and the
// second `lay()` runs with it in place.
TEST(VoiceLayTrack, AnOlderTrackStaysWholeUntilTheNewOneIs) {
    Layout l(100);
    write_file(l.setup.settings.out, "the older track");
    l.cue(1, 0, 100, level(48));
    l.cue(2, 0, 100, level(48));
    fs::remove(voice_cache_file(l.setup.cache_dir, "key2", "wav"));  // recorded, but the clip is gone
    auto laid = l.lay();
    ASSERT_FALSE(laid.ok());
    EXPECT_EQ(laid.error().kind, CoreError::Kind::Io);
    EXPECT_EQ(read_text(l.setup.settings.out), "the older track");
    EXPECT_TRUE(fs::exists(l.dir / "Film.km.wav.tmp~"));

    // Now the clip can be opened but not parsed. The parser's own message has to reach the caller
    // unchanged.
    write_file(voice_cache_file(l.setup.cache_dir, "key2", "wav"), "not a wav");
    laid = l.lay();
    ASSERT_FALSE(laid.ok());
    EXPECT_EQ(laid.error().message(), "The audio is not a 48 kHz mono 16-bit WAV: no RIFF/WAVE header.");
    EXPECT_EQ(read_text(l.setup.settings.out), "the older track");
}

// Progress is the cue's index over the number of cues, 100 / 250 = 0.4 and 200 / 250 = 0.8. Blank
// cues count as well, although nothing is laid for them.
TEST(VoiceLayTrack, ProgressEveryHundredCues) {
    Layout l(1000);
    for (std::uint32_t n = 1; n <= 250; ++n) l.cue(n, 0, 10, std::nullopt, std::nullopt, "");
    ASSERT_TRUE(l.lay().ok());
    // The note first, then at cues 0, 100 and 200.
    EXPECT_EQ(l.fractions, (std::vector<float>{0.0f, 0.0f, 0.4f, 0.8f}));
}

// The number may carry a plus sign and must fit in 32 bits: 4294967295 is taken, one more is
// refused. Letter case and the colon directly after the number matter, and a failed cue's line
// gives nothing even though it starts the same way.
TEST(ParseVoicedLogLine, TheVoiceStepsOwnLinesOnly) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"Cue 12: voiced, 3.40 s", 12},
        {"Cue +7: voiced", 7},
        {"Cue 0: voiced, 0.00 s", 0},
        {"Cue 4294967295: voiced", 4294967295u},
        {"Cue 12: failed. The engine refused the line", std::nullopt},
        {"Cue -1: voiced", std::nullopt},
        {"Cue 4294967296: voiced", std::nullopt},
        {"Cue : voiced", std::nullopt},
        {"Cue 1 : voiced", std::nullopt},
        {"cue 1: voiced", std::nullopt},
        {"Part 1 of 3 finished", std::nullopt},
    };
    for (const auto& [line, n] : cases) EXPECT_EQ(parse_voiced_log_line(line), n) << line;
}

}  // namespace
