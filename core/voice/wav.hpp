#pragma once
// The one form of every piece of voice audio: PCM, one channel, 48000 samples a second, signed
// 16-bit little-endian. Reading a WAV in that form (and saying in one sentence why another is
// refused), writing one, trimming the silence off a clip, and the two track operations: a silent
// track file made at its full length, and a clip mixed into it in place.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core::voice {

/// Samples at 48 kHz, mono, signed 16-bit; nothing else is stored.
struct WavClip {
    std::vector<std::int16_t> samples;
};

/// The most samples a WAV file's 32-bit size fields can describe: 36 + 2n must fit.
inline constexpr std::uint64_t max_wav_samples = (0xFFFFFFFFull - 36) / 2;

/// Returns the refusal of audio in another form: "The audio is not a 48 kHz mono 16-bit WAV: {}."
CoreError wav_format_error(std::string_view detail);

/// Reads WAV bytes, walking the chunks (never trusting a fixed layout: a data size of 0xFFFFFFFF,
/// as ffmpeg writes to a pipe, reads to the end of the bytes). Only the form above is accepted.
Result<WavClip> parse_wav(std::string_view bytes);

/// Reads a WAV file; a file that cannot be read is Io, any other form `wav_format_error`.
Result<WavClip> read_wav(const std::filesystem::path& path);

/// Reads a WAV file as `read_wav` does into a clip and a byte buffer that a loop over many clips
/// reuses, so that it does not allocate (and give back) two clip-sized blocks per clip.
Result<void> read_wav_into(const std::filesystem::path& path, std::string& buffer, WavClip& clip);

/// Returns the canonical 44-byte header for n samples (sizes in 32-bit arithmetic).
std::string wav_header(std::uint32_t n);

/// Fails when a track of this many milliseconds would not fit a WAV file, with a sentence naming
/// its length.
Result<void> check_track_length(std::uint64_t track_ms);

/// Writes samples as a WAV file (header, then the samples) through the atomic writer.
Result<void> write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples);

/// Returns the stretch from the first to the last sample of magnitude 331 or more; empty when
/// every sample lies between -330 and 330. Nothing is copied.
std::span<const std::int16_t> trim_silence(std::span<const std::int16_t> samples);

/// A track file open for mixing; closed when dropped.
class TrackFile {
public:
    TrackFile() = default;
    TrackFile(TrackFile&& other) noexcept;
    TrackFile& operator=(TrackFile&& other) noexcept;
    TrackFile(const TrackFile&) = delete;
    TrackFile& operator=(const TrackFile&) = delete;
    ~TrackFile();

    int fd() const { return fd_; }
    /// The track's length in samples.
    std::uint64_t samples() const { return samples_; }
    /// Closes the file, failing when the close reports that written bytes were lost.
    Result<void> close();
    /// The stretch of the track being mixed, kept between clips.
    std::vector<std::int16_t>& mix_buffer() { return mix_buffer_; }
    /// Where the samples written so far end: past it the new file still holds only silence.
    std::uint64_t written_end() const { return written_end_; }
    void wrote_up_to(std::uint64_t end) { written_end_ = std::max(written_end_, end); }

private:
    // Only a new track may be mixed into: what lies past written_end must be silence.
    friend Result<TrackFile> create_track_file(const std::filesystem::path& path, std::uint64_t n);
    TrackFile(int fd, std::uint64_t samples) : fd_(fd), samples_(samples) {}

    int fd_ = -1;
    std::uint64_t samples_ = 0;
    std::vector<std::int16_t> mix_buffer_;
    std::uint64_t written_end_ = 0;
};

/// Creates (or empties) a track file of n silent samples: the header, then the file's length set
/// to 44 + 2n without writing the silence. Refuses a length the header cannot hold.
Result<TrackFile> create_track_file(const std::filesystem::path& path, std::uint64_t n);

/// Adds samples into the track from sample `at` on, saturating at -32768 and 32767; reads and
/// writes only that span. Samples past the track's end are dropped; at or past the end nothing
/// is done.
Result<void> mix_into_track(TrackFile& track, std::uint64_t at, std::span<const std::int16_t> samples);

}  // namespace core::voice
