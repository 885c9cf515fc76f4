// Choosing a full dub's next step from a real film folder, and planning it: settings taken over
// from what was made before, saved jobs taken up, and the quotes of paid steps.

#include <gtest/gtest.h>

#include "core/chain/plan.hpp"
#include "core/jobs/job_file.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/records/voice_draft.hpp"
#include "core/records/combine.hpp"
#include "core/transcribe/job.hpp"
#include "core/translate/plan.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

using namespace core;
using namespace core::chain;
using namespace core::records;
namespace fs = std::filesystem;
using testing_support::write_cues;
using testing_support::write_file;

// Puts a small film in a temporary folder, adds cue files, media and records to it, and checks
// which step of a dub comes next, what its plan quotes and what job it opens. Planning works from
// what lies in the folder, so tests write there first and then ask through next(), or name a step
// to plan_chain_step. A plan reserves and opens nothing until its make_job is called with
// open_task, which goes to the fixture's own register of running jobs. The test engines set here
// give no quote, so a test that wants a price swaps in one paid engine.
ChainEngines fixture_engines() {
    return ChainEngines{FixtureTranslator{"/nowhere/replay.json"}, FixtureEngine{"/nowhere/stt.json"}, FixtureVoice{}};
}

// Members are built in the order they are declared: film needs tmp's path, so tmp comes first, and
// for the same reason it is destroyed last, after everything that refers to the folder.
struct ChainPlan : ::testing::Test {
    testing_support::TempDir tmp;
    Film film = testing_support::make_translate_film(tmp.path() / "film");
    Settings settings;
    jobs::Running running{nullptr};
    // Captures this so that jobs opened by a plan are reserved in running, the same register the
    // tests query with contains and block with register_job.
    OpenTask open_task = [this](const fs::path& dir, const std::string& id, const std::function<Result<Job>()>& open) {
        return running.open_task(dir, id, open);
    };

    fs::path at(const std::string& name) const { return film.dir / name; }
    // Replaces the facts as well as the name, so a call without facts clears them. The film is
    // saved because next() and reloaded() see only the folder. ASSERT leaves just this helper, not
    // the test that called it, and needs a void function to do so.
    void with_source(const std::string& name, std::optional<MediaFacts> facts = std::nullopt) {
        film.manifest.source = name;
        film.manifest.facts = std::move(facts);
        ASSERT_TRUE(library::save_film(film).ok());
    }
    // Hashes the inputs as they are on disk now and records the output against them. Rewriting an
    // input after this call is how a test makes the output stale. With no inputs the record ties
    // the output to nothing.
    void record(const std::string& name, JobTool tool, json::JsonValue made, std::vector<std::string> inputs = {}) {
        auto read = library::hash_film_files(film.dir, inputs);
        ASSERT_TRUE(read.ok()) << read.error().message();
        ASSERT_TRUE(library::record_output(film, name, tool, std::move(made), *read).ok());
    }
    // Takes the value without a check, so film.json has to be readable. The test that deletes it
    // goes through next() instead, which needs only the folder.
    Film reloaded() { return *library::load_film(film.dir); }
    // Passes the folder rather than film, so a change made to film in memory has no effect here
    // until it is saved.
    NextStep next(const ChainEngines& engines, bool need_check = false) {
        return next_chain_step(film.dir, settings, engines, need_check);
    }
    // Opens the plan's job and gives back its record; the reserved id goes back at once.
    Job opened(StepPlan& plan) {
        // An ASSERT cannot be used in a function that returns a value, so a job that does not open
        // is thrown, and gtest reports the exception as a failure of the test.
        auto made = plan.make_job(open_task);
        if (!made.ok()) throw std::runtime_error(made.error().message());
        // Only the job is copied out. made and the task in it end here, which is what lets a later
        // plan open the same id again.
        return made->job;
    }
};

TEST_F(ChainPlan, TheTranscriptIsTheSourceCueFileMadeLast) {
    write_cues(at("film.en.srt"), testing_support::even_cues(2));
    write_cues(at("film.zh.srt"), testing_support::even_cues(2));
    // Neither recorded: the tie goes to Chinese.
    EXPECT_EQ(step_output_path(reloaded(), ChainStep::transcribe), at("film.zh.srt"));
    // One record is enough to turn the choice: a recorded .en.srt now beats the .zh.srt that won
    // while neither had one.
    record("film.en.srt", JobTool::transcribe, nullptr);
    EXPECT_EQ(step_output_path(reloaded(), ChainStep::transcribe), at("film.en.srt"));
}

TEST_F(ChainPlan, TheFirstStepWithoutACurrentOutputIsNext) {
    // Reloads on each call, because the files and records change between the checks.
    auto first = [&] { return *first_unfinished_step(reloaded()); };
    EXPECT_EQ(first(), ChainStep::transcribe);
    // A transcript put there by hand, with no record, is enough to count transcribing as finished.
    write_cues(at("film.en.srt"), testing_support::even_cues(2));
    EXPECT_EQ(first(), ChainStep::translate);
    write_cues(at("film.km.srt"), testing_support::even_cues(2));
    // Ties the Khmer cues to the transcript as it is now. Without this input the rewrite at the
    // end could not be noticed.
    record("film.km.srt", JobTool::translate, nullptr, {"film.en.srt"});
    // The voice and the film are a few bytes of text without records: for choosing the step it
    // matters here that they are there, not what they hold.
    write_file(at("film.km.wav"), "voice");
    write_file(at("film.km.mp4"), "film");
    EXPECT_EQ(first(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<NextAllDone>(next(fixture_engines())));
    // The transcript changed under the translation: translate is due again.
    write_cues(at("film.en.srt"), testing_support::even_cues(3));
    // The voice and the film still lie in the folder, but the earliest step that is out of date is
    // the one chosen.
    EXPECT_EQ(first(), ChainStep::translate);
}

TEST_F(ChainPlan, TheSpeakerCheckComesBeforeAnyStepAfterTranscription) {
    // A failed plan is the proof that planning was tried: the film has no source yet, so
    // transcribing cannot be planned, while a wait would have answered NextCheckSpeakers.
    EXPECT_TRUE(std::holds_alternative<NextPlanFailed>(next(fixture_engines(), true)));  // transcribe never waits
    write_cues(at("film.en.srt"), testing_support::even_cues(2));
    auto checked = next(fixture_engines(), true);
    ASSERT_TRUE(std::holds_alternative<NextCheckSpeakers>(checked));
    // The answer names the step that is held back, not the one just finished, so the dub can go on
    // from there.
    EXPECT_EQ(std::get<NextCheckSpeakers>(checked).step, ChainStep::translate);
    EXPECT_TRUE(std::holds_alternative<NextReady>(next(fixture_engines(), false)));
}

TEST_F(ChainPlan, RefusalsNameWhatTheFilmLacks) {
    struct Case {
        ChainStep step;
        const char* text;
    } cases[] = {{ChainStep::transcribe,
                  "This film has no video or audio to transcribe. Its film.json names no video or sound file: add "
                  "the film again from its video."},
                 {ChainStep::translate, "This film has no .en.srt or .zh.srt to translate."},
                 {ChainStep::combine,
                  "This film has no video to lay the Khmer voices over. Its film.json names no video or sound "
                  "file: add the film again from its video."}};
    for (const Case& c : cases) {
        // Asks for each step by name, since next() would stop at the first unfinished one and
        // never reach combine in this bare film.
        auto plan = plan_chain_step(film, c.step, fixture_engines(), settings);
        ASSERT_FALSE(plan.ok());
        EXPECT_EQ(plan.error().message(), c.text);
    }
    fs::remove_all(film.dir / "film.json");
    // With film.json gone no step can be chosen at all, which is a different answer from a step
    // whose plan failed.
    EXPECT_TRUE(std::holds_alternative<NextUnreadable>(next(fixture_engines())));
}

TEST_F(ChainPlan, PaidTranscriptionIsPricedFromTheFilmsLength) {
    MediaFacts facts;
    facts.duration_s = 5400;
    // Only the manifest names Film.mkv; the test writes no such file. With the facts given, both
    // the size and the price have to come from duration_s.
    with_source("Film.mkv", facts);
    ChainEngines engines = fixture_engines();
    engines.transcribe_engine = ScribeEngine{};
    auto plan = plan_chain_step(film, ChainStep::transcribe, engines, settings);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_TRUE(plan->quote);
    // 173 MB over 5400 seconds is about 32 kB for each second of sound.
    EXPECT_EQ(plan->quote->sends, "173 MB of sound from Film.mkv to the transcription engine");
    // 5400 seconds are 1.5 hours, which at 0.20 an hour makes 0.30 dollars.
    EXPECT_DOUBLE_EQ(plan->quote->estimate.usd, 1.5 * 0.20);
    // The test engine sends nothing and costs nothing.
    EXPECT_FALSE(plan_chain_step(film, ChainStep::transcribe, fixture_engines(), settings)->quote);
}

TEST_F(ChainPlan, AFilmWithoutFactsIsProbedBeforeItIsPriced) {
    ASSERT_EQ(testing_support::make_film(at("Film.mp4"), 2), "");
    // No facts are passed, so the manifest has no length and the plan must read it from the file.
    with_source("Film.mp4");
    ChainEngines engines = fixture_engines();
    engines.transcribe_engine = AssemblyaiEngine{};
    auto plan = plan_chain_step(film, ChainStep::transcribe, engines, settings);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_TRUE(plan->quote);
    // The quantity is in hours: two seconds are about 0.00056. The margin is a tenth of a second,
    // since an encoded film need not last exactly as long as was asked.
    EXPECT_NEAR(plan->quote->estimate.quantity, 2.0 / 3600, 0.1 / 3600);
    EXPECT_GT(plan->quote->estimate.usd, 0);

    // Media that cannot be probed fails the plan rather than costing nothing.
    write_file(at("Film.mp4"), "not a film");
    // The same film and name as before, with only the bytes changed, so a length left over from
    // the first plan must not be used for this one.
    auto unprobed = plan_chain_step(film, ChainStep::transcribe, engines, settings);
    EXPECT_FALSE(unprobed.ok());
}

TEST_F(ChainPlan, ASourceReplacedSinceItsFactsWereReadIsReadAgainForThePlan) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    ASSERT_EQ(testing_support::make_film(at("Film.mp4"), 2), "");
    film.manifest.source = "Film.mp4";
    // with_source would set the facts but leave facts_from alone, and this test turns on whether
    // the facts still belong to the file.
    library::set_source_facts(film, *media::probe_media(at("Film.mp4")));
    ASSERT_TRUE(library::save_film(film).ok());
    // A transcript put in by hand and its translation: voicing is next.
    write_cues(at("film.en.srt"), testing_support::even_cues(2));
    write_cues(at("film.km.srt"), testing_support::even_cues(2));
    record("film.km.srt", JobTool::translate, nullptr, {"film.en.srt"});
    ASSERT_EQ(testing_support::make_film(at("longer.mp4"), 5), "");
    // Puts the five-second film under the old name in one move, while film.json still holds the
    // facts of the two-second one.
    fs::rename(at("longer.mp4"), at("Film.mp4"));

    // The transcript has no record that ties it to Film.mp4, so the new film does not make
    // transcribing due and the choice gets as far as voicing.
    auto voice = next(fixture_engines());
    ASSERT_TRUE(std::holds_alternative<NextReady>(voice));
    auto step = voice_settings_from_value(opened(std::get<NextReady>(voice).plan).settings);
    ASSERT_TRUE(step.ok());
    ASSERT_TRUE(step->duration_ms);
    // Facts taken from film.json unchecked would give about 2000 here, far outside the margin.
    EXPECT_NEAR(static_cast<double>(*step->duration_ms), 5000, 100)
        << "the track lasts as long as the film now does";
    // Read back from disk: planning also saved the new facts with the key of the file they came
    // from, so they count as current next time.
    EXPECT_NEAR(reloaded().manifest.facts->duration_s, 5, 0.1);
    EXPECT_EQ(reloaded().manifest.facts_from, library::source_key(reloaded()));

    // Once the transcript is the source's, a replaced source is priced as it is now.
    record("film.en.srt", JobTool::transcribe, nullptr, {"Film.mp4"});
    ASSERT_EQ(testing_support::make_film(at("longer.mp4"), 9), "");
    fs::rename(at("longer.mp4"), at("Film.mp4"));
    ChainEngines engines = fixture_engines();
    engines.transcribe_engine = AssemblyaiEngine{};
    // The record above holds the hash of the five-second film, so the nine-second one makes the
    // transcript stale and transcribing comes first again.
    auto transcribe = next(engines);
    ASSERT_TRUE(std::holds_alternative<NextReady>(transcribe));
    ASSERT_TRUE(std::get<NextReady>(transcribe).plan.quote);
    // Nine seconds are 0.0025 hours; the five seconds saved before would give about 0.0014.
    EXPECT_NEAR(std::get<NextReady>(transcribe).plan.quote->estimate.quantity, 9.0 / 3600, 0.1 / 3600);
}

TEST_F(ChainPlan, ATranscriptionSavedWithItsEnginePartDoneIsTakenOverUnpriced) {
    MediaFacts facts;
    facts.duration_s = 600;
    with_source("Film.mkv", facts);
    const fs::path input = at("Film.mkv");
    const Out out = OutStem{at("film")};
    Job saved;
    // The id is worked out from the input and the output stem. It has to match what the planner
    // works out for this film, or the saved job would not be found.
    saved.id = transcribe::transcribe_temp_name(input, out);
    saved.tool = JobTool::transcribe;
    saved.dir = film.dir;
    saved.inputs = {input};
    // Not real transcription settings on purpose: the job is taken over as it stands, so this text
    // must come through untouched.
    saved.settings = "whatever the tool chose";
    saved.parts_total = 3;
    saved.state = JobStatus::paused;
    ChainEngines engines = fixture_engines();
    engines.transcribe_engine = ScribeEngine{};
    for (std::uint32_t done : {1u, 2u}) {
        saved.parts_done = done;
        ASSERT_TRUE(jobs::save_job(saved).ok());
        auto plan = plan_chain_step(film, ChainStep::transcribe, engines, settings);
        ASSERT_TRUE(plan.ok());
        // With one of three parts done the paid work is still ahead and is quoted; with two done
        // it is behind, and asking for the money again would be wrong.
        EXPECT_EQ(plan->quote.has_value(), done < 2);
        EXPECT_EQ(opened(*plan), saved);  // unchanged
    }
}

TEST_F(ChainPlan, TranslationOptionsComeFromTheLastTranslationOrTheSourcesLanguage) {
    write_cues(at("film.zh.srt"), testing_support::even_cues(3));
    auto plan = plan_chain_step(reloaded(), ChainStep::translate, fixture_engines(), settings);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    Job job = opened(*plan);
    // The id comes from the source file, the Khmer file and the task, so planning the same pair
    // again leads to the same saved job.
    EXPECT_EQ(job.id, translate::translate_temp_name(at("film.zh.srt"), at("film.km.srt"), Task::translate));
    auto step = translate_settings_from_value(job.settings);
    ASSERT_TRUE(step.ok());
    // With no Khmer file to go by, zh follows from the source's name and the rest are the
    // defaults: spoken, with both flags on.
    EXPECT_EQ(step->options, (TranslateOptions{"zh", Register::spoken, true, true}));
    EXPECT_EQ(step->only, std::nullopt);

    // A Khmer file made before brings its options, and only its stale cues are planned.
    write_cues(at("film.km.srt"), testing_support::even_cues(3));
    json::Object made;
    made.set("engine", json::JsonValue("Gemini"));
    made.set("fit_length", json::JsonValue(false));
    // Says en although the source is film.zh.srt, so the check below can tell the recorded options
    // from those guessed from the file name.
    made.set("from", json::JsonValue("en"));
    made.set("register", json::JsonValue("formal"));
    made.set("whole_scene", json::JsonValue(false));
    record("film.km.srt", JobTool::translate, json::JsonValue(std::move(made)), {"film.zh.srt"});
    // Only an unfinished job is taken up again. The one opened above is marked done so that its zh
    // options do not win over the recorded ones.
    ASSERT_TRUE(jobs::save_job([&] {
        Job done = job;
        done.state = JobStatus::done;
        return done;
    }()).ok());
    auto again = plan_chain_step(reloaded(), ChainStep::translate, fixture_engines(), settings);
    ASSERT_TRUE(again.ok()) << again.error().message();
    auto reread = translate_settings_from_value(opened(*again).settings);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->options, (TranslateOptions{"en", Register::formal, false, false}));
    // Having a value is what sets this apart from the first plan, which covered the whole file.
    // Which cues it lists is not checked.
    EXPECT_TRUE(reread->only.has_value());
}

TEST_F(ChainPlan, OnlyGeminiTranslationsArePriced) {
    write_cues(at("film.en.srt"), testing_support::even_cues(4));
    ChainEngines engines = fixture_engines();
    engines.translator = GeminiTranslator{"gemini-test"};
    auto plan = plan_chain_step(reloaded(), ChainStep::translate, engines, settings);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_TRUE(plan->quote);
    EXPECT_EQ(plan->quote->sends, "4 cues of film.en.srt to Gemini · gemini-test");
    // A plan without a quote does not mean the test engine: Claude is planned without one too.
    engines.translator = ClaudeTranslator{"opus"};
    EXPECT_FALSE(plan_chain_step(reloaded(), ChainStep::translate, engines, settings)->quote);
}

TEST_F(ChainPlan, AnUnreadableSavedTranslationFailsThePlan) {
    write_cues(at("film.en.srt"), testing_support::even_cues(2));
    Job saved;
    // Must be the id the planner works out for these two files; under another one the job would go
    // unnoticed and the plan would succeed.
    saved.id = translate::translate_temp_name(at("film.en.srt"), at("film.km.srt"), Task::translate);
    saved.tool = JobTool::translate;
    saved.dir = film.dir;
    saved.settings = "not translate settings";
    saved.parts_total = 2;
    ASSERT_TRUE(jobs::save_job(saved).ok());
    // The plan fails instead of starting afresh over work that was saved but cannot be read.
    EXPECT_FALSE(plan_chain_step(reloaded(), ChainStep::translate, fixture_engines(), settings).ok());
}

TEST_F(ChainPlan, VoicingIsPricedForTheLinesStillToVoice) {
    write_cues(at("film.km.srt"), testing_support::even_cues(3));
    ChainEngines engines = fixture_engines();
    engines.voice_engine = AzureVoice{"eastus"};
    auto plan = plan_chain_step(reloaded(), ChainStep::voice, engines, settings);
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    ASSERT_TRUE(plan->quote);
    // Nothing has been voiced yet, so the count is that of all three cues in the Khmer file.
    EXPECT_EQ(plan->quote->sends, "3 lines of film.km.srt to Azure Speech");
    // The test engine has no price.
    EXPECT_FALSE(plan_chain_step(reloaded(), ChainStep::voice, fixture_engines(), settings)->quote);
}

TEST_F(ChainPlan, CombineDefaultsFollowTheFilmsPictureAndSubtitles) {
    // h264 and mpeg4 pictures are copied and prores is encoded again. A film whose codec is not
    // known is encoded again too, as nothing shows that a copy would do.
    struct Case {
        std::optional<std::string> codec;
        bool km_srt;
        Picture picture;
    } cases[] = {{"h264", true, Picture::copy}, {"mpeg4", false, Picture::copy},
                 {"prores", false, Picture::reencode}, {std::nullopt, false, Picture::reencode}};
    for (const Case& c : cases) {
        MediaFacts facts;
        facts.video_codec = c.codec;
        with_source("Film.mkv", facts);
        // The rounds share one folder, so the subtitles of the first would carry over. Removing a
        // file that is not there is no error.
        fs::remove(at("film.km.srt"));
        if (c.km_srt) write_cues(at("film.km.srt"), testing_support::even_cues(1));
        auto plan = plan_chain_step(film, ChainStep::combine, fixture_engines(), settings);
        ASSERT_TRUE(plan.ok()) << plan.error().message();
        EXPECT_FALSE(plan->quote);
        auto step = combine_settings_from_value(opened(*plan).settings);
        ASSERT_TRUE(step.ok());
        EXPECT_EQ(step->picture, c.picture);
        EXPECT_EQ(step->video, at("Film.mkv"));
        // The test writes no voice track: the path follows from the film, and planning does not
        // need the file yet.
        EXPECT_EQ(step->voice, at("film.km.wav"));
        EXPECT_EQ(step->out, at("film.km.mp4"));
        EXPECT_EQ(step->mix.music, (Channel{-6, false}));
        EXPECT_EQ(step->mix.original, (Channel{-18, true}));
        EXPECT_TRUE(step->mix.duck);
        EXPECT_EQ(step->lufs, -16);
        EXPECT_EQ(step->subs, c.km_srt ? Subs(TrackSubs{at("film.km.srt")}) : Subs(NoSubs{}));
    }
}

TEST_F(ChainPlan, ALastRenderIsRepeatedWholeButNeverAsASample) {
    with_source("Film.mkv");
    CombineSettings last;
    last.video = at("Film.mkv");
    last.voice = at("film.km.wav");
    // Music at -3 and loudness at -14 differ from the defaults of -6 and -16, so a plan that fell
    // back on them would fail the comparison.
    last.mix.music = Channel{-3, true};
    last.lufs = -14;
    last.picture = Picture::reencode;
    last.tracks = Tracks::khmer_only;
    // Marks the last render as a sample. It is the one setting that must not be repeated, so it is
    // cleared before the comparison below.
    last.sample_from = 30;
    last.out = at("film.km.mp4");
    write_file(at("film.km.mp4"), "film");
    json::Object made;
    // A render is recorded with its settings under a key of their own, unlike a translation, whose
    // options lie directly in the record.
    made.set("settings", *combine_settings_to_value(last));
    record("film.km.mp4", JobTool::combine, json::JsonValue(std::move(made)));
    auto plan = plan_chain_step(reloaded(), ChainStep::combine, fixture_engines(), settings);
    ASSERT_TRUE(plan.ok());
    auto step = combine_settings_from_value(opened(*plan).settings);
    ASSERT_TRUE(step.ok());
    last.sample_from = std::nullopt;
    EXPECT_EQ(*step, last);
}

TEST_F(ChainPlan, AJobIsOpenedOnceAndOnlyWhenItsIdIsFree) {
    write_cues(at("film.km.srt"), testing_support::even_cues(2));
    auto plan = plan_chain_step(reloaded(), ChainStep::voice, fixture_engines(), settings);
    ASSERT_TRUE(plan.ok());
    {
        // made holds the task, and with it the id, to the end of this block; the second half of
        // the test needs the id free again.
        auto made = plan->make_job(open_task);
        ASSERT_TRUE(made.ok()) << made.error().message();
        ASSERT_TRUE(made->task);
        EXPECT_TRUE(running.contains(made->job.id));
        // An id in use would still answer ok, only without a task, as the end of this test shows.
        // The failure here means that this make_job is spent.
        EXPECT_FALSE(plan->make_job(open_task).ok());  // one shot
    }
    // Held by another run: nothing is opened, and the saved job is shown.
    auto other = plan_chain_step(reloaded(), ChainStep::voice, fixture_engines(), settings);
    Job held;
    held.id = other->make_job.id();
    // holder has to outlive the make_job call below, or the id would be free again and the job
    // would open.
    auto holder = running.register_job(held);
    ASSERT_TRUE(holder.ok());
    auto waited = other->make_job(open_task);
    ASSERT_TRUE(waited.ok());
    EXPECT_FALSE(waited->task);
    EXPECT_EQ(waited->job.id, held.id);
}

}  // namespace
