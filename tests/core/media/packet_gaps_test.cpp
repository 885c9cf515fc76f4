// Holes told by packet times: the reader and its rules on lists of packets written out here, and
// ffprobe's list of real files, one with a segment its stream lost and one whose frames are stored
// out of order.

#include "core/media/packet_gaps.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/media/probe.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::media;
namespace fs = std::filesystem;

struct Packet {
    double time_s;
    double duration_s;
};
using Packets = std::vector<Packet>;

// Packets every `step_s` from `from_s` until `to_s`, each lasting its step.
Packets every(double step_s, double from_s, double to_s) {
    Packets packets;
    for (int i = 0; from_s + i * step_s < to_s - 1e-9; ++i) packets.push_back({from_s + i * step_s, step_s});
    return packets;
}
Packets joined(Packets first, const Packets& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

std::optional<StreamPackets> read_all(const Packets& packets) {
    PacketTimes reader;
    for (const Packet& packet : packets) reader.add(packet.time_s, packet.duration_s);
    return reader.finish();
}

TEST(PacketGaps, AHoleIsAGapInATrackOrAStretchOneTrackLacksBeyondASecond) {
    const Packets picture = every(0.1, 0, 10);
    const Packets sound = every(0.021333, 0, 10);
    const Packets none;
    // Stored as H.264 stores a picture with B-frames: each group's last frame ahead of the two
    // shown before it.
    Packets reordered;
    for (int group = 0; group < 33; ++group)
        for (int i : {2, 0, 1}) reordered.push_back({(group * 3 + i) * 0.1, 0.1});
    HoleAllowance part;
    part.picture_starts_at_keyframe = true;
    HoleAllowance made_short;
    made_short.sound_shorter_s = 1.5;
    struct Case {
        const char* what;
        Packets picture, sound;
        HoleAllowance allowance;
        std::optional<Hole> hole;
    };
    const std::vector<Case> cases = {
        {"no gap", picture, sound, {}, std::nullopt},
        {"no gap, the picture's frames stored out of order", reordered, every(0.021333, 0, 9.9), {}, std::nullopt},
        {"a gap in the picture only", joined(every(0.1, 0, 4), every(0.1, 8, 10)), sound, {},
         Hole{Track::picture, {3.9, 8}, true}},
        {"a gap in the sound only", picture, joined(every(0.02, 0, 5), every(0.02, 7, 10)), {},
         Hole{Track::sound, {4.98, 7}, true}},
        {"a gap of under a second is none", joined(every(0.1, 0, 4), every(0.1, 4.8, 10)), sound, {}, std::nullopt},
        {"a slide show of a picture every three seconds", every(3, 0, 30), every(0.02, 0, 30), {}, std::nullopt},
        {"a slide show that lost twenty seconds", joined(every(3, 0, 9), every(3, 30, 60)), every(0.02, 0, 60), {},
         Hole{Track::picture, {6, 30}, true}},
        {"a sound that starts late", picture, every(0.02, 3, 10), {}, Hole{Track::sound, {0, 3}, false}},
        {"a sound that ends early", picture, every(0.02, 0, 7), {}, Hole{Track::sound, {7, 10}, false}},
        {"a sound that ends under a second early", picture, every(0.02, 0, 9.2), {}, std::nullopt},
        {"a picture that starts late", every(0.1, 3, 10), sound, {}, Hole{Track::picture, {0, 3}, false}},
        {"a part's picture starts at its keyframe", every(0.1, 3, 10), sound, part, std::nullopt},
        {"a part's sound that starts late", picture, every(0.02, 3, 10), part, Hole{Track::sound, {0, 3}, false}},
        {"a sound made shorter, as the media declares", picture, every(0.02, 0, 8.5), made_short, std::nullopt},
        {"a sound shorter than it was made", picture, every(0.02, 0, 7), made_short,
         Hole{Track::sound, {7, 10}, false}},
        {"the picture alone", joined(every(0.1, 0, 4), every(0.1, 8, 10)), none, {},
         Hole{Track::picture, {3.9, 8}, true}},
        {"the sound alone", none, every(0.02, 3, 10), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Hole> hole = find_hole(read_all(c.picture), read_all(c.sound), c.allowance);
        ASSERT_EQ(hole.has_value(), c.hole.has_value());
        if (!hole) continue;
        EXPECT_EQ(hole->track, c.hole->track);
        EXPECT_NEAR(hole->at.from_s, c.hole->at.from_s, 0.03);
        EXPECT_NEAR(hole->at.to_s, c.hole->at.to_s, 0.03);
        EXPECT_EQ(hole->between_packets, c.hole->between_packets);
    }
}

TEST(PacketGaps, AStreamsPacketsTellItsStartItsEndAndItsUsualStep) {
    Packets stored;  // out of order, as B-frames are stored, with a packet that tells no duration
    for (int group = 0; group < 10; ++group)
        for (int i : {0, 3, 1, 2}) stored.push_back({1.5 + (group * 4 + i) * 0.04, i == 3 && group == 5 ? 0 : 0.04});
    const std::optional<StreamPackets> read = read_all(stored);
    ASSERT_TRUE(read);
    EXPECT_DOUBLE_EQ(read->first_s, 1.5);
    EXPECT_NEAR(read->end_s, 1.5 + 39 * 0.04 + 0.04, 1e-9) << "the last shown packet ends it";
    // The usual step is read to within 5 % of its length.
    EXPECT_GE(read->usual_step_s, 0.04);
    EXPECT_LE(read->usual_step_s, 0.042);
    EXPECT_NEAR(read->longest_step.to_s - read->longest_step.from_s, 0.04, 1e-9);

    const std::optional<StreamPackets> one = read_all({{2, 0.1}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->usual_step_s, 0);
    EXPECT_FALSE(gap_in(*one));
    EXPECT_FALSE(read_all({}));
}

class FilePacketGaps : public ::testing::Test {
protected:
    testing_support::TempDir tmp;

    FilePackets packets_of(const fs::path& file) {
        auto probed = probe_media_tracks(file);
        EXPECT_TRUE(probed.ok()) << probed.error().message();
        if (!probed) return {};
        auto packets = read_file_packets(file, probed->picture.stream, probed->sound.stream, jobs::ControlReceiver());
        EXPECT_TRUE(packets.ok()) << packets.error().message();
        return packets.ok() ? *packets : FilePackets{};
    }
};

TEST_F(FilePacketGaps, ASegmentLostFromAStreamIsAHoleInBothTracks) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // ffmpeg reads the playlist as it reads one on a site, and passes over the segment it cannot open.
    const fs::path playlist = testing_support::media_file("h264_aac_hls.m3u8");
    const std::string text = testing_support::read_text(playlist);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !line.starts_with('#') && line != "h264_aac_hls3.ts")
            fs::copy_file(playlist.parent_path() / line, tmp.path() / line);
    testing_support::write_file(tmp.path() / "stream.m3u8", text);
    const fs::path film = tmp.path() / "film.mp4";
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-i", (tmp.path() / "stream.m3u8").string(), "-c", "copy", film.string()}),
              "");

    const FilePackets packets = packets_of(film);
    ASSERT_TRUE(packets.picture && packets.sound);
    const std::optional<Hole> hole = find_hole(packets.picture, packets.sound, {});
    ASSERT_TRUE(hole);
    EXPECT_EQ(hole->track, Track::picture);
    EXPECT_NEAR(hole->at.from_s - packets.picture->first_s, 5.9, 0.05);
    EXPECT_NEAR(hole->at.to_s - packets.picture->first_s, 8, 0.05);
    const std::optional<TimeSpan> heard = gap_in(*packets.sound);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->to_s - heard->from_s, 2, 0.1);
}

TEST_F(FilePacketGaps, AFilmWhoseFramesAreStoredOutOfOrderHasNoHole) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path film = tmp.path() / "b-frames.mp4";
    testing_support::make_media({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=6", "-f", "lavfi", "-i",
                                 "sine=sample_rate=48000:duration=6", "-c:v", "libx264", "-bf", "3", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac"},
                                film);
    const FilePackets packets = packets_of(film);
    ASSERT_TRUE(packets.picture && packets.sound);
    EXPECT_FALSE(find_hole(packets.picture, packets.sound, {}));
    EXPECT_NEAR(packets.picture->usual_step_s, 0.1, 0.006);
    EXPECT_NEAR(packets.picture->end_s - packets.picture->first_s, 6, 0.05);
    EXPECT_NEAR(packets.sound->end_s - packets.sound->first_s, 6, 0.05);
}

}  // namespace
