#pragma once
// Holes in a file, told by the times of its packets. ffmpeg, cutting a part out of a stream in
// segments, skips a segment it cannot open and goes on: the file keeps its length, as its times
// jump over what is missing, so only the packets tell. A segment lost takes its time out of every
// track at once, while a frame held for seconds, a sound that starts late or a long last picture
// leaves the other track playing: a hole is time that none of the file's tracks covers. ffprobe
// lists the packets in the order they are stored; they are read a line at a time, and each stream
// keeps a few hundred numbers and its steps of more than a second between packets (at most one for
// each second it lasts, and in a film mostly none), so a two-hour film's half a million packets
// are never held at once.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/jobs/control.hpp"

namespace core::media {

/// A stretch of a file's time, in seconds.
struct TimeSpan {
    double from_s = 0;
    double to_s = 0;
};

/// What one stream's packets tell, in the file's time. A stream covers its time from its first
/// packet to its last, but for its gaps, and then its last packet's duration. Within a gap the
/// duration of the packet before it counts for nothing: an MP4 gives each packet the duration up
/// to the next, so there the packets before a segment lost would last over it.
struct StreamPackets {
    double first_s = 0;  // the earliest packet's time
    double last_s = 0;   // the latest packet's time
    double end_s = 0;    // where the latest packet ends: its time and its duration
    // The median step from one packet's time to the next, in time order; 0 for a single packet.
    double usual_step_s = 0;
    // The steps of more than a second from one packet's time to the next's, in time order: the
    // stretches between its first packet and its last that it leaves uncovered.
    std::vector<TimeSpan> gaps;
};

/// Reads one stream's packets as ffprobe lists them: in the order they are stored, which for a
/// picture with frames stored ahead of those shown before them (B-frames) is not quite the order
/// they are shown in.
class PacketTimes {
public:
    /// Takes a packet's time and its duration (0 when it tells none).
    void add(double time_s, double duration_s);
    /// Returns what the packets told, once all are in; none when there were none.
    std::optional<StreamPackets> finish();

private:
    void step_to(double time_s);

    // The newest packets, in time order, until those stored out of order have come.
    std::vector<double> waiting_;
    std::optional<double> last_;
    std::optional<StreamPackets> seen_;
    // How many steps fell into each band of lengths, every band 5 % longer than the one before.
    std::array<std::uint64_t, 400> steps_{};
    std::uint64_t step_count_ = 0;
};

/// Returns the hole of a file of one stream: its longest step between packets, when that is longer
/// than a second and than five of its usual steps (so a slide show of one picture every few
/// seconds has none).
std::optional<TimeSpan> gap_in(const StreamPackets& stream);

enum class Track { picture, sound };

/// A stretch of the file that one of its tracks lacks.
struct Hole {
    Track track = Track::picture;  // the picture, where there is one, for a stretch no track covers
    TimeSpan at;
    // Between two of its packets, where no track covers the file; else at an end, where the other
    // track goes on.
    bool between_packets = true;
};

/// How far a picture and a sound may differ at their ends without a hole.
struct HoleAllowance {
    // A part's picture begins at the first keyframe at or after its start, its sound where asked:
    // a sound that begins after its picture lacks the part's start, a picture that begins after
    // its sound does not. A whole file is judged from its first packet, where a track that begins
    // late is covered by the other.
    bool part = false;
    // How much shorter than the other each was made, as the media it came from declares.
    double sound_shorter_s = 0;
    double picture_shorter_s = 0;
};

/// Finds a hole: the longest stretch from the file's first packet to its last that neither the
/// picture nor the sound covers, when longer than a second and than five usual steps of the track
/// that steps the most often (for a file of one track, a gap in it); else, of a picture and a
/// sound, a track that lacks more than a second beyond the allowance of what the other holds: its
/// end, where the other still starts packets after it, or in a part the sound its start.
std::optional<Hole> find_hole(const std::optional<StreamPackets>& picture, const std::optional<StreamPackets>& sound,
                              const HoleAllowance& allowance);

/// The packets of a file's picture and sound; none for a track not asked or without packets.
struct FilePackets {
    std::optional<StreamPackets> picture;
    std::optional<StreamPackets> sound;
};

/// Runs ffprobe on a file and reads the packets of its picture and its sound, each named by its
/// number among the file's streams. Packets to be decoded but never shown (stored before a cut's
/// start) are passed over.
Result<FilePackets> read_file_packets(const std::filesystem::path& path, std::optional<std::uint32_t> picture_stream,
                                      std::optional<std::uint32_t> sound_stream,
                                      const jobs::ControlReceiver& control);

}  // namespace core::media
