// The progress view of a translate job, read from its saved batch results: which batch is being
// worked on, the lines and failures so far, the cues the job does not translate, and a source
// changed under a paused job.

#include "core/translate/progress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/library/atomic_write.hpp"
#include "core/translate/output.hpp"
#include "core/translate/plan.hpp"
#include "core/translate/run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::BatchResult;
using core::records::CueTexts;
using testing_support::even_cues;
using testing_support::write_cues;
using testing_support::write_file;

// Fixture that stands in for a half-finished job without running a translator. job() plans and
// opens one over the source file, and save_batch() puts result files in its work directory, so
// each test decides exactly which batches are back when translation_progress() reads them.
class Progress : public ::testing::Test {
protected:
    Progress() {
        film = testing_support::make_translate_film(tmp.path() / "film");
        source = film.dir / "film.en.srt";
        out = film.dir / "film.km.srt";
    }
    core::records::Job job(std::optional<std::vector<std::uint32_t>> only = std::nullopt) {
        auto settings = plan_translation(source, out, core::records::FixtureTranslator{"replay.json"},
                                         core::records::Task::translate, std::move(only),
                                         {"en", core::records::Register::spoken, false, false}, {});
        EXPECT_TRUE(settings.ok());
        return *open_translate_job(source, *settings);
    }
    // Writes the result where batch_result_path() expects it. Nothing has run the job, so the work
    // directory may not exist yet and is made first. A failed ASSERT here ends only this helper;
    // the calling test goes on.
    void save_batch(const core::records::Job& j, std::uint32_t batch, BatchResult result) {
        const fs::path work = core::jobs::job_work_dir(j.dir, j.id);
        fs::create_directories(work);
        ASSERT_TRUE(core::library::write_atomic(batch_result_path(work, batch),
                                                core::records::serialize_batch_result(result)));
    }
    // Both ends are included: range(1, 50) gives 50 numbers.
    static std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
        std::vector<std::uint32_t> numbers;
        for (std::uint32_t n = first; n <= last; ++n) numbers.push_back(n);
        return numbers;
    }

    testing_support::TempDir tmp;
    core::records::Film film;
    fs::path source, out;
};

TEST_F(Progress, TheEarliestBatchWithoutAResultIsWorkedOnAndSavedBatchesShowTheirLines) {
    write_cues(source, even_cues(120));  // batches 1–50, 51–100, 101–120
    const core::records::Job j = job();

    auto none = translation_progress(j);
    ASSERT_TRUE(none.ok()) << none.error().message();
    // With no result saved, batch 0 is the one being worked on. The document already has a row for
    // each of the 120 source cues, with the source text filled in and the Khmer empty.
    EXPECT_EQ(none->working, range(1, 50));
    ASSERT_EQ(none->doc.lines.size(), 120u);
    EXPECT_EQ(none->doc.lines[0].cue.text, "");
    EXPECT_EQ(none->doc.lines[0].source, "Line 1.");
    EXPECT_EQ(none->doc.source, source);

    // Batch 1 is back before batch 0; one of its cues failed, and batch 2 gives that cue a line.
    save_batch(j, 1, {{{51, "ហាសិបមួយ"}}, {{60, "the line came back empty"}, {110, "dropped"}}});
    save_batch(j, 2, {{{110, "មួយរយដប់"}}, {}});
    auto some = translation_progress(j);
    ASSERT_TRUE(some.ok());
    // Batches 1 and 2 are back, yet batch 0 still has no result, so the working range does not
    // move. Rows are indexed from 0, so cue 51 is lines[50] and cue 110 is lines[109].
    EXPECT_EQ(some->working, range(1, 50));
    EXPECT_EQ(some->doc.lines[50].cue.text, "ហាសិបមួយ");
    EXPECT_EQ(some->doc.lines[59].cue.text, "");
    EXPECT_EQ(some->doc.lines[59].failed, "the line came back empty");
    EXPECT_EQ(some->doc.lines[109].cue.text, "មួយរយដប់");

    // A result with no lines and no failures still counts as a result: with all three batches
    // saved, nothing is left to work on.
    save_batch(j, 0, {});
    EXPECT_TRUE(translation_progress(j)->working.empty());

    // The source edited under the paused job.
    write_cues(source, even_cues(121));
    auto changed = translation_progress(j);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message(), "film.en.srt changed since this job started. Start the translation again.");
}

TEST_F(Progress, CuesTheJobDoesNotTranslateShowTheKhmerFileAndItsMarks) {
    write_cues(source, even_cues(3));
    // The Khmer file has cues 1 and 3, and its record marks both as edited and cue 3 as failed.
    // The job takes only cues 1 and 2, so cue 1 is claimed by both sides and cue 3 by the file
    // alone.
    write_cues(out, {{1, 0, 1000, std::nullopt, "ចាស់"}, {3, 4000, 5000, std::nullopt, "បី"}});
    ASSERT_TRUE(write_translation_record({"film.en.srt", {}, {{3, "old reason"}}, {1, 3}}, out));
    const core::records::Job j = job(std::vector<std::uint32_t>{1, 2});
    save_batch(j, 0, {{{1, "ថ្មី"}}, {}});

    auto progress = translation_progress(j);
    ASSERT_TRUE(progress.ok()) << progress.error().message();
    ASSERT_EQ(progress->doc.lines.size(), 3u);
    EXPECT_EQ(progress->doc.lines[0].cue.text, "ថ្មី");
    EXPECT_FALSE(progress->doc.lines[0].edited);  // the job's own cue
    // Cue 2 belongs to the job, but its batch result gives it neither a line nor a failure, so it
    // shows empty.
    EXPECT_EQ(progress->doc.lines[1].cue.text, "");
    EXPECT_EQ(progress->doc.lines[2].cue.text, "បី");
    EXPECT_TRUE(progress->doc.lines[2].edited);
    EXPECT_EQ(progress->doc.lines[2].failed, "old reason");
    EXPECT_TRUE(progress->working.empty());
    EXPECT_TRUE(progress->doc.stale.empty());
    EXPECT_TRUE(progress->doc.proposals.empty());
}

}  // namespace
