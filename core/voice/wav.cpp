/*
 * Reads, writes and mixes voice audio as 48 kHz mono 16-bit WAV. Parsing walks the RIFF chunks
 * until a data chunk is found and accepts it only after a matching fmt chunk. A long track is not
 * held in memory: create_track_file makes a silent file of the final length, then each
 * mix_into_track call reads back the span it needs, adds the clip and writes the span again.
 * TrackFile owns the descriptor and carries the mark of how far samples have been written, which
 * decides what must be read back. Sizes are checked against max_wav_samples before they are
 * narrowed to 32 bits for the header.
 */
#include "core/voice/wav.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "core/library/atomic_write.hpp"
#include "core/library/read_file.hpp"
#include "core/text/numbers.hpp"
#include "core/voice/speak.hpp"

namespace core::voice {
namespace {

// The caller must make sure that four bytes exist at `at`. Each byte goes through unsigned char
// first, since a negative char would sign-extend and set all the higher bits.
std::uint32_t read_u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t read_u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Emits the lowest byte first by shifting, so the result is the same on any machine: 48000
// (0xBB80) becomes 80 BB 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

struct Format {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// Little-endian 16-bit samples to and from bytes, whatever this machine's byte order.
void decode_samples(const char* bytes, std::size_t count, std::int16_t* out) {
    // memmove must not be given a null pointer even for zero bytes, and an empty vector's data()
    // may be null.
    if (count == 0) return;  // an empty clip's buffers may have no storage at all
    if constexpr (std::endian::native == std::endian::little) {
        // memmove rather than memcpy, because mix_into_track decodes a buffer onto itself.
        std::memmove(out, bytes, 2 * count);
        return;
    }
    // Decoding in place works here too: both bytes of a sample are read before that same sample is
    // stored.
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
    }
}

void encode_samples(const std::int16_t* samples, std::size_t count, char* out) {
    if (count == 0) return;
    if constexpr (std::endian::native == std::endian::little) {
        std::memmove(out, samples, 2 * count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[i]);
        out[2 * i] = static_cast<char>(u & 0xFF);
        out[2 * i + 1] = static_cast<char>(u >> 8);
    }
}

// 48 samples make a millisecond, so the limit is 2147483629 / 48 = 44739242 ms, a little over 12
// hours and 25 minutes.
constexpr std::uint64_t max_track_ms = max_wav_samples / 48;

CoreError track_too_long(std::uint64_t ms) {
    return CoreError::message("The voice track would be " + text::clock_text(ms) +
                              " long, but a WAV file holds at most " + text::clock_text(max_track_ms) +
                              ". Check the film's length and the cue times, then start the voicing again.");
}

// Fills the whole buffer or fails: pread may return fewer bytes than asked, so the pointer, the
// remaining size and the offset advance together until nothing is left. The descriptor's own file
// position is neither used nor moved.
Result<void> pread_all(int fd, char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0) {
            // A signal interrupted the call before anything was read; nothing has advanced, so the
            // same read is simply repeated.
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        // Past the end of a file that something shortened: what is missing reads as silence.
        if (got == 0) {
            std::memset(data, 0, size);
            return {};
        }
        data += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

// The counterpart of pread_all: a short write is continued from where it stopped. After a failure,
// part of the data may already be in the file.
Result<void> pwrite_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(CoreError::io_from_errno());
        }
        data += put;
        size -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return {};
}

}  // namespace

CoreError wav_format_error(std::string_view detail) {
    return CoreError::message("The audio is not a 48 kHz mono 16-bit WAV: " + std::string(detail) + ".");
}

namespace {

Result<void> parse_wav_into(std::string_view b, WavClip& clip) {
    const std::size_t len = b.size();
    // The form name at bytes 8 to 11 must be present, hence at least 12 bytes. The RIFF size at
    // bytes 4 to 7 is not consulted; the real length of the bytes counts instead.
    if (len <= 11 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        return fail(wav_format_error("no RIFF/WAVE header"));
    // 12 bytes of RIFF header and 8 of a chunk header are the least that could hold even an empty
    // data chunk.
    if (len < 20) return fail(wav_format_error("no data chunk"));

    std::optional<Format> format;
    // Offsets are 64-bit so that a chunk start plus a 32-bit size cannot wrap around, even for a
    // size of 0xFFFFFFFF.
    std::uint64_t at = 12;
    while (at + 8 <= len) {
        const std::string_view id = b.substr(at, 4);
        const std::uint32_t size = read_u32(b, at + 4);
        const std::uint64_t start = at + 8;
        // A chunk that claims more than the file holds ends with the file.
        const std::uint64_t end = std::min<std::uint64_t>(start + size, len);
        const std::uint64_t n = end - start;
        // The last field read, the bit depth, sits at bytes 14 and 15, so a shorter fmt chunk is
        // passed over as if it were absent. Extra bytes after the 16th are ignored.
        if (id == "fmt " && n >= 16) {
            format = Format{read_u16(b, start), read_u16(b, start + 2), read_u32(b, start + 4),
                            read_u16(b, start + 14)};
        } else if (id == "data") {
            // The samples are judged by the format read so far, so a fmt chunk that comes after
            // the data does not count. The first data chunk settles the result either way.
            if (!format) return fail(wav_format_error("no fmt chunk before the data"));
            if (format->tag != 1 || format->channels != 1 || format->rate != 48000 || format->bits != 16)
                return fail(wav_format_error("format " + std::to_string(format->tag) + ", " +
                                             std::to_string(format->channels) + " channel(s), " +
                                             std::to_string(format->rate) + " Hz, " +
                                             std::to_string(format->bits) + "-bit"));
            // An odd last byte is half a sample and is dropped: 7 bytes give 3 samples. Resizing a
            // reused clip keeps its capacity, so a shorter clip needs no new allocation.
            clip.samples.resize(n / 2);
            decode_samples(b.data() + start, clip.samples.size(), clip.samples.data());
            return {};
        }
        // RIFF chunks are padded to an even length and the padding is not counted in the size: a
        // chunk of 3 bytes starting at 20 ends at 23, and the next header is at 24.
        at = end + (size % 2);
    }
    return fail(wav_format_error("no data chunk"));
}

}  // namespace

Result<WavClip> parse_wav(std::string_view bytes) {
    WavClip clip;
    if (auto parsed = parse_wav_into(bytes, clip); !parsed) return fail(parsed.error());
    return clip;
}

Result<WavClip> read_wav(const std::filesystem::path& path) {
    std::string buffer;
    WavClip clip;
    if (auto read = read_wav_into(path, buffer, clip); !read) return fail(read.error());
    return clip;
}

Result<void> read_wav_into(const std::filesystem::path& path, std::string& buffer, WavClip& clip) {
    // The limit bounds how much a single clip may load. On failure the clip keeps its former
    // samples, as parsing has not begun.
    if (auto read = library::read_whole_file_into(path, buffer, clip_file_limit); !read) return read;
    return parse_wav_into(buffer, clip);
}

std::string wav_header(std::uint32_t n) {
    std::string h;
    h.reserve(44);
    h += "RIFF";
    // The RIFF size counts everything after its own field: 36 header bytes plus the samples. With
    // n at most max_wav_samples the largest value is 36 + 2 * 2147483629 = 4294967294, which still
    // fits in 32 bits.
    put_u32(h, 36 + 2 * n);
    h += "WAVE";
    h += "fmt ";
    put_u32(h, 16);
    put_u16(h, 1);
    put_u16(h, 1);
    put_u32(h, 48000);
    // Bytes per second: 48000 samples of 2 bytes. The next field, 2, is the size of one sample
    // frame.
    put_u32(h, 96000);
    put_u16(h, 2);
    put_u16(h, 16);
    h += "data";
    put_u32(h, 2 * n);
    return h;
}

Result<void> check_track_length(std::uint64_t track_ms) {
    if (track_ms > max_track_ms) return fail(track_too_long(track_ms));
    return {};
}

Result<void> write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    // Must come before the cast below, which would otherwise cut the count to 32 bits and produce
    // a header that disagrees with the data.
    if (samples.size() > max_wav_samples) return fail(track_too_long(samples.size() / 48));
    std::string bytes = wav_header(static_cast<std::uint32_t>(samples.size()));
    bytes.resize(44 + 2 * samples.size());
    encode_samples(samples.data(), samples.size(), bytes.data() + 44);
    return library::write_atomic(path, bytes);
}

std::span<const std::int16_t> trim_silence(std::span<const std::int16_t> samples) {
    // Both signs are compared directly instead of taking an absolute value, since -32768 has no
    // positive counterpart in 16 bits.
    auto loud = [](std::int16_t s) { return s >= 331 || s <= -331; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return {};
    // base() of a reverse iterator points one past the element it found, which is the end the span
    // needs. For 0, 400, 5, -331, 2 first is index 1 and last is index 4, so three samples remain
    // and the quiet 5 between the loud ones is kept.
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return samples.subspan(static_cast<std::size_t>(first - samples.begin()),
                           static_cast<std::size_t>(last - first));
}

TrackFile::TrackFile(TrackFile&& other) noexcept : fd_(other.fd_), samples_(other.samples_) {
    // The descriptor has one owner; at -1 the moved-from object's destructor closes nothing.
    other.fd_ = -1;
}

TrackFile& TrackFile::operator=(TrackFile&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        samples_ = other.samples_;
        other.fd_ = -1;
    }
    return *this;
}

TrackFile::~TrackFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The destructor cannot report a failed close, so a caller that needs to know calls this first. A
// second call, or one on an object without a file, succeeds.
Result<void> TrackFile::close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the number again even when
    // the close fails; by then the system may have given it to another file.
    fd_ = -1;
    if (::close(fd) != 0) return fail(CoreError::io_from_errno());
    return {};
}

Result<TrackFile> create_track_file(const std::filesystem::path& path, std::uint64_t n) {
    if (n > max_wav_samples) return fail(track_too_long(n / 48));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CoreError::io_from_errno());
    // From here on the object owns the descriptor, so each early return below closes it. The file
    // itself stays on disk.
    TrackFile track(fd, n);
    const std::string header = wav_header(static_cast<std::uint32_t>(n));
    if (auto written = pwrite_all(fd, header.data(), header.size(), 0); !written)
        return fail(written.error());
    // The file system fills the rest with zeros, which is silence, without anything written.
    if (::ftruncate(fd, static_cast<off_t>(44 + 2 * n)) != 0) return fail(CoreError::io_from_errno());
    return track;
}

Result<void> mix_into_track(TrackFile& track, std::uint64_t at, std::span<const std::int16_t> samples) {
    if (at >= track.samples()) return {};
    // In a track of 100 samples, a clip of 20 placed at 90 is cut to m = 10. Subtracting cannot
    // underflow because `at` is below the length.
    const std::size_t m =
        static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), track.samples() - at));
    if (m == 0) return {};
    // 44 header bytes, then two bytes a sample: sample 90 starts at byte 224.
    const std::uint64_t offset = 44 + 2 * at;
    std::vector<std::int16_t>& mixed = track.mix_buffer();
    // Zeroes the whole stretch, since the part past written_end is not read and must count as
    // silence. The buffer keeps its capacity between clips.
    mixed.assign(m, 0);
    char* bytes = reinterpret_cast<char*>(mixed.data());
    // Only what earlier clips wrote is read back; the rest of a new track is known to be silence,
    // and reading it would only make the system fill pages with zeros.
    const std::uint64_t written =
        std::min<std::uint64_t>(track.written_end() > at ? track.written_end() - at : 0, m);
    // With m = 10 at sample 90 and written_end at 95, only 5 samples are read. Gaps between clips
    // lie below the mark too and read back as the file's zeros.
    if (written > 0) {
        if (auto read = pread_all(track.fd(), bytes, 2 * written, offset); !read) return read;
        decode_samples(bytes, written, mixed.data());
    }
    for (std::size_t i = 0; i < m; ++i) {
        // The sum is made in int, where two 16-bit values cannot overflow: 30000 + 10000 = 40000,
        // which is then held at 32767 instead of wrapping to a negative sample.
        const int sum = static_cast<int>(mixed[i]) + static_cast<int>(samples[i]);
        mixed[i] = static_cast<std::int16_t>(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
    }
    encode_samples(mixed.data(), m, bytes);
    if (auto written_now = pwrite_all(track.fd(), bytes, 2 * m, offset); !written_now) return written_now;
    // Moved only after the write succeeded. The mark never goes back, so clips may come in any
    // order and may overlap.
    track.wrote_up_to(at + m);
    return {};
}

}  // namespace core::voice
