// Reading, writing and trimming WAV clips, and the track file that clips are mixed into in place.

#include "core/voice/wav.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/voice/audio.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::voice;
using testing_support::read_text;
using testing_support::TempDir;
using voice_testing::wav_bytes;

// Little-endian, as WAV stores its numbers: u32(42) gives the bytes 2A 00 00 00. The zero bytes
// are pushed one by one, so they do not end the string.
std::string u32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
std::string u16(std::uint16_t v) {
    // The braces matter: they build a string of these two characters, while parentheses would read
    // them as a count and a fill character. u16(300) gives 2C 01.
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// The result is 24 bytes, 8 of chunk header and 16 of format, so `substr(8)` elsewhere is the bare
// format. The derived fields follow from the arguments: mono 16-bit at 48000 Hz gives 48000 * 1 *
// 16 / 8 = 96000 bytes a second and 2 bytes a frame.
std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return "fmt " + u32(16) + u16(tag) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) +
           u16(static_cast<std::uint16_t>(channels * bits / 8)) + u16(bits);
}
// `declared` is written as given, whatever the data's real size, so a test can build a chunk whose
// size field is untrue. No pad byte is added after odd data; the caller appends it where one is
// wanted.
std::string chunk(const std::string& id, const std::string& data, std::uint32_t declared) {
    return id + u32(declared) + data;
}
std::string chunk(const std::string& id, const std::string& data) {
    return chunk(id, data, static_cast<std::uint32_t>(data.size()));
}
// The size counts what follows the size field: 4 bytes of "WAVE" and the chunks. With `mono` and
// three samples that is 4 + 24 + 14 = 42.
std::string riff(const std::string& chunks) {
    return "RIFF" + u32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
const std::string mono = fmt_chunk(1, 1, 48000, 16);
// Samples 1, -2 and 300 as data bytes.
const std::string three = u16(1) + u16(static_cast<std::uint16_t>(-2)) + u16(300);

std::string refusal(const std::string& detail) {
    return "The audio is not a 48 kHz mono 16-bit WAV: " + detail + ".";
}

// A wrong format is reported with all its four values, not just the one that differs, so the
// expected text follows from the arguments of `fmt_chunk`. The second case is 11 bytes, one short
// of a whole header, and RIFX is the big-endian form of the container.
TEST(ParseWav, RefusalsNameWhatIsWrong) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no RIFF/WAVE header"},
        {"RIFF" + u32(4) + "WAV", "no RIFF/WAVE header"},
        {"RIFX" + u32(4) + "WAVE" + mono + chunk("data", three), "no RIFF/WAVE header"},
        {"RIFF" + u32(999) + "WAVE", "no data chunk"},  // twelve bytes, any size field
        {riff(mono), "no data chunk"},
        {riff(chunk("data", three) + mono), "no fmt chunk before the data"},
        // A format chunk of 14 bytes is passed over like any other chunk.
        {riff(chunk("fmt ", mono.substr(8, 14)) + chunk("data", three)), "no fmt chunk before the data"},
        {riff(fmt_chunk(1, 2, 44100, 16) + chunk("data", three)), "format 1, 2 channel(s), 44100 Hz, 16-bit"},
        {riff(fmt_chunk(65534, 1, 48000, 16) + chunk("data", three)),
         "format 65534, 1 channel(s), 48000 Hz, 16-bit"},
        {riff(fmt_chunk(1, 1, 48000, 24) + chunk("data", three)), "format 1, 1 channel(s), 48000 Hz, 24-bit"},
        // The format nearest before the data decides.
        {riff(mono + fmt_chunk(1, 1, 22050, 16) + chunk("data", three)),
         "format 1, 1 channel(s), 22050 Hz, 16-bit"},
    };
    for (const auto& [bytes, detail] : cases) {
        auto clip = parse_wav(bytes);
        ASSERT_FALSE(clip.ok()) << detail;
        EXPECT_EQ(clip.error().message(), refusal(detail));
    }
}

// Every case must give the same three samples. The parser steps over unknown chunks by their
// declared size, plus one byte when that is odd: "abc" takes 8 + 3 + 1 = 12 bytes. A data size
// beyond the end is limited to the bytes present, and a last byte that makes no whole sample is
// dropped. A format chunk may be longer than 16 bytes, here 18, and the last one before the data
// wins.
TEST(ParseWav, WalksTheChunksToTheData) {
    const std::vector<std::int16_t> expected = {1, -2, 300};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"canonical", wav_bytes(expected)},
        {"a LIST chunk before the data", riff(mono + chunk("LIST", "INFOabcd") + chunk("data", three))},
        {"an odd chunk and its pad byte",
         riff(mono + chunk("junk", "abc") + std::string(1, '\0') + chunk("data", three))},
        {"an odd last data byte", riff(mono + chunk("data", three + "x"))},
        {"a data size past the file's end", riff(mono + chunk("data", three, 0xFFFFFFFF))},
        {"a later format replacing an earlier",
         riff(fmt_chunk(1, 2, 44100, 16) + mono + chunk("data", three))},
        {"a longer format chunk", riff(chunk("fmt ", mono.substr(8) + "xx") + chunk("data", three))},
    };
    for (const auto& [name, bytes] : cases) {
        auto clip = parse_wav(bytes);
        ASSERT_TRUE(clip.ok()) << name << ": " << clip.error().message();
        EXPECT_EQ(clip->samples, expected) << name;
    }
}

// No samples is a valid clip, not an error. The second input has one data byte, half a sample,
// which also comes to none.
TEST(WavFile, AClipWithoutSamples) {
    // An engine can answer with a header and no audio; nothing may touch the empty buffers.
    for (const std::string& bytes : {riff(mono + chunk("data", "")), riff(mono + chunk("data", "x"))}) {
        auto clip = parse_wav(bytes);
        ASSERT_TRUE(clip.ok()) << clip.error().message();
        EXPECT_TRUE(clip->samples.empty());
    }
    TempDir tmp;
    ASSERT_TRUE(write_wav(tmp.path() / "empty.wav", {}).ok());
    // An empty clip is written as the header alone, and the default-constructed argument may have
    // no buffer behind it.
    EXPECT_EQ(read_text(tmp.path() / "empty.wav"), wav_header(0));
    auto back = read_wav(tmp.path() / "empty.wav");
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->samples.empty());
}

// This runs the real program and fails where `/usr/bin/ffmpeg` is absent.
TEST(ParseWav, FfmpegWritingToAPipe) {
    // ffmpeg cannot go back to fill in the sizes on a pipe, so the data size has all bits set.
    TempDir tmp;
    core::process::ChildRun run;
    run.program = "/usr/bin/ffmpeg";
    run.args = {"-v",  "error", "-f",    "lavfi", "-i",   "sine=frequency=440:duration=0.25",
                "-ar", "48000", "-ac",   "1",     "-c:a", "pcm_s16le",
                "-f",  "wav",   "pipe:1"};
    auto exit = core::process::run_child(run);
    ASSERT_TRUE(exit.ok() && exit->success());
    const std::string& bytes = exit->stdout_bytes;
    // The position is searched for rather than taken as 44, since other chunks can stand between
    // the format and the data.
    const auto data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    // Checks the premise of the test: if the size were filled in, the parse below would prove
    // nothing about unknown sizes.
    ASSERT_EQ(bytes.substr(data + 4, 4), u32(0xFFFFFFFF));
    auto clip = parse_wav(bytes);
    ASSERT_TRUE(clip.ok()) << clip.error().message();
    EXPECT_EQ(clip->samples.size(), 12000u);
    // The samples start 8 bytes after the chunk's name begins, past the name and the size field,
    // and take 2 bytes each. A quarter of a second at 48000 Hz is 12000 of them.
    EXPECT_EQ(clip->samples.size(), (bytes.size() - data - 8) / 2);
}

// For three samples the data takes 6 bytes and the RIFF size is 36 + 6 = 42, with 36 being the
// rest of the 44-byte header after its first 8 bytes. The samples include both ends of the 16-bit
// range.
TEST(WavFile, HeaderAndRoundTrip) {
    EXPECT_EQ(wav_header(3), "RIFF" + u32(42) + "WAVE" + mono + "data" + u32(6));
    TempDir tmp;
    const std::vector<std::int16_t> samples = {0, 32767, -32768, 5};
    ASSERT_TRUE(write_wav(tmp.path() / "clip.wav", samples).ok());
    EXPECT_EQ(read_text(tmp.path() / "clip.wav").size(), 44u + 8u);
    auto back = read_wav(tmp.path() / "clip.wav");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->samples, samples);

    auto missing = read_wav(tmp.path() / "none.wav");
    ASSERT_FALSE(missing.ok());
    // A file that cannot be opened is an Io error, which callers can tell from a file with the
    // wrong format.
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Io);
}

// A sample is loud when its magnitude is above 330: 330 and -330 are trimmed, 331 and -331 kept.
// Only the ends are trimmed, so quiet samples between two loud ones stay. The case with -32768
// matters because its magnitude, 32768, does not fit in 16 bits and must be taken in a wider type.
TEST(TrimSilence, FromTheFirstToTheLastLoudSample) {
    struct Case {
        std::vector<std::int16_t> in, out;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{0, 330, -330, 12}, {}},
        {{0, -331, 0}, {-331}},
        {{5, 331, 0, 2, -32768, 7}, {331, 0, 2, -32768}},
        {{400, 1, 400}, {400, 1, 400}},
    };
    for (const auto& c : cases) {
        auto trimmed = trim_silence(c.in);
        EXPECT_EQ(std::vector<std::int16_t>(trimmed.begin(), trimmed.end()), c.out);
    }
}

TEST(TrackFile, CreatedSilentAtFullLengthWithoutWritingTheSilence) {
    TempDir tmp;
    const fs::path path = tmp.path() / "Film.km.wav.tmp~";
    // Without emptying, the 56 bytes of this text past the 44-byte header would be read back as 28
    // samples of noise.
    testing_support::write_file(path, std::string(100, 'x'));  // an older file is emptied first
    const std::uint64_t samples = 48000ull * 60;               // a minute
    auto track = create_track_file(path, samples);
    ASSERT_TRUE(track.ok()) << track.error().message();
    ASSERT_TRUE(track->close().ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 44 + 2 * samples);
    // `st_blocks` counts units of 512 bytes whatever the file system's block size. The file's
    // length is 5760044 bytes, and under 1 MiB on disk shows that the silence is a hole, so this
    // needs a file system with sparse files.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << "the silence was written out";
    auto clip = read_wav(path);
    ASSERT_TRUE(clip.ok());
    ASSERT_EQ(clip->samples.size(), samples);
    EXPECT_TRUE(
        std::all_of(clip->samples.begin(), clip->samples.end(), [](std::int16_t s) { return s == 0; }));
}

// Offsets are in samples, not bytes or milliseconds. Each call reads what is there, adds and
// clamps: 60000 becomes 32767, -60000 becomes -32768, and 100 - 50 leaves 50. Sample 5 gets 7,
// then 1 more from the call at offset 4, so it ends at 8. Offsets at or past the end succeed and
// leave the file's length alone.
TEST(TrackFile, MixesInPlaceWithSaturationAndDropsWhatRunsPastTheEnd) {
    TempDir tmp;
    const fs::path path = tmp.path() / "t.wav";
    auto track = create_track_file(path, 6);
    ASSERT_TRUE(track.ok());
    ASSERT_TRUE(mix_into_track(*track, 0, std::vector<std::int16_t>{30000, -30000, 100}).ok());
    ASSERT_TRUE(mix_into_track(*track, 0, std::vector<std::int16_t>{30000, -30000, -50}).ok());
    ASSERT_TRUE(mix_into_track(*track, 5, std::vector<std::int16_t>{7, 8, 9}).ok());  // only the last sample
    ASSERT_TRUE(mix_into_track(*track, 4, std::vector<std::int16_t>{1, 1}).ok());     // over what is there
    ASSERT_TRUE(mix_into_track(*track, 6, std::vector<std::int16_t>{1}).ok());        // at the end: nothing
    ASSERT_TRUE(mix_into_track(*track, 99, std::vector<std::int16_t>{1}).ok());
    ASSERT_TRUE(track->close().ok());
    const std::string bytes = read_text(path);
    EXPECT_EQ(bytes.size(), 44u + 12u);
    auto clip = parse_wav(bytes);
    ASSERT_TRUE(clip.ok());
    EXPECT_EQ(clip->samples, (std::vector<std::int16_t>{32767, -32768, 50, 0, 1, 8}));
}

// The limit comes from the 32-bit RIFF size, which holds 36 + 2 bytes a sample. 44739242 ms is
// 2147483616 samples, or 4294967268 with the 36, just under 4294967295; one millisecond more gives
// 4294967364 and no longer fits.
TEST(TrackLength, RefusedWhenTheHeaderCannotHoldIt) {
    EXPECT_TRUE(check_track_length(0).ok());
    EXPECT_TRUE(check_track_length(12ull * 3600 * 1000).ok());
    EXPECT_TRUE(check_track_length(44739242).ok());  // 12:25:39.242, the last that fits
    auto refused = check_track_length(13ull * 3600 * 1000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(
        refused.error().message(),
        "The voice track would be 13:00:00 long, but a WAV file holds at most 12:25:39. Check the film's "
        "length and the cue times, then start the voicing again.");
    EXPECT_FALSE(check_track_length(44739243).ok());
    EXPECT_FALSE(check_track_length(~0ull).ok());

    // The file operations refuse such a length too rather than write a header that wraps.
    TempDir tmp;
    EXPECT_FALSE(create_track_file(tmp.path() / "t.wav", max_wav_samples + 1).ok());
    // The length is checked before the file is opened, so a refusal leaves nothing on disk and
    // would not empty a file already there.
    EXPECT_FALSE(fs::exists(tmp.path() / "t.wav"));
    EXPECT_TRUE(create_track_file(tmp.path() / "t.wav", 0).ok());
}

}  // namespace
