// The combine commands through the headless host: an export of a generated film from start to
// finish with the real ffmpeg, the refusals before a job is opened, a start while the job runs,
// and what combine_inputs says of the chosen files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/hold.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/beside_program.hpp"
#include "core/process/child.hpp"
#include "core/combine/job.hpp"
#include "core/combine/mix_graph.hpp"
#include "core/combine/report.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/library/read_file.hpp"
#include "core/media/probe.hpp"
#include "core/records/srt.hpp"
#include "tests/support/host_commands.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using core::records::Cue;
using core::records::Job;
using core::records::JobStatus;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

// Runs exports through the commands and then checks what they leave on disk: the job file, the
// work folder, the exported film and the film's own record. The fixture keeps one film folder, and
// settings() names the same output in it each time. The job id is derived from that output path,
// so repeated starts within a test meet the same job. start_combine answers while the work goes on
// in the background, so a test must wait for idle before it reads how the job ended.
class CombineCommands : public testing_support::HostCommands {
protected:
    // The folder gets a saved film record first, because a test loads it back with load_film and
    // the finished export is looked up in it. The film member is already set when this body runs.
    CombineCommands() {
        fs::create_directories(film);
        core::records::Film f;
        f.dir = film;
        f.manifest.title = "Film";
        f.manifest.stem = "Film";
        EXPECT_TRUE(core::library::save_film(f).ok());
    }
    // Builds the whole argument object. more lands inside the inner settings object, just before
    // the two closing braces, so it must begin with a comma; lufs is a raw JSON number. The paths
    // are named whether or not a test has written the files.
    std::string settings(const std::string& more = "", const std::string& lufs = "-16") const {
        return R"({"settings":{"video":)" + quoted(film / "Film.mp4") + R"(,"voice":)" +
               quoted(film / "Film.km.wav") +
               R"(,"mix":{"voice":{"db":0,"mute":false},"music":{"db":-6,"mute":false},)"
               R"("original":{"db":-18,"mute":true},"duck":true},"lufs":)" +
               lufs +
               R"(,"offset_ms":0,"picture":"copy",)"
               R"("tracks":"khmer_and_original","subs":{"track":)" +
               quoted(film / "Film.km.srt") + R"(},"out":)" + quoted(film / "Film.km.mp4") + more + "}}";
    }
    // Reads the job back from disk, finding its file by the id derived from the output path. A
    // read that fails is recorded as a test failure and gives an empty Job, because gtest's ASSERT
    // macros can't be used in a function that returns a value.
    Job saved_job() {
        auto job = core::jobs::read_job(
            core::jobs::job_path(film, core::combine::combine_job_id(film / "Film.km.mp4")));
        EXPECT_TRUE(job.ok());
        return job.ok() ? *job : Job{};
    }
    // Runs ffprobe on the exported film, with args placed between the log level and the path. If
    // the program can't be run, the error text is returned instead, so the caller's comparison
    // fails and shows it.
    std::string probe(const std::vector<std::string>& args) {
        core::process::ChildRun run;
        run.program = testing_support::real_helper("ffprobe");
        run.args = {"-v", "error"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.args.push_back((film / "Film.km.mp4").string());
        auto exit = core::process::run_child(run);
        return exit.ok() ? exit->stdout_bytes : exit.error().message();
    }

    // Two levels deep, so that the parent folder can serve as the library that list_jobs looks
    // through. The initializer needs tmp, which belongs to the base class and is therefore built
    // first.
    fs::path film = tmp.path() / "Library" / "Film";
};

TEST_F(CombineCommands, AnExportOfAGeneratedFilmFromStartToFinish) {
    ASSERT_EQ(testing_support::make_film(film / "Film.mp4", 30), "");
    // Sound lies at 1 to 3, 5 to 8 and 12 to 20 s. Against the cues below, the first line runs 3.0
    // - 2.5 = 0.5 s over and the third 20 - 19 = 1.0 s over, while the second ends 0.5 s before
    // its cue does. The report's overruns rest on these numbers.
    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 30,
                                          "between(t,1,3)+between(t,5,8)+between(t,12,20)"),
              "");
    ASSERT_EQ(testing_support::make_music(film / "Film.music.wav", 30), "");
    write_file(film / "Film.km.srt",
               core::records::srt_write(
                   {Cue{1, 1000, 2500, 1, "មួយ"}, Cue{2, 5000, 8500, 2, "ពីរ"}, Cue{3, 12000, 19000, 1, "បី"}}));
    // The voice job's record of the track: speakers 1 and 2 were given one voice.
    {
        auto f = core::library::load_film(film);
        ASSERT_TRUE(f.ok());
        // One speaker is given as an object and the other as a plain string, so both forms of a
        // cast entry must be understood for the shared voice to be found.
        auto cast = core::json::json_value_from_str(
            R"({"cast":{"S1":{"voice":"km-KH-Piseth"},"S2":"km-KH-Piseth"}})");
        ASSERT_TRUE(
            core::library::record_output(*f, "Film.km.wav", core::records::JobTool::voice, *cast, {}).ok());
    }

    const std::string args = settings(R"(,"music":)" + quoted(film / "Film.music.wav"));
    Outcome started = call("start_combine", args);
    ASSERT_TRUE(started.ok()) << error_of(started);
    auto answer = core::json::from_json_bytes<Job>(text_of(started));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->id, core::combine::combine_job_id(film / "Film.km.mp4"));
    EXPECT_EQ(answer->parts_total, 2u);
    // The answer above only says that the job was opened. Reading the job file before the work is
    // idle could catch it half way.
    app.running.wait_idle();

    Job done = saved_job();
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    std::vector<std::string> log;
    for (const auto& line : done.log) log.push_back(line.text);
    // Stops here on a wrong count, because the lines below index into the log.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "Started");
    // Only the start of this line and of the "Wrote" line is fixed; what follows depends on the
    // run.
    EXPECT_EQ(log[1].substr(0, 15), "Mix measured at");
    EXPECT_EQ(log[2], "Part 1 of 2 finished");
    EXPECT_EQ(log[3].substr(0, 18), "Wrote Film.km.mp4:");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 4, log.end()),
              (std::vector<std::string>{"Part 2 of 2 finished", "Finished"}));
    // The two overruns and the one shared voice, matching the three entries of look in the report.
    EXPECT_EQ(done.problems, 3u);

    // Picture copied, the Khmer mix first and default, the film's own sound, the Khmer cues.
    EXPECT_EQ(probe({"-show_entries",
                     "stream=codec_type,codec_name:stream_tags=language:stream_disposition=default", "-of",
                     "csv=p=0"}),
              "h264,video,1,und\naac,audio,1,khm\naac,audio,0,und\nmov_text,subtitle,1,khm\n");
    const std::string bytes = read_text(film / "Film.km.mp4");
    // An MP4 box starts with its size in four bytes, then its type, and the size counts those
    // eight bytes too: 8 + 5 letters of Khmer = 13 = 0x0d, and 8 + 8 letters of Original = 16 =
    // 0x10. The lengths are passed to std::string because the leading zero bytes would otherwise
    // end the text at once.
    EXPECT_NE(bytes.find(std::string("\0\0\0\x0dnameKhmer", 13)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\0\0\0\x10nameOriginal", 16)), std::string::npos);

    // report.json: the loudness reached, the lengths, the cues, two overruns and a shared voice.
    const fs::path work = core::jobs::job_work_dir(film, done.id);
    auto film_facts = core::media::probe_media(film / "Film.mp4");
    auto voice_facts = core::media::probe_media(film / "Film.km.wav");
    ASSERT_TRUE(film_facts.ok() && voice_facts.ok());
    // Filled in by hand with the probed facts and the output path, so that exported_video_s and
    // length_check can work out the expected length without a job.
    core::combine::PreparedCombine prepared;
    prepared.video = *film_facts;
    prepared.voice_s = voice_facts->duration_s;
    core::records::Report expected;
    auto written = core::json::from_json_bytes<core::records::Report>(read_text(work / "report.json"));
    ASSERT_TRUE(written.ok());
    // The time taken can't be foreseen, so it is copied from the written report and the comparison
    // below proves nothing about it.
    expected.took_s = written->took_s;
    // The loudness is read from the figures the render left in its work folder, so the report must
    // agree with them.
    expected.loudness = *core::combine::parse_loudnorm_json(read_text(work / "render-stats.json"));
    prepared.settings.out = film / "Film.km.mp4";
    auto exported_s = core::combine::exported_video_s(prepared);
    ASSERT_TRUE(exported_s.ok()) << exported_s.error().message();
    // The picture is copied, not encoded again, so the export should last as long as the film,
    // give or take a tenth of a second.
    EXPECT_NEAR(*exported_s, film_facts->duration_s, 0.1);
    expected.length = core::combine::length_check(prepared, *exported_s);
    expected.cues = 3;
    expected.speakers = 2;
    expected.overruns = 2;
    // The order matters: overruns first, by time, then the shared voice, although its moment of
    // 5000 ms is earlier than 12000. That moment is the start of S2's first cue.
    expected.look = {{1000, "S1 runs 0.5 s into the next gap."},
                     {12000, "S1 runs 1.0 s into the next gap."},
                     {5000, "First line from S2, who shares a voice with S1."}};
    // Compared as text, so the order of keys and the layout of the file are checked as well as the
    // values.
    EXPECT_EQ(read_text(work / "report.json"), *core::json::to_pretty_json(expected));
    EXPECT_TRUE(expected.length.matches);

    // film.json: the report and the settings, and the inputs of the film folder with their hashes.
    auto recorded = core::library::load_film(film);
    ASSERT_TRUE(recorded.ok());
    // at() throws if the export was not recorded, which fails the test.
    const core::records::FileRecord& record = recorded->manifest.files.at("Film.km.mp4");
    auto settings_value = core::json::json_value_from_str(args);
    auto sent = core::records::combine_settings_from_value(*settings_value->find("settings"));
    ASSERT_TRUE(sent.ok());
    // The expected value is built from the same argument text that was sent, parsed again,
    // together with the report worked out above.
    EXPECT_EQ(record.settings, *core::records::export_record_settings(expected, *sent));
    std::vector<std::string> names;
    for (const auto& [name, hash] : record.inputs) {
        // Inputs are recorded by their name within the film folder, which is why joining each to
        // film finds the file. The export did not change them, so hashing them now must give the
        // recorded values.
        names.push_back(name);
        EXPECT_EQ(hash, *core::library::file_sha256(film / name)) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Film.km.srt", "Film.km.wav", "Film.mp4", "Film.music.wav"}));
}

TEST_F(CombineCommands, RefusalsComeBeforeAnyJobIsOpened) {
    write_file(film / "Film.mp4", "video");
    // The film is there and the voice is not, so the voice is named. Below, with both missing, the
    // film is named: it is looked at first.
    EXPECT_EQ(error_of(call("start_combine", settings())),
              (film / "Film.km.wav").string() + " is not there any more. Choose it again.");
    fs::remove(film / "Film.mp4");
    EXPECT_EQ(error_of(call("start_combine", settings())),
              (film / "Film.mp4").string() + " is not there any more. Choose it again.");
    write_file(film / "Film.mp4", "video");
    // Both files now exist, though they hold only text, and that is enough to get past the checks
    // for missing files and reach the one for the add-on.
    write_file(film / "Film.km.wav", "voice");
    EXPECT_EQ(error_of(call("start_combine", settings(R"(,"split_music":true)"))),
              "Install the offline add-on in Settings first, to split the music from the video's sound.");
    // Three refusals have gone by, and not even the folder for jobs may have been made.
    EXPECT_FALSE(fs::exists(film / ".work" / "jobs"));
    EXPECT_EQ(error_of(call("start_combine", "{}")).substr(0, 40),
              "invalid args `settings` for command `sta");
}

TEST_F(CombineCommands, AStartWhileTheJobRunsLeavesItAlone) {
    // Plain text will do for both files, because the fake ffprobe below answers by file name
    // alone.
    write_file(film / "Film.mp4", "video");
    write_file(film / "Film.km.wav", "voice");
    const fs::path bin = tmp.path() / "bin";
    env.set("MORV_BIN_DIR", bin.string());
    // The script expects the path as ffprobe's seventh argument. If the program passed its
    // arguments in another order, the voice would be described as a film without sound.
    write_program(bin / "ffprobe",
                  "case \"$7\" in *.wav) echo '{\"format\":{\"duration\":\"30\"},\"streams\":[{\"codec_type\":"
                  "\"audio\",\"codec_name\":\"pcm_s16le\",\"channels\":1,\"sample_rate\":\"48000\"}]}';;\n"
                  "*) echo '{\"format\":{\"duration\":\"30\"},\"streams\":[{\"codec_type\":\"video\","
                  "\"codec_name\":\"h264\"}]}';; esac\n");
    // Pass 1 holds until the test lets it go, by removing the file it waits on.
    const fs::path hold = tmp.path() / "hold";
    write_file(hold, "");
    // Calls that mention filter=loudnorm or anullsrc succeed at once. Other calls print one line
    // of progress, wait while the hold file exists and then fail, which is why the job ends as
    // failed below.
    write_program(bin / "ffmpeg",
                  "case \"$*\" in *filter=loudnorm*|*anullsrc*) exit 0;; esac\n"
                  "echo out_time_us=1\nwhile [ -e '" +
                      hold.string() + "' ]; do sleep 0.05; done\nexit 1\n");
    ASSERT_TRUE(call("start_combine", settings()).ok());
    const std::string id = core::combine::combine_job_id(film / "Film.km.mp4");
    // Wait for the job to report pass 1 under way.
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);;) {
        // The limit keeps a job that never gets this far from hanging the test.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the job never reported its pass 1";
        bool measuring = false;
        // One microsecond of a 30 s film gives a fraction just above zero. The comma in the second
        // search makes it match a fraction of exactly 0 only, so the wait ends when ffmpeg's
        // progress has been read, not when the pass is merely announced.
        for (const auto& event : host.events())
            measuring = measuring || (event.payload.find("\"note\":\"Measuring the loudness of the mix\"") !=
                                          std::string::npos &&
                                      event.payload.find("\"part_fraction\":0,") == std::string::npos);
        if (measuring) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Taken while the fake ffmpeg is held, so the running job has no further progress to save and
    // a later difference points to the second start.
    const std::string file_before = read_text(core::jobs::job_path(film, id));
    const fs::path work = core::jobs::job_work_dir(film, id);
    // A second start that cleared the work folder would take this file with it.
    write_file(work / "keep", "in use");

    // The same output gives the same job id, but the loudness differs. The answer must carry the
    // running job's -16, not the -14 sent here.
    Outcome again = call("start_combine", settings("", "-14"));
    ASSERT_TRUE(again.ok()) << error_of(again);
    auto answered = core::json::from_json_bytes<Job>(text_of(again));
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered->settings.find("lufs")->as_float(), -16.0);
    EXPECT_EQ(read_text(core::jobs::job_path(film, id)), file_before);
    EXPECT_TRUE(fs::exists(work / "keep"));

    // This has to come before the wait: the fake ffmpeg does not end while the file exists, and
    // the job would never become idle.
    fs::remove(hold);
    app.running.wait_idle();
    EXPECT_EQ(saved_job().state, JobStatus::failed);
}

// Two copies of the program, each with settings of its own, start the same export at once: one
// renders it whole, the other says where it runs and touches nothing. The render waits, through
// an ffmpeg that runs the real one once the test lets it, until both have answered.
TEST_F(CombineCommands, TwoCopiesStartingOneExportAtOnceRenderItOnce) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    ASSERT_EQ(testing_support::make_film(film / "Film.mp4", 4), "");
    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 4, "between(t,1,3)"), "");
    write_file(film / "Film.km.srt", core::records::srt_write({Cue{1, 1000, 2500, 1, "មួយ"}}));
    const fs::path bin = tmp.path() / "bin", gate = tmp.path() / "gate";
    write_file(gate, "");
    // Both copies use this script, so no ffmpeg call gets anywhere while the gate file exists.
    // exec then replaces the shell with the real program and passes the arguments on unchanged.
    write_program(bin / "ffmpeg", "while [ -e '" + gate.string() + "' ]; do sleep 0.05; done\nexec '" +
                                      testing_support::real_helper("ffmpeg").string() + "' \"$@\"\n");
    // ffprobe is linked straight through, without the gate, so looking at the inputs is not held
    // up.
    fs::create_symlink(testing_support::real_helper("ffprobe"), bin / "ffprobe");

    std::vector<core::process::LongChild> copies;
    for (const char* name : {"first", "second"}) {
        core::process::ChildRun run;
        run.program = testing_support::beside_this_program(MORV_APP_COPY_PROGRAM);
        // Each copy has a folder of its own for its state, but the settings name the same film and
        // output, so the two meet only in the film folder.
        run.args = {(tmp.path() / name).string(), "start_combine", settings(), "--until-idle"};
        run.env = {{"MORV_BIN_DIR", bin.string()}};
        auto copy = core::process::LongChild::start(run, tmp.path() / (std::string(name) + ".err"));
        ASSERT_TRUE(copy.ok()) << copy.error().message();
        copies.push_back(std::move(copy).value());
    }
    std::vector<std::string> answers;
    for (auto& copy : copies) {
        // The outer result tells whether the read worked; the value inside is empty once the
        // output has ended. Both are checked before the line is used.
        auto line = copy.read_line({});
        ASSERT_TRUE(line.ok() && *line);
        answers.push_back(**line);
    }
    const std::string refused = "error " + std::string(core::jobs::job_elsewhere_message);
    // Either copy may win the race, so the test counts the refusals and then works out which of
    // the two is rendering.
    ASSERT_EQ(std::count(answers.begin(), answers.end(), refused), 1) << testing::PrintToString(answers);
    const std::size_t renders = answers[0] == refused ? 1 : 0;
    // rfind from position 0 can match only at the very start, so this checks what the answer
    // begins with.
    EXPECT_EQ(answers[renders].rfind("answer {\"id\":\"" + core::combine::combine_job_id(film / "Film.km.mp4"), 0), 0u)
        << answers[renders];

    // Opening the gate before both have answered could let the first export finish before the
    // second start, which would then have no running job to meet.
    fs::remove(gate);
    // The rendering copy ends once its job has; the other has nothing more to say.
    for (;;) {
        auto line = copies[renders].read_line({});
        ASSERT_TRUE(line.ok());
        if (!*line) break;
    }
    auto line = copies[1 - renders].read_line({});
    ASSERT_TRUE(line.ok());
    // The message is evaluated only if the check fails, that is, when there is a line to show.
    EXPECT_FALSE(*line) << **line;
    EXPECT_EQ(saved_job().state, JobStatus::done) << saved_job().error.value_or("");
    EXPECT_EQ(probe({"-show_entries", "stream=codec_type", "-of", "csv=p=0"}), "video\naudio\naudio\nsubtitle\n");
}

TEST_F(CombineCommands, InputsAnswerWhatEachFileHolds) {
    EXPECT_EQ(text_of(call("combine_inputs", R"({"paths":{}})")),
              R"({"video":null,"voice":null,"music":null,"subs":null,"can_burn":true})");

    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 1, "1"), "");
    write_file(film / "Film.mp4", "not a film");
    std::string srt;
    // Speakers go round from S1 to S4 and the times start again every ten cues: i = 13 gives
    // number 14 at 00:00:03,000 for S2. The byte FF is not valid UTF-8, and cues that hold it must
    // still be counted.
    for (int i = 0; i < 40; ++i)
        srt += std::to_string(i + 1) + "\n00:00:0" + std::to_string(i % 10) + ",000 --> 00:00:0" +
               std::to_string(i % 10) + ",500\n[S" + std::to_string(1 + i % 4) + "] \xFF line\n\n";
    write_file(film / "Film.km.srt", srt);
    write_file(film / "empty.srt", "no cues here\n");
    auto answer = core::json::json_value_from_str(
        text_of(call("combine_inputs", R"({"paths":{"video":)" + quoted(film / "Film.mp4") + R"(,"voice":)" +
                                           quoted(film / "Film.km.wav") + R"(,"music":null,"subs":)" +
                                           quoted(film / "Film.km.srt") + "}}")));
    ASSERT_TRUE(answer.ok());
    // A file that can't be read as media leaves its own slot null and does not spoil the answers
    // for the others.
    EXPECT_TRUE(answer->find("video")->is_null());
    EXPECT_TRUE(answer->find("voice")->find("video_codec")->is_null());
    EXPECT_EQ(answer->find("voice")->find("audio_codec")->as_string(), "pcm_s16le");
    EXPECT_EQ(*core::json::to_compact_json(*answer->find("subs")), R"({"cues":40,"speakers":4})");
    // The paths may also come as a list, in the order video, voice, music, subs. A subtitle file
    // without cues answers zeros, while a missing one, below, answers null.
    EXPECT_EQ(
        text_of(call("combine_inputs", R"({"paths":[null,null,null,)" + quoted(film / "empty.srt") + "]}")),
        R"({"video":null,"voice":null,"music":null,"subs":{"cues":0,"speakers":0},"can_burn":true})");
    EXPECT_EQ(text_of(call("combine_inputs", R"({"paths":{"subs":)" + quoted(film / "gone.srt") + "}}")),
              R"({"video":null,"voice":null,"music":null,"subs":null,"can_burn":true})");

    // An ffmpeg without libass mentions subtitles only in a description.
    const fs::path bin = tmp.path() / "bin";
    env.set("MORV_BIN_DIR", bin.string());
    // The word subtitles stands in the descriptions of ass and drawtext but not in the column of
    // filter names, so searching the whole text for it would wrongly answer true.
    write_program(
        bin / "ffmpeg",
        "echo ' ... ass               V->V       Render ASS subtitles onto input video using the libass "
        "library.'\n"
        "echo ' T.. drawtext          V->V       Draw text on top of video frames; subtitles look alike.'\n"
        "exit 1\n");
    EXPECT_EQ(text_of(call("combine_inputs", R"({"paths":{}})")),
              R"({"video":null,"voice":null,"music":null,"subs":null,"can_burn":false})");
}

TEST_F(CombineCommands, InputsHaveNoVoiceOrMusicInAFileWithoutSound) {
    // A few bytes of text under a picture's name, and a real still picture: ffprobe reads both as
    // a picture, and neither has sound to lay under the film.
    write_file(film / "notes.jpg", "these are not pictures");
    fs::copy_file(testing_support::media_file("poster.jpg"), film / "still.jpg");
    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 1, "1"), "");
    for (const char* name : {"notes.jpg", "still.jpg"}) {
        SCOPED_TRACE(name);
        // The same file goes into both slots, so voice and music must each turn it down.
        auto answer = core::json::json_value_from_str(
            text_of(call("combine_inputs", R"({"paths":{"voice":)" + quoted(film / name) + R"(,"music":)" +
                                               quoted(film / name) + "}}")));
        ASSERT_TRUE(answer.ok());
        EXPECT_TRUE(answer->find("voice")->is_null());
        EXPECT_TRUE(answer->find("music")->is_null());
    }
    // A file with sound is still read as one, in either slot.
    auto answer = core::json::json_value_from_str(
        text_of(call("combine_inputs", R"({"paths":{"voice":)" + quoted(film / "Film.km.wav") + R"(,"music":)" +
                                           quoted(film / "Film.km.wav") + "}}")));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->find("voice")->find("audio_codec")->as_string(), "pcm_s16le");
    EXPECT_EQ(answer->find("music")->find("audio_codec")->as_string(), "pcm_s16le");
}

TEST_F(CombineCommands, AnInputGoneBadAfterItWasChosenFailsTheRenderWithASentence) {
    ASSERT_EQ(testing_support::make_film(film / "Film.mp4", 2), "");
    ASSERT_EQ(testing_support::make_music(film / "music.wav", 2), "");
    // One round of the loop below: which file is spoiled and the sentence the job must fail with.
    struct Case {
        const char* what;
        std::string music;  // the music argument, or empty for none
        fs::path spoiled;   // the file that stops being sound after it was chosen
        std::string error;
    };
    const std::vector<Case> cases = {
        {"voice track, now text", "", film / "Film.km.wav",
         "Film.km.wav has no sound. Choose another Khmer voice track."},
        {"music, now a still picture", R"(,"music":)" + quoted(film / "music.wav"), film / "music.wav",
         "music.wav has no sound. Choose another music file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew each round, because the first round overwrites the voice with text and the
        // second would otherwise fail on the voice instead of the music.
        ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 2, "1"), "");
        if (c.spoiled.filename() == "music.wav")
            fs::copy_file(testing_support::media_file("poster.jpg"), c.spoiled, fs::copy_options::overwrite_existing);
        else
            write_file(c.spoiled, "these are not sounds");
        Outcome started = call("start_combine", settings(c.music));
        // The start is accepted although the file has no sound any more; the sentence has to come
        // from the job itself.
        ASSERT_TRUE(started.ok()) << error_of(started);
        app.running.wait_idle();
        Job failed = saved_job();
        EXPECT_EQ(failed.state, JobStatus::failed);
        EXPECT_EQ(failed.error.value_or(""), c.error);
        // Both rounds export to the same path and so share one job id. Discarding the failed job
        // lets the second round begin without it.
        ASSERT_TRUE(call("discard_job", R"({"dir":)" + quoted(film) + R"(,"id":")" + failed.id + R"("})").ok());
    }
}

// A damaged film has ffmpeg write an error line for every broken block. A stand-in first on the
// user's own program folder runs the real ffmpeg, but for the render writes 21 MB of such lines, as
// ffmpeg writes them at its log level, and fails: the job fails with the last lines and how many
// went, its file stays small, and a copy of the application started afresh lists it.
TEST_F(CombineCommands, AnFfmpegFloodingItsErrorsFailsTheRenderWithItsLastLinesAndTheJobIsListedAgain) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    ASSERT_EQ(testing_support::make_film(film / "Film.mp4", 2), "");
    ASSERT_EQ(testing_support::make_voice(film / "Film.km.wav", 2, "1"), "");
    write_file(film / "Film.km.srt", core::records::srt_write({Cue{1, 500, 1500, 1, "មួយ"}}));
    const std::string library = quoted(film.parent_path());
    // The fresh application at the end finds the job through this library folder, so it has to be
    // saved before anything is listed.
    ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + library + "}}")), "null");
    const std::string line = "[h264 @ 0x55d0c0a4b2c0] error while decoding MB 12 7, bytestream -5";
    // The spaces put around $* let " -f mp4 " match as whole words even at either end. Calls
    // without it go to the real ffmpeg. When the log level asks for level+info, the script adds
    // the [error] tag; the expected lines carry none, so the tag must be gone from the job's
    // error.
    write_program(tmp.path() / "home" / ".local" / "bin" / "ffmpeg",
                  "case \" $* \" in\n"
                  "  *\" -f mp4 \"*)\n"
                  "    case \" $* \" in *\" level+info \"*) tag='[error] ';; *) tag=;; esac\n"
                  "    yes \"[h264 @ 0x55d0c0a4b2c0] ${tag}error while decoding MB 12 7, bytestream -5\" | "
                  "head -n 300000 >&2\n"
                  "    exit 1;;\n"
                  "esac\n"
                  "exec /usr/bin/ffmpeg \"$@\"\n");

    Outcome started = call("start_combine", settings());
    ASSERT_TRUE(started.ok()) << error_of(started);
    app.running.wait_idle();
    Job failed = saved_job();
    ASSERT_EQ(failed.state, JobStatus::failed);
    // 300000 lines less the 20 that are kept leaves 299980. The twenty lines follow the count,
    // each on a line of its own.
    std::string expected = "ffmpeg failed: (299980 earlier lines left out)";
    for (int i = 0; i < 20; ++i) expected += "\n" + line;
    EXPECT_EQ(failed.error.value_or(""), expected);
    const fs::path job_file = core::jobs::job_path(film, failed.id);
    // Twenty lines of under 70 characters come to less than 1.4 kB, so the limit leaves ample room
    // for the rest of the job but none for the flood.
    EXPECT_LT(fs::file_size(job_file), 64'000u);

    // A second App on the same host holds none of the first one's jobs in memory, so what it lists
    // must come from the files. It is called directly because call() uses the fixture's own App.
    app::App reopened{host};
    auto listed = core::json::json_value_from_str(text_of(app::call_command(reopened, "list_jobs", "{}")));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->as_array().size(), 1u);
    EXPECT_EQ(listed->as_array()[0].find("id")->as_string(), failed.id);
    EXPECT_EQ(listed->as_array()[0].find("state")->as_string(), "failed");
}

}  // namespace
