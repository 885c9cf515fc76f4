// The voice cache's file names and records, and the tempo fit's ffmpeg run.

#include "core/voice/cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/voice/paths.hpp"
#include "tests/core/voice/audio.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::voice;
using core::records::Meta;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;

// Checks how the files of one cached clip are named, chosen and read back, and how ffmpeg is run
// to convert or speed up a clip. The files of a clip share this key as the start of their name,
// and what follows it tells raw audio, sped copy, record and error text apart. One tempo test runs
// the real ffmpeg on a generated tone; the other puts shell scripts in its place, to see the exact
// arguments and what each kind of failure returns.
const std::string clip_key = "0123456789abcdef01234567";

TEST(VoiceCacheNames, EveryFileOfAKey) {
    const fs::path cache = "/f/.work/voice-cache";
    EXPECT_EQ(voice_cache_file(cache, clip_key, "raw.wav"), cache / (clip_key + ".raw.wav"));
    EXPECT_EQ(voice_cache_fitted_clip(cache, clip_key, 1.15f), cache / (clip_key + "-x1.15.wav"));
    // The speed is written with two decimals, so 1.3 becomes x1.30; a lookup and a write must
    // format it alike or the sped copy is not found.
    EXPECT_EQ(voice_cache_fitted_clip(cache, clip_key, 1.3f), cache / (clip_key + "-x1.30.wav"));
    EXPECT_EQ(voice_cache_dir("/f/Film.km.srt"), cache);
    // A bare file name has no parent folder, so the cache path comes out relative.
    EXPECT_EQ(voice_cache_dir("Film.km.srt"), fs::path(".work/voice-cache"));
}

TEST(VoiceCacheClipPath, TheSpedCopyOnlyWhenItIsThere) {
    TempDir tmp;
    const fs::path clip = tmp.path() / (clip_key + ".wav");
    const fs::path sped = tmp.path() / (clip_key + "-x1.15.wav");
    // Neither file exists yet: the plain path is the fallback and is returned without the clip
    // being there.
    EXPECT_EQ(voice_cache_clip_path(tmp.path(), clip_key, {1.15f, 0, FitStatus::fits}), clip);
    write_file(sped, "x");
    EXPECT_EQ(voice_cache_clip_path(tmp.path(), clip_key, {1.15f, 0, FitStatus::fits}), sped);
    // At normal speed the plain clip is chosen, though a sped copy lies beside it.
    EXPECT_EQ(voice_cache_clip_path(tmp.path(), clip_key, {1.0f, 0, FitStatus::fits}), clip);
    // The copy on disk is for 1.15, so a fit at 1.2 does not borrow it.
    EXPECT_EQ(voice_cache_clip_path(tmp.path(), clip_key, {1.2f, 40, FitStatus::too_long}), clip);
}

TEST(VoiceCacheRecords, UnreadableCountsAsAbsent) {
    TempDir tmp;
    EXPECT_FALSE(voice_cache_read_clip_info(tmp.path(), clip_key));
    EXPECT_FALSE(voice_cache_read_error(tmp.path(), clip_key));
    // A record without peaks is treated like a missing one, while the extra key in the next record
    // does no harm.
    write_file(tmp.path() / (clip_key + ".json"), R"({"ms":1000})");
    EXPECT_FALSE(voice_cache_read_clip_info(tmp.path(), clip_key));
    write_file(tmp.path() / (clip_key + ".json"), R"({"peaks":[1,2],"ms":1000,"other":0})");
    EXPECT_EQ(voice_cache_read_clip_info(tmp.path(), clip_key), (Meta{1000, {1, 2}}));

    ASSERT_TRUE(voice_cache_write_error(tmp.path(), clip_key, "The engine refused the line").ok());
    EXPECT_EQ(read_text(tmp.path() / (clip_key + ".err")), "The engine refused the line");
    EXPECT_EQ(voice_cache_read_error(tmp.path(), clip_key), "The engine refused the line");
    // The byte 0xFF never occurs in UTF-8, so the error text counts as absent instead of coming
    // back damaged.
    write_file(tmp.path() / (clip_key + ".err"), "bad \xFF");
    EXPECT_FALSE(voice_cache_read_error(tmp.path(), clip_key));
}

TEST(VoiceTempoFit, ConvertsAndSpeedsUpWithTheRealFfmpeg) {
    TempDir tmp;
    // The source is stereo at 22050 Hz, so both the channel count and the rate have to change to
    // give the mono 48000 Hz expected below.
    write_file(tmp.path() / "raw.wav", voice_testing::stereo_22k_wav(tmp.path()));
    const fs::path conv = tmp.path() / (clip_key + ".conv.wav");
    ASSERT_TRUE(voice_tempo_fit(tmp.path() / "raw.wav", std::nullopt, conv, {}).ok());
    EXPECT_EQ(voice_testing::probe_audio(conv), "pcm_s16le 48000 1");
    auto converted = read_wav(conv);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
    // One second at 48000 Hz is 48000 samples; the tolerance of 48 is one millisecond.
    EXPECT_NEAR(static_cast<double>(converted->samples.size()), 48000, 48);
    EXPECT_FALSE(fs::exists(tmp.path() / (clip_key + ".conv.part.wav")));

    const fs::path sped = tmp.path() / (clip_key + "-x1.25.wav");
    // The converted clip is the input here, so this step relies on the first run. Speeding it up
    // by 1.25 leaves 48000 / 1.25 = 38400 samples, give or take 480, or ten milliseconds.
    ASSERT_TRUE(voice_tempo_fit(conv, "atempo=1.25", sped, {}).ok());
    auto faster = read_wav(sped);
    ASSERT_TRUE(faster.ok());
    EXPECT_NEAR(static_cast<double>(faster->samples.size()), 48000 / 1.25, 480);
}

TEST(VoiceTempoFit, TheCommandLineAndHowEachFailureReads) {
    TempDir tmp;
    ScopedEnv env;
    const fs::path bin = tmp.path() / "bin";
    // PATH names a folder that does not exist, so an installed ffmpeg is not picked up. The first
    // call finds none at all, and later calls run the scripts written to bin.
    env.set("MORV_BIN_DIR", bin.string())
        .set("PATH", (tmp.path() / "nowhere").string())
        .set("HOME", tmp.path().string());
    // The space in the name shows that the path reaches ffmpeg as one argument, since the script
    // prints one argument per line.
    const fs::path in = tmp.path() / "in put.wav";
    const fs::path out = tmp.path() / "k-x1.15.wav";

    auto missing = voice_tempo_fit(in, "atempo=1.15", out, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "ffmpeg was not found. Install it or put it on PATH.");

    // Each argument on its own line, then the output the run names last.
    write_program(bin / "ffmpeg", "for a in \"$@\"; do echo \"$a\"; done > \"" +
                                      (tmp.path() / "argv").string() +
                                      "\"\nfor last; do :; done\necho made > \"$last\"\n");
    ASSERT_TRUE(voice_tempo_fit(in, "atempo=1.15", out, {}).ok());
    // The last argument is the .part.wav name, not the final one: ffmpeg writes there and the file
    // is renamed after success, so a half-written clip never stands under the name the cache looks
    // up.
    EXPECT_EQ(read_text(tmp.path() / "argv"), "-y\n-nostdin\n-v\nerror\n-i\n" + in.string() +
                                                  "\n-filter:a\natempo=1.15\n-ar\n48000\n-ac\n1\n-c:a\n"
                                                  "pcm_s16le\n-f\nwav\n" +
                                                  (tmp.path() / "k-x1.15.part.wav").string() + "\n");
    EXPECT_EQ(read_text(out), "made\n");
    EXPECT_FALSE(fs::exists(tmp.path() / "k-x1.15.part.wav"));
    // Without a filter the option itself is left out too, not passed with an empty value.
    ASSERT_TRUE(voice_tempo_fit(in, std::nullopt, tmp.path() / "k.conv.wav", {}).ok());
    EXPECT_EQ(read_text(tmp.path() / "argv").find("-filter:a"), std::string::npos);

    write_program(bin / "ffmpeg", "echo '  Invalid data found when processing input  ' >&2\nexit 1\n");
    // The good run above left this file, so it must go first for the later check to show that a
    // failed run creates none.
    fs::remove(out);
    auto failed = voice_tempo_fit(in, "atempo=1.15", out, {});
    ASSERT_FALSE(failed.ok());
    // What ffmpeg wrote to stderr becomes the message, with the surrounding spaces and the newline
    // trimmed.
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: Invalid data found when processing input");
    EXPECT_FALSE(fs::exists(out));

    // Exiting well without writing anything: the rename has nothing to move.
    write_program(bin / "ffmpeg", "exit 0\n");
    auto lost = voice_tempo_fit(in, std::nullopt, out, {});
    ASSERT_FALSE(lost.ok());
    // A zero exit is not enough for success: the failed rename is reported as an Io error.
    EXPECT_EQ(lost.error().kind, core::CoreError::Kind::Io);
}

}  // namespace
