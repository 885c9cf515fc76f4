// The split job run by the job runner: a real cut of a generated film into a folder whose path
// holds "%", the stale chunks it replaces, parts of a film with subtitles lasting what their
// picture and sound hold, a fake ffmpeg for the command line and the chunk
// lists it may leave, the video gone before the start, and a pause during the cut.

#include "core/split/step.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/media/probe.hpp"
#include "core/split/names.hpp"
#include "tests/support/camera_films.hpp"
#include "tests/support/job_log.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/piece_seen.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core;
using records::Job;
using records::JobStatus;
using testing_support::read_text;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

using testing_support::log_texts;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SplitStep : public ::testing::Test {
protected:
    SplitStep() {
        env.unset("MORV_BIN_DIR");
        progress = [this](const Job& j) {
            std::lock_guard lock(mutex);
            notes.push_back(j.note);
            fractions.push_back(j.part_fraction);
            changed.notify_all();
        };
    }
    Job open(const fs::path& video, double minutes) {
        records::SplitSettings settings{video, minutes, out};
        EXPECT_TRUE(split::check_split_start(settings).ok());
        auto job = split::split_open_job(settings);
        EXPECT_TRUE(job.ok()) << job.error().message();
        return job.ok() ? *job : Job{};
    }
    Job run(Job job) { return jobs::run_job(std::move(job), receiver, progress); }
    void fake_ffmpeg(const std::string& body) {
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
        write_program(tmp.path() / "bin" / "ffmpeg",
                      "echo \"$*\" > '" + (tmp.path() / "args").string() + "'\n" + body);
    }
    // The same export twice, as MP4 (picture, sound and the cues of `srt`) and as Matroska (its
    // cues as SRT), both in the films folder under `stem`.
    std::vector<fs::path> subtitled_exports(const std::string& stem, int seconds, const std::string& srt) {
        const fs::path folder = tmp.path() / "films";
        fs::create_directories(folder);
        write_file(folder / "subs.srt", srt);
        const fs::path mp4 = folder / (stem + ".mp4");
        EXPECT_EQ(testing_support::make_subtitled_export(mp4, seconds, folder / "subs.srt"), "");
        const fs::path mkv = folder / (stem + ".mkv");
        EXPECT_EQ(testing_support::run_real_ffmpeg({"-i", mp4.string(), "-map", "0", "-c:v", "copy", "-c:a", "copy",
                                                    "-c:s", "srt", mkv.string()}),
                  "");
        return {mp4, mkv};
    }
    fs::path film() {
        const fs::path path = tmp.path() / "films" / "Film.mp4";
        fs::create_directories(path.parent_path());
        if (!fs::exists(path)) {
            EXPECT_EQ(testing_support::run_real_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "130",
                                                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "5",
                                                        "-pix_fmt", "yuv420p", path.string()}),
                      "");
        }
        return path;
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path out = tmp.path() / "50% out" / "chunks";
    jobs::JobControl control;
    jobs::ControlReceiver receiver = control.subscribe();
    jobs::Progress progress;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> notes;
    std::vector<float> fractions;
};

TEST_F(SplitStep, CutsARealFilmIntoNamedChunksWithAManifest) {
    const fs::path video = film();
    fs::create_directories(out);
    for (const char* name : {"Film part-7.mp4", "Film part-0012.mp4", "Film part-07 (2).mp4", "Film part-.mp4",
                             "Film part-07.mkv", "Other part-01.mp4"})
        write_file(out / name, "old");

    Job done = run(open(video, 1));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(log_texts(done), (std::vector<std::string>{"Started", "Wrote 3 chunks", "Part 1 of 1 finished", "Finished"}));
    EXPECT_EQ(done.output, out / "Film.chunks.json");
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".work", "Film part-.mp4", "Film part-01.mp4", "Film part-02.mp4",
                                                       "Film part-03.mp4", "Film part-07 (2).mp4", "Film part-07.mkv",
                                                       "Film.chunks.json", "Other part-01.mp4"}));
    // Only the job's record is left under .work: its work folder is gone.
    EXPECT_EQ(names_in(out / ".work"), (std::vector<std::string>{"jobs"}));
    const auto cutting = std::find(notes.begin(), notes.end(), "Cutting the video into chunks");
    const auto checking = std::find(notes.begin(), notes.end(), "Checking each chunk's length");
    EXPECT_LT(cutting, checking);
    EXPECT_NE(checking, notes.end());

    auto chunks = split::split_read_chunks(out / "Film.chunks.json");
    ASSERT_TRUE(chunks.ok()) << chunks.error().message();
    EXPECT_EQ(chunks->source, video);
    EXPECT_EQ(chunks->minutes, 1);
    ASSERT_EQ(chunks->chunks.size(), 3u);
    const double starts[] = {0, 60, 120};
    for (std::size_t i = 0; i < 3; ++i) {
        const records::Chunk& chunk = chunks->chunks[i];
        EXPECT_EQ(chunk.path, out / split::split_chunk_file_name(video, i + 1, 3));
        EXPECT_NEAR(chunk.start_s, starts[i], 0.01);
        auto facts = media::probe_media(chunk.path);
        ASSERT_TRUE(facts.ok());
        EXPECT_EQ(chunk.duration_s, facts->duration_s);
    }
    EXPECT_NEAR(chunks->chunks[2].duration_s, 10, 0.3);
    EXPECT_EQ(read_text(out / "Film.chunks.json"), *records::chunks_to_pretty_json(*chunks));
}

// A film as the export writes it: picture, sound and a subtitle track whose cues (and the empty
// cues MP4 fills its gaps with) run across the cuts at 5 and 10 seconds. Each part lasts what its
// picture and sound hold, however far a cue copied into it ran on in the film, and the cue across
// the first cut shows in both parts beside it.
TEST_F(SplitStep, EachPartLastsWhatItsPictureAndSoundHold) {
    const std::vector<fs::path> videos = subtitled_exports(
        "Film", 12,
        "1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:04,000 --> 00:00:06,500\nAcross the first cut\n\n"
        "3\n00:00:07,000 --> 00:00:08,000\nThree\n\n4\n00:00:11,000 --> 00:00:11,500\nFour\n");
    ASSERT_FALSE(HasFailure());
    const double frame = 1.0 / 25;
    const std::vector<std::size_t> cues_with_text = {2, 2, 1};

    for (const fs::path& video : videos) {
        SCOPED_TRACE(video.filename().string());
        Job done = run(open(video, 5.0 / 60));
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        auto chunks = split::split_read_chunks(*done.output);
        ASSERT_TRUE(chunks.ok()) << chunks.error().message();
        ASSERT_EQ(chunks->chunks.size(), 3u);

        double total = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("part " + std::to_string(i + 1));
            const records::Chunk& chunk = chunks->chunks[i];
            const testing_support::PieceSeen seen = testing_support::piece_seen(chunk.path);
            ASSERT_GT(seen.picture_end, 0);
            EXPECT_NEAR(chunk.duration_s, seen.picture_end, frame);
            EXPECT_NEAR(seen.length, seen.picture_end, frame);
            std::size_t with_text = 0;
            for (const auto& [start, end, text] : seen.cues) {
                EXPECT_LE(end, seen.picture_end + frame) << "a cue from " << start;
                with_text += text;
            }
            EXPECT_EQ(with_text, cues_with_text[i]);
            total += chunk.duration_s;
        }
        EXPECT_NEAR(total, 12, 2 * frame);
    }
}

// A film long enough that the parts late in it read its subtitles from a moment well after its
// start: the cue across the last cut, at 2:30, which began three keyframes before it, still shows
// on both sides of it, and a cue of the film's first minute shows in no late part.
TEST_F(SplitStep, ACueAcrossACutLateInALongFilmShowsInBothParts) {
    const std::vector<fs::path> videos = subtitled_exports(
        "Long", 160,
        "1\n00:00:10,000 --> 00:00:11,000\nEarly\n\n2\n00:02:27,000 --> 00:02:31,500\nAcross the last cut\n\n"
        "3\n00:02:35,000 --> 00:02:36,000\nLast\n");
    ASSERT_FALSE(HasFailure());
    const double frame = 1.0 / 25;
    for (const fs::path& video : videos) {
        SCOPED_TRACE(video.filename().string());
        Job done = run(open(video, 0.5));
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        auto chunks = split::split_read_chunks(*done.output);
        ASSERT_TRUE(chunks.ok()) << chunks.error().message();
        ASSERT_EQ(chunks->chunks.size(), 6u);
        std::vector<std::vector<std::string>> texts;
        for (const records::Chunk& chunk : chunks->chunks) {
            const testing_support::PieceSeen seen = testing_support::piece_seen(chunk.path);
            texts.emplace_back();
            for (const records::Cue& cue : seen.shown) texts.back().push_back(cue.text);
            if (&chunk == &chunks->chunks[5]) {
                ASSERT_EQ(seen.shown.size(), 2u);
                EXPECT_NEAR(seen.shown[0].start_ms / 1000.0, 0, frame);
                EXPECT_NEAR(seen.shown[0].end_ms / 1000.0, 1.5, frame);
            }
        }
        const std::vector<std::vector<std::string>> expected = {
            {"Early"}, {}, {}, {}, {"Across the last cut"}, {"Across the last cut", "Last"}};
        EXPECT_EQ(texts, expected);
    }
}

// Films as cameras write them, their timecode in a track of its own (MP4, MOV, a GoPro's MP4 with
// its telemetry besides) or as the picture's tag (Matroska), split every three seconds: each part
// lasts as long as its picture and says so in the manifest, carries the film's timecode, and keeps
// the telemetry where it fell.
TEST_F(SplitStep, CameraFilmsWithATimecodeSplitIntoPartsAsLongAsTheirPictures) {
    struct Case {
        const char* name;
        bool telemetry;
        std::vector<std::string> first_data;  // the data tracks of the first part
    };
    const std::vector<Case> cases = {
        {"camera.mp4", false, {"tmcd"}},
        {"camera.mov", false, {"tmcd"}},
        {"camera.mkv", false, {}},
        {"gopro.mp4", true, {"gpmd", "tmcd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path video = tmp.path() / "films" / c.name;
        fs::create_directories(video.parent_path());
        ASSERT_EQ(testing_support::make_camera_film(video, 7, c.telemetry), "");
        Job done = run(open(video, 0.05));
        ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
        auto chunks = split::split_read_chunks(*done.output);
        ASSERT_TRUE(chunks.ok()) << chunks.error().message();
        ASSERT_EQ(chunks->chunks.size(), 3u);
        for (const records::Chunk& chunk : chunks->chunks) {
            SCOPED_TRACE(chunk.path.filename().string());
            testing_support::expect_camera_piece(chunk.path);
            EXPECT_NEAR(chunk.duration_s, testing_support::piece_seen(chunk.path).picture_end,
                        testing_support::picture_length_slack_s);
        }
        EXPECT_EQ(testing_support::data_tracks(chunks->chunks[0].path), c.first_data);
    }
}

// A film trimmed without re-encoding, split where its keyframes allow (10 s apart): the first part
// shows the pictures the film's edit list hid, and each mark a part shows is heard and captioned
// with it.
TEST_F(SplitStep, ATrimmedFilmsPartsKeepTheirCuesWithThePictureAndSound) {
    const fs::path video = tmp.path() / "films" / "trimmed.mp4";
    fs::create_directories(video.parent_path());
    ASSERT_EQ(testing_support::make_trimmed_film(video), "");
    const std::vector<double> film = testing_support::expect_marks_together(video);
    ASSERT_EQ(film.size(), 2u);
    EXPECT_NEAR(film[0], 5, 0.05);

    Job done = run(open(video, 0.1));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    auto chunks = split::split_read_chunks(*done.output);
    ASSERT_TRUE(chunks.ok()) << chunks.error().message();
    ASSERT_EQ(chunks->chunks.size(), 3u);
    std::vector<std::vector<double>> marks;
    for (const records::Chunk& chunk : chunks->chunks)
        marks.push_back(testing_support::expect_marks_together(chunk.path));
    ASSERT_EQ(marks, (std::vector<std::vector<double>>{{marks[0].at(0)}, {marks[1].at(0)}, {}}));
    EXPECT_NEAR(marks[0][0], 8.32, 0.05);
    EXPECT_NEAR(marks[1][0], 3.32, 0.05);
}

// Killed after the chunks were in place, before their manifest was written or before the job was
// saved as done: the resume cuts again into the same chunks and ends done with the same manifest.
TEST_F(SplitStep, AKillAfterTheChunksAreInPlaceIsFinishedByTheResume) {
    const fs::path video = film();
    const Job done = run(open(video, 1));
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    const std::string manifest = read_text(out / "Film.chunks.json");
    const std::vector<std::string> names = names_in(out);
    for (bool manifest_written : {false, true}) {
        SCOPED_TRACE(manifest_written ? "before the save" : "before the manifest");
        if (!manifest_written) fs::remove(out / "Film.chunks.json");
        const Job resumed =
            run(testing_support::as_killed_in_last_part(done, out, testing_support::KilledAt::before_the_save));
        ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
        EXPECT_EQ(resumed.output, out / "Film.chunks.json");
        EXPECT_EQ(read_text(out / "Film.chunks.json"), manifest);
        EXPECT_EQ(names_in(out), names);
    }
}

TEST_F(SplitStep, CommandLineAndTheChunkListsFfmpegMayLeave) {
    const fs::path video = testing_support::media_file("h264_aac.mp4");
    // Rows but no chunk files.
    fake_ffmpeg("printf '0000.mp4,0.000000,600.000000\\n' > chunks.csv\n");
    Job failed = run(open(video, 10));
    ASSERT_EQ(failed.state, JobStatus::failed);
    EXPECT_EQ(failed.error, "ffmpeg finished without writing the chunks.");
    const fs::path work = jobs::job_work_dir(out, split::split_job_id(video, out));
    const std::string work_text = work.string();
    std::string doubled;
    for (char c : work_text) doubled += c == '%' ? std::string("%%") : std::string(1, c);
    EXPECT_EQ(read_text(tmp.path() / "args"),
              "-y -nostdin -hide_banner -v error -progress pipe:1 -nostats -i " + video.string() +
                  " -map 0:v? -map 0:a? -map 0:s? -c copy -f segment -segment_time 600.000 -reset_timestamps 1 -segment_list_type csv "
                  "-segment_list " + (work / "chunks.csv").string() + " " + doubled + "/%04d.mp4\n");
    EXPECT_TRUE(fs::exists(work / "chunks.csv"));  // a failure leaves the work folder as it was

    // No rows at all, only lines that are not rows.
    fake_ffmpeg("printf 'x,y,z\\n\\n' > chunks.csv\n");
    EXPECT_EQ(run(open(video, 10)).error, "ffmpeg finished without writing the chunks.");

    // One row whose name holds commas, and a chunk ffprobe cannot read: its length is end - start.
    fake_ffmpeg("printf '0000,odd,name.mp4, 1200.000000 ,1800.040000\\r\\n\\n' > chunks.csv\necho junk > 0000.mp4\n");
    Job one = run(open(video, 10));
    ASSERT_EQ(one.state, JobStatus::done) << one.error.value_or("");
    EXPECT_EQ(log_texts(one).end()[-3], "Wrote 1 chunk");  // after the failed attempts' lines
    auto chunks = split::split_read_chunks(out / "h264_aac.chunks.json");
    ASSERT_TRUE(chunks.ok());
    ASSERT_EQ(chunks->chunks.size(), 1u);
    EXPECT_EQ(chunks->chunks[0].path, out / "h264_aac part-01.mp4");
    EXPECT_EQ(chunks->chunks[0].start_s, 1200);
    EXPECT_NEAR(chunks->chunks[0].duration_s, 600.04, 1e-9);
    EXPECT_EQ(read_text(out / "h264_aac part-01.mp4"), "junk\n");
}

TEST_F(SplitStep, AVideoGoneBeforeTheStartFailsWithoutStarting) {
    const fs::path video = tmp.path() / "films" / "Gone.mp4";
    write_file(video, "x");
    Job job = open(video, 1);
    fs::remove(video);
    Job gone = run(job);
    ASSERT_EQ(gone.state, JobStatus::failed);
    const std::string message = video.string() + " is not there any more. Choose it again.";
    EXPECT_EQ(gone.error, message);
    EXPECT_EQ(log_texts(gone), (std::vector<std::string>{"Failed: " + message}));
    // A folder in its place is not a video either.
    fs::create_directories(video);
    EXPECT_EQ(run(job).error, message);
}

TEST_F(SplitStep, APauseStopsFfmpegAndResumingCutsFromTheStart) {
    const fs::path video = testing_support::media_file("h264_aac.mp4");
    const fs::path pid = tmp.path() / "pid";
    fake_ffmpeg("echo $$ > '" + pid.string() + "'\necho partial > 0000.mp4\necho out_time_us=100000\nexec sleep 30\n");
    Job job = open(video, 1);
    std::thread pauser([&] {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(testing_support::wait_until(changed, lock, [&] {
            return std::any_of(fractions.begin(), fractions.end(), [](float f) { return f > 0; });
        })) << "the cut never reported any progress";
        control.set(1);
    });
    Job paused = run(job);
    pauser.join();
    ASSERT_EQ(paused.state, JobStatus::paused) << paused.error.value_or("");
    EXPECT_FALSE(testing_support::process_alive(std::atoi(read_text(pid).c_str())));
    const fs::path work = jobs::job_work_dir(out, split::split_job_id(video, out));
    EXPECT_TRUE(fs::exists(work / "0000.mp4"));

    // Resumed: the work folder is empty again when ffmpeg starts.
    control.set(0);
    fake_ffmpeg("ls -A > '" + (tmp.path() / "seen").string() +
                "'\nprintf '0000.mp4,0,1\\n' > chunks.csv\necho whole > 0000.mp4\n");
    Job resumed = run(paused);
    ASSERT_EQ(resumed.state, JobStatus::done) << resumed.error.value_or("");
    EXPECT_EQ(read_text(tmp.path() / "seen"), "");
    EXPECT_EQ(read_text(out / "h264_aac part-01.mp4"), "whole\n");
}

}  // namespace
