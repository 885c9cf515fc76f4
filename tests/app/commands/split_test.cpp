// The split commands through the headless host: the chunk length check, what split_source
// proposes, files with no moving picture and no sound refused when chosen, a split found again
// after the application closed, a second start while one cuts, and reading a manifest back in
// both of its forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/records/split.hpp"
#include "core/split/names.hpp"
#include "core/split/step.hpp"
#include "tests/support/host_commands.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using core::records::Job;
using core::records::JobStatus;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
using testing_support::write_file;
using testing_support::write_program;
namespace fs = std::filesystem;

class SplitCommands : public testing_support::HostCommands {
protected:
    SplitCommands() {
        fs::create_directories(video.parent_path());
        fs::copy_file(testing_support::media_file("h264_aac.mp4"), video);
    }
    Outcome call(App& a, std::string_view name, const std::string& json) { return call_command(a, name, json); }
    std::string settings(const std::string& minutes) const {
        return R"({"settings":{"video":)" + quoted(video) + R"(,"minutes":)" + minutes + R"(,"out_dir":)" +
               quoted(out) + "}}";
    }
    std::string id() const { return core::split::split_job_id(video, out); }
    Job saved() const {
        auto job = core::jobs::read_job(core::jobs::job_path(out, id()));
        return job.ok() ? *job : Job{};
    }
    // The file chosen on the Split screen is refused with a sentence and nothing is written;
    // asked to split it all the same, the job says so rather than what ffmpeg makes of it.
    void split_refused(const fs::path& file) {
        const std::string sentence =
            file.filename().string() + " holds no video to split. Choose the film's video file.";
        EXPECT_EQ(error_of(call(app, "split_source", R"({"video":)" + quoted(file) + "}")), sentence);
        EXPECT_FALSE(fs::exists(core::split::split_default_out_dir(file)));
        Outcome started = call(app, "start_split", R"({"settings":{"video":)" + quoted(file) +
                                                       R"(,"minutes":1,"out_dir":)" + quoted(out) + "}}");
        ASSERT_TRUE(started.ok()) << started.error();
        app.running.wait_idle();
        auto job = core::jobs::read_job(core::jobs::job_path(out, core::split::split_job_id(file, out)));
        ASSERT_TRUE(job.ok());
        EXPECT_EQ(job->error, sentence);
    }
    // A fake ffmpeg that cuts one chunk; with `hold`, it first says it started and waits to be let go.
    void fake_ffmpeg(bool hold) {
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string());
        const std::string started = (tmp.path() / "started").string(), go = (tmp.path() / "go").string();
        write_program(tmp.path() / "bin" / "ffmpeg",
                      (hold ? "touch here '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n" : "") +
                          "printf '0000.mp4,0,0.5\\n' > chunks.csv\ncp '" + video.string() + "' 0000.mp4\n");
    }

    fs::path video = tmp.path() / "Elsewhere" / "Clip.mp4";
    fs::path out = tmp.path() / "Out 100%";
};

TEST_F(SplitCommands, ChunkLengthsUnderOneSecondAreRefusedBeforeAnyJob) {
    for (const std::string minutes : {"0.0166", "0", "-1"})
        EXPECT_EQ(error_of(call(app, "start_split", settings(minutes))),
                  "Minutes per chunk must be a number above 0 (one second at least).")
            << minutes;
    // JSON holds no infinity or NaN, but the check refuses them all the same.
    for (double minutes : {std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(core::split::check_split_start({video, minutes, out}).ok());
    EXPECT_FALSE(fs::exists(out));

    fake_ffmpeg(false);
    Outcome started = call(app, "start_split", settings("0.016666666666666666"));  // one second
    ASSERT_TRUE(started.ok()) << started.error();
    app.running.wait_idle();
    EXPECT_EQ(saved().state, JobStatus::done) << saved().error.value_or("");
    EXPECT_EQ(saved().settings, *core::json::json_value_from_str(R"({"minutes":0.016666666666666666,"out_dir":)" +
                                                                 quoted(out) + R"(,"video":)" + quoted(video) + "}"));
}

TEST_F(SplitCommands, SourceFactsAndTheProposedFolder) {
    const std::string answer = text_of(call(app, "split_source", R"({"video":)" + quoted(video) + "}"));
    auto source = core::json::from_json_bytes<core::records::SplitSource>(answer);
    ASSERT_TRUE(source.ok()) << answer;
    EXPECT_EQ(source->default_out, video.parent_path() / "Clip chunks");
    EXPECT_GT(source->facts.duration_s, 0);
    EXPECT_FALSE(fs::exists(source->default_out));
    EXPECT_NE(error_of(call(app, "split_source", R"({"video":)" + quoted(tmp.path() / "none.mp4") + "}")), "");
}

TEST_F(SplitCommands, AFileWithNoMovingPictureAndNoSoundIsRefusedWhenChosen) {
    struct Case {
        std::string name;
        std::vector<std::string> made;  // ffmpeg's arguments before the file; none for an empty file
        bool refused;
    };
    auto copy_of = [](const std::string& kind) {
        return std::vector<std::string>{"-i", testing_support::media_file(kind).string(), "-c", "copy"};
    };
    // Still.mp4 is a JPEG put into an MP4 as it is: one frame of picture and nothing else.
    for (const Case& c : {Case{"Empty.mp4", {}, true}, Case{"Still.mp4", copy_of("poster.jpg"), true},
                          Case{"Song.m4a", copy_of("aac.m4a"), false},
                          Case{"Silent.mp4", copy_of("h264_silent.mp4"), false}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = video.parent_path() / c.name;
        if (c.made.empty()) {
            write_file(file, "");
        } else {
            std::vector<std::string> args = c.made;
            args.push_back(file.string());
            ASSERT_EQ(testing_support::run_real_ffmpeg(args), "");
        }
        if (c.refused) {
            split_refused(file);
        } else {
            Outcome chosen = call(app, "split_source", R"({"video":)" + quoted(file) + "}");
            EXPECT_TRUE(chosen.ok()) << chosen.error();
        }
    }
    // A file ffprobe cannot read is named before what ffprobe says of it.
    write_file(video.parent_path() / "Broken.mp4", "not a film");
    EXPECT_EQ(error_of(call(app, "split_source", R"({"video":)" + quoted(video.parent_path() / "Broken.mp4") + "}"))
                  .substr(0, 41),
              "Broken.mp4 could not be read as a video. ");
}

// A photo chosen as it is, which ffprobe reads as one Motion JPEG picture of no length.
TEST_F(SplitCommands, AStillImageFileIsRefusedWhenChosen) {
    const fs::path file = video.parent_path() / "Still.jpg";
    fs::copy_file(testing_support::media_file("poster.jpg"), file);
    split_refused(file);
}

TEST_F(SplitCommands, ASplitOutsideTheLibraryResumesWhenAskedAgain) {
    // The application closed while this split was cutting: its record still says running.
    core::records::SplitSettings s{video, 1, out};
    ASSERT_TRUE(core::split::check_split_start(s).ok());
    auto job = core::split::split_open_job(s);
    ASSERT_TRUE(job.ok());
    job->state = JobStatus::running;
    ASSERT_TRUE(core::jobs::save_job(*job).ok());

    fake_ffmpeg(false);
    HeadlessHost next_host{tmp.path() / "data"};
    App next{next_host};
    Outcome again = call(next, "start_split", settings("1"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(core::json::from_json_bytes<Job>(text_of(again))->id, id());
    next.running.wait_idle();
    const Job done = saved();
    ASSERT_EQ(done.state, JobStatus::done) << done.error.value_or("");
    EXPECT_EQ(done.created_at, job->created_at);  // the same job, not a new one
    EXPECT_TRUE(fs::exists(out / "Clip part-01.mp4"));

    // The manifest reads back as written, and as arrays of values too.
    const std::string answer = text_of(call(next, "split_result", R"({"manifest":)" + quoted(*done.output) + "}"));
    auto chunks = core::json::from_json_bytes<core::records::Chunks>(answer);
    ASSERT_TRUE(chunks.ok()) << answer;
    EXPECT_EQ(*chunks, *core::split::split_read_chunks(*done.output));
    EXPECT_EQ(chunks->chunks.size(), 1u);
    const fs::path arrays = tmp.path() / "arrays.chunks.json";
    write_file(arrays, "[" + quoted(video) + ",1,[[" + quoted(out / "Clip part-01.mp4") + ",0," +
                           std::to_string(chunks->chunks[0].duration_s) + "]]]");
    auto from_arrays = core::json::from_json_bytes<core::records::Chunks>(
        text_of(call(next, "split_result", R"({"manifest":)" + quoted(arrays) + "}")));
    ASSERT_TRUE(from_arrays.ok());
    EXPECT_EQ(from_arrays->source, video);
    EXPECT_NEAR(from_arrays->chunks[0].duration_s, chunks->chunks[0].duration_s, 1e-5);

    EXPECT_NE(error_of(call(next, "split_result", R"({"manifest":)" + quoted(tmp.path() / "none.json") + "}")), "");
    write_file(tmp.path() / "bad.json", R"({"source":"a","minutes":1})");
    EXPECT_EQ(error_of(call(next, "split_result", R"({"manifest":)" + quoted(tmp.path() / "bad.json") + "}"))
                  .substr(0, 21),
              "could not read JSON: ");
}

TEST_F(SplitCommands, AnotherLengthWhileTheSplitCutsLeavesItAlone) {
    fake_ffmpeg(true);
    ASSERT_TRUE(call(app, "start_split", settings("1")).ok());
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(tmp.path() / "started"); }))
        << "the cut never started";
    const std::string record = read_text(core::jobs::job_path(out, id()));

    Outcome second = call(app, "start_split", settings("2"));
    ASSERT_TRUE(second.ok()) << second.error();
    auto answered = core::json::from_json_bytes<Job>(text_of(second));
    ASSERT_TRUE(answered.ok());
    const Job first = *core::json::from_json_bytes<Job>(record);
    EXPECT_EQ(answered->settings, first.settings);
    EXPECT_EQ(read_text(core::jobs::job_path(out, id())), record);
    EXPECT_TRUE(fs::exists(core::jobs::job_work_dir(out, id()) / "here"));

    write_file(tmp.path() / "go", "");
    app.running.wait_idle();
    EXPECT_EQ(saved().state, JobStatus::done);
    EXPECT_EQ(saved().settings, first.settings);
}

}  // namespace
