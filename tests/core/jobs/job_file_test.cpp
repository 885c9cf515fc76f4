// Job files: the reuse rule of open_job, the trusted-file checks, the log cap and the fraction.

#include "core/jobs/job_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/jobs/hold.hpp"
#include "core/json/json.hpp"
#include "tests/support/held_elsewhere.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core;
using namespace core::jobs;
using records::JobStatus;
using records::JobTool;
namespace fs = std::filesystem;

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::JsonValue settings(const char* text) { return *json::json_value_from_str(text); }

using testing_support::write_file;

TEST(JobFile, PathsAndIds) {
    EXPECT_EQ(job_path("/films/a", "voice-1a2b"), fs::path("/films/a/.work/jobs/voice-1a2b.json"));
    EXPECT_EQ(job_work_dir("/films/a", "voice-1a2b"), fs::path("/films/a/.work/voice-1a2b"));
    // An id becomes both a file name and a folder name under .work, so separators, dots, spaces
    // and letters outside ASCII are refused. A lone "-" passes, since no letter or digit is
    // required.
    for (const char* good : {"a", "voice-1a2B", "-"}) EXPECT_TRUE(is_job_id(good)) << good;
    for (const char* bad : {"", "..", "a/b", "a\\b", "a.b", "a b", "\xC3\xA9", "../x"}) EXPECT_FALSE(is_job_id(bad)) << bad;
}

// The steps form a chain on one id: each open_job meets the job file that the step before it left
// on disk, so their order matters.
TEST(JobFile, OpenJobResumesOnlyAnUnfinishedJobWithEqualSettingsAndInputs) {
    testing_support::TempDir tmp;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto s = settings(R"({"a":1,"b":[1.0,"x"]})");
    auto first = open_job(dir, "voice-1", JobTool::voice, {"/in/a.wav", "/in/b.srt"}, s, 5);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(first->state, JobStatus::queued);
    EXPECT_EQ(first->created_at, first->updated_at);
    EXPECT_TRUE(fs::exists(job_path(dir, "voice-1")));

    // Paused with progress: asking again with the same work answers it as saved.
    Job paused = *first;
    paused.state = JobStatus::paused;
    paused.parts_done = 2;
    paused.note = "Paused";
    job_log(paused, "Paused during part 3");
    ASSERT_TRUE(save_job(paused).ok());
    fs::create_directories(job_work_dir(dir, "voice-1"));
    // This file stands for work already done; whether it survives the next calls shows if open_job
    // kept the work folder or cleared it.
    write_file(job_work_dir(dir, "voice-1") / "batch-001.json", "{}");

    // The same work spelled otherwise: a doubled slash, a "." step and swapped JSON keys all count
    // as equal. The total of 9 differs from the saved 5 but takes no part in the comparison.
    auto again = open_job(dir, "voice-1", JobTool::voice, {"/in//a.wav", "/in/./b.srt"},
                          settings(R"({"b":[1.0,"x"],"a":1})"), 9);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, paused);  // parts_total too stays as saved
    EXPECT_TRUE(fs::exists(job_work_dir(dir, "voice-1") / "batch-001.json"));

    // 1 and 1.0 differ; so do inputs in another order: a new job with an empty work folder.
    auto other = open_job(dir, "voice-1", JobTool::voice, {"/in/a.wav", "/in/b.srt"}, settings(R"({"a":1.0,"b":[1.0,"x"]})"), 5);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->parts_done, 0u);
    EXPECT_TRUE(other->log.empty());
    // The folder is gone altogether, not just emptied, so code that goes on to write parts must be
    // ready to make it.
    EXPECT_FALSE(fs::exists(job_work_dir(dir, "voice-1")));
    // The settings equal those just saved and that job is still queued, so the order of the inputs
    // is the one thing that can stop it from being resumed. Were order ignored, the saved job
    // would come back with its own inputs.
    auto reordered = open_job(dir, "voice-1", JobTool::voice, {"/in/b.srt", "/in/a.wav"}, settings(R"({"a":1.0,"b":[1.0,"x"]})"), 5);
    EXPECT_NE(reordered->inputs, other->inputs);

    // A done job runs afresh.
    Job done = *reordered;
    done.state = JobStatus::done;
    ASSERT_TRUE(save_job(done).ok());
    // Inputs and settings are the saved ones, which leaves the done state as the sole reason for a
    // new job.
    auto fresh = open_job(dir, "voice-1", JobTool::voice, done.inputs, done.settings, 5);
    EXPECT_EQ(fresh->state, JobStatus::queued);
}

TEST(JobFile, UnreadableOrUntrustedFilesGiveANewJob) {
    testing_support::TempDir tmp;
    fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    auto s = settings("{}");
    // Three ways to be unreadable: no text, text that isn't JSON, and JSON without a job's fields.
    // None may surface as an error, as a damaged file would then block its id for good.
    for (std::string text : {std::string(""), std::string("not json"), std::string("{}")}) {
        write_file(job_path(dir, "split-1"), text);
        auto job = open_job(dir, "split-1", JobTool::split, {}, s, 1);
        ASSERT_TRUE(job.ok()) << job.error().message();
        EXPECT_EQ(job->state, JobStatus::queued);
    }
    // A job file copied from another film names another folder: it is not resumed, and its own
    // dir never decides what is deleted.
    fs::path elsewhere = tmp.path() / "Other";
    fs::create_directories(job_work_dir(elsewhere, "split-1"));
    // Same id, tool, inputs and settings as the job opened below, and paused as well, so that
    // nothing but the folder named inside the file tells them apart.
    Job copied = *open_job(elsewhere, "split-1", JobTool::split, {}, s, 1);
    copied.state = JobStatus::paused;
    auto text = *json::to_pretty_json(copied);
    write_file(job_path(dir, "split-1"), text);
    // Opening a new job clears its work folder, so the one made above went with the open_job call
    // for the other film. It is made again here to be there for the check that opening the copy
    // leaves it alone.
    fs::create_directories(job_work_dir(elsewhere, "split-1"));
    auto job = open_job(dir, "split-1", JobTool::split, {}, s, 1);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(job->state, JobStatus::queued);
    EXPECT_EQ(job->dir, dir);
    EXPECT_TRUE(fs::exists(job_work_dir(elsewhere, "split-1")));
    EXPECT_EQ(read_trusted_job(dir, "../x").error().message(), "That is not a job.");
}

// Ids were once made from whole paths, and are now made from the film's files as they stand in its
// folder: an unfinished job saved under its earlier id is taken up under the new one, with its
// work folder, so that nothing it did is done again. A finished one, one asked for otherwise, and
// one that another process runs under its earlier id are not.
TEST(JobFile, AnUnfinishedJobSavedUnderItsEarlierIdIsTakenUpUnderItsNewId) {
    auto s = settings(R"({"out":"/films/Film/Film.km.wav"})");
    struct Case {
        const char* what;
        JobStatus state;
        const char* asked;  // the settings it is opened with
        // Whether the earlier job's progress and work folder should move to the new id.
        bool taken_up;
    };
    for (const Case& c : {Case{"paused", JobStatus::paused, R"({"out":"/films/Film/Film.km.wav"})", true},
                          Case{"left running by a crash", JobStatus::running, R"({"out":"/films/Film/Film.km.wav"})", true},
                          Case{"done", JobStatus::done, R"({"out":"/films/Film/Film.km.wav"})", false},
                          Case{"asked with other settings", JobStatus::paused, R"({"out":"/films/Film/Other.km.wav"})",
                               false}}) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir tmp;
        const fs::path dir = tmp.path() / "Film";
        fs::create_directories(dir);
        Job earlier = *open_job(dir, "voice-0ld", JobTool::voice, {dir / "Film.km.srt"}, s, 5);
        earlier.state = c.state;
        earlier.parts_done = 3;
        ASSERT_TRUE(save_job(earlier).ok());
        // Progress is kept in two places, the count in the job file and the results in the work
        // folder. Both must move together, or the count would speak of parts whose results are
        // missing.
        write_file(job_work_dir(dir, "voice-0ld") / "reply-1.json", "paid for");

        // The last argument is the earlier id, looked for because nothing is saved under the new
        // one yet.
        auto job = open_job(dir, "voice-new", JobTool::voice, {dir / "Film.km.srt"}, settings(c.asked), 5, "voice-0ld");
        ASSERT_TRUE(job.ok()) << job.error().message();
        EXPECT_EQ(job->id, "voice-new");
        // Read back from disk, since a job taken up in memory alone would be lost at the next
        // start.
        const auto saved = read_trusted_job(dir, "voice-new");
        ASSERT_TRUE(saved.ok());
        if (c.taken_up) {
            // The state moves unchanged: a job left running by a crash still says running, and
            // with no process holding it that does not stop it from being taken up.
            EXPECT_EQ(job->state, c.state);
            EXPECT_EQ(job->parts_done, 3u);
            EXPECT_EQ(job->log.back().text, "Taken up under its new id; it was voice-0ld");
            EXPECT_EQ(saved->parts_done, 3u);
            EXPECT_EQ(testing_support::read_text(job_work_dir(dir, "voice-new") / "reply-1.json"), "paid for");
            EXPECT_FALSE(fs::exists(job_path(dir, "voice-0ld")));
            EXPECT_FALSE(fs::exists(job_work_dir(dir, "voice-0ld")));
            // Opened again, it is the job under its new id, as saved.
            auto again = open_job(dir, "voice-new", JobTool::voice, {dir / "Film.km.srt"}, s, 5, "voice-0ld");
            // The earlier file is gone by now, so this answer can come from the new id alone;
            // naming the earlier id again does no harm.
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(again->parts_done, 3u);
        } else {
            EXPECT_EQ(job->state, JobStatus::queued);
            EXPECT_EQ(job->parts_done, 0u);
            // A job that is not taken up keeps its file and its results under the earlier id.
            EXPECT_TRUE(fs::exists(job_path(dir, "voice-0ld")));
            EXPECT_TRUE(fs::exists(job_work_dir(dir, "voice-0ld") / "reply-1.json"));
        }
    }

    // Run under its earlier id by another copy of the program: that copy's to go on with.
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path() / "Film";
    fs::create_directories(dir);
    Job earlier = *open_job(dir, "voice-0ld", JobTool::voice, {}, s, 5);
    earlier.state = JobStatus::running;
    ASSERT_TRUE(save_job(earlier).ok());
    testing_support::HeldElsewhere other(dir, "voice-0ld", tmp.path() / "other.err");
    // The hold must be in place before open_job is called. The saved state is running, as in the
    // crash case above, and the hold alone makes the difference between refusing and taking up.
    ASSERT_EQ(other.answer(), "held");
    auto refused = open_job(dir, "voice-new", JobTool::voice, {}, s, 5, "voice-0ld");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), job_elsewhere_message);
    EXPECT_TRUE(fs::exists(job_path(dir, "voice-0ld")));
    // A refusal leaves nothing behind under the new id, so a later attempt still finds the earlier
    // job to take up.
    EXPECT_FALSE(fs::exists(job_path(dir, "voice-new")));
}

TEST(JobFile, LogKeepsTheNewest200LinesStampedLikeUpdatedAt) {
    Job job;
    for (int i = 0; i < 201; ++i) job_log(job, "line " + std::to_string(i));
    ASSERT_EQ(job.log.size(), 200u);
    EXPECT_EQ(job.log.front().text, "line 1");
    EXPECT_EQ(job.log.back().at, job.updated_at);
}

TEST(JobFile, LinesLoggedTogetherEndAsIfLoggedOneByOne) {
    // Stamps follow the line number, so the lines added carry on in time from those already there.
    auto stamped = [](int from, int to) {
        std::vector<records::LogLine> lines;
        for (int i = from; i < to; ++i) lines.push_back({static_cast<std::uint64_t>(1000 + i), "line " + std::to_string(i)});
        return lines;
    };
    // The pairs sit around the cap of 200: 0+5 stays below it, 190+15 drops the 5 oldest, 199+1
    // just fills it, 30+200 pushes out all the earlier lines, and 200+450 also drops the first 250
    // of the added ones.
    for (auto [before, added] : {std::pair{0, 5}, {190, 15}, {199, 1}, {30, 200}, {200, 450}}) {
        Job together, one_by_one;
        for (auto& line : stamped(0, before)) {
            together.log.push_back(line);
            one_by_one.log.push_back(line);
        }
        job_log_lines(together, stamped(before, before + added));
        for (auto& line : stamped(before, before + added)) {
            // The plain way, one line at a time with the oldest erased when over the cap, gives
            // the expected log.
            one_by_one.log.push_back(line);
            if (one_by_one.log.size() > 200) one_by_one.log.erase(one_by_one.log.begin());
        }
        EXPECT_EQ(together.log, one_by_one.log) << before << " + " << added;
        // The job takes the stamp of the last line added, not the current time: for 190+15 that is
        // 1204.
        EXPECT_EQ(together.updated_at, static_cast<std::uint64_t>(1000 + before + added - 1));
    }
    Job untouched;
    untouched.updated_at = 7;
    // With no lines there is no last stamp to take, so updated_at must stay as it was.
    job_log_lines(untouched, {});
    EXPECT_EQ(untouched.updated_at, 7u);
}

TEST(JobFile, PartFractionStaysFiniteSoTheFileReadsBack) {
    testing_support::TempDir tmp;
    Job job;
    job.id = "combine-1";
    job.dir = tmp.path();
    // JSON has no way to write NaN or infinity, so a raw value of that kind would leave a file
    // that can't be read back as a number. The ordinary 0.25 comes last because the check after
    // the loop looks at what the final round stored.
    for (float f : {std::nanf(""), -1.0f, 5.0f, INFINITY, 0.25f}) {
        set_part_fraction(job, f);
        ASSERT_TRUE(save_job(job).ok());
        auto back = read_job(job_path(job.dir, job.id));
        ASSERT_TRUE(back.ok()) << back.error().message();
        // NaN never equals itself, so this would also fail if one were stored.
        EXPECT_EQ(back->part_fraction, job.part_fraction);
    }
    EXPECT_EQ(job.part_fraction, 0.25f);
}

TEST(JobFile, ReadErrorsAreTheSystemsOrTheReadersText) {
    testing_support::TempDir tmp;
    EXPECT_EQ(read_job(tmp.path() / "none.json").error().message(), "No such file or directory (os error 2)");
    write_file(tmp.path() / "bad.json", "{\"id\":1}");
    // Column 7 is where the 1 stands in the text, counted from 1.
    EXPECT_EQ(read_job(tmp.path() / "bad.json").error().message(),
              "could not read JSON: invalid type: integer `1`, expected a string at line 1 column 7");
}

}  // namespace
