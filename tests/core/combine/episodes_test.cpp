// Episodes of a finished film: the clean title, which files count as episodes, a real cut of a
// generated film into a folder whose path holds "%", real cuts of exports whose subtitles leave a
// long gap or cross a cut, and a fake ffmpeg for the command line and its failure.

#include "core/combine/episodes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/library/listing.hpp"
#include "core/media/probe.hpp"
#include "tests/support/camera_films.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/piece_seen.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using core::combine::clean_episode_title;
using core::combine::combine_split_episodes;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

TEST(EpisodeTitle, CleanedForFileNames) {
    struct Case {
        std::string title, clean;
    };
    const std::vector<Case> cases = {
        {"  My: Film?  ", "My Film"},
        {"...Pilot", "Pilot"},
        {"...", ""},
        {" . ", ""},
        {"a/b\\c*d\"e<f>g|h", "a b c d e f g h"},
        {"Tab\tand\x01" "control\xc2\x85" "end", "Tab and control end"},
        {"100%", "100%"},
        {"ស្រមោល ភាគ", "ស្រមោល ភាគ"},
        {"Mid.dle", "Mid.dle"},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_episode_title(c.title), c.clean) << c.title;
}

TEST(EpisodeFile, OfAnyTitle) {
    struct Case {
        std::string name;
        bool episode;
    };
    const std::vector<Case> cases = {
        {"Old ep-01.mp4", true},   {"Show.ep3.mp4", true},    {"x ep-100.mp4", true},
        {"Old ep-01.MP4", false},  {"Notes.txt", false},       {"Old ep-.mp4", false},
        {"Old ep01.mp4", false},   {"Old-ep-01.mp4", false},   {"Old ep-01.mkv", false},
        {"Old ep-1a.mp4", false},  {"Show.EP3.mp4", false},    {"ep-01.mp4", false},
    };
    for (const Case& c : cases) EXPECT_EQ(core::library::is_episode_file(c.name), c.episode) << c.name;
}

class Episodes : public ::testing::Test {
protected:
    Episodes() { env.unset("MORV_BIN_DIR"); }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path folder = tmp.path() / "50% dir" / "episodes";
};

TEST_F(Episodes, ARealFilmCutIntoNamedEpisodes) {
    const fs::path video = tmp.path() / "50% dir" / "Film.mp4";
    fs::create_directories(video.parent_path());
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "150", "-c:v",
                                                "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p",
                                                video.string()}),
              "");
    for (const char* old : {"Old ep-01.mp4", "Old ep-02.mp4", "Show.ep3.mp4", "Notes.txt", "Old ep-01.MP4"})
        write_file(folder / old, "old");

    auto episodes = combine_split_episodes(video, 60, folder, "  T: 100%? ");
    ASSERT_TRUE(episodes.ok()) << episodes.error().message();
    EXPECT_EQ(*episodes, (std::vector<fs::path>{folder / "T 100% ep-01.mp4", folder / "T 100% ep-02.mp4",
                                                folder / "T 100% ep-03.mp4"}));
    const double lengths[] = {60, 60, 30};
    for (std::size_t i = 0; i < 3; ++i) {
        auto facts = core::media::probe_media((*episodes)[i]);
        ASSERT_TRUE(facts.ok());
        EXPECT_NEAR(facts->duration_s, lengths[i], 0.5) << i;
    }
    EXPECT_TRUE(fs::exists(folder / "Notes.txt"));
    EXPECT_TRUE(fs::exists(folder / "Old ep-01.MP4"));
    EXPECT_FALSE(fs::exists(folder / "Old ep-01.mp4"));
    EXPECT_FALSE(fs::exists(folder / "Show.ep3.mp4"));

    // A title with nothing left refuses before anything is deleted.
    auto untitled = combine_split_episodes(video, 60, folder, "...");
    ASSERT_FALSE(untitled.ok());
    EXPECT_EQ(untitled.error().message(), "The film needs a title to name its episodes.");
    EXPECT_TRUE(fs::exists(folder / "T 100% ep-01.mp4"));
}

// Exports as the combine step writes them, cut into episodes of five seconds (the command asks a
// minute at least; the cut takes any length): one whose cues leave nine seconds without a word
// (an MP4 fills the gap with one empty cue, which ffmpeg's segment muxer copies whole into the
// episode where it starts), and one with a cue from 0:04.5 to 0:06. Every episode lasts as long as its picture,
// shows the cues of its own time (the crossing one in both episodes, each part within its own),
// and together they hold every packet of the film's picture and sound.
TEST_F(Episodes, EachEpisodeLastsAsLongAsItsPictureWithTheCuesOfItsTime) {
    struct Shown {
        double start, end;
        std::string text;
    };
    struct Case {
        std::string name;
        double seconds;
        std::string srt;
        std::vector<std::vector<Shown>> episodes;
    };
    const std::vector<Case> cases = {
        {"Gap", 15,
         "1\n00:00:01,000 --> 00:00:01,500\nOne\n\n2\n00:00:03,500 --> 00:00:04,000\nTwo\n\n"
         "3\n00:00:13,000 --> 00:00:13,500\nThree\n",
         {{{1, 1.5, "One"}, {3.5, 4, "Two"}}, {}, {{3, 3.5, "Three"}}}},
        {"Across", 12,
         "1\n00:00:01,500 --> 00:00:02,000\nBefore\n\n2\n00:00:04,500 --> 00:00:06,000\nAcross the cut\n\n"
         "3\n00:00:11,000 --> 00:00:11,500\nAfter\n",
         {{{1.5, 2, "Before"}, {4.5, 5, "Across the cut"}}, {{0, 1, "Across the cut"}}, {{1, 1.5, "After"}}}},
    };
    const double frame = 1.0 / 25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path film = tmp.path() / c.name;
        fs::create_directories(film);
        write_file(film / "cues.srt", c.srt);
        const fs::path video = film / (c.name + ".mp4");
        ASSERT_EQ(testing_support::make_subtitled_export(video, c.seconds, film / "cues.srt"), "");

        auto episodes = combine_split_episodes(video, 5, film / "episodes", c.name);
        ASSERT_TRUE(episodes.ok()) << episodes.error().message();
        ASSERT_EQ(episodes->size(), c.episodes.size());
        std::size_t picture_packets = 0, sound_packets = 0;
        for (std::size_t i = 0; i < episodes->size(); ++i) {
            SCOPED_TRACE((*episodes)[i].filename().string());
            const testing_support::PieceSeen seen = testing_support::piece_seen((*episodes)[i]);
            ASSERT_GT(seen.picture_end, 0);
            EXPECT_NEAR(seen.length, seen.picture_end, frame);
            EXPECT_LE(seen.subtitles_end, seen.picture_end + frame);
            for (const auto& [start, end, text] : seen.cues) EXPECT_LE(end, seen.picture_end + frame) << start;
            ASSERT_EQ(seen.shown.size(), c.episodes[i].size());
            for (std::size_t k = 0; k < seen.shown.size(); ++k) {
                EXPECT_EQ(seen.shown[k].text, c.episodes[i][k].text);
                EXPECT_NEAR(seen.shown[k].start_ms / 1000.0, c.episodes[i][k].start, frame) << seen.shown[k].text;
                EXPECT_NEAR(seen.shown[k].end_ms / 1000.0, c.episodes[i][k].end, frame) << seen.shown[k].text;
            }
            picture_packets += seen.picture_packets;
            sound_packets += seen.sound_packets;
        }
        const testing_support::PieceSeen whole = testing_support::piece_seen(video);
        EXPECT_EQ(picture_packets, whole.picture_packets);
        EXPECT_EQ(sound_packets, whole.sound_packets);
        // The cut's working files are gone with it.
        EXPECT_FALSE(fs::exists(film / ".work" / "episodes"));
    }
}

// Films as cameras write them, their timecode in a track of its own (MP4, MOV, a GoPro's MP4 with
// its telemetry besides) or as the picture's tag (Matroska), cut every three seconds: each episode
// lasts as long as its picture, carries the film's timecode in a track of its own length, and
// keeps the telemetry where it fell.
TEST_F(Episodes, CameraFilmsWithATimecodeAreCutIntoEpisodesAsLongAsTheirPictures) {
    struct Case {
        const char* name;
        bool telemetry;
        std::vector<std::string> first_data;  // the data tracks of the first episode
    };
    const std::vector<Case> cases = {
        {"camera.mp4", false, {"tmcd"}},
        {"camera.mov", false, {"tmcd"}},
        {"camera.mkv", false, {"tmcd"}},
        {"gopro.mp4", true, {"gpmd", "tmcd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path film = tmp.path() / c.name;
        fs::create_directories(film);
        const fs::path video = film / c.name;
        ASSERT_EQ(testing_support::make_camera_film(video, 7, c.telemetry), "");
        auto episodes = combine_split_episodes(video, 3, film / "episodes", "Camera");
        ASSERT_TRUE(episodes.ok()) << episodes.error().message();
        ASSERT_EQ(episodes->size(), 3u);
        for (const fs::path& episode : *episodes) {
            SCOPED_TRACE(episode.filename().string());
            testing_support::expect_camera_piece(episode);
            const std::vector<std::string> data = testing_support::data_tracks(episode);
            EXPECT_EQ(std::count(data.begin(), data.end(), "tmcd"), 1);
        }
        EXPECT_EQ(testing_support::data_tracks(episodes->front()), c.first_data);
    }
}

// A film trimmed without re-encoding, cut where its keyframes allow (10 s apart): the first episode
// shows the pictures the film's edit list hid, and each mark an episode shows is heard and
// captioned with it.
TEST_F(Episodes, ATrimmedFilmsEpisodesKeepTheirCuesWithThePictureAndSound) {
    const fs::path video = tmp.path() / "Trimmed" / "trimmed.mp4";
    fs::create_directories(video.parent_path());
    ASSERT_EQ(testing_support::make_trimmed_film(video), "");
    auto episodes = combine_split_episodes(video, 6, video.parent_path() / "episodes", "Trimmed");
    ASSERT_TRUE(episodes.ok()) << episodes.error().message();
    ASSERT_EQ(episodes->size(), 3u);
    std::vector<std::vector<double>> marks;
    for (const fs::path& episode : *episodes) marks.push_back(testing_support::expect_marks_together(episode));
    ASSERT_EQ(marks, (std::vector<std::vector<double>>{{marks[0].at(0)}, {marks[1].at(0)}, {}}));
    EXPECT_NEAR(marks[0][0], 8.32, 0.05);
    EXPECT_NEAR(marks[1][0], 3.32, 0.05);
}

// The real ffmpeg refusing a cut after it began to write the first episode (an MP4 cannot hold a
// Matroska film's SRT subtitles as they are): neither that episode nor the folder is left.
TEST_F(Episodes, ARealCutThatFailsLeavesNoEpisode) {
    const fs::path film = tmp.path() / "Subtitled";
    fs::create_directories(film);
    write_file(film / "cues.srt", "1\n00:00:01,000 --> 00:00:02,000\nOne\n");
    const fs::path mp4 = film / "made.mp4";
    ASSERT_EQ(testing_support::make_subtitled_export(mp4, 4, film / "cues.srt"), "");
    const fs::path video = film / "Subtitled.mkv";
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-i", mp4.string(), "-map", "0", "-c:v", "copy", "-c:a", "copy",
                                                "-c:s", "srt", video.string()}),
              "");
    auto failed = combine_split_episodes(video, 2, film / "episodes", "Subtitled");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message().starts_with("ffmpeg failed: ")) << failed.error().message();
    EXPECT_FALSE(fs::exists(film / "episodes"));
    EXPECT_FALSE(fs::exists(film / ".work" / "episodes"));
}

TEST_F(Episodes, CommandLineAndFailure) {
    env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
    write_program(tmp.path() / "bin" / "ffmpeg",
                  "echo \"$*\" > '" + (tmp.path() / "args").string() + "'\necho '  no space left  ' >&2\nexit 1\n");
    write_file(folder / "Show ep-01.mp4", "old");
    auto failed = combine_split_episodes("/films/Show.mkv", 1800, folder, "Show");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: no space left");
    // The episodes are cut among the film's working files and moved into the folder once whole.
    const fs::path work = folder.parent_path() / ".work" / "episodes";
    std::string doubled = work.string();
    for (std::size_t at = doubled.find('%'); at != std::string::npos; at = doubled.find('%', at + 2))
        doubled.insert(at, "%");
    // A film ffprobe cannot read keeps its pictures, sounds and subtitles.
    EXPECT_EQ(read_text(tmp.path() / "args"),
              "-nostdin -v error -y -i /films/Show.mkv -map 0:v? -map 0:a? -map 0:s? -c copy -f segment "
              "-segment_time 1800 -segment_start_number 1 -reset_timestamps 1 -segment_format mp4 "
              "-segment_list_type csv -segment_list " + (work / "episodes.csv").string() + " " + doubled +
                  "/Show ep-%02d.mp4\n");
    EXPECT_FALSE(fs::exists(folder / "Show ep-01.mp4"));  // deleted before the cut
    EXPECT_FALSE(fs::exists(folder.parent_path() / ".work" / "episodes"));  // a failed cut leaves no working files
}

TEST_F(Episodes, AFailedCutRemovesTheFolderItMadeWhileItIsEmpty) {
    env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
    fs::create_directories(folder.parent_path());
    // ffmpeg failing before it wrote an episode: no empty folder stays.
    write_program(tmp.path() / "bin" / "ffmpeg", "echo 'Invalid data found when processing input' >&2\nexit 1\n");
    auto failed = combine_split_episodes("/films/Show.mkv", 1800, folder, "Show");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "ffmpeg failed: Invalid data found when processing input");
    EXPECT_FALSE(fs::exists(folder));

    // A run that wrote an episode where its pattern says before it failed leaves none behind, and
    // no empty folder either.
    write_program(tmp.path() / "bin" / "ffmpeg",
                  "for last; do :; done\necho part > \"$(printf \"$last\" 1)\"\n"
                  "echo 'No space left on device' >&2\nexit 1\n");
    auto partial = combine_split_episodes("/films/Show.mkv", 1800, folder, "Show");
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().message(), "ffmpeg failed: No space left on device");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder.parent_path() / ".work" / "episodes"));
    fs::create_directories(folder);

    // A folder that was there before stays, empty or not.
    write_program(tmp.path() / "bin" / "ffmpeg", "exit 1\n");
    ASSERT_FALSE(combine_split_episodes("/films/Show.mkv", 1800, folder, "Show").ok());
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
