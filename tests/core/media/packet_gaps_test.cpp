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

TEST(PacketGaps, AHoleIsTimeNoTrackCoversOrAStretchOneTrackLacksBeyondASecond) {
    const Packets picture = every(0.1, 0, 10);
    const Packets sound = every(0.021333, 0, 10);
    const Packets none;
    // Stored as H.264 stores a picture with B-frames: each group's last frame ahead of the two
    // shown before it.
    Packets reordered;
    for (int group = 0; group < 33; ++group)
        for (int i : {2, 0, 1}) reordered.push_back({(group * 3 + i) * 0.1, 0.1});
    // Twenty seconds of picture and sound, one frame held from 5 to 12 seconds (or to 6.5): an MP4
    // tells its packet's seven seconds, a WebM the duration of one frame.
    const double mp4_frame = 0.04, webm_frame = 1.0 / 30;
    const Packets held_in_mp4 = joined(joined(every(mp4_frame, 0, 5), {{5, 7}}), every(mp4_frame, 12, 20));
    const Packets held_in_webm = joined(every(webm_frame, 0, 5 + webm_frame), every(webm_frame, 12, 20));
    const Packets held_briefly = joined(every(webm_frame, 0, 5 + webm_frame), every(webm_frame, 6.5, 20));
    const Packets heard_all_along = every(0.02, 0, 20);
    // A slide show of one picture every ten seconds asked as the part from 15 to 45 of its minute,
    // cut where a server could seek: from the keyframe at its start, the last picture lasting past
    // the part's end. The MP4's last picture is cut at 35 seconds, its sound starts before its
    // picture.
    const Packets slides_in_webm = every(10, 0, 50);
    const Packets slides_in_mp4 = {{0, 10}, {10, 10}, {20, 15}};
    // One picture every ten seconds, only the last telling its duration.
    const Packets slides_untimed = {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {40, 0}, {50, 10}};
    // A segment of a stream lost: its time taken out of every track at once.
    const Packets lost_picture = joined(every(0.1, 0, 6), every(0.1, 10, 16));
    const Packets lost_sound = joined(every(0.021333, 0, 6), every(0.021333, 10, 16));
    // An MP4 gives each packet the duration up to the next: those before the segment last over it.
    auto lasting_over_it = [](Packets packets) {
        for (std::size_t i = 0; i + 1 < packets.size(); ++i)
            packets[i].duration_s = packets[i + 1].time_s - packets[i].time_s;
        return packets;
    };
    HoleAllowance part;
    part.part = true;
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
        {"a segment lost from a stream", lost_picture, lost_sound, {}, Hole{Track::picture, {6, 10}, true}},
        {"a segment lost from a part", lost_picture, lost_sound, part, Hole{Track::picture, {6, 10}, true}},
        {"a segment lost from an MP4", lasting_over_it(lost_picture), lasting_over_it(lost_sound), {},
         Hole{Track::picture, {6, 10}, true}},
        {"a gap in the picture only, the sound going on", joined(every(0.1, 0, 4), every(0.1, 8, 10)), sound,
         {}, std::nullopt},
        {"a gap in the sound only, the picture going on", picture,
         joined(every(0.02, 0, 5), every(0.02, 7, 10)), {}, std::nullopt},
        {"gaps in both, apart", joined(every(0.1, 0, 3), every(0.1, 5, 10)),
         joined(every(0.02, 0, 6), every(0.02, 8, 10)), {}, std::nullopt},
        {"gaps in both, overlapping by two seconds", joined(every(0.1, 0, 3), every(0.1, 7, 10)),
         joined(every(0.02, 0, 5), every(0.02, 8, 10)), {}, Hole{Track::picture, {5, 7}, true}},
        {"gaps in both, overlapping by under a second", joined(every(0.1, 0, 3), every(0.1, 5.5, 10)),
         joined(every(0.02, 0, 5), every(0.02, 8, 10)), {}, std::nullopt},
        {"a frame held seven seconds in an MP4", held_in_mp4, heard_all_along, {}, std::nullopt},
        {"a frame held seven seconds in a WebM", held_in_webm, heard_all_along, {}, std::nullopt},
        {"a frame held a second and a half", held_briefly, heard_all_along, {}, std::nullopt},
        {"a frame held in a part", held_in_webm, heard_all_along, part, std::nullopt},
        {"a held frame hides no sound lost under it", held_in_webm,
         joined(every(0.02, 0, 8), every(0.02, 10, 20)), {}, Hole{Track::picture, {8, 10}, true}},
        {"a sound that starts late while the picture holds a frame",
         joined(every(0.1, 0, 1), every(0.1, 2.5, 10)), every(0.02, 3, 10), {},
         Hole{Track::picture, {0.9, 2.5}, true}},
        {"a slide show of a picture every three seconds", every(3, 0, 30), every(0.02, 0, 30), {}, std::nullopt},
        {"a slide show whose pictures tell no duration",
         slides_untimed, every(0.02, 0, 60), {}, std::nullopt},
        {"a slide show that lost twenty seconds", joined(every(3, 0, 9), every(3, 30, 60)),
         joined(every(0.02, 0, 9), every(0.02, 30, 60)), {}, Hole{Track::picture, {9, 30}, true}},
        {"sound lost between slides that tell no duration", slides_untimed,
         joined(every(0.02, 0, 22), every(0.02, 24, 60)), {}, Hole{Track::picture, {22, 24}, true}},
        {"a slide show's part in a WebM, its last picture lasting past the sound", slides_in_webm,
         every(0.02, 0, 44.98), part, std::nullopt},
        {"a slide show's part in an MP4", slides_in_mp4, every(0.021333, -1.005, 30.01), part, std::nullopt},
        {"a whole slide show whose sound ends in its last picture", every(10, 0, 60), every(0.02, 0, 55), {},
         std::nullopt},
        {"a WebM whose sound starts three seconds after its picture", every(0.04, 0, 20),
         every(0.02, 2.987, 20.001), {}, std::nullopt},
        {"a sound that starts late", picture, every(0.02, 3, 10), {}, std::nullopt},
        {"a sound that ends early", picture, every(0.02, 0, 7), {}, Hole{Track::sound, {7, 10}, false}},
        {"a sound that ends under a second early", picture, every(0.02, 0, 9.2), {}, std::nullopt},
        {"a sound that ends in a last frame held in an MP4", joined(every(mp4_frame, 0, 15), {{15, 5}}),
         every(0.02, 0, 15.5), {}, std::nullopt},
        {"a picture that starts late", every(0.1, 3, 10), sound, {}, std::nullopt},
        {"a picture that ends early", every(0.1, 0, 7), sound, {}, Hole{Track::picture, {7, 10}, false}},
        {"a part's picture starts at its keyframe", every(0.1, 3, 10), sound, part, std::nullopt},
        {"a part's sound that starts late", picture, every(0.02, 3, 10), part, Hole{Track::sound, {0, 3}, false}},
        {"a part's sound that ends early", picture, every(0.02, 0, 7), part,
         Hole{Track::sound, {7, 10}, false}},
        {"a sound made shorter, as the media declares", picture, every(0.02, 0, 8.5), made_short, std::nullopt},
        {"a sound shorter than it was made", picture, every(0.02, 0, 7), made_short,
         Hole{Track::sound, {7, 10}, false}},
        {"the picture alone", joined(every(0.1, 0, 4), every(0.1, 8, 10)), none, {},
         Hole{Track::picture, {3.9, 8}, true}},
        // Its frame held can't be told from a segment lost.
        {"the picture alone, a frame held in an MP4", held_in_mp4, none, {},
         Hole{Track::picture, {5, 12}, true}},
        {"a slide show alone that lost twenty seconds", joined(every(3, 0, 9), every(3, 30, 60)), none, {},
         Hole{Track::picture, {6, 30}, true}},
        {"the sound alone", none, every(0.02, 3, 10), {}, std::nullopt},
        {"the sound alone, a segment lost", none, lost_sound, {}, Hole{Track::sound, {6, 10}, true}},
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
    EXPECT_NEAR(read->last_s, 1.5 + 39 * 0.04, 1e-9);
    EXPECT_TRUE(read->gaps.empty());

    const std::optional<StreamPackets> one = read_all({{2, 0.1}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->usual_step_s, 0);
    EXPECT_FALSE(gap_in(*one));
    EXPECT_FALSE(read_all({}));
}

TEST(PacketGaps, AStreamsGapsAreItsStepsOfMoreThanASecondBetweenPackets) {
    struct Case {
        const char* what;
        Packets packets;
        std::vector<TimeSpan> gaps;
    };
    const std::vector<Case> cases = {
        {"a step of more than a second", joined(every(0.04, 0, 2), every(0.04, 5, 6)), {{1.96, 5}}},
        // As an MP4 tells the packet before a segment lost.
        {"a packet that lasts up to the next", joined(joined(every(0.04, 0, 2), {{2, 3}}), every(0.04, 5, 6)),
         {{2, 5}}},
        {"a step of under a second is none", joined(every(0.04, 0, 2), every(0.04, 2.9, 6)), {}},
        {"stored out of order", Packets{{0, 0.5}, {2, 0.5}, {1, 0.5}, {5, 0.5}, {4, 0.5}, {9, 0.5}},
         {{2, 4}, {5, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<StreamPackets> read = read_all(c.packets);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->gaps.size(), c.gaps.size());
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_NEAR(read->gaps[i].from_s, c.gaps[i].from_s, 1e-9);
            EXPECT_NEAR(read->gaps[i].to_s, c.gaps[i].to_s, 1e-9);
        }
    }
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
    EXPECT_NEAR(hole->at.from_s - packets.picture->first_s, 6, 0.05);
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
