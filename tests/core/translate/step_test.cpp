// The translate step against a scripted translator: whole jobs through the job runner, the reply
// checks, the two attempts, saved replies read instead of sent, the closing pass and what a
// rejected reply never reaches.

#include "core/translate/step.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/jobs/runner.hpp"
#include "core/json/json.hpp"
#include "core/library/read_file.hpp"
#include "core/translate/output.hpp"
#include "core/translate/plan.hpp"
#include "tests/support/job_resume.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::Cue;
using core::records::CueTexts;
using core::records::RequestLine;
using core::records::Task;
using testing_support::even_cues;
using testing_support::write_cues;
using testing_support::write_file;

// A Gemini reply whose answer text is the given lines.
std::string gemini_reply(const std::vector<std::pair<std::uint32_t, std::string>>& lines) {
    // The answer is JSON carried as a string inside the reply's own JSON. It is therefore
    // serialized twice: first the lines object to text, then that text as a JSON string, which
    // adds the quotes and escapes the envelope needs.
    core::json::Array items;
    for (const auto& [n, km] : lines) {
        core::json::Object item;
        item.set("km", core::json::JsonValue(km));
        item.set("n", core::json::JsonValue(static_cast<std::uint64_t>(n)));
        items.push_back(core::json::JsonValue(std::move(item)));
    }
    core::json::Object answer;
    answer.set("lines", core::json::JsonValue(std::move(items)));
    const std::string text = *core::json::to_compact_json(core::json::JsonValue(std::move(answer)));
    return R"({"candidates":[{"content":{"parts":[{"text":)" +
           *core::json::to_compact_json(core::json::JsonValue(text)) + "}]}}]}";
}

using testing_support::khmer_for;

// Every line asked for, each in Khmer.
std::vector<std::pair<std::uint32_t, std::string>> good_lines(const TranslateRequest& request) {
    // Built from the lines asked for and not from the context, so a retry that sends only some
    // cues gets back exactly those numbers.
    std::vector<std::pair<std::uint32_t, std::string>> lines;
    for (const RequestLine& line : request.lines) lines.emplace_back(line.n, khmer_for(line.n));
    return lines;
}

TEST(CheckReplyLines, WholeReplyRejections) {
    // The numbers are out of order on purpose. In the first reply below cue 7 comes twice, cue 40
    // was not asked for and cues 12 and 13 are missing, yet only the repeat is reported: it is
    // checked ahead of the mismatch.
    const std::vector<RequestLine> asked = {{12, {}, "a", {}, {}}, {13, {}, "b", {}, {}}, {7, {}, "c", {}, {}}};
    EXPECT_EQ(check_reply_lines(asked, {{7, "ក"}, {40, "ខ"}, {7, "គ"}}).error(), "cue 7 came back twice");
    EXPECT_EQ(check_reply_lines(asked, {{7, "ក"}, {40, "ខ"}}).error(),
              "the cue numbers did not match the request: missing cue 12, 13; cue 40 not asked for");
    EXPECT_EQ(check_reply_lines(asked, {{7, "ក"}, {12, "ក"}}).error(),
              "the cue numbers did not match the request: missing cue 13");
    EXPECT_EQ(check_reply_lines(asked, {{7, "ក"}, {12, "ក"}, {13, "ក"}, {1, "ក"}}).error(),
              "the cue numbers did not match the request: cue 1 not asked for");
}

TEST(CheckReplyLines, EachLine) {
    struct Case {
        std::string km;
        std::string usable;  // "" when unusable
        std::string reason;
    };
    // Tags such as [S2] and [S+2] are cut from the front, while [S300], [Sx] and [S-1] are kept as
    // text. Emptiness is judged after the cut, so a tag followed by spaces counts as empty. The
    // reason names the first character refused: é passes, but ệ does not.
    const std::vector<Case> cases = {
        {"  សួស្តី \n", "សួស្តី", ""},
        {"[S2] សួស្តី", "សួស្តី", ""},
        {"[S+2]សួស្តី", "សួស្តី", ""},
        {"[S300] សួស្តី", "[S300] សួស្តី", ""},
        {"[Sx] សួស្តី", "[Sx] សួស្តី", ""},
        {"[S-1] សួស្តី", "[S-1] សួស្តី", ""},
        {"OK, ៥ 42! — “សុខ” 😀 é", "OK, ៥ 42! — “សុខ” 😀 é", ""},
        {" \t ", "", "the line came back empty"},
        {"[S1]  ", "", "the line came back empty"},
        {"សួស្តី สวัสดี", "", "the line has `ส`, which is not Khmer script"},
        {"你好", "", "the line has `你`, which is not Khmer script"},
        {"Привет", "", "the line has `П`, which is not Khmer script"},
        {"Việt", "", "the line has `ệ`, which is not Khmer script"},
    };
    for (const Case& c : cases) {
        auto checked = check_reply_lines(std::vector<RequestLine>{{1, {}, "x", {}, {}}}, {{1, c.km}});
        ASSERT_TRUE(checked.ok()) << c.km;
        // An empty reason marks a case whose line must be usable. at() throws if the line landed
        // in the other map, so a wrong verdict fails the test.
        if (c.reason.empty()) {
            EXPECT_EQ(checked->usable.at(1), c.usable) << c.km;
        } else {
            EXPECT_EQ(checked->unusable.at(1), c.reason) << c.km;
        }
    }
}

// Fixture that runs real jobs against a scripted translator. plan() writes the source and opens a
// job into `job`; run() answers its requests through `script` and returns the job as it ended.
// run() leaves `job` as it was, so a test resumes by assigning the returned job to it first.
// `requests` is not cleared between runs, so request indexes and call numbers go on counting
// through the whole test.
class TranslateStep : public ::testing::Test {
protected:
    TranslateStep() {
        film = testing_support::make_translate_film(dir.path() / "film");
        source = film.dir / "film.en.srt";
        out = film.dir / "film.km.srt";
    }

    // `job` is set only when both planning and opening succeed. The fixed glossary entry goes into
    // each plan, so a test can see whether a request carries it. `only` limits the job to some cue
    // numbers; left out, the job takes them all.
    void plan(std::vector<Cue> cues, Task task = Task::translate, bool whole_scene = false,
              std::optional<std::vector<std::uint32_t>> only = std::nullopt) {
        write_cues(source, cues);
        auto settings = plan_translation(source, out, core::records::GeminiTranslator{"m"}, task, std::move(only),
                                         {"en", core::records::Register::spoken, false, whole_scene},
                                         {{"Sok (the boss)", "សុខ"}});
        ASSERT_TRUE(settings.ok()) << settings.error().message();
        auto opened = open_translate_job(source, *settings);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        job = *opened;
    }
    fs::path work() const { return core::jobs::job_work_dir(job.dir, job.id); }

    // Runs the job to its end or its first stop, answering each request as `script` says.
    core::records::Job run() {
        core::jobs::JobControl control;
        return core::jobs::run_job_with(
            job, control.subscribe(), {}, [this](const core::records::Job& j) {
                // The request is recorded before the script answers, so a call that fails or
                // pauses is still counted. The call number is the index of that request, starting
                // at 0. The lock keeps the two in step and is held while the script runs, so a
                // script must not lock `mutex` itself.
                return prepare_translate_step_with(j, [this](const TranslateRequest& request,
                                                             const core::jobs::ControlReceiver&) -> core::Result<std::string> {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                    return script(request, requests.size() - 1);
                });
            });
    }
    std::vector<std::string> log_texts(const core::records::Job& j) const {
        std::vector<std::string> texts;
        for (const auto& line : j.log) texts.push_back(line.text);
        return texts;
    }
    // The whole text must match; part of a log line does not count.
    bool logged(const core::records::Job& j, const std::string& text) const {
        const auto texts = log_texts(j);
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // at() throws when fewer requests were sent, which fails the test instead of reading past the
    // end.
    std::vector<std::uint32_t> numbers(std::size_t request) const {
        std::vector<std::uint32_t> n;
        for (const RequestLine& line : requests.at(request).lines) n.push_back(line.n);
        return n;
    }

    testing_support::TempDir dir;
    core::records::Film film;
    fs::path source, out;
    core::records::Job job;
    std::mutex mutex;
    std::vector<TranslateRequest> requests;
    // Unless a test replaces it, each request gets a complete, usable reply on the first try.
    std::function<core::Result<std::string>(const TranslateRequest&, std::size_t)> script =
        [](const TranslateRequest& request, std::size_t) -> core::Result<std::string> {
        return gemini_reply(good_lines(request));
    };
};

TEST_F(TranslateStep, AWholeJobInFourPartsWritesTheKhmerFile) {
    // 120 cues make batches of 50, 50 and 20. With the last part, which writes the Khmer file,
    // that gives 4 parts but only 3 requests.
    plan(even_cues(120));
    EXPECT_EQ(job.parts_total, 4u);
    const auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(numbers(0).front(), 1u);
    EXPECT_EQ(numbers(1).front(), 51u);
    EXPECT_EQ(numbers(2).size(), 20u);
    const auto cues = *core::records::read_srt_cues(out);
    ASSERT_EQ(cues.size(), 120u);
    EXPECT_EQ(cues[119].text, khmer_for(120));
    for (std::uint32_t b = 0; b < 3; ++b) {
        EXPECT_TRUE(fs::exists(work() / batch_reply_name(b, "reply", 1)));
        EXPECT_TRUE(fs::exists(batch_result_path(work(), b)));
    }
    EXPECT_EQ(done.problems, 0u);
    EXPECT_TRUE(logged(done, "120 cues written, 0 failed, 0 too long to say in time"));

    // Run again (as a resume does): every batch result is there, nothing is sent.
    job = done;
    // Setting the finished job back to paused with no parts done makes the run go through the
    // parts again, so it is the saved results that keep the request count at 3.
    job.state = core::records::JobStatus::paused;
    job.parts_done = 0;
    run();
    EXPECT_EQ(requests.size(), 3u);
}

// Killed after the Khmer file was in place, before it was recorded or before the job was saved
// as done: the resume records it as it stands and sends nothing.
TEST_F(TranslateStep, AKillAfterTheKhmerFileIsInPlaceIsFinishedByTheResume) {
    using testing_support::KilledAt;
    for (KilledAt when : {KilledAt::before_the_record, KilledAt::before_the_save}) {
        SCOPED_TRACE(when == KilledAt::before_the_record ? "before the record" : "before the save");
        // Each round plans and runs a job of its own in the same film folder, while `requests`
        // keeps growing. The count is therefore taken again after each full run and compared only
        // with that round's resume.
        plan(even_cues(60));
        const auto done = run();
        ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
        // Taken before the job is put back to its killed state, so the resume's record can be
        // compared with the one an undisturbed run made.
        const auto made = testing_support::records_made_by(film.dir, core::records::JobTool::translate);
        ASSERT_EQ(made.count("film.km.srt"), 1u);
        const std::string khmer = testing_support::read_text(out);
        const std::size_t asked = requests.size();

        job = testing_support::as_killed_in_last_part(done, film.dir, when);
        const auto resumed = run();
        ASSERT_EQ(resumed.state, core::records::JobStatus::done) << resumed.error.value_or("");
        EXPECT_EQ(requests.size(), asked);
        EXPECT_EQ(resumed.output, out);
        EXPECT_EQ(testing_support::read_text(out), khmer);
        EXPECT_EQ(testing_support::recorded_inputs(testing_support::records_made_by(film.dir, core::records::JobTool::translate)),
                  testing_support::recorded_inputs(made));
    }
}

TEST_F(TranslateStep, RejectedRepliesDriveBothAttemptsTheFailuresAndTheClosingPass) {
    // 40 cues fit in one batch, so the calls are easy to number: 0 and 1 are the batch's two
    // attempts, 2 and 3 those of the closing pass.
    plan(even_cues(40));
    // Attempt 1 drops cue 40; attempt 2 answers 3 Thai, 1 empty and repeats nothing; the retry in
    // the closing pass repeats cue 7 twice, then answers the rest.
    script = [](const TranslateRequest& request, std::size_t call) -> core::Result<std::string> {
        auto lines = good_lines(request);
        switch (call) {
            case 0: lines.pop_back(); break;
            case 1:
                lines[0].second = "สวัสดี";
                lines[1].second = " ";
                break;
            // The closing pass asks for cues 1 and 2, so the reply holds 1, 2 and 1 again. The
            // repeat rejects the reply whole, and the next attempt asks for both cues.
            case 2: lines.push_back(lines.front()); break;
            default: break;
        }
        return gemini_reply(lines);
    };
    const auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(numbers(1).size(), 40u);              // attempt 2 asks again for all: the first was rejected whole
    EXPECT_EQ(numbers(2), (std::vector<std::uint32_t>{1, 2}));  // the closing pass asks for the two failed cues
    EXPECT_EQ(numbers(3), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(logged(done, "Reply for cues 1–40 rejected, attempt 1 of 2: the cue numbers did not match the "
                             "request: missing cue 40"));
    EXPECT_TRUE(logged(done, "2 of the lines for cues 1–40 unusable, attempt 2 of 2"));
    EXPECT_TRUE(logged(done, "Trying 2 of cues 1–40 again: they failed earlier."));
    EXPECT_TRUE(logged(done, "Reply for cues 1–40 rejected, attempt 1 of 2: cue 1 came back twice"));
    // Replies of the closing pass are saved under "again" and those of the batch under "reply", so
    // the two passes do not overwrite each other.
    EXPECT_TRUE(fs::exists(work() / batch_reply_name(0, "again", 2)));

    const auto cues = *core::records::read_srt_cues(out);
    EXPECT_EQ(cues[0].text, khmer_for(1));
    EXPECT_EQ(cues[39].text, khmer_for(40));
    EXPECT_EQ(done.problems, 0u);
    // Cues 1 and 2 had failed in the batch's own result; the closing pass clears them, so neither
    // the record nor the problem count keeps a trace.
    EXPECT_TRUE(read_translation_record(out)->failed.empty());
}

TEST_F(TranslateStep, CuesRejectedTwiceInEveryRunFailAndNoRejectedLineIsWritten) {
    plan(even_cues(5));
    script = [](const TranslateRequest& request, std::size_t call) -> core::Result<std::string> {
        auto lines = good_lines(request);
        // Cue 3 gets Chinese text first and Russian in the later calls. The two differ so that the
        // recorded reason shows which rejection it came from: the last one, which names `П`.
        if (call == 0) lines[2].second = "漢字";  // cue 3 unusable
        for (auto& line : lines)
            if (line.first == 3 && call > 0) line.second = "Привет";
        return gemini_reply(lines);
    };
    const auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    // Attempt 2 of the batch and both attempts of the retry send only cue 3.
    ASSERT_EQ(requests.size(), 4u);
    // The other four lines of the first reply were usable and are kept, so only cue 3 is asked for
    // again. This differs from a reply rejected whole, after which the entire batch is sent again.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(numbers(i), (std::vector<std::uint32_t>{3}));
    const auto cues = *core::records::read_srt_cues(out);
    // A failed cue keeps its place in the Khmer file with empty text, which is why the log counts
    // 5 cues written and 1 failed.
    EXPECT_EQ(cues[2].text, "");
    EXPECT_EQ(cues[3].text, khmer_for(4));
    const auto record = *read_translation_record(out);
    EXPECT_EQ(record.failed.at(3),
              "The translator's reply was rejected twice: the line has `П`, which is not Khmer script");
    EXPECT_EQ(done.problems, 1u);
    EXPECT_TRUE(logged(done, "5 cues written, 1 failed, 0 too long to say in time"));
}

TEST_F(TranslateStep, AWholeReplyRejectedTwiceFailsEveryCueWithTheLastReason) {
    plan(even_cues(3));
    write_file(out, "the Khmer of an earlier translation");
    // The reply is valid JSON without an answer in it, so it counts as a rejected reply and is
    // tried again, unlike an error from the translator.
    script = [](const TranslateRequest&, std::size_t) -> core::Result<std::string> { return std::string("{}"); };
    const auto failed = run();
    ASSERT_EQ(failed.state, core::records::JobStatus::failed);
    EXPECT_EQ(failed.error,
              "No line could be translated: The translator's reply was rejected twice: Gemini gave no "
              "answer (no answer).");
    // Two attempts for the batch and two more in the closing pass.
    EXPECT_EQ(requests.size(), 4u);
    const auto result = read_batch_result(work(), 0);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failed.size(), 3u);
    EXPECT_EQ(result->failed.at(2),
              "The translator's reply was rejected twice: Gemini gave no answer (no answer)");
    // Not one line to write: the Khmer file stays as it was, with no record made for it.
    EXPECT_EQ(testing_support::read_text(out), "the Khmer of an earlier translation");
    EXPECT_FALSE(fs::exists(core::records::edit_state_file_path(out)));

    // Trying again sends the failed cues once more instead of reading the rejected retries.
    script = [](const TranslateRequest& request, std::size_t) -> core::Result<std::string> {
        return gemini_reply(good_lines(request));
    };
    job = failed;
    const auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    // Four requests from the failed run and one from this one. The batch's saved result is not
    // asked for anew; only the closing pass sends its failed cues, and its first attempt succeeds.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(numbers(4), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(core::records::read_srt_cues(out)->at(1).text, khmer_for(2));
    EXPECT_TRUE(read_translation_record(out)->failed.empty());
    EXPECT_EQ(done.problems, 0u);
}

TEST_F(TranslateStep, SavedRepliesAreReadAndACorruptResultIsRetriedWhole) {
    plan(even_cues(3));
    fs::create_directories(work());
    // The reply is put in place before the job has ever run, as if an earlier run had stopped
    // between saving the reply and saving the result. The work directory has to be made by hand
    // for that.
    write_file(work() / batch_reply_name(0, "reply", 1), gemini_reply({{1, "ក"}, {2, "ខ"}, {3, "គ"}}));
    auto first = run();
    ASSERT_EQ(first.state, core::records::JobStatus::done);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(logged(first, "Using the reply for cues 1–3 saved earlier. Nothing was sent again."));

    // A result that does not read passes its part and is sent again whole in the last part.
    write_file(batch_result_path(work(), 0), "broken");
    job = first;
    job.state = core::records::JobStatus::paused;
    job.parts_done = 0;
    auto second = run();
    ASSERT_EQ(second.state, core::records::JobStatus::done) << second.error.value_or("");
    // The reply saved for the batch is still on disk but is not used here: with an unreadable
    // result, all 3 cues count as failed and go through the closing pass, which saves its own
    // reply under "again".
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(numbers(0).size(), 3u);
    EXPECT_TRUE(logged(second, "Trying 3 of cues 1–3 again: they failed earlier."));
    EXPECT_TRUE(fs::exists(work() / batch_reply_name(0, "again", 1)));
}

TEST_F(TranslateStep, ATranslatorErrorFailsTheJobAndAPauseKeepsNothingOfTheAttempt) {
    plan(even_cues(3));
    script = [](const TranslateRequest&, std::size_t) -> core::Result<std::string> {
        // An error returned by the translator is not a rejected reply. It ends the job at once,
        // with no second attempt and no closing pass.
        return core::fail(core::CoreError::message("Gemini refused the run for now (x). Check your quota or wait a minute, then resume."));
    };
    auto failed = run();
    EXPECT_EQ(failed.state, core::records::JobStatus::failed);
    EXPECT_EQ(requests.size(), 1u);  // not retried
    // The work directory exists but holds neither a reply nor a result, so a resume starts this
    // batch from its first attempt.
    EXPECT_TRUE(fs::is_empty(work()));

    script = [](const TranslateRequest&, std::size_t) -> core::Result<std::string> {
        return core::fail(core::CoreError::paused());
    };
    job = failed;
    auto paused = run();
    EXPECT_EQ(paused.state, core::records::JobStatus::paused);
    EXPECT_TRUE(fs::is_empty(work()));
}

TEST_F(TranslateStep, APauseDuringAttemptTwoResumesFromTheSavedFirstReply) {
    plan(even_cues(5));
    script = [](const TranslateRequest& request, std::size_t call) -> core::Result<std::string> {
        // Call numbers go on across the resume: call 0 leaves cue 3 empty, call 1 pauses in the
        // second attempt, and call 2 is the resumed run asking again.
        if (call == 1) return core::fail(core::CoreError::paused());
        auto lines = good_lines(request);
        if (call == 0) lines[2].second = "";
        return gemini_reply(lines);
    };
    auto paused = run();
    ASSERT_EQ(paused.state, core::records::JobStatus::paused);
    // The result is saved only once the batch is settled. If the pause left one behind, the resume
    // would take the batch as finished; without it, the first reply is read and checked again.
    EXPECT_FALSE(fs::exists(batch_result_path(work(), 0)));
    EXPECT_FALSE(fs::exists(work() / batch_reply_name(0, "reply", 2)));

    job = paused;
    auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    // The paused call counts as one of the three, because requests are recorded before they are
    // answered.
    ASSERT_EQ(requests.size(), 3u);  // the first reply is read from disk; only cue 3 is asked again
    EXPECT_EQ(numbers(2), (std::vector<std::uint32_t>{3}));
    EXPECT_TRUE(logged(done, "Using the reply for cues 1–5 saved earlier. Nothing was sent again."));
    EXPECT_EQ(core::records::read_srt_cues(out)->at(2).text, khmer_for(3));
}

TEST_F(TranslateStep, TheJobRefusesAChangedSourceOrNoInput) {
    plan(even_cues(3));
    // One cue is added after the job was opened. The change is found before any request is sent,
    // so no batch is translated from a source the plan did not see.
    write_cues(source, even_cues(4));
    auto changed = run();
    EXPECT_EQ(changed.state, core::records::JobStatus::failed);
    EXPECT_EQ(changed.error, "film.en.srt changed since this job started. Start the translation again.");
    EXPECT_TRUE(requests.empty());
    // `job` still stands as planned, since run() did not touch it. The source is still changed
    // too, but with no input listed that is the error reported.
    job.inputs.clear();
    EXPECT_EQ(run().error, "The job has no input file.");
}

// A source that holds text but no cue (a subtitle file of another kind, named .srt), or nothing
// at all, is refused by name: translated, it would give an empty Khmer file, which every later
// step takes for the translation.
TEST_F(TranslateStep, ASourceWithoutCuesIsNeverTranslatedToNothing) {
    const std::string refused =
        "film.en.srt holds no subtitle cues (no line like \"00:00:01,000 --> 00:00:02,000\"), so there is "
        "nothing to translate.";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"an ASS file",
         "[Script Info]\nScriptType: v4.00+\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,Hello\n"},
        {"an empty file", ""},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        write_file(source, bytes);
        auto settings =
            plan_translation(source, out, core::records::GeminiTranslator{"m"}, Task::translate, std::nullopt,
                             {"en", core::records::Register::spoken, false, false}, {});
        // Planning does not refuse such a source; opening the job does, and it leaves no jobs
        // folder behind.
        ASSERT_TRUE(settings.ok()) << settings.error().message();
        auto opened = open_translate_job(source, *settings);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), refused);
        EXPECT_FALSE(fs::exists(film.dir / ".work" / "jobs"));

        // A job opened for such a source all the same fails before it sends or writes a thing.
        auto value = core::records::translate_settings_to_value(*settings);
        ASSERT_TRUE(value.ok());
        // Goes straight to core::jobs::open_job(), past the check in open_translate_job(), so the
        // step itself has to refuse the source. Both must give the same message.
        auto forced = core::jobs::open_job(film.dir, translate_temp_name(source, out, Task::translate),
                                           core::records::JobTool::translate, {source}, *value, 1);
        ASSERT_TRUE(forced.ok()) << forced.error().message();
        job = *forced;
        const auto ended = run();
        EXPECT_EQ(ended.state, core::records::JobStatus::failed);
        EXPECT_EQ(ended.error, refused);
        EXPECT_TRUE(requests.empty());
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(testing_support::read_text(source), bytes);
        // The forced job made files under .work. They are removed so that the next case can check
        // that a refused opening creates no jobs folder.
        fs::remove_all(film.dir / ".work");
    }
}

TEST_F(TranslateStep, TheRequestCarriesContextKhmerGlossaryAndSpeakers) {
    std::vector<Cue> cues = even_cues(60);
    // Index 53 is cue 54, which falls in the second batch. Its text and speaker are what should
    // bring the glossary entry and the name "Dara" into that request and not into the first.
    cues[53].speaker = 2;
    cues[53].text = "Ask SOK now.";
    write_file(film.dir / "film.en.speakers.json", R"({"S2": {"name": "Dara", "gender": "female"}, "S3": {"name": "X", "gender": null}})");
    plan(cues, Task::translate, true);
    const auto done = run();
    ASSERT_EQ(done.state, core::records::JobStatus::done) << done.error.value_or("");
    ASSERT_EQ(requests.size(), 2u);
    const TranslateRequest& second = requests[1];
    // Read from the request instead of fixed at 51, so the checks hold wherever the whole_scene
    // setting puts the cut. The context is the three cues just before this number.
    const std::uint32_t first_sent = second.lines.front().n;
    ASSERT_EQ(second.context.size(), 3u);
    EXPECT_EQ(second.context.back().n, first_sent - 1);
    EXPECT_EQ(second.context.back().km, khmer_for(first_sent - 1));  // from batch 0's result
    EXPECT_FALSE(second.context.back().max_units);
    EXPECT_FALSE(second.lines.front().km);
    // "SOK" in the cue is enough to bring in the entry for "Sok (the boss)": case does not matter,
    // and the part in brackets need not appear in the text.
    EXPECT_EQ(second.glossary, (core::records::Glossary{{"Sok (the boss)", "សុខ"}}));
    // S3 is in the speakers file but speaks no cue, so only S2 is sent, by name and without the
    // gender.
    EXPECT_EQ(second.speakers, (std::map<std::string, std::string>{{"S2", "Dara"}}));
    EXPECT_TRUE(requests[0].context.empty());  // the file's first cue has nothing before it
    EXPECT_TRUE(requests[0].glossary.empty());
}

}  // namespace
