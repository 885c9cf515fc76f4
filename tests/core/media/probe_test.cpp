// Media facts from ffprobe: the real ffprobe on small media made with ffmpeg's own sources, and
// the field rules on ffprobe answers written by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::media;
using records::MediaFacts;
using testing_support::make_media;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Runs the field rules alone on an answer written by hand, with no ffprobe started. The text is
// shown if it does not parse, since a slip in a case's JSON would otherwise look like a wrong
// rule.
MediaFacts facts_of(const std::string& json) {
    auto value = json::json_value_from_str(json);
    EXPECT_TRUE(value.ok()) << json;
    return media_facts_from_probe(*value);
}

// For the tests that run the real programs. The folder and the environment are members, so they
// last as long as the test and are made anew for the next one.
class ProbeMedia : public ::testing::Test {
protected:
    void SetUp() override {
        MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
        // The probe looks for ffprobe in this folder, so the program checked for above is the one
        // that runs.
        env.set("MORV_BIN_DIR", "/usr/bin");
    }
    TempDir tmp;
    ScopedEnv env;
};

TEST_F(ProbeMedia, AVideoWithSound) {
    // The name has spaces and brackets: it travels as one argument, unquoted.
    auto film = tmp.path() / "a film (1).mp4";
    // Both sources run without end, so -t stands after them, as an option of the output, and cuts
    // the film at one second. The sine has one channel and -ac makes it two, so the count read
    // below comes from the file and not from the source.
    make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "mpeg4", "-c:a", "aac", "-ac", "2"},
               film);
    auto facts = probe_media(film);
    ASSERT_TRUE(facts.ok()) << facts.error().message();
    // Not exact: AAC is stored in frames of 1024 samples, about 21 ms at 48000 Hz, which do not
    // end on the second.
    EXPECT_NEAR(facts->duration_s, 1.0, 0.1);
    EXPECT_EQ(facts->size_bytes, fs::file_size(film));
    // ffprobe names the whole family of formats that one reader handles, and the container is kept
    // as that list, not cut to its first name.
    EXPECT_EQ(facts->container, "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(facts->width, 320u);
    EXPECT_EQ(facts->height, 240u);
    EXPECT_EQ(facts->video_codec, "mpeg4");
    EXPECT_EQ(facts->fps, 25.0);
    EXPECT_EQ(facts->audio_codec, "aac");
    EXPECT_EQ(facts->audio_channels, 2u);
    EXPECT_EQ(facts->audio_sample_rate, 48000u);
}

TEST_F(ProbeMedia, AFilmWithACommentaryAheadOfItsSound) {
    auto film = tmp.path() / "commentary.mp4";
    ASSERT_EQ(testing_support::make_two_sound_film(film, 0.5, 2, 1), "");
    auto probed = probe_media_tracks(film);
    ASSERT_TRUE(probed.ok()) << probed.error().message();
    // The index counts the sounds alone, from 0, so 1 is the second of the two.
    EXPECT_EQ(probed->sound.index, 1u);
    EXPECT_EQ(probed->sound.count, 2u);
    // Among all of the file's streams, as its packets are numbered: after the picture and the first sound.
    EXPECT_EQ(probed->picture.stream, 0u);
    EXPECT_EQ(probed->sound.stream, 2u);
    // The facts are those of the sound that was chosen: one channel, where the commentary ahead of
    // it has two. probe_media has to tell the same as probe_media_tracks.
    EXPECT_EQ(probed->facts.audio_channels, 1u);
    EXPECT_EQ(probe_media(film)->audio_channels, 1u);
}

TEST_F(ProbeMedia, SoundOnlyAndAnNtscRate) {
    auto wav = tmp.path() / "speech.wav";
    make_media({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000", "-t", "2", "-ac", "1"}, wav);
    auto sound = probe_media(wav);
    ASSERT_TRUE(sound.ok()) << sound.error().message();
    EXPECT_NEAR(sound->duration_s, 2.0, 0.01);
    EXPECT_EQ(sound->container, "wav");
    EXPECT_EQ(sound->audio_codec, "pcm_s16le");
    EXPECT_EQ(sound->audio_channels, 1u);
    EXPECT_EQ(sound->audio_sample_rate, 16000u);
    // What a file lacks is left without a value, not set to 0, and it is written as null in JSON,
    // so a reader can tell "no picture" from a picture of no width.
    EXPECT_EQ(sound->width, std::nullopt);
    EXPECT_EQ(sound->height, std::nullopt);
    EXPECT_EQ(sound->video_codec, std::nullopt);
    EXPECT_EQ(sound->fps, std::nullopt);
    EXPECT_EQ(*json::to_compact_json(sound->fps), "null");

    auto ntsc = tmp.path() / "ntsc.mkv";
    // 30000/1001 is 29.97003, a rate that a whole number could not hold. This file has no sound,
    // the reverse of the one above.
    make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001", "-t", "0.5", "-c:v", "ffv1"}, ntsc);
    auto video = probe_media(ntsc);
    ASSERT_TRUE(video.ok()) << video.error().message();
    ASSERT_TRUE(video->fps);
    EXPECT_NEAR(*video->fps, 29.97, 0.001);
    EXPECT_EQ(video->container, "matroska,webm");
    EXPECT_EQ(video->audio_codec, std::nullopt);
}

TEST_F(ProbeMedia, ACoverPictureAheadOfTheVideoIsPassedOver) {
    auto cover = tmp.path() / "cover.png";
    make_media({"-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1"}, cover);
    auto video = tmp.path() / "video.mp4";
    make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "mpeg4"}, video);
    auto both = tmp.path() / "both.mp4";
    // The maps hand ffmpeg the cover first and the video second, and the disposition marks the
    // output's first video stream as a cover. Both are copied as they are, so the codec, the width
    // of 320 against 64 and the rate tell which stream was taken.
    make_media({"-i", cover.string(), "-i", video.string(), "-map", "0", "-map", "1", "-c", "copy",
                "-disposition:v:0", "attached_pic"},
               both);
    auto facts = probe_media(both);
    ASSERT_TRUE(facts.ok()) << facts.error().message();
    EXPECT_EQ(facts->video_codec, "mpeg4");
    EXPECT_EQ(facts->width, 320u);
    EXPECT_EQ(facts->fps, 25.0);
}

TEST_F(ProbeMedia, ACoverReadFirstIsNotThePicture) {
    // The cover is stream 0, as ffprobe reads the file; the film's picture is the second video stream.
    auto film = tmp.path() / "cover-first.mp4";
    ASSERT_EQ(testing_support::make_cover_first_film(film, 1), "");
    auto probed = probe_media_tracks(film);
    ASSERT_TRUE(probed.ok()) << probed.error().message();
    // The index counts all video streams, covers included, because ffmpeg counts them so in
    // "0:v:1". Leaving the cover out of the count would point ffmpeg at the cover.
    EXPECT_EQ(probed->picture.index, 1u);
    EXPECT_EQ(picture_stream(probed->picture), "0:v:1");
    EXPECT_EQ(probed->facts.video_codec, "h264");
    EXPECT_EQ(probed->facts.width, 160u);
    EXPECT_EQ(probed->facts.height, 90u);
    EXPECT_EQ(probed->sound.count, 1u);

    // A song with its cover art has no picture at all.
    auto song = tmp.path() / "song.mp4";
    // The last argument leaves the film's picture out, so the cover is the file's sole video
    // stream.
    ASSERT_EQ(testing_support::make_cover_first_film(song, 1, false), "");
    auto sung = probe_media_tracks(song);
    ASSERT_TRUE(sung.ok()) << sung.error().message();
    EXPECT_EQ(sung->picture.index, std::nullopt);
    // Without a picture the name points one past the last video stream. The cover is 0:v:0, so
    // 0:v:1 matches nothing, and ffmpeg cannot take the cover for a film.
    EXPECT_EQ(picture_stream(sung->picture), "0:v:1");
    EXPECT_EQ(sung->facts.video_codec, std::nullopt);
    EXPECT_EQ(sung->facts.audio_codec, "aac");
}

TEST_F(ProbeMedia, AStillStoredAsAVideoTrackIsNotThePicture) {
    // The MKV has its cover as a plain one-frame MJPEG track, ahead of the film.
    auto mkv = tmp.path() / "still-first.mkv";
    ASSERT_EQ(testing_support::make_still_first_film(mkv, 3), "");
    auto first = probe_media_tracks(mkv);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->picture.index, 1u);
    EXPECT_EQ(picture_stream(first->picture), "0:v:1");
    EXPECT_EQ(first->facts.video_codec, "h264");
    EXPECT_EQ(first->facts.width, 640u);
    EXPECT_EQ(first->facts.height, 360u);
    // The picture's own length, which Matroska keeps in the stream's tags, and the sound's.
    ASSERT_TRUE(first->picture.duration_s);
    EXPECT_NEAR(*first->picture.duration_s, 3, 0.1);
    ASSERT_TRUE(first->sound.duration_s);
    EXPECT_NEAR(*first->sound.duration_s, 3, 0.1);

    // Stills in two image formats, first and last, beside a Motion JPEG film of 50 frames: Matroska
    // tells a stream's length only in its tags, MP4 tells its frames.
    auto jpeg = tmp.path() / "still.jpg";
    auto png = tmp.path() / "still.png";
    make_media({"-f", "lavfi", "-i", "color=red:size=80x60", "-frames:v", "1"}, jpeg);
    make_media({"-f", "lavfi", "-i", "color=blue:size=64x48", "-frames:v", "1"}, png);
    // The stills go into the file before and after the film's own stream, and the index expected
    // is the number of stills ahead of it.
    struct Case {
        const char* file;
        std::vector<fs::path> stills_before, stills_after;
        std::uint32_t index;
    };
    const std::vector<Case> cases = {
        {"jpeg-first.mkv", {jpeg}, {png}, 1},
        {"png-first.mkv", {png}, {jpeg}, 1},
        {"two-first.mp4", {jpeg, png}, {}, 2},
        {"png-last.mp4", {}, {png}, 0},
    };
    for (const Case& c : cases) {
        const fs::path file = tmp.path() / c.file;
        ASSERT_EQ(testing_support::make_stills_beside_film(file, c.stills_before, c.stills_after), "") << c.file;
        auto probed = probe_media_tracks(file);
        ASSERT_TRUE(probed.ok()) << c.file << ": " << probed.error().message();
        EXPECT_EQ(probed->picture.index, c.index) << c.file;
        // The film has the same codec as the JPEG still, so the codec alone cannot tell them
        // apart. The width does: the film is 320 wide, the stills 80 and 64.
        EXPECT_EQ(probed->facts.video_codec, "mjpeg") << c.file;
        EXPECT_EQ(probed->facts.width, 320u) << c.file;
        EXPECT_EQ(probed->facts.fps, 25.0) << c.file;
    }

    // Stills and a sound alone have no picture, and ffmpeg is pointed at none of their streams.
    auto stills = tmp.path() / "stills.mkv";
    // The last argument leaves out the film, so the two stills are all the video there is, and the
    // stream named below is one past them.
    ASSERT_EQ(testing_support::make_stills_beside_film(stills, {jpeg}, {png}, false), "");
    auto none = probe_media_tracks(stills);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_EQ(none->picture.index, std::nullopt);
    EXPECT_EQ(picture_stream(none->picture), "0:v:2");
    EXPECT_EQ(none->facts.video_codec, std::nullopt);
    EXPECT_EQ(none->facts.width, std::nullopt);
}

TEST_F(ProbeMedia, FailuresAreFfprobesOwnWords) {
    auto text = tmp.path() / "notes.txt";
    write_file(text, "not media at all\n");
    auto failed = probe_media(text);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, CoreError::Kind::Failed);
    // The sentence is built from what ffprobe wrote to its error output, which already names the
    // file with its path. The probe adds just "ffprobe failed: " in front.
    EXPECT_EQ(failed.error().message(), "ffprobe failed: " + text.string() + ": Invalid data found when processing input");

    auto missing = probe_media(tmp.path() / "gone.mp4");
    EXPECT_EQ(missing.error().message(),
              "ffprobe failed: " + (tmp.path() / "gone.mp4").string() + ": No such file or directory");
}

TEST(ProbeMediaFake, ArgumentsOutputAndMissingProgram) {
    TempDir tmp;
    ScopedEnv env;
    auto bin = tmp.path() / "bin";
    // PATH and HOME lead into the temporary folder as well, so that an ffprobe installed on this
    // machine does not answer in place of the fake one. Nothing has been written to the folder
    // yet, so the first probe finds no program.
    env.set("MORV_BIN_DIR", bin.string()).set("PATH", bin.string()).set("HOME", tmp.path().string());
    EXPECT_EQ(probe_media("x.mp4").error().message(), "ffprobe was not found. Install it or put it on PATH.");

    auto args = tmp.path() / "args";
    // The fake appends each argument it gets on a line of its own, which shows that the name with
    // a space arrives as one argument and comes last. Its answer tells the duration as a string
    // and the size as a number, and ends in an empty line; all of that has to be accepted.
    write_program(bin / "ffprobe", "for a in \"$@\"; do echo \"$a\" >> '" + args.string() +
                                       "'; done\n"
                                       "printf '{\"format\": {\"duration\": \"3.5\", \"size\": 10}}\\n\\n'\n");
    auto facts = probe_media("my film.mp4");
    ASSERT_TRUE(facts.ok()) << facts.error().message();
    EXPECT_EQ(read_text(args), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\nmy film.mp4\n");
    EXPECT_EQ(facts->duration_s, 3.5);
    EXPECT_EQ(facts->size_bytes, 10u);

    // An exit code of 0 is not enough. Text after the JSON value, and no output at all, are both
    // errors of kind Json, apart from the Failed of a program that gave up.
    write_program(bin / "ffprobe", "echo '{\"format\": {}} trailing'\n");
    auto trailing = probe_media("x");
    ASSERT_FALSE(trailing.ok());
    EXPECT_EQ(trailing.error().kind, CoreError::Kind::Json);
    write_program(bin / "ffprobe", "exit 0\n");
    EXPECT_EQ(probe_media("x").error().kind, CoreError::Kind::Json);
    // Only surrounding white space is taken off ffprobe's complaint.
    write_program(bin / "ffprobe", "printf '\\n  x: Permission denied\\n\\n' >&2; exit 1\n");
    // The line ends and spaces around the complaint go, while the space inside it stays.
    EXPECT_EQ(probe_media("x").error().message(), "ffprobe failed: x: Permission denied");
}

// ffprobe's answer is read whole: one without end (a file whose tags never stop, say) stops
// ffprobe and what it started, and the probe says so.
TEST(ProbeMediaFake, AnAnswerWithoutEndStopsFfprobe) {
    TempDir tmp;
    ScopedEnv env;
    auto bin = tmp.path() / "bin";
    const auto ids = tmp.path() / "ids";
    env.set("MORV_BIN_DIR", bin.string());
    // A child is started first and its traces kept in the ids file. Then exec puts yes in the
    // place of the shell, under the same process id, so the process started as ffprobe is itself
    // the one that writes audio streams without end.
    write_program(bin / "ffprobe", testing_support::starts_a_child(ids) +
                                       "printf '{\"streams\": [\\n'\n"
                                       "exec yes '{\"codec_type\": \"audio\", \"tags\": {\"title\": \"x\"}},'\n");
    auto facts = probe_media(tmp.path() / "film.mp4");
    ASSERT_FALSE(facts.ok());
    EXPECT_EQ(facts.error().message(), "The output of ffprobe was larger than 10 MB, so ffprobe was stopped.");
    // Stopping ffprobe alone would leave the child it started running, so the check covers both.
    EXPECT_EQ(testing_support::left_of(ids), "");
}

TEST(MediaFactsFromProbe, FormatFields) {
    struct Case {
        std::string format;
        double duration;
        std::uint64_t size;
        std::string container;
    };
    // Numbers are taken as JSON numbers or as strings. "1.5e3" is 1500 and "99.9" is cut to 99. A
    // size below zero becomes 0, and one past the largest 64-bit number, about 1.8e19, becomes
    // that number, so 2e19 does not wrap around. "12 " with its space is no number, nor are true
    // and a list, and a format name that is not a string is left empty.
    const Case cases[] = {
        {R"({"duration": "12.5", "size": "1234", "format_name": "wav"})", 12.5, 1234, "wav"},
        {R"({"duration": 3, "size": 99})", 3, 99, ""},
        {R"({"duration": "N/A", "size": "1.5e3"})", 0, 1500, ""},
        {R"({"duration": true, "size": "-5", "format_name": 7})", 0, 0, ""},
        {R"({"size": "1e30"})", 0, std::numeric_limits<std::uint64_t>::max(), ""},
        {R"({"size": 2e19})", 0, std::numeric_limits<std::uint64_t>::max(), ""},
        {R"({"size": "NaN"})", 0, 0, ""},
        {R"({"size": "12 "})", 0, 0, ""},
        {R"({"size": [1]})", 0, 0, ""},
        {R"({"size": "99.9"})", 0, 99, ""},
        // A length that is not finite would make film.json unreadable: it counts as unknown.
        {R"({"duration": "inf"})", 0, 0, ""},
        {R"({"duration": "-Infinity"})", 0, 0, ""},
        {R"({"duration": "nan"})", 0, 0, ""},
        {R"({"duration": "1e999"})", 0, 0, ""},
    };
    for (const auto& c : cases) {
        auto facts = facts_of(R"({"format": )" + c.format + "}");
        EXPECT_EQ(facts.duration_s, c.duration) << c.format;
        EXPECT_EQ(facts.size_bytes, c.size) << c.format;
        EXPECT_EQ(facts.container, c.container) << c.format;
    }
    // An answer of the wrong shape is not an error here: a list where an object belongs, or the
    // reverse, gives the same empty facts as an answer with nothing in it.
    EXPECT_EQ(facts_of("{}"), MediaFacts{});
    EXPECT_EQ(facts_of(R"({"format": [], "streams": {}})"), MediaFacts{});
    EXPECT_EQ(facts_of("[1, 2]"), MediaFacts{});
}

TEST(MediaFactsFromProbe, VideoStreams) {
    struct Case {
        std::string stream;
        std::optional<std::uint32_t> width;
        std::optional<double> fps;
    };
    // A width counts when it is a whole JSON number that is not negative, so 1920.0 and "1920"
    // give none. 4294967297 is 2^32 + 1, and its low 32 bits are 1. A rate needs a slash with a
    // number on each side and a result that can be used: "25" has no slash, "1.5e1/1/2" leaves
    // "1/2" below the line, and 0/0 is no rate.
    const Case cases[] = {
        {R"("width": 1920, "avg_frame_rate": "30000/1001")", 1920, 30000.0 / 1001.0},
        {R"("width": 4294967297, "avg_frame_rate": "25/1")", 1, 25.0},  // high bits dropped
        {R"("width": -1, "avg_frame_rate": "0/0")", std::nullopt, std::nullopt},
        {R"("width": 1920.0, "avg_frame_rate": "25")", std::nullopt, std::nullopt},
        {R"("width": "1920", "avg_frame_rate": "x/1")", std::nullopt, std::nullopt},
        {R"("avg_frame_rate": "24/-1")", std::nullopt, std::nullopt},
        {R"("avg_frame_rate": "1.5e1/1/2")", std::nullopt, std::nullopt},
        {R"("avg_frame_rate": 25)", std::nullopt, std::nullopt},
        {R"("avg_frame_rate": "1e999/1")", std::nullopt, std::nullopt},  // rates that are not finite
        {R"("avg_frame_rate": "nan/1")", std::nullopt, std::nullopt},
        {R"("avg_frame_rate": "inf/inf")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The codec name is there in all cases, so the stream is taken whatever its other fields
        // hold. A bad width or rate costs that one field and not the stream.
        auto facts = facts_of(R"({"streams": [{"codec_type": "video", "codec_name": "h264", )" + c.stream + "}]}");
        EXPECT_EQ(facts.width, c.width) << c.stream;
        EXPECT_EQ(facts.fps, c.fps) << c.stream;
        EXPECT_EQ(facts.video_codec, "h264");
    }
}

TEST(MediaFactsFromProbe, WhichStreamsAreTaken) {
    // A cover picture first, then the real video: the cover is passed over.
    auto covered = facts_of(R"({"streams": [
        {"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600, "disposition": {"attached_pic": 1}},
        {"codec_type": "video", "codec_name": "h264", "width": 1280, "height": 720, "avg_frame_rate": "25/1"},
        {"codec_type": "video", "codec_name": "vp9", "width": 1, "height": 1}]})");
    // The first real video wins, and the vp9 stream after it changes nothing.
    EXPECT_EQ(covered.video_codec, "h264");
    EXPECT_EQ(covered.width, 1280u);
    EXPECT_EQ(covered.height, 720u);
    // Only the whole number 1 marks a cover picture.
    auto not_cover = facts_of(R"({"streams": [
        {"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1.0}}]})");
    // 1.0 is a fraction to the JSON reader, so the stream is not a cover and is taken as the
    // picture.
    EXPECT_EQ(not_cover.video_codec, "mjpeg");

    // A stream without a codec name fills the facts but leaves them to the next stream.
    auto nameless = facts_of(R"({"streams": [
        {"codec_type": "video", "width": 10, "height": 20, "avg_frame_rate": "5/1"},
        {"codec_type": "video", "codec_name": "av1", "width": 30},
        {"codec_type": "audio", "channels": 6, "sample_rate": "44100"},
        {"codec_type": "audio", "codec_name": "opus", "channels": 2, "sample_rate": "48000"},
        {"codec_type": "audio", "codec_name": "aac", "channels": 1, "sample_rate": "8000"},
        {"codec_type": "subtitle", "codec_name": "subrip"},
        {"codec_type": "Video", "codec_name": "h264", "width": 99}]})");
    // The next stream replaces the facts whole and is not merged into them: the width is 30, and
    // the height and rate are none, although the nameless stream told 20 and 5/1. "Video" with a
    // capital is not a type the rules know, so the last stream is ignored.
    EXPECT_EQ(nameless.video_codec, "av1");
    EXPECT_EQ(nameless.width, 30u);
    EXPECT_EQ(nameless.height, std::nullopt);
    EXPECT_EQ(nameless.fps, std::nullopt);
    // The same holds for sound. The nameless track gives way to opus, the first with a codec name,
    // and aac comes too late.
    EXPECT_EQ(nameless.audio_codec, "opus");
    EXPECT_EQ(nameless.audio_channels, 2u);
    EXPECT_EQ(nameless.audio_sample_rate, 48000u);

    // Nothing with a name: the last stream's facts stay.
    auto unnamed = facts_of(R"({"streams": [
        {"codec_type": "audio", "channels": 6},
        {"codec_type": "audio", "channels": 2}]})");
    // The second track's 2 channels have replaced the first one's 6, and there is still no codec
    // to tell.
    EXPECT_EQ(unnamed.audio_codec, std::nullopt);
    EXPECT_EQ(unnamed.audio_channels, 2u);
}

TEST(ProbedMediaFromAnswer, TheSoundIsTheTrackMarkedDefaultElseTheFirst) {
    struct Case {
        const char* name;
        std::string streams;
        std::uint32_t index;
        std::uint32_t count;
        std::optional<std::string> codec;
        std::optional<std::uint32_t> channels;
    };
    // These two pieces are left open after a comma, so that each case can add its own disposition
    // and the closing brace. They differ in codec and channels, which shows whose facts were
    // taken.
    const std::string commentary = R"({"codec_type": "audio", "codec_name": "aac", "channels": 2, )";
    const std::string sound = R"({"codec_type": "audio", "codec_name": "opus", "channels": 1, )";
    // The index counts sounds alone, so the picture and the subtitle ahead do not move it. A track
    // without a codec cannot be chosen but is still counted: in that case the tracks are 0, 1 and
    // 2, and the marked one that has a codec is 2 of 3. When several are marked, the first of them
    // wins.
    const std::vector<Case> cases = {
        {"the default second, after the picture and a subtitle",
         R"({"codec_type": "video", "codec_name": "h264"}, {"codec_type": "subtitle", "codec_name": "subrip"}, )" +
             commentary + R"("disposition": {"default": 0}}, )" + sound + R"("disposition": {"default": 1}})",
         1, 2, "opus", 1u},
        {"every track marked, as a Matroska file has them",
         commentary + R"("disposition": {"default": 1}}, )" + sound + R"("disposition": {"default": 1}})", 0,
         2, "aac", 2u},
        {"none marked", commentary + R"("disposition": {"default": 0}}, )" + sound + R"("disposition": {}})",
         0, 2, "aac", 2u},
        {"a marked track without a codec is passed over",
         R"({"codec_type": "audio", "channels": 6, "disposition": {"default": 1}}, )" + commentary +
             R"("disposition": {"default": 0}}, )" + sound + R"("disposition": {"default": 1}})",
         2, 3, "opus", 1u},
        {"only the whole number 1 marks it",
         commentary + R"("disposition": {"default": 0}}, )" + sound + R"("disposition": {"default": true}})",
         0, 2, "aac", 2u},
        {"one track", sound + R"("disposition": {"default": 0}})", 0, 1, "opus", 1u},
        {"no sound", R"({"codec_type": "video", "codec_name": "h264"})", 0, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto answer = json::json_value_from_str(R"({"streams": [)" + c.streams + "]}");
        ASSERT_TRUE(answer.ok()) << c.name;
        const ProbedMedia probed = probed_media_from_answer(*answer);
        EXPECT_EQ(probed.sound.index, c.index) << c.name;
        EXPECT_EQ(probed.sound.count, c.count) << c.name;
        EXPECT_EQ(probed.facts.audio_codec, c.codec) << c.name;
        EXPECT_EQ(probed.facts.audio_channels, c.channels) << c.name;
        // The 0 before the a is ffmpeg's number for the first input. A file without sound still
        // gives a name here, 0:a:0, so the count has to be asked to know whether there is a sound.
        EXPECT_EQ(sound_stream(probed.sound), "0:a:" + std::to_string(c.index)) << c.name;
        // A run that would leave the choice to ffmpeg is told the track only when there are two or more.
        const std::vector<std::string> map =
            c.count > 1 ? std::vector<std::string>{"-map", "0:a:" + std::to_string(c.index)}
                        : std::vector<std::string>{};
        EXPECT_EQ(sound_map_args(probed.sound), map) << c.name;
    }
}

TEST(ProbedMediaFromAnswer, ThePictureIsTheFirstVideoStreamThatIsNotACover) {
    struct Case {
        const char* name;
        std::string streams;
        std::optional<std::uint32_t> index;
        std::string stream;  // as ffmpeg is told it
        std::optional<std::string> codec;
    };
    // Whole objects this time, joined with commas, so a case reads as the order of the streams in
    // the file.
    const std::string cover =
        R"({"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}})";
    const std::string film =
        R"({"codec_type": "video", "codec_name": "h264", "disposition": {"attached_pic": 0}})";
    const std::string sound = R"({"codec_type": "audio", "codec_name": "aac"})";
    // Covers, and pictures without a codec name, are passed over but counted, while sounds are
    // not. For cover, sound, cover, film the video streams are 0, 1 and 2, so the film is 0:v:2.
    // With no picture the name is one past the last video stream: 0:v:1 after a single cover,
    // 0:v:0 where there is no video.
    const std::vector<Case> cases = {
        {"the picture first", film + ", " + sound + ", " + cover, 0u, "0:v:0", "h264"},
        {"a cover first", cover + ", " + film + ", " + sound, 1u, "0:v:1", "h264"},
        {"two covers and a sound ahead of the picture", cover + ", " + sound + ", " + cover + ", " + film, 2u,
         "0:v:2", "h264"},
        {"a second picture is not counted", film + R"(, {"codec_type": "video", "codec_name": "vp9"})", 0u,
         "0:v:0", "h264"},
        {"a picture without a codec name gives way to the next",
         R"({"codec_type": "video", "width": 10}, )" + cover + ", " + film, 2u, "0:v:2", "h264"},
        {"a cover only, as a song has", sound + ", " + cover, std::nullopt, "0:v:1", std::nullopt},
        {"no video at all", sound, std::nullopt, "0:v:0", std::nullopt},
    };
    for (const Case& c : cases) {
        auto answer = json::json_value_from_str(R"({"streams": [)" + c.streams + "]}");
        ASSERT_TRUE(answer.ok()) << c.name;
        const ProbedMedia probed = probed_media_from_answer(*answer);
        EXPECT_EQ(probed.picture.index, c.index) << c.name;
        EXPECT_EQ(picture_stream(probed.picture), c.stream) << c.name;
        EXPECT_EQ(probed.facts.video_codec, c.codec) << c.name;
    }
    // No streams at all: no picture; and a picture not probed is the first video stream.
    EXPECT_EQ(probed_media_from_answer(*json::json_value_from_str("{}")).picture.index, std::nullopt);
    // A track left at its defaults has no index either, and it has counted no video streams, so
    // the same rule gives the first one.
    EXPECT_EQ(picture_stream(PictureTrack{}), "0:v:0");
}

TEST(ProbedMediaFromAnswer, WhereTheFileAndItsPictureAndSoundStart) {
    // A part of a WebM cut where the site could not seek, as ffprobe reads it: its streams keep
    // their place after the part's start, and their lengths are in the tags.
    auto answer = json::json_value_from_str(R"({"format": {"start_time": "4.974000", "duration": "10.014000"},
        "streams": [
          {"codec_type": "video", "codec_name": "vp9", "start_time": "5.014000", "duration": "N/A",
           "tags": {"DURATION": "00:00:10.014000000"}},
          {"codec_type": "audio", "codec_name": "opus", "start_time": "4.974000",
           "tags": {"DURATION": "00:00:10.001000000"}}]})");
    ASSERT_TRUE(answer.ok());
    ProbedMedia probed = probed_media_from_answer(*answer);
    // The starts are kept as ffprobe tells them and not made relative to the file. The picture's
    // 5.014 is 0.04 s after the file's 4.974, and the sound starts with the file.
    EXPECT_EQ(probed.start_s, 4.974);
    EXPECT_EQ(probed.picture.start_s, 5.014);
    EXPECT_EQ(probed.sound.start_s, 4.974);
    // The picture's own duration is "N/A" and the sound tells none, so both lengths come from the
    // DURATION tag, read as hours, minutes and seconds: 00:00:10.014 is 10.014.
    EXPECT_EQ(probed.picture.duration_s, 10.014);
    EXPECT_EQ(probed.sound.duration_s, 10.001);

    // Times ffprobe does not know are none.
    answer = json::json_value_from_str(R"({"format": {"start_time": "N/A"},
        "streams": [{"codec_type": "audio", "codec_name": "aac", "start_time": "nan"}]})");
    ASSERT_TRUE(answer.ok());
    probed = probed_media_from_answer(*answer);
    // "N/A" and "nan" are both no time. Read as 0, they would claim a start that nobody told.
    EXPECT_EQ(probed.start_s, std::nullopt);
    EXPECT_EQ(probed.sound.start_s, std::nullopt);
}

TEST(ProbedMediaFromAnswer, ASoundThatStartsAfterTheFileIsPutOnItsClock) {
    const std::string mkv = "matroska,webm", mp4 = "mov,mp4,m4a,3gp,3g2,mj2", ts = "mpegts";
    struct Case {
        const char* name;
        std::string container, format_start, picture_start, sound_start;  // "" leaves the time out
        bool late;
        bool beside;  // read beside its picture
    };
    // A sound is late when it starts a millisecond or more after the file does: 1.45 against 1.4
    // is late, 1.4004 is not. The file's start is what counts, so a picture that comes in at 1.92
    // does not matter. If the file tells no start, the picture's is used, here 7 against 2.
    // Reading beside the picture is asked for the two stream formats and a container without a
    // name, but not for Matroska or MP4.
    const std::vector<Case> cases = {
        {"a recording's sound, 5 s in", mkv, "0.000000", "0.000000", "4.978000", true, false},
        {"in an MP4", mp4, "0.000000", "0.000000", "0.478000", true, false},
        {"a cut file keeping its place, its sound after its picture", mkv, "1.400000", "1.400000", "1.450000",
         true, false},
        {"a transport stream's sound after its picture", ts, "1.400000", "1.400000", "1.878667", true, true},
        {"a transport stream whose clock starts at 10 s", ts, "10.000000", "10.000000", "15.000000", true,
         true},
        {"a program stream", "mpeg", "0.500000", "0.500000", "0.978000", true, true},
        {"a container ffprobe did not name", "", "0.000000", "0.000000", "0.478000", true, true},
        {"with the picture", ts, "1.400000", "1.400000", "1.400000", false, false},
        {"before the picture", ts, "1.400000", "1.921333", "1.400000", false, false},
        {"before 0, as Opus in WebM", mkv, "-0.007000", "0.000000", "-0.007000", false, false},
        {"less than a millisecond after", ts, "1.400000", "1.400000", "1.400400", false, false},
        {"no file start told: the picture's", ts, "", "2.000000", "7.000000", true, true},
        {"no start told for the sound", ts, "1.400000", "1.400000", "", false, false},
    };
    // Gives the field with a comma ahead of it, so it has to follow another field of the object.
    // An empty value leaves the key out altogether, which is not the same answer as an empty
    // string.
    auto field = [](const char* key, const std::string& value) {
        return value.empty() ? std::string() : ", \"" + std::string(key) + "\": \"" + value + '"';
    };
    for (const Case& c : cases) {
        auto answer = json::json_value_from_str(
            R"({"format": {"duration": "12.0")" + field("start_time", c.format_start) +
            field("format_name", c.container) +
            R"(}, "streams": [{"codec_type": "video", "codec_name": "h264")" +
            field("start_time", c.picture_start) + R"(}, {"codec_type": "audio", "codec_name": "aac")" +
            field("start_time", c.sound_start) + "}]}");
        ASSERT_TRUE(answer.ok()) << c.name;
        const SoundTrack sound = probed_media_from_answer(*answer).sound;
        EXPECT_EQ(sound.starts_late, c.late) << c.name;
        // first_pts=0 makes ffmpeg's resampler begin the sound at time 0 and fill what is missing
        // ahead of it with silence. A sound that is not late gets an empty text.
        EXPECT_EQ(sound_clock_filter(sound), c.late ? "aresample=async=1:first_pts=0" : "") << c.name;
        const std::vector<std::string> args =
            c.late ? std::vector<std::string>{"-af", "aresample=async=1:first_pts=0"}
                   : std::vector<std::string>{};
        // With no filter there are no arguments at all. An -af followed by an empty text would
        // still be an argument to ffmpeg.
        EXPECT_EQ(sound_clock_args(sound), args) << c.name;
        const std::vector<std::string> beside =
            c.beside ? std::vector<std::string>{"-map", "0:v:0", "-c", "copy", "-f", "null", "-"}
                     : std::vector<std::string>{};
        // A second output for the same run: the picture is copied, not decoded, into ffmpeg's null
        // format, which writes no file. It is there so that the picture is read along with the
        // sound.
        EXPECT_EQ(sound_clock_output(sound), beside) << c.name;
    }
    // Unprobed: as ffmpeg gives it.
    EXPECT_EQ(sound_clock_args(SoundTrack{}), std::vector<std::string>{});
    EXPECT_EQ(sound_clock_output(SoundTrack{}), std::vector<std::string>{});
}

TEST(ProbedMediaFromAnswer, ALateSoundIsReadBesideThePictureWhereverItIs) {
    struct Case {
        const char* name;
        std::string streams;
        std::optional<double> length_s;
        std::vector<std::string> beside;
    };
    // This sound starts 4.98 s after the file's 1.4, in a transport stream, so it is late and due
    // to be read beside a picture in all three cases.
    const std::string sound = R"({"codec_type": "audio", "codec_name": "mp2", "start_time": "6.378667"})";
    const std::string picture = R"({"codec_type": "video", "codec_name": "h264", "start_time": "1.400000"})";
    const std::string cover =
        R"({"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}})";
    // The cover ahead moves the map to 0:v:1, as it does for the picture itself. A length is
    // written with three decimals and stands before -f, so it bounds this output. Without a
    // picture there is nothing to read beside the sound, and no output is added even though the
    // sound is late.
    const std::vector<Case> cases = {
        {"the picture after a cover",
         cover + ", " + picture + ", " + sound,
         std::nullopt,
         {"-map", "0:v:1", "-c", "copy", "-f", "null", "-"}},
        {"for a window of the film",
         picture + ", " + sound,
         120.0,
         {"-map", "0:v:0", "-c", "copy", "-t", "120.000", "-f", "null", "-"}},
        {"no picture to read", sound, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto answer = json::json_value_from_str(
            R"({"format": {"format_name": "mpegts", "start_time": "1.400000"}, "streams": [)" + c.streams +
            "]}");
        ASSERT_TRUE(answer.ok()) << c.name;
        const SoundTrack track = probed_media_from_answer(*answer).sound;
        EXPECT_EQ(sound_clock_output(track, c.length_s), c.beside) << c.name;
    }
}

// The stream under test comes first and an h264 film second, so an index of 1 says that the first
// was taken for a still and 0 that it was taken for the picture.
TEST(ProbedMediaFromAnswer, AStillIsAnImageWithOneFrameOrUnderASecondInALongerFile) {
    struct Case {
        const char* name;
        std::string first;  // the fields of the first video stream, ahead of an h264 film
        double file_s;
        std::uint32_t index;
        // The cases that leave this out are read as MP4. The picture files at the end of the list
        // name the reader ffprobe uses for them.
        const char* container = "mov,mp4,m4a,3gp,3g2,mj2";
    };
    // The codec has to be an image format, so one frame of h264 is no still. A frame count of 0 or
    // 1 decides at once, even against a length of 12 s. Without a count, a length under a second
    // decides if the file is longer: 0.063 s in 12 s is a still, 0.5 s in a file of 0.5 s is a
    // film. Told neither, the tiff stays the picture. The JPEG file is as long as its stream, so
    // there its container decides.
    const std::vector<Case> cases = {
        {"a one-frame mjpeg", R"("codec_name": "mjpeg", "nb_frames": "1", "duration": "0.040000")", 12, 1},
        {"a png told as one frame however long it says it lasts",
         R"("codec_name": "png", "nb_frames": "1", "duration": "12.000000")", 12, 1},
        {"a webp of no frames", R"("codec_name": "webp", "nb_frames": "0")", 12, 1},
        {"a Matroska mjpeg lasting 63 ms", R"("codec_name": "mjpeg", "tags": {"DURATION": "00:00:00.063000000"})",
         12, 1},
        {"a length tag with its language", R"("codec_name": "bmp", "tags": {"DURATION-eng": "00:00:00.500000000"})",
         12, 1},
        {"a gif told only its length", R"("codec_name": "gif", "duration": "0.100000")", 12, 1},
        {"a Motion JPEG film", R"("codec_name": "mjpeg", "nb_frames": "50", "duration": "2.000000")", 2, 0},
        {"a Matroska Motion JPEG film", R"("codec_name": "mjpeg", "tags": {"DURATION": "00:01:00.000000000"})",
         60, 0},
        {"a Motion JPEG film shorter than a second, as long as its file",
         R"("codec_name": "mjpeg", "duration": "0.500000")", 0.5, 0},
        {"an image format told neither frames nor length", R"("codec_name": "tiff")", 12, 0},
        {"one frame of a film codec", R"("codec_name": "h264", "nb_frames": "1", "duration": "0.040000")", 12, 0},
        // A picture file on its own, as ffprobe reads a .jpg and a .png.
        {"a JPEG file", R"("codec_name": "mjpeg", "duration": "0.040000")", 0.04, 1, "image2"},
        {"a PNG file, told no length", R"("codec_name": "png")", 0, 1, "png_pipe"},
    };
    for (const Case& c : cases) {
        // to_string writes six decimals, so 12 becomes "12.000000", the way ffprobe writes a
        // duration.
        auto answer = json::json_value_from_str(R"({"format": {"format_name": ")" + std::string(c.container) +
                                                R"(", "duration": ")" + std::to_string(c.file_s) +
                                                R"("}, "streams": [{"codec_type": "video", )" + c.first +
                                                R"(}, {"codec_type": "video", "codec_name": "h264"}]})");
        ASSERT_TRUE(answer.ok()) << c.name;
        const ProbedMedia probed = probed_media_from_answer(*answer);
        EXPECT_EQ(probed.picture.index, c.index) << c.name;
        // The still is passed over but counted, as a cover is; the name given to ffmpeg for a file
        // without a picture rests on this count.
        EXPECT_EQ(probed.picture.count, 2u) << c.name;
    }
}

TEST(ProbeTracksOrFirst, AFileFfprobeCannotReadHasItsFirstStreams) {
    TempDir tmp;
    ScopedEnv env;
    auto bin = tmp.path() / "bin";
    env.set("MORV_BIN_DIR", bin.string()).set("PATH", bin.string()).set("HOME", tmp.path().string());
    write_program(bin / "ffprobe", "echo 'x: Invalid data found when processing input' >&2; exit 1\n");
    // The failure is not handed on: the caller gets tracks at their defaults, which point at the
    // first video stream and leave the choice of sound to ffmpeg.
    const ProbedMedia first = probe_tracks_or_first("x");
    EXPECT_EQ(picture_stream(first.picture), "0:v:0");
    EXPECT_EQ(sound_map_args(first.sound), std::vector<std::string>{});
    EXPECT_EQ(first.facts.video_codec, std::nullopt);

    write_program(bin / "ffprobe",
                  R"(echo '{"streams": [{"codec_type": "video", "codec_name": "mjpeg", )"
                  R"("disposition": {"attached_pic": 1}}, {"codec_type": "video", "codec_name": "h264"}, )"
                  R"({"codec_type": "audio", "codec_name": "aac"}, {"codec_type": "audio", )"
                  R"("codec_name": "ac3", "disposition": {"default": 1}}]}')"
                  "\n");
    // The program was written anew, so the same call now gets an answer. The cover is passed over
    // for the second video stream, and of the two sounds the one marked default is mapped, which
    // shows that the defaults above are used for a failed probe alone.
    const ProbedMedia read = probe_tracks_or_first("x");
    EXPECT_EQ(picture_stream(read.picture), "0:v:1");
    EXPECT_EQ(sound_map_args(read.sound), (std::vector<std::string>{"-map", "0:a:1"}));
}

TEST(MediaFactsFromProbe, SampleRates) {
    struct Case {
        std::string rate;
        std::optional<std::uint32_t> expected;
    };
    // A rate is cut to a whole number, and one out of range goes to the nearest end: "-3" gives 0,
    // and "5e9" gives 4294967295, where a width that large would lose its high bits. "nan" is read
    // as a number and gives 0, while "abc", an empty text and null are no numbers and give none.
    const Case cases[] = {
        {R"("48000")", 48000},      {"44100", 44100},        {R"("44100.9")", 44100},
        {R"("abc")", std::nullopt}, {R"("-3")", 0},          {R"("5e9")", 4294967295u},
        {"1e20", 4294967295u},      {R"("nan")", 0},         {"null", std::nullopt},
        {R"("")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto facts = facts_of(R"({"streams": [{"codec_type": "audio", "codec_name": "aac", "sample_rate": )" + c.rate +
                              "}]}");
        EXPECT_EQ(facts.audio_sample_rate, c.expected) << c.rate;
    }
}

}  // namespace
