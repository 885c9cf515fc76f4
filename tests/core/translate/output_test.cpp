// The last part's writing: the Khmer cue file from the batch results, its record and its
// film.json entry, the proposals of shorter runs, the history copy of hand edits, and the glossary
// file.

#include "core/translate/output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/jobs/control.hpp"
#include "core/json/json.hpp"
#include "core/library/atomic_write.hpp"
#include "core/library/history.hpp"
#include "core/library/read_file.hpp"
#include "core/translate/glossary.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::BatchResult;
using core::records::Cue;
using core::records::CueTexts;
using core::records::EditState;
using testing_support::even_cues;
using testing_support::write_cues;
using testing_support::write_file;

// The result is taken without a check, so a test may call this only for a file that exists and can
// be read.
std::string read(const fs::path& path) {
    return *core::library::read_whole_file(path, core::library::record_file_limit);
}

using testing_support::texts_of;

// A film with six source cues in two batches of three. A test adjusts the run, saves batch results
// with result() and then calls write(), which finds them in the work folder. The results stay on
// disk, so write() can be called again in the same test.
class WriteTranslation : public ::testing::Test {
protected:
    WriteTranslation() {
        film = testing_support::make_translate_film(dir.path() / "film");
        run.source = film.dir / "film.en.srt";
        run.cues = even_cues(6);
        write_cues(run.source, run.cues);
        run.settings.engine = core::records::GeminiTranslator{"gemini-x"};
        run.settings.out = film.dir / "film.km.srt";
        // The third value is the fit_length and the fourth the whole_scene of the film.json entry
        // checked below.
        run.settings.options = {"en", core::records::Register::formal, true, false};
        run.settings.glossary = {{"a", "b"}, {"c", "d"}};
        // The batches hold cue numbers, while result() takes the index of a batch: result(0)
        // stands for cues 1 to 3 and result(1) for 4 to 6.
        run.batches = {{1, 2, 3}, {4, 5, 6}};
        job.dir = film.dir;
        job.id = "translate-000000000000";
        // The member initializers have run before this body, so the path is already set although
        // it is declared last. The folder has to exist before a batch result is saved in it.
        fs::create_directories(work);
    }
    // A failed ASSERT in a helper leaves the helper, not the test, so the test would go on without
    // the result file.
    void result(std::uint32_t batch, CueTexts lines, CueTexts failed = {}) {
        ASSERT_TRUE(core::library::write_atomic(batch_result_path(work, batch),
                                                core::records::serialize_batch_result({lines, failed})));
    }
    core::Result<void> write() { return write_translation(run, step, work); }
    // Directory order is unspecified, so the paths are sorted, and the test takes the last one as
    // the newest copy. The iterator throws when there is no history folder, so something must have
    // been kept first.
    std::vector<fs::path> history() const {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(film.dir / ".work" / "history")) copies.push_back(entry.path());
        std::sort(copies.begin(), copies.end());
        return copies;
    }

    testing_support::TempDir dir;
    core::records::Film film;
    TranslateRun run;
    // Members are initialized in the order of declaration: the job, the receiver and the progress
    // callback have to stand above the step that is built from them.
    core::records::Job job;
    core::jobs::JobControl control;
    core::jobs::ControlReceiver receiver = control.subscribe();
    std::vector<std::string> notes;
    // Keeps the note of each report, so that a test can check what was told first.
    core::jobs::Progress progress = [this](const core::records::Job& j) { notes.push_back(j.note); };
    core::jobs::StepContext step{job, receiver, progress};
    fs::path work = dir.path() / "film" / ".work" / "translate-000000000000";
};

TEST_F(WriteTranslation, AWholeFileTranslationAfterHandEditsKeepsThemInTheHistory) {
    std::vector<Cue> edited = even_cues(6);
    for (Cue& cue : edited) cue.text = "old " + std::to_string(cue.n);
    write_cues(run.settings.out, edited);
    ASSERT_TRUE(core::library::save_history_copy(run.settings.out));  // the hourly copy is taken
    // This change comes after the hourly copy, so that copy does not contain it. If the hour alone
    // decided, the translation would overwrite the edit with nothing kept of it.
    edited[1].text = "edited by hand";
    write_cues(run.settings.out, edited);
    EditState before;
    before.source = "film.en.srt";
    before.edited = {2};
    before.failed = {{3, "earlier"}};
    ASSERT_TRUE(write_translation_record(before, run.settings.out));

    // Cue 3 stands under the failures and has no new text, so its line has to come from the file
    // that was there before.
    result(0, {{1, "ក"}, {2, "ខ"}}, {{3, "The translator's reply was rejected twice: no"}});
    result(1, {{4, "គ"}, {5, "ឃ"}, {6, "ង"}});
    ASSERT_TRUE(write().ok());

    EXPECT_EQ(texts_of(run.settings.out), (std::vector<std::string>{"ក", "ខ", "old 3", "គ", "ឃ", "ង"}));
    const auto copies = history();
    // One copy from before the hand edit and one with it, although both fall within the same hour.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(texts_of(copies.back())[1], "edited by hand");

    const EditState record = *read_translation_record(run.settings.out);
    EXPECT_EQ(record.source, fs::path("film.en.srt"));
    // The whole file was translated anew, so no line counts as edited by hand any more, and the
    // earlier failure of cue 3 gives way to the new one.
    EXPECT_TRUE(record.edited.empty());
    EXPECT_EQ(record.failed, (CueTexts{{3, "The translator's reply was rejected twice: no"}}));
    // The snapshot takes the source of all six cues, the failed cue 3 included.
    EXPECT_EQ(record.snapshot.size(), 6u);
    EXPECT_EQ(record.snapshot.at(4), run.cues[3]);
    EXPECT_EQ(job.problems, 1u);
    EXPECT_EQ(job.output, run.settings.out);
    // The first number counts the lines of the file, so the failed cue with its old text is among
    // the six.
    EXPECT_EQ(job.log.back().text, "6 cues written, 1 failed, 0 too long to say in time");
    EXPECT_EQ(notes.front(), "Writing the file");

    // The film.json entry: the translator's label and the options, sorted; the source as input.
    auto loaded = core::library::load_film(film.dir);
    const auto& entry = loaded->manifest.files.at("film.km.srt");
    EXPECT_EQ(entry.tool, core::records::JobTool::translate);
    // Of the glossary just the number of terms is recorded: two in this run.
    EXPECT_EQ(*core::json::to_compact_json(entry.settings),
              R"({"engine":"Gemini · gemini-x","fit_length":true,"from":"en","glossary_terms":2,"register":"formal","whole_scene":false})");
    EXPECT_EQ(entry.inputs.size(), 1u);
    EXPECT_TRUE(entry.inputs.contains("film.en.srt"));

    // The same run again writes the same bytes: no second copy of them is kept.
    ASSERT_TRUE(write().ok());
    // The third copy is of the file as the first run left it. The run after this one finds the
    // same bytes in place and adds nothing.
    EXPECT_EQ(history().size(), 3u);
    ASSERT_TRUE(write().ok());
    EXPECT_EQ(history().size(), 3u);
}

TEST_F(WriteTranslation, SomeCuesUpdateTheRecordForThoseOnly) {
    std::vector<Cue> khmer = even_cues(6);
    for (Cue& cue : khmer) cue.text = "km " + std::to_string(cue.n);
    khmer.push_back({9, 20000, 21000, std::nullopt, "km 9"});
    write_cues(run.settings.out, khmer);
    EditState before;
    Cue old_two = run.cues[1];
    old_two.text = "Before.";
    // Cue 2 is kept with an older text than the source now has, and cue 5 has no snapshot, so the
    // checks below can tell a cue that was left alone from one that was brought up to date.
    before.snapshot = {{2, old_two}, {6, run.cues[5]}, {9, khmer.back()}};
    before.failed = {{2, "kept"}, {5, "old"}};
    before.edited = {2, 5, 9};
    ASSERT_TRUE(write_translation_record(before, run.settings.out));

    run.settings.only = std::vector<std::uint32_t>{5, 6};
    run.batches = {{5, 6}};
    result(0, {{5, "ថ្មី"}}, {{6, "The translator's reply was rejected twice: no"}});
    ASSERT_TRUE(write().ok());

    EXPECT_EQ(texts_of(run.settings.out), (std::vector<std::string>{"km 1", "km 2", "km 3", "km 4", "ថ្មី", "km 6"}));
    const EditState record = *read_translation_record(run.settings.out);
    // Cue 2 was not part of this run. Taking the present source here would hide that its Khmer
    // line is out of date.
    EXPECT_EQ(record.snapshot.at(2), old_two);
    EXPECT_EQ(record.snapshot.at(5), run.cues[4]);
    EXPECT_EQ(record.snapshot.at(6), run.cues[5]);
    EXPECT_FALSE(record.snapshot.contains(9));  // no longer a source cue
    // Cue 5 succeeded, so its old failure is cleared; cue 6 failed now and is added; cue 2 was not
    // sent and keeps its entry.
    EXPECT_EQ(record.failed, (CueTexts{{2, "kept"}, {6, "The translator's reply was rejected twice: no"}}));
    // Cue 5 loses its mark because the run replaced the text, and 9 because its cue is gone.
    EXPECT_EQ(record.edited, (std::set<std::uint32_t>{2}));
    EXPECT_EQ(job.problems, 2u);  // the failure kept from before counts too
}

TEST_F(WriteTranslation, ASourceElsewhereAndAFolderWithoutFilmJson) {
    testing_support::TempDir other;
    run.source = other.path() / "film.en.srt";
    write_cues(run.source, run.cues);
    fs::create_directories(other.path() / "out");
    run.settings.out = other.path() / "out" / "film.km.srt";
    run.batches = {{1, 2, 3, 4, 5, 6}};
    result(0, {{1, "ក"}});
    ASSERT_TRUE(write().ok());
    // The source is in another folder than the Khmer file, so the record holds its full path. Next
    // to the Khmer file the bare name is recorded.
    EXPECT_EQ(read_translation_record(run.settings.out)->source, run.source);
    // Cues without a result and without an earlier line become empty lines, so the file still has
    // one line for each source cue.
    EXPECT_EQ(texts_of(run.settings.out), (std::vector<std::string>{"ក", "", "", "", "", ""}));
    EXPECT_FALSE(fs::exists(other.path() / "out" / "film.json"));

    run.settings.out = film.dir / "film.km.srt";
    ASSERT_TRUE(write().ok());
    // A source outside the film's folder is not listed among the inputs, though the entry itself
    // is made.
    EXPECT_TRUE(core::library::load_film(film.dir)->manifest.files.at("film.km.srt").inputs.empty());
}

TEST_F(WriteTranslation, ShorterWritesOnlyTheProposalsInAFolderItMakes) {
    run.settings.task = core::records::Task::shorter;
    write_cues(run.settings.out, even_cues(6));
    const std::string khmer = read(run.settings.out);
    // The numbers are out of order on purpose. The proposals are sorted as numbers, 2, 9, 10,
    // where sorting them as text would put 10 first.
    result(0, {{10, "ក"}, {2, "ខ"}, {9, "គ"}});
    result(1, {}, {{4, "no"}});
    ASSERT_TRUE(write().ok());
    EXPECT_EQ(read(core::records::proposals_file_path(run.settings.out)), R"({"2":"ខ","9":"គ","10":"ក"})");
    // A shorter run leaves the Khmer file byte for byte as it was and makes no record for it; its
    // lines wait as proposals.
    EXPECT_EQ(read(run.settings.out), khmer);
    EXPECT_FALSE(fs::exists(core::records::edit_state_file_path(run.settings.out)));
    EXPECT_EQ(job.problems, 1u);
    EXPECT_EQ(job.output, run.settings.out);
    EXPECT_EQ(job.log.back().text, "3 shorter lines proposed, 1 failed");
}

TEST_F(WriteTranslation, AMissingBatchResultWritesNothing) {
    result(0, {{1, "ក"}});
    // A result that cannot be parsed is treated like one that is not there. The message counts
    // batches from one, so index 1 is told as batch 2.
    write_file(batch_result_path(work, 1), "not json");
    auto written = write();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Batch 2 has no saved result. Run the translation again.");
    // Batch 1 had a good result, but not even that part is written: all the results have to be at
    // hand before the file is touched.
    EXPECT_FALSE(fs::exists(run.settings.out));
}

TEST_F(WriteTranslation, LinesTooLongToSayAreCounted) {
    run.cues = {{1, 0, 100, std::nullopt, "a"}, {2, 0, 5000, std::uint8_t{1}, "b"}};
    write_cues(run.source, run.cues);
    run.batches = {{1, 2}};
    // At 8 units a second the first line needs 0.625 s and has 0.1 s; the second needs 0.375 s and
    // has 5 s.
    result(0, {{1, "កខគឃង"}, {2, "កខគ"}});  // 5 units in 0.1 s at 8 a second; 3 in 5 s
    ASSERT_TRUE(write().ok());
    // A line too long to say counts as a problem of the job even though no cue failed.
    EXPECT_EQ(job.problems, 1u);
    EXPECT_EQ(job.log.back().text, "2 cues written, 0 failed, 1 too long to say in time");
}

TEST(GlossaryFile, TrimmedSortedAndPretty) {
    testing_support::TempDir dir;
    const fs::path path = dir.path() / "glossary.json";
    // A missing file reads as an empty glossary, and reading does not create it.
    EXPECT_TRUE(read_glossary(path)->empty());
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(save_glossary(path, {{" Dara ", " ដារា "}, {"Blank", "  "}, {"  ", "x"}}));
    // Two spaces of indent and no newline at the end; the entries with a blank term or a blank
    // rendering are left out.
    EXPECT_EQ(read(path), "{\n  \"Dara\": \"ដារា\"\n}");
    ASSERT_TRUE(save_glossary(path, {{" Sok", "first"}, {"Sok", "second"}}));
    EXPECT_EQ(read_glossary(path)->at("Sok"), "second");  // " Sok" sorts first; the later one wins
    ASSERT_TRUE(save_glossary(path, {{"", ""}}));
    EXPECT_EQ(read(path), "{}");

    write_file(path, R"({" a ": " b "})");
    EXPECT_EQ(read_glossary(path)->at(" a "), " b ");  // read as it stands
    // The first is valid JSON but no object, the second has a rendering that is no text. Both are
    // errors and are not read as an empty glossary.
    for (const char* bad : {"[]", R"({"a": 1})"}) {
        write_file(path, bad);
        EXPECT_TRUE(read_glossary(path).error().message().starts_with("could not read JSON: ")) << bad;
    }
}

}  // namespace
