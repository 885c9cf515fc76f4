// The export render: the cue file of its window, the ASS style of burnt Khmer, its arguments,
// and renders with the real ffmpeg of pictures and sounds an .mp4 can or cannot take as they are.

#include "core/combine/render.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/combine/job.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/process/child.hpp"
#include "core/records/srt.hpp"
#include "core/text/white_space.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::combine;
using records::CombineSettings;
using records::Cue;
using records::Job;
using records::JobStatus;
using testing_support::read_text;
using testing_support::write_file;
namespace fs = std::filesystem;

// Arguments are joined by single spaces and without quotes. A searched part with a space at each
// end therefore matches whole arguments, and one that spans several also checks their order.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

TEST(ExportCuesSrt, TheWindowOfASampleShiftedAndCut) {
    // The second window runs from 600 s to 720 s. The cue from 598 s to 601 s is cut to 0 to 1 s,
    // and the one from 601 s to 602 s moves to 1 to 2 s. A cue that ends at 600 s or starts at 720
    // s only touches the window and is left out.
    const std::vector<Cue> cues = {{4, 119500, 121000, 2, "edge"},
                                   {5, 598000, 601000, 1, "over the start"},
                                   {6, 601000, 602000, std::nullopt, "inside"},
                                   {7, 590000, 600000, 3, "ends at the start"},
                                   {8, 720000, 721000, 1, "starts at the end"}};
    // From 0: the first cue is cut at 120 s; from 600 s: the cue over the start begins at 0.
    EXPECT_EQ(export_cues_srt(cues, 0, true, 120000), "1\n00:01:59,500 --> 00:02:00,000\nedge\n\n");
    EXPECT_EQ(
        export_cues_srt(cues, 600000, true, 120000),
        "1\n00:00:00,000 --> 00:00:01,000\nover the start\n\n2\n00:00:01,000 --> 00:00:02,000\ninside\n\n");
    // The whole film: every cue, renumbered, without speaker tags.
    EXPECT_EQ(records::srt_parse(export_cues_srt(cues, 0, false, 0)).size(), 5u);
    // A speaker tag would begin with "[S", and four of these cues carry a speaker number, so a tag
    // that slipped through would be found.
    EXPECT_EQ(export_cues_srt(cues, 0, false, 0).find("[S"), std::string::npos);
    EXPECT_EQ(export_cues_srt({}, 0, false, 0), "");
}

TEST(ExportCuesSrt, NoCueShowsPastThePicture) {
    // The picture ends at 6000 ms in the cases below. The second cue crosses that end, the third
    // starts exactly on it and the fourth lies wholly after it.
    const std::vector<Cue> cues = {{1, 1000, 2000, 1, "inside"},
                                   {2, 4000, 9000, std::nullopt, "credits past the end"},
                                   {3, 6000, 7000, 2, "starts at the end"},
                                   {4, 7500, 8000, 2, "after the end"}};
    const std::string both =
        "1\n00:00:01,000 --> 00:00:02,000\ninside\n\n"
        "2\n00:00:04,000 --> 00:00:06,000\ncredits past the end\n\n";
    struct Case {
        const char* name;
        std::uint64_t start_ms;
        bool sample;
        std::uint64_t length_ms;
        // The end of the picture on the film's own clock, not counted from start_ms.
        std::optional<std::uint64_t> picture_ms;
        std::string srt;
    };
    // The earlier of the two ends wins. In the third case the window is 3000 to 5000 ms, so the
    // cue from 4000 to 9000 is cut at 5000 and moved back by 3000, giving 1 to 2 s. A window that
    // starts at or past the picture's end holds no cue at all.
    const std::vector<Case> cases = {
        {"the export of a 6 s picture", 0, false, 0, 6000, both},
        {"a sample running past the picture", 0, true, 120000, 6000, both},
        {"a sample ending first", 3000, true, 2000, 6000,
         "1\n00:00:01,000 --> 00:00:02,000\ncredits past the end\n\n"},
        {"a sample from the picture's end", 6000, true, 120000, 6000, ""},
        {"a sample after the picture, as its sound runs on", 6500, true, 120000, 6000, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(export_cues_srt(cues, c.start_ms, c.sample, c.length_ms, c.picture_ms), c.srt) << c.name;
    // A picture whose end ffprobe does not tell leaves every cue as it is.
    const std::vector<Cue> kept = export_cues(cues, 0, false, 0, std::nullopt);
    // This has to stop the test, as the next line reads the second element.
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[1].end_ms, 9000u);
}

TEST(KhmerAssStyle, TheDefaultStyleTakesTheKhmerFont) {
    // The sample holds the three things a careless replacement would damage: CRLF line ends, a
    // second style with the same font, and a Dialogue line whose spoken text itself reads "Style:
    // Default,". Only the font name and size of the Default style may change.
    const std::string ass =
        "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour\r\n"
        "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n"
        "Style: Other,Arial,16,&Hffffff\r\n\r\n[Events]\r\nDialogue: "
        "0,0:00:00.50,0:00:02.00,Default,,0,0,0,,Style: Default,x\r\n";
    EXPECT_EQ(khmer_ass_style(ass),
              "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour\r\n"
              "Style: Default,Noto Sans "
              "Khmer,22,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n"
              "Style: Other,Arial,16,&Hffffff\r\n\r\n[Events]\r\nDialogue: "
              "0,0:00:00.50,0:00:02.00,Default,,0,0,0,,Style: Default,x\r\n");
}

PreparedCombine prepared_film(const std::string& picture, std::optional<std::string> sound) {
    PreparedCombine p;
    p.settings.video = "/f/Film.mp4";
    p.settings.voice = "/f/Film.km.wav";
    p.settings.out = "/f/Film.km.mp4";
    p.video.duration_s = 5400.5;
    p.video.video_codec = picture;
    p.video.audio_codec = std::move(sound);
    return p;
}

TEST(RenderArgs, StreamsByTracksSoundAndSubtitles) {
    // Each case lists parts that must appear in the joined arguments and parts that must not. The
    // ending is checked for all cases in the loop.
    struct Case {
        const char* name;
        PreparedCombine prepared;
        bool subs_track;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Takes the film by value, changes that copy and returns it, so that a changed film can be
    // written in place within the table.
    auto with = [](PreparedCombine p, auto change) {
        change(p);
        return p;
    };
    // The subtitle file comes after all sounds, so its input number is 2 without music and 3 with
    // it. Among the output's sounds the Khmer mix is 0 and the film's own is 1, which is why
    // copying or encoding the original shows up as -c:a:1.
    const std::vector<Case> cases = {
        {"a soft track without music",
         prepared_film("h264", "aac"),
         true,
         {"-i /f/Film.km.wav -i subs.srt -filter_complex F ",
          " -map 2:s:0 -c:s mov_text -metadata:s:s:0 language=khm -metadata:s:s:0 title=Khmer "
          "-metadata:s:s:0 handler_name=Khmer -disposition:s:0 default -t "},
         {}},
        {"a soft track with music",
         with(prepared_film("h264", "aac"), [](PreparedCombine& p) { p.settings.music = "/f/m.wav"; }),
         true,
         {"-i /f/m.wav -i subs.srt ", " -map 3:s:0 "},
         {}},
        {"a copied hevc picture",
         prepared_film("hevc", "aac"),
         false,
         {" -map 0:v:0 -c:v copy -tag:v hvc1 -map [out] "},
         {}},
        {"opus cannot be copied", prepared_film("h264", "opus"), false, {" -c:a:1 aac -b:a:1 256k "}, {}},
        {"the Khmer sound alone",
         with(prepared_film("h264", "aac"),
              [](PreparedCombine& p) { p.settings.tracks = records::Tracks::khmer_only; }),
         false,
         {},
         {"0:a:0", "title=Original"}},
        {"a film without sound", prepared_film("h264", std::nullopt), false, {}, {"0:a:0"}},
        {"reencoded for the whole film",
         with(prepared_film("h264", "ac3"),
              [](PreparedCombine& p) { p.settings.picture = records::Picture::reencode; }),
         false,
         {" -map [vout] -c:v libx264 -preset medium -crf 20 -map [out] ", " -c:a:1 copy "},
         {"-c:v copy"}},
        // A camera film's timecode track: the MP4 writer makes the export's own from the picture's
        // timecode, where a film without one gets none.
        {"a film with a timecode track",
         with(prepared_film("h264", "aac"), [](PreparedCombine& p) { p.picture.timecode_track = true; }),
         false,
         {" -t 5400.500 -movflags +faststart -f mp4 "},
         {"-write_tmcd"}},
    };
    for (const Case& c : cases) {
        // "F" stands where the filter graph goes and "/w" for the work directory; neither is run.
        const std::string args =
            joined(render_args(c.prepared, render_plan(c.prepared), "F", c.subs_track, "/w"));
        for (const std::string& part : c.present)
            EXPECT_NE(args.find(part), std::string::npos) << c.name << "\n" << args;
        for (const std::string& part : c.absent)
            EXPECT_EQ(args.find(part), std::string::npos) << c.name << "\n" << args;
        // A film without a timecode track gets -write_tmcd 0, which keeps the MP4 writer from
        // adding one. With such a track the option is left out.
        const std::string end = c.prepared.picture.timecode_track
                                    ? " -t 5400.500 -movflags +faststart -f mp4 /w/export.part.mp4"
                                    : " -t 5400.500 -movflags +faststart -write_tmcd 0 -f mp4 /w/export.part.mp4";
        // The smaller of the two sizes is subtracted because both are unsigned: arguments shorter
        // than the ending would otherwise wrap to a huge position and make substr throw.
        EXPECT_EQ(args.substr(args.size() - std::min(args.size(), end.size())), end) << c.name;
    }
}

// Renders with the real ffmpeg, starting from an already measured mix.
class RealRender : public ::testing::Test {
protected:
    // Paths and gains shared by the renders. The film's own sound starts out muted and there is no
    // music, so the Khmer mix is the voice alone until a test says otherwise. The directory is
    // made here because the tests write their films and voices straight into it.
    RealRender() {
        env.unset("MORV_BIN_DIR");
        fs::create_directories(film);
        s.video = film / "Film.mp4";
        s.voice = film / "Film.km.wav";
        s.mix.voice = {0, false};
        s.mix.original = {-18, true};
        s.lufs = -16;
        s.out = film / "Film.km.mp4";
    }
    // Opens a job from the present state of s and runs it to its end before returning. A render
    // that fails is not a test failure here: the caller reads state and error, as some tests
    // expect a refusal.
    Job render() {
        auto job = combine_open_job(s);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return jobs::run_job(job.ok() ? *job : Job{}, jobs::ControlReceiver(), nullptr);
    }
    // Worked out anew from s.out at each call. Once a test has moved s.out on, this names the next
    // export's directory, so reports and subtitles have to be read before that.
    fs::path work() const { return jobs::job_work_dir(s.out.parent_path(), combine_job_id(s.out)); }
    // The first picture at `at_s` as grey levels.
    std::string grey_frame(const std::vector<std::string>& input, double at_s) {
        core::process::ChildRun run;
        run.program = testing_support::real_helper("ffmpeg");
        // Running in the work directory lets a filter name the subtitle file simply as subs.ass,
        // without a path that would need escaping inside the filter text.
        run.cwd = work();
        // The seek stands before the input, so it applies to reading that input and the frame that
        // comes out is the one at at_s.
        run.args = {"-nostdin", "-v", "error", "-ss", std::to_string(at_s)};
        run.args.insert(run.args.end(), input.begin(), input.end());
        // Grey raw video has one byte for each pixel and no header, so a 320 by 180 frame is 57600
        // bytes and two frames can be compared byte by byte.
        run.args.insert(run.args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
        auto exit = core::process::run_child(run);
        EXPECT_TRUE(exit.ok() && exit->success())
            << (exit.ok() ? exit->stderr_bytes : exit.error().message());
        return exit.ok() ? exit->stdout_bytes : std::string();
    }

    // Declared ahead of film, which is built from its path: members are initialised in the order
    // they are declared.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path film = tmp.path() / "Film";
    CombineSettings s;
};

// The mean distance between two grey frames of equal size, from 0 for the same picture to 255 for
// black against white.
double mean_difference(const std::string& a, const std::string& b) {
    EXPECT_EQ(a.size(), b.size());
    // Empty or unequal frames give a huge difference, which also keeps the loop from reading past
    // the shorter one and the division from being by zero.
    if (a.empty() || a.size() != b.size()) return 1e9;
    double sum = 0;
    // Each byte goes through unsigned char first. Where char is signed, a grey of 200 would
    // otherwise read as -56 and the distance would be wrong.
    for (std::size_t i = 0; i < a.size(); ++i)
        sum +=
            std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
    return sum / static_cast<double>(a.size());
}

TEST_F(RealRender, BurntKhmerIsShapedAsItIsWritten) {
    // A plain grey picture leaves the letters as the only thing that can differ between the frames
    // compared below.
    ASSERT_EQ(
        testing_support::run_real_ffmpeg(
            {"-f", "lavfi", "-i", "color=c=gray:s=320x180:r=1:d=12", "-f", "lavfi", "-i", "sine=d=12", "-c:v",
             "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", s.video.string()}),
        "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 12, "1"), "");
    // The cue lasts the whole film, so whichever second is picked has text on it.
    write_file(film / "Film.km.srt", records::srt_write({Cue{1, 0, 12000, 1, "ព្រះរាជាណាចក្រកម្ពុជា"}}));
    // A sample near the start of a short film runs to its end.
    s.subs = records::BurnSubs{film / "Film.km.srt"};
    s.sample_from = 2;
    Job done = render();
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    ASSERT_TRUE(fs::exists(work() / "subs.ass"));
    EXPECT_NE(read_text(work() / "subs.ass").find("Style: Default,Noto Sans Khmer,22,"), std::string::npos);
    auto facts = media::probe_media(s.out);
    ASSERT_TRUE(facts.ok());
    // The window runs from 2 s to the end of a 12 s film, so 10 s remain.
    EXPECT_NEAR(facts->duration_s, 10, 0.6);

    // Second 5 of the sample is second 7 of the film, since the sample starts at 2. The two frames
    // it is compared with are therefore taken at 7.
    const std::string burnt = grey_frame({"-i", s.out.string()}, 5);
    const std::string complex =
        grey_frame({"-i", s.video.string(), "-vf", "ass=subs.ass:shaping=complex"}, 7);
    // Simple shaping places the letters without the reordering and joining that Khmer needs. It
    // shows what a wrongly shaped line would look like.
    const std::string simple = grey_frame({"-i", s.video.string(), "-vf", "ass=subs.ass:shaping=simple"}, 7);
    const double near = mean_difference(burnt, complex);
    const double far = mean_difference(burnt, simple);
    // Encoding keeps the burnt frame from matching exactly, so the test asks for a ratio: with a
    // difference of 0.1 against complex shaping, the one against simple must be above 1.
    EXPECT_LT(near * 10, far) << "against complex shaping " << near << ", against simple " << far;
}

TEST_F(RealRender, PicturesAndSoundsAnMp4TakesOrRefuses) {
    // hevc is copied with the tag players look for.
    ASSERT_EQ(testing_support::make_film(s.video, 1, "libx265"), "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 1, "1"), "");
    Job hevc = render();
    ASSERT_EQ(hevc.state, JobStatus::done) << hevc.error.value_or("");
    // Used for both exports below; only its arguments are replaced.
    core::process::ChildRun probe;
    probe.program = testing_support::real_helper("ffprobe");
    probe.args = {"-v",  "error",   "-select_streams", "v:0", "-show_entries", "stream=codec_tag_string",
                  "-of", "csv=p=0", s.out.string()};
    auto tag = core::process::run_child(probe);
    ASSERT_TRUE(tag.ok());
    EXPECT_EQ(tag->stdout_bytes, "hvc1\n");

    // Opus beside the Khmer mix becomes aac.
    s.video = film / "Opus.mkv";
    s.tracks = records::Tracks::khmer_and_original;
    s.out = film / "Opus.km.mp4";
    ASSERT_EQ(testing_support::make_film(s.video, 1, "libx264", "libopus"), "");
    Job opus = render();
    ASSERT_EQ(opus.state, JobStatus::done) << opus.error.value_or("");
    probe.args = {"-v",  "error",         "-select_streams",
                  "a",   "-show_entries", "stream=codec_name:stream_disposition=default",
                  "-of", "csv=p=0",       s.out.string()};
    auto sounds = core::process::run_child(probe);
    ASSERT_TRUE(sounds.ok());
    // One line for each sound: the codec, then 1 if it is the default track. The Khmer mix comes
    // first and is the default, and the film's own sound follows without that mark.
    EXPECT_EQ(sounds->stdout_bytes, "aac,1\naac,0\n");

    // ProRes cannot go into an .mp4 as it is: refused before the render's run.
    s.video = film / "Film.mov";
    s.out = film / "Prores.km.mp4";
    ASSERT_EQ(testing_support::make_film(s.video, 1, "prores_ks", "aac"), "");
    Job prores = render();
    ASSERT_EQ(prores.state, JobStatus::failed);
    EXPECT_EQ(prores.error,
              "The picture is prores, which an .mp4 cannot hold as it is. Choose Re-encode under Picture.");
    // One part is already counted as done when the refusal comes, while the render's output file
    // has not been begun.
    EXPECT_EQ(prores.parts_done, 1u);
    EXPECT_FALSE(fs::exists(work() / "export.part.mp4"));
}

// One stream's fields as ffprobe prints them, such as "160,90".
std::string stream_fields(const fs::path& file, const std::string& stream, const std::string& fields) {
    // Gives one line for each stream the selector matches: "v:0" asks for one, while "v" lists all
    // video streams and so reveals an extra one. If ffprobe fails the result is empty, which no
    // expected text equals and which std::stod answers with an exception.
    core::process::ChildRun probe;
    probe.program = testing_support::real_helper("ffprobe");
    probe.args = {"-v",  "error",   "-select_streams", stream, "-show_entries", "stream=" + fields,
                  "-of", "csv=p=0", file.string()};
    auto exit = core::process::run_child(probe);
    return exit.ok() && exit->success() ? std::string(core::text::trim_white_space(exit->stdout_bytes)) : "";
}

TEST_F(RealRender, EveryPictureSizeExportsWithTheSoundThatWasHeard) {
    using testing_support::run_real_ffmpeg;
    // Two seconds of a test picture of `size` in `codec`, with the 1 kHz tone that is its sound.
    auto film_of = [](std::string size, std::vector<std::string> codec) {
        // Size and codec are captured by copy because the returned function runs later, when the
        // arguments of film_of no longer exist.
        return [size, codec](const fs::path& out) {
            std::vector<std::string> args = {
                "-f",   "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=2",
                "-f",   "lavfi", "-i", "sine=f=1000:sample_rate=48000:duration=2",
                "-c:a", "aac"};
            args.insert(args.end(), codec.begin(), codec.end());
            args.push_back(out.string());
            return run_real_ffmpeg(args);
        };
    };
    // h264 holds odd sizes in full colour; an export would copy it as it is.
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"};
    // The voice muted and the film's sound not: the Khmer mix is that sound alone.
    auto heard_alone = [](CombineSettings& c) {
        c.mix.voice.mute = true;
        c.mix.original.mute = false;
    };
    struct Case {
        const char* name;
        std::string file;
        std::function<std::string(const fs::path&)> make;
        std::function<void(CombineSettings&)> choose;
        std::string size;         // the export's picture, as width,height
        std::string original;     // the "Original" track's channels
        // The tone tells which track was taken, as the two tracks of the commentary films differ
        // in pitch.
        double hz;                // its tone: 1 kHz, or 440 Hz when the first of two tracks is heard
        bool khmer_is_the_sound;  // the Khmer mix is the film's sound alone
    };
    // libx264 needs even sizes in yuv420p. The expected sizes fit a picture that keeps its shape:
    // 91 goes down to 90, and 160 x 90 / 91 is 158.2, hence 158. In the two-track films the one
    // marked default is the one heard, and when both are marked it is the first, with its 440 Hz.
    const std::vector<Case> cases = {
        {"an odd height re-encoded", "Odd.mov", film_of("160x91", {"-c:v", "prores_ks"}),
         [](CombineSettings& c) { c.picture = records::Picture::reencode; }, "158,90", "1", 1000, false},
        {"an odd size in a sample", "Odd.mp4", film_of("321x241", h264),
         [](CombineSettings& c) { c.sample_from = 0.5; }, "320,240", "1", 1000, false},
        {"burnt subtitles over an odd height", "Burnt.mp4", film_of("160x91", h264),
         [&](CombineSettings& c) { c.subs = records::BurnSubs{film / "Film.km.srt"}; }, "158,90", "1", 1000,
         false},
        {"two sound tracks, the default second", "Commentary.mp4",
         [](const fs::path& out) { return testing_support::make_two_sound_film(out, 2, 1, 2); }, heard_alone,
         "160,90", "2", 1000, true},
        {"the default second with fewer channels", "Commentary.mkv",
         [](const fs::path& out) { return testing_support::make_two_sound_film(out, 2, 2, 1); }, heard_alone,
         "160,90", "1", 1000, true},
        {"both marked default, as in Matroska", "Both.mkv",
         [](const fs::path& out) { return testing_support::make_two_sound_film(out, 2, 1, 2, true); },
         heard_alone, "160,90", "1", 440, true},
    };
    ASSERT_EQ(testing_support::make_voice(s.voice, 2, "1"), "");
    write_file(film / "Film.km.srt", records::srt_write({Cue{1, 0, 2000, 1, "ព្រះរាជាណាចក្រកម្ពុជា"}}));
    // Kept after the shared files are in place, so that each case starts from the same settings
    // and nothing chosen in one reaches the next.
    const CombineSettings base = s;
    for (const Case& c : cases) {
        s = base;
        s.video = film / c.file;
        // Each case has its own output name and with it its own job and work directory.
        s.out = film / (c.file + ".km.mp4");
        c.choose(s);
        ASSERT_EQ(c.make(s.video), "") << c.name;
        Job done = render();
        EXPECT_EQ(done.state, JobStatus::done) << c.name << ": " << done.error.value_or("");
        // A failed case is reported and skipped, so the others still run and no missing export is
        // probed.
        if (done.state != JobStatus::done) continue;
        EXPECT_EQ(stream_fields(s.out, "v:0", "width,height"), c.size) << c.name;
        EXPECT_EQ(stream_fields(s.out, "a:1", "channels"), c.original) << c.name;
        // The "Original" track is checked by ear as well as by channel count. 20 Hz of tolerance
        // is far less than the gap between 440 and 1000.
        EXPECT_NEAR(testing_support::tone_hz(s.out, "a:1"), c.hz, 20) << c.name;
        // With the voice muted, the Khmer mix has to be made from the same track as the one
        // exported beside it.
        if (c.khmer_is_the_sound) EXPECT_NEAR(testing_support::tone_hz(s.out, "a:0"), c.hz, 20) << c.name;
    }
}

TEST_F(RealRender, ACoverReadFirstIsNeverExportedForThePicture) {
    struct Case {
        const char* name;
        std::function<void(CombineSettings&)> choose;
        std::string picture;  // the export's video streams: codec, size and frame count
    };
    // The frame count shows that the moving film was exported: 20 frames in 2 s is 10 a second, so
    // a sample from 0.5 s has 1.5 s and 15 frames. A cover would give a different count.
    const std::vector<Case> cases = {
        {"copied", [](CombineSettings&) {}, "h264,160,90,20"},
        {"re-encoded", [](CombineSettings& c) { c.picture = records::Picture::reencode; }, "h264,160,90,20"},
        {"a sample with burnt subtitles",
         [&](CombineSettings& c) {
             c.sample_from = 0.5;
             c.subs = records::BurnSubs{film / "Film.km.srt"};
         },
         "h264,160,90,15"},
    };
    ASSERT_EQ(testing_support::make_voice(s.voice, 2, "1"), "");
    write_file(film / "Film.km.srt", records::srt_write({Cue{1, 0, 2000, 1, "ព្រះរាជាណាចក្រកម្ពុជា"}}));
    s.video = film / "cover-first.mp4";
    ASSERT_EQ(testing_support::make_cover_first_film(s.video, 2), "");
    // Makes sure that the cover really is the first video stream. Without that, choosing the first
    // stream blindly would pass the whole test.
    ASSERT_EQ(stream_fields(s.video, "v:0", "codec_name"), "mjpeg");
    s.tracks = records::Tracks::khmer_and_original;
    const CombineSettings base = s;
    for (const Case& c : cases) {
        s = base;
        s.out = film / (std::string(c.name) + ".km.mp4");
        c.choose(s);
        Job done = render();
        EXPECT_EQ(done.state, JobStatus::done) << c.name << ": " << done.error.value_or("");
        if (done.state != JobStatus::done) continue;
        // The selector covers all video streams, so a cover carried along beside the film would
        // add a second line and fail.
        EXPECT_EQ(stream_fields(s.out, "v", "codec_name,width,height,nb_frames"), c.picture) << c.name;
        EXPECT_EQ(stream_fields(s.out, "a", "codec_name"), "aac\naac") << c.name;
    }

    // A song with its cover art has no picture to export.
    s = base;
    s.video = film / "Song.mp4";
    s.out = film / "Song.km.mp4";
    // The last argument leaves the film out, so that the cover is the only video stream.
    ASSERT_EQ(testing_support::make_cover_first_film(s.video, 2, false), "");
    Job song = render();
    EXPECT_EQ(song.state, JobStatus::failed);
    EXPECT_EQ(song.error, "Song.mp4 has no picture. Choose the film's video file.");
    EXPECT_FALSE(fs::exists(s.out));
}

TEST_F(RealRender, AStillInAVideoTrackIsNeverExportedForThePicture) {
    // Reads the report only when called, through work(), and so always that of the export s.out
    // names at that moment.
    auto report = [&] { return json::from_json_bytes<records::Report>(read_text(work() / "report.json")); };
    // The cover stored as a plain one-frame MJPEG track ahead of the film, as ffmpeg's Matroska
    // writer leaves it.
    s.video = film / "Film.mkv";
    s.out = film / "Film.km.mp4";
    // Stays set for the rest of the test, which is why the Motion JPEG films below come out as
    // h264.
    s.picture = records::Picture::reencode;
    ASSERT_EQ(testing_support::make_still_first_film(s.video, 12), "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 12, "1"), "");
    Job done = render();
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(stream_fields(s.out, "v", "codec_name,width,height"), "h264,640,360");
    // A still exported by mistake would last about one frame; the film lasts 12 s.
    EXPECT_NEAR(std::stod(stream_fields(s.out, "v", "duration")), 12, 0.1);
    auto read = report();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_NEAR(read->length.video_s, 12, 0.1);
    EXPECT_TRUE(read->length.matches);

    // Stills in two image formats beside a Motion JPEG film of 50 frames: the film is exported.
    const fs::path jpeg = film / "still.jpg", png = film / "still.png";
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "color=red:size=80x60", "-frames:v", "1",
                                                jpeg.string()}),
              "");
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "color=blue:size=64x48", "-frames:v", "1",
                                                png.string()}),
              "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 2, "1"), "");
    struct Case {
        const char* file;
        // The stills placed ahead of the film and those placed after it, in this order.
        std::vector<fs::path> before, after;
    };
    const std::vector<Case> cases = {
        {"Jpeg first.mkv", {jpeg}, {png}},
        {"Png first.mp4", {png}, {}},
        {"Both last.mp4", {}, {jpeg, png}},
    };
    for (const Case& c : cases) {
        s.video = film / c.file;
        s.out = film / (std::string(c.file) + ".km.mp4");
        ASSERT_EQ(testing_support::make_stills_beside_film(s.video, c.before, c.after), "") << c.file;
        // Only the two paths change from case to case; the voice and the re-encoding stay as set
        // above.
        Job made = render();
        EXPECT_EQ(made.state, JobStatus::done) << c.file << ": " << made.error.value_or("");
        if (made.state != JobStatus::done) continue;
        EXPECT_EQ(stream_fields(s.out, "v", "codec_name,width,height"), "h264,320,240") << c.file;
        // Matroska starts the film a few milliseconds in, which the encoder fills with one frame more.
        EXPECT_NEAR(std::stoi(stream_fields(s.out, "v", "nb_frames")), 50, 1) << c.file;
    }

    // Stills and a sound alone: no picture to export.
    s.video = film / "Stills.mkv";
    s.out = film / "Stills.km.mp4";
    ASSERT_EQ(testing_support::make_stills_beside_film(s.video, {jpeg}, {png}, false), "");
    Job stills = render();
    EXPECT_EQ(stills.state, JobStatus::failed);
    EXPECT_EQ(stills.error, "Stills.mkv has no picture. Choose the film's video file.");
    EXPECT_FALSE(fs::exists(s.out));
}

TEST_F(RealRender, ThePictureFarShorterThanItsSoundIsNotAMatch) {
    // A 2-second picture beside 6 seconds of sound, as the voice track lasts: the file's own length
    // is the sound's.
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=2",
                                                "-f", "lavfi", "-i", "sine=f=220:duration=6", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                s.video.string()}),
              "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 6, "1"), "");
    struct Case {
        const char* name;
        std::function<void(CombineSettings&)> choose;
    };
    // Both ways of making the picture are tried, since a copied stream and an encoded one get
    // their length by different routes.
    const std::vector<Case> cases = {
        {"copied", [](CombineSettings&) {}},
        {"re-encoded", [](CombineSettings& c) { c.picture = records::Picture::reencode; }},
    };
    const CombineSettings base = s;
    for (const Case& c : cases) {
        s = base;
        s.out = film / (std::string(c.name) + ".km.mp4");
        c.choose(s);
        Job done = render();
        ASSERT_EQ(done.state, JobStatus::done) << c.name << ": " << done.error.value_or("");
        auto read = json::from_json_bytes<records::Report>(read_text(work() / "report.json"));
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
        EXPECT_NEAR(read->length.video_s, 2, 0.2) << c.name;
        // The sound's 6 s less the picture's 2 s. The job still ends as done: the mismatch is
        // counted as a problem and does not fail the export.
        EXPECT_NEAR(read->length.diff_s, 4, 0.2) << c.name;
        EXPECT_FALSE(read->length.matches) << c.name;
        EXPECT_EQ(done.problems, 1u) << c.name;
    }

    // A sample holds its window of the film alone: its picture, as long as the window, matches.
    s = base;
    s.out = film / "sample.km.mp4";
    ASSERT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=6",
                                                "-f", "lavfi", "-i", "sine=f=220:duration=6", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                                s.video.string()}),
              "");
    // The window holds the film from 2 s to 6 s, which is 4 s. The report's video_s below is still
    // 6, so for a sample that figure is the whole film's picture and the match is not a comparison
    // of the export's length with it.
    s.sample_from = 2;
    Job sample = render();
    ASSERT_EQ(sample.state, JobStatus::done) << sample.error.value_or("");
    auto read = json::from_json_bytes<records::Report>(read_text(work() / "report.json"));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_NEAR(read->length.video_s, 6, 0.2);
    EXPECT_TRUE(read->length.matches);
}

// ffprobe's fields of every stream, one stream a line, such as "video,6.000000".
std::string all_streams(const fs::path& file, const std::string& fields) {
    // No stream is selected, so every kind is listed in the order of the file, subtitles included.
    core::process::ChildRun probe;
    probe.program = testing_support::real_helper("ffprobe");
    probe.args = {"-v", "error", "-show_entries", "stream=" + fields, "-of", "csv=p=0", file.string()};
    auto exit = core::process::run_child(probe);
    return exit.ok() && exit->success() ? std::string(core::text::trim_white_space(exit->stdout_bytes)) : "";
}

TEST_F(RealRender, ACuePastTheFilmsEndIsCutAtItsPicture) {
    // A 6 s film and the user's own cues, the credits running on to 9 s, another starting as the
    // picture ends and one after it.
    ASSERT_EQ(testing_support::make_film(s.video, 6), "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 6, "between(t,1,2)"), "");
    const std::string own =
        records::srt_write({Cue{1, 1000, 2000, 1, "inside"}, Cue{2, 4000, 9000, std::nullopt, "credits"},
                            Cue{3, 6000, 7000, 1, "at the end"}, Cue{4, 7500, 8000, 1, "after the end"}});
    write_file(film / "Film.km.srt", own);
    // The film has to be saved as a record first, because the export writes its report into that
    // record's manifest as well, and this is read back below.
    records::Film record;
    record.dir = film;
    record.manifest.title = record.manifest.stem = "Film";
    ASSERT_TRUE(library::save_film(record).ok());
    const std::string shown =
        "1\n00:00:01,000 --> 00:00:02,000\ninside\n\n"
        "2\n00:00:04,000 --> 00:00:06,000\ncredits\n\n";
    struct Case {
        const char* name;
        records::Subs subs;
        std::string streams;  // the export's streams by kind
    };
    // A soft track adds a subtitle stream of its own, whose length could outlast the picture.
    // Burnt text adds no stream, so only the picture and two sounds are expected.
    const std::vector<Case> cases = {
        {"as a track", records::TrackSubs{film / "Film.km.srt"}, "video\naudio\naudio\nsubtitle"},
        {"burnt into the picture", records::BurnSubs{film / "Film.km.srt"}, "video\naudio\naudio"},
    };
    s.tracks = records::Tracks::khmer_and_original;
    const CombineSettings base = s;
    for (const Case& c : cases) {
        s = base;
        s.subs = c.subs;
        // The name holds the case, as the manifest lists its files by file name and each export
        // needs an entry of its own.
        s.out = film / ("Film " + std::string(c.name) + ".km.mp4");
        Job done = render();
        ASSERT_EQ(done.state, JobStatus::done) << c.name << ": " << done.error.value_or("");
        // The export and each of its streams are the film's length.
        auto facts = media::probe_media(s.out);
        ASSERT_TRUE(facts.ok()) << c.name;
        EXPECT_NEAR(facts->duration_s, 6, 0.05) << c.name;
        EXPECT_EQ(all_streams(s.out, "codec_type"), c.streams) << c.name;
        std::istringstream lengths(all_streams(s.out, "duration"));
        // The subtitle stream is among these lines. Had the credits kept their end at 9 s, its
        // length would be off by 3 s.
        for (std::string line; std::getline(lengths, line);) EXPECT_NEAR(std::stod(line), 6, 0.05) << c.name;
        // So is its report, in report.json and in the film's record of it.
        auto report = json::from_json_bytes<records::Report>(read_text(work() / "report.json"));
        ASSERT_TRUE(report.ok()) << c.name;
        EXPECT_NEAR(report->length.video_s, 6, 0.05) << c.name;
        EXPECT_TRUE(report->length.matches) << c.name;
        auto film_now = library::load_film(film);
        ASSERT_TRUE(film_now.ok()) << c.name;
        // A reference into film_now, which has to stay alive while it is used. at() throws if the
        // export was never recorded under its file name.
        const json::JsonValue& settings = film_now->manifest.files.at(s.out.filename().string()).settings;
        const json::JsonValue* recorded = settings.find("report");
        // Each step of the search may find nothing, so a missing report gives a null pointer here
        // and the assertion below stops the case.
        const json::JsonValue* length = recorded ? recorded->find("length") : nullptr;
        ASSERT_TRUE(length) << c.name;
        // Compared exactly: the record and report.json must carry the same number, not merely a
        // similar one.
        EXPECT_EQ(media::number_of(length->find("video_s")), report->length.video_s) << c.name;
        // The credits are cut at the end and the cues after it left out, as shown and as drawn.
        EXPECT_EQ(read_text(work() / "subs.srt"), shown) << c.name;
        if (std::holds_alternative<records::TrackSubs>(c.subs)) {
            core::process::ChildRun run;
            run.program = testing_support::real_helper("ffmpeg");
            // Takes the track out of the finished .mp4 and turns it back into SRT, so that what a
            // player would show is checked, not only the file that went in.
            run.args = {"-nostdin", "-v", "error", "-i", s.out.string(), "-map", "0:s:0", "-f", "srt", "-"};
            auto track = core::process::run_child(run);
            ASSERT_TRUE(track.ok() && track->success()) << c.name;
            // Parsed cues are compared instead of the text, which leaves out differences in how
            // ffmpeg writes SRT.
            EXPECT_EQ(records::srt_parse(track->stdout_bytes), records::srt_parse(shown)) << c.name;
        }
    }
    // The user's own cue file is as it was.
    EXPECT_EQ(read_text(film / "Film.km.srt"), own);
}

TEST_F(RealRender, AFilmSoundThatStartsLateIsMixedWhereItIsHeard) {
    // The film's sound starts late and is loud from 6.0 to 7.5 s of the film, where the Khmer voice
    // speaks its one line. With the voice muted, the Khmer mix is the film's sound alone, loud where
    // the film is; with the film's sound muted, it is the voice alone, loud with the line's
    // subtitle. Both are on the clock of the export's picture.
    const std::vector<Cue> line = {Cue{1, 6000, 7500, 1, "សួស្តី"}};
    write_file(film / "Film.km.srt", records::srt_write(line));
    // The voice is loud exactly as long as the cue above lasts, so one pair of times serves for
    // sound and subtitle alike.
    ASSERT_EQ(testing_support::make_voice(s.voice, 12, "between(t,6,7.5)"), "");
    s.tracks = records::Tracks::khmer_and_original;
    const CombineSettings base = s;
    for (const testing_support::LateSoundFilm& c : testing_support::late_sound_films()) {
        SCOPED_TRACE(c.name);
        s = base;
        s.video = film / c.name;
        ASSERT_EQ(c.make(film), "");
        s.out = film / (c.name + ".km.mp4");
        s.mix.voice.mute = true;
        // At 0 dB and with the voice muted, whatever is loud in the mix can only be the film's
        // sound.
        s.mix.original = {0, false};
        Job done = render();
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        // Had the late start been lost on the way into the mix, the loud part would come earlier
        // than 6.0 s by about that much.
        auto [from, to] = testing_support::loud_span(s.out);
        EXPECT_NEAR(from, 6.0, 0.05);
        EXPECT_NEAR(to, 7.5, 0.05);
        // The picture must start at zero too, or times that look right would be counted from a
        // different clock.
        EXPECT_NEAR(std::stod(stream_fields(s.out, "v:0", "start_time")), 0, 0.05);
        // The film's own sound is copied beside it, where it starts in the film.
        EXPECT_NEAR(std::stod(stream_fields(s.out, "a:1", "start_time")), c.sound_from_s, 0.05);

        // The base settings mute the film's sound and leave the voice on, so this second export
        // swaps the roles of the two.
        s = base;
        s.video = film / c.name;
        s.out = film / (c.name + ".voice.km.mp4");
        s.subs = records::TrackSubs{film / "Film.km.srt"};
        done = render();
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        // from and to already exist from the first export, so they are assigned through std::tie
        // and not declared again.
        std::tie(from, to) = testing_support::loud_span(s.out);
        EXPECT_NEAR(from, 6.0, 0.05);
        EXPECT_NEAR(to, 7.5, 0.05);
        EXPECT_NEAR(std::stod(stream_fields(s.out, "v:0", "start_time")), 0, 0.05);
        core::process::ChildRun run;
        run.program = testing_support::real_helper("ffmpeg");
        run.args = {"-nostdin", "-v", "error", "-i", s.out.string(), "-map", "0:s:0", "-f", "srt", "-"};
        auto track = core::process::run_child(run);
        ASSERT_TRUE(track.ok() && track->success());
        const std::vector<Cue> shown = records::srt_parse(track->stdout_bytes);
        ASSERT_EQ(shown.size(), 1u);
        // The cue times are compared to the millisecond, while the measured sound is allowed 50
        // ms.
        EXPECT_EQ(shown[0].start_ms, 6000u);
        EXPECT_EQ(shown[0].end_ms, 7500u);
    }
}

TEST_F(RealRender, ASampleWithoutLinesKeepsItsPictureAndSound) {
    ASSERT_EQ(testing_support::make_film(s.video, 3), "");
    ASSERT_EQ(testing_support::make_voice(s.voice, 3, "1"), "");
    write_file(film / "Film.km.srt", records::srt_write({Cue{1, 0, 1000, 1, "only at the start"}}));
    s.subs = records::TrackSubs{film / "Film.km.srt"};
    // The only cue ends at 1.0 s, before the window opens at 1.5 s, so the sample has no line to
    // show although a subtitle track was asked for.
    s.sample_from = 1.5;
    Job done = render();
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    // An empty file and not a missing one. The render has to get through with it and still deliver
    // picture and sound.
    EXPECT_EQ(read_text(work() / "subs.srt"), "");
    auto facts = media::probe_media(s.out);
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(facts->audio_codec, "aac");
    // The film's 3 s less the 1.5 s skipped. An empty subtitle input must not cut the export
    // short.
    EXPECT_NEAR(facts->duration_s, 1.5, 0.3);
}

}  // namespace
