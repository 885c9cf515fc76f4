// Sound levels of a media file: the level of one step, the stamp of a file's version, and the
// measure with the real ffmpeg, its cache beside the file, and a fake ffmpeg that writes its
// samples a few bytes at a time or counts its runs.

#include "core/combine/levels.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/library/read_file.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using core::combine::combine_levels_measure;
using core::combine::levels_cache_path;
using core::combine::step_level;
using testing_support::read_text;
using testing_support::run_real_ffmpeg;
using testing_support::write_program;
namespace fs = std::filesystem;

std::string samples_bytes(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::vector<std::int16_t> sine_of_level(double amplitude, std::size_t count) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 400 * i / 8000.0)));
    return s;
}

TEST(StepLevel, DecibelsOfOneStepLimitedToTheScale) {
    struct Case {
        std::string bytes;
        int db;
    };
    std::vector<std::int16_t> square(800);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? 32767 : -32768;
    const std::vector<Case> cases = {
        {samples_bytes(std::vector<std::int16_t>(800, 0)), -60},     // -120 dB raised to the floor
        {samples_bytes(square), 0},                                  // never above 0
        {samples_bytes(sine_of_level(0.5, 800)), -9},                // rms 0.354
        {samples_bytes(std::vector<std::int16_t>(400, 16384)), -6},  // a short last step
        {samples_bytes({16384}) + '\x7f', -6},                       // a trailing odd byte is ignored
        {samples_bytes(std::vector<std::int16_t>(800, 33)), -60},    // -60 exactly is still -60
    };
    for (const Case& c : cases) EXPECT_EQ(step_level(c.bytes), c.db) << c.bytes.size();
}

TEST(LevelsStamp, CountsHundredNanosecondsSince1601) {
    using namespace std::chrono;
    const auto epoch = file_clock::from_sys(sys_time<nanoseconds>(nanoseconds(250)));
    EXPECT_EQ(core::combine::levels_stamp(0, epoch), "0-Some(SystemTime { intervals: 116444736000000002 })");
    const auto later = file_clock::from_sys(sys_time<nanoseconds>(seconds(1765000000) + nanoseconds(123456789)));
    EXPECT_EQ(core::combine::levels_stamp(4096, later),
              "4096-Some(SystemTime { intervals: 134094736001234567 })");
}

class LevelsMeasure : public ::testing::Test {
protected:
    LevelsMeasure() { env.unset("MORV_BIN_DIR"); }
    // A fake ffmpeg that counts its runs in `runs` and then runs `body`.
    void fake_ffmpeg(const std::string& body) {
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
        write_program(tmp.path() / "bin" / "ffmpeg", "echo run >> '" + (tmp.path() / "runs").string() + "'\n" + body);
    }
    std::size_t runs() const {
        const std::string text = read_text(tmp.path() / "runs");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
};

TEST_F(LevelsMeasure, TracksOfKnownLoudness) {
    struct Case {
        std::string name;
        std::string source;
        double seconds;
        std::size_t count;
        int db;
    };
    const std::vector<Case> cases = {
        {"silence.wav", "anullsrc=r=8000:cl=mono", 2, 20, -60},
        {"sine.wav", "aevalsrc='0.5*sin(2*PI*400*t)':s=8000", 10.05, 101, -9},
        {"square.wav", "aevalsrc='if(lt(mod(t*50\\,1)\\,0.5)\\,1\\,-1)':s=8000", 1, 10, 0},
    };
    for (const Case& c : cases) {
        const fs::path file = tmp.path() / "tracks" / c.name;
        fs::create_directories(file.parent_path());
        ASSERT_EQ(run_real_ffmpeg({"-f", "lavfi", "-i", c.source, "-t", std::to_string(c.seconds), "-c:a",
                                   "pcm_s16le", file.string()}),
                  "");
        auto levels = combine_levels_measure(file);
        ASSERT_TRUE(levels.ok()) << levels.error().message();
        EXPECT_EQ(levels->step_ms, 100u);
        ASSERT_EQ(levels->db.size(), c.count) << c.name;
        for (std::int8_t db : levels->db) EXPECT_EQ(db, c.db) << c.name;
    }
    // The folder had no .work: it and its levels folder were made for the cache.
    EXPECT_TRUE(fs::exists(tmp.path() / "tracks" / ".work" / "levels" / "sine.wav.json"));
}

TEST_F(LevelsMeasure, CachedUntilTheFileChanges) {
    const fs::path file = tmp.path() / "film.mp4";
    ASSERT_EQ(testing_support::make_film(file, 1), "");
    auto first = combine_levels_measure(file);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_GE(first->db.size(), 10u);  // one second of AAC, with its priming
    const fs::path cache = tmp.path() / ".work" / "levels" / "film.mp4.json";
    ASSERT_EQ(levels_cache_path(file), cache);
    const std::string stamp = core::combine::levels_stamp(fs::file_size(file), fs::last_write_time(file));
    EXPECT_EQ(read_text(cache), core::records::keyed_levels_json(stamp, *first));
    EXPECT_EQ(read_text(cache).substr(0, 2 + stamp.size() + 16), "[\"" + stamp + "\",{\"step_ms\":100");

    // Asked again: answered from the cache, no ffmpeg runs.
    fake_ffmpeg("exit 0\n");
    auto again = combine_levels_measure(file);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(runs(), 0u);

    // Touched, same content: measured again (this ffmpeg writes nothing, so no values).
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
    auto touched = combine_levels_measure(file);
    ASSERT_TRUE(touched.ok());
    EXPECT_EQ(runs(), 1u);
    EXPECT_TRUE(touched->db.empty());
    // A damaged cache is measured again, silently.
    testing_support::write_file(cache, "[\"x\",");
    ASSERT_TRUE(combine_levels_measure(file).ok());
    EXPECT_EQ(runs(), 2u);
}

TEST_F(LevelsMeasure, SamplesArrivingInSmallPiecesGiveTheSameLevels) {
    // A tone that swells, so that every step differs, decoded once into the samples ffmpeg writes.
    const fs::path pcm = tmp.path() / "swell.s16le";
    ASSERT_EQ(run_real_ffmpeg({"-f", "lavfi", "-i", "aevalsrc='t/3*sin(2*PI*300*t)':s=8000:d=3.03", "-f", "s16le",
                               "-ac", "1", pcm.string()}),
              "");
    const std::string bytes = read_text(pcm);
    std::vector<std::int8_t> expected;
    for (std::size_t at = 0; at < bytes.size(); at += 1600)
        expected.push_back(step_level(std::string_view(bytes).substr(at, 1600)));
    ASSERT_EQ(expected.size(), 31u);

    const fs::path file = tmp.path() / "swell.wav";
    testing_support::write_file(file, "any");
    fake_ffmpeg("exec dd if='" + pcm.string() + "' bs=7 status=none\n");
    auto levels = combine_levels_measure(file);
    ASSERT_TRUE(levels.ok()) << levels.error().message();
    EXPECT_EQ(levels->db, expected);
}

TEST_F(LevelsMeasure, AFilmWithASilentCommentaryIsMeasuredByItsOwnSound) {
    // The commentary is silent and first; the film's sound, a tone, is second and marked default.
    const fs::path file = tmp.path() / "commentary.mkv";
    ASSERT_EQ(
        run_real_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono:d=1", "-f", "lavfi", "-i",
                         "aevalsrc='0.5*sin(2*PI*400*t)':s=8000:d=1", "-map", "0:a", "-map", "1:a", "-c:a",
                         "pcm_s16le", "-disposition:a:0", "0", "-disposition:a:1", "default", file.string()}),
        "");
    auto levels = combine_levels_measure(file);
    ASSERT_TRUE(levels.ok()) << levels.error().message();
    ASSERT_EQ(levels->db.size(), 10u);
    for (std::int8_t db : levels->db) EXPECT_EQ(db, -9);
}

TEST_F(LevelsMeasure, AFilmSoundThatStartsLateIsMeasuredOnTheFilmsClock) {
    // 12 s of picture, the sound from 5 s on (or half a second) and loud from 6.0 to 7.5 s: a step
    // is 100 ms of the film, quiet before its loud moment and loud through it.
    for (const testing_support::LateSoundFilm& late : testing_support::late_sound_films()) {
        const std::string& name = late.name;
        const fs::path file = tmp.path() / name;
        ASSERT_EQ(late.make(tmp.path()), "") << name;
        auto levels = combine_levels_measure(file);
        ASSERT_TRUE(levels.ok()) << name << ": " << levels.error().message();
        ASSERT_NEAR(static_cast<double>(levels->db.size()), 120, 1) << name;
        for (std::size_t step = 0; step < 59; ++step)
            EXPECT_EQ(levels->db[step], -60) << name << " at " << step;
        for (std::size_t step = 61; step < 74; ++step)
            EXPECT_GT(levels->db[step], -12) << name << " at " << step;
        for (std::size_t step = 76; step < 118; ++step)
            EXPECT_EQ(levels->db[step], -60) << name << " at " << step;
    }
}

TEST_F(LevelsMeasure, NoSoundIsCachedAsNoValues) {
    const fs::path file = testing_support::media_file("h264_silent.mp4");
    const fs::path copy = tmp.path() / "silent.mp4";
    fs::copy_file(file, copy);
    auto levels = combine_levels_measure(copy);
    ASSERT_TRUE(levels.ok()) << levels.error().message();
    EXPECT_EQ(*core::json::to_compact_json(*levels), R"({"step_ms":100,"db":[]})");
    EXPECT_TRUE(fs::exists(levels_cache_path(copy)));
}

TEST_F(LevelsMeasure, Failures) {
    auto missing = combine_levels_measure(tmp.path() / "gone.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Io);

    const fs::path file = tmp.path() / "a.wav";
    testing_support::write_file(file, "any");

    // A cache folder that cannot be made: the levels are answered all the same.
    fake_ffmpeg("printf '\\000\\100\\000\\100'\n");
    testing_support::write_file(tmp.path() / ".work", "a file where the folder would be");
    auto uncached = combine_levels_measure(file);
    ASSERT_TRUE(uncached.ok()) << uncached.error().message();
    EXPECT_EQ(uncached->db, (std::vector<std::int8_t>{-6}));
}

}  // namespace
