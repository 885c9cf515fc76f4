// Planning a translation: the batches cut at the widest silence, which cues are planned, the
// prepared settings, what a plan sends and costs, the checks before a paid start, the job's id
// and opening the job.

#include "core/translate/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/keys/keys.hpp"
#include "core/library/hashes.hpp"
#include "core/text/hex.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::Cue;
using core::records::Plan;
using core::records::PlanKind;
using core::records::Task;
using testing_support::even_cues;
using testing_support::write_cues;
using testing_support::write_file;

// Cue numbers run on from batch to batch in these tests, so the sizes alone show where the cuts
// fall.
std::vector<std::size_t> sizes(const std::vector<Batch>& batches) {
    std::vector<std::size_t> out;
    for (const Batch& b : batches) out.push_back(b.size());
    return out;
}

// Cues back to back (no silence) except a silence of `gap` ms before each index in `gaps`.
std::vector<Cue> cues_with_gaps(std::uint32_t count, std::vector<std::pair<std::size_t, std::uint64_t>> gaps) {
    // The index counts from zero and the cue number from one: a gap at index 35 lies between cues
    // 35 and 36, so a cut there leaves 35 cues in the first batch.
    std::vector<Cue> cues;
    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        for (auto [index, gap] : gaps)
            if (index == i) at += gap;
        cues.push_back({i + 1, at, at + 1000, std::nullopt, "x"});
        at += 1000;
    }
    return cues;
}

TEST(BatchesByGap, SizesAndCuts) {
    struct Case {
        const char* name;
        std::vector<Cue> cues;
        std::vector<std::size_t> expected;
    };
    // With 500 ms added, a cue ends at 1500 ms while the next starts at 1000 ms. The times are
    // unsigned, so a plain subtraction would wrap round to a huge silence instead of giving 0.
    std::vector<Cue> overlapping = cues_with_gaps(120, {});
    for (Cue& cue : overlapping) cue.end_ms += 500;  // each runs into the next: every silence is 0
    // A batch holds at most 50 cues, and what is left is taken whole once it fits. Of equal
    // silences the later wins, which is why 51 even cues give 50 and 1, and 120 without silence
    // give 50, 50 and 20. A batch is not cut too early either: the 9000 ms after cue 20 lose to
    // the 5 ms after cue 31.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"fifty is one batch", even_cues(50), {50}},
        {"fifty-one equal gaps", even_cues(51), {50, 1}},
        {"the widest silence", cues_with_gaps(80, {{35, 400}, {45, 300}}), {35, 45}},
        {"the later of two equal silences", cues_with_gaps(80, {{35, 400}, {40, 400}}), {40, 40}},
        {"a wide silence outside the window counts not", cues_with_gaps(80, {{20, 9000}, {31, 5}}), {31, 49}},
        {"all silences zero", overlapping, {50, 50, 20}},
    };
    for (const Case& c : cases) EXPECT_EQ(sizes(batches_by_gap(c.cues)), c.expected) << c.name;
}

TEST(BatchesByGap, SilencesAreMeasuredBetweenPlannedCuesOnly) {
    // Cue 41 is blank and skipped: the silence before 42 is measured from 40's end (350 ms, wider
    // than the 100 ms before 46).
    std::vector<Cue> cues = cues_with_gaps(80, {{40, 300}, {41, 50}, {45, 100}});
    // Index 40 is cue 41. With it skipped, the silence from the end of 40 to the start of 42 is
    // 300 ms, the 1000 ms of the blank cue and 50 ms, 1350 ms together, so the cut falls there.
    cues[40].text = "  ";
    core::records::TranslateSettings settings;
    const auto batches = plan_batches(cues, settings);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].back(), 40u);
    EXPECT_EQ(batches[1].front(), 42u);
    // 80 cues less the blank one: no other cue may be lost at the cut.
    EXPECT_EQ(batches[0].size() + batches[1].size(), 79u);
}

// Gives each test a film in a temporary folder and a credential store in memory, so that neither
// the keys nor the environment of the machine decide how a plan turns out.
class Planning : public ::testing::Test {
protected:
    Planning() {
        // This variable goes before the translator in the settings, so a value left over in the
        // environment would change the choice in these tests.
        env.unset("MORV_TRANSLATE_FIXTURE");
        core::keys::set_credential_store(store);
        film = testing_support::make_translate_film(dir.path() / "film");
    }
    ~Planning() override {
        // The store is set for the whole process. An empty one takes its place here, so that a key
        // put in by one test is not found by the next.
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    fs::path file(const std::string& name) const { return film.dir / name; }
    // Reads the film's folder when it is called, so a test that replaces the film gets plans for
    // the new one.
    Plan plan(PlanKind kind = PlanKind::translate) const {
        Plan p;
        p.dir = film.dir;
        p.kind = kind;
        p.from = "en";
        return p;
    }

    testing_support::ScopedEnv env;
    testing_support::TempDir dir;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    core::records::Film film;
    core::records::Settings settings;
};

TEST_F(Planning, WithoutASourceTheMessageAndTheOutPathStill) {
    // The Khmer file alone does not serve as a source: it is where the translation goes.
    write_cues(file("film.km.srt"), even_cues(3));
    auto prepared = prepare_translate_plan(settings, plan());
    ASSERT_FALSE(prepared.ok());
    EXPECT_EQ(prepared.error().message(), no_source_message);
    // The out path comes back even without a source.
    auto [source, out] = find_translate_source(film);
    EXPECT_FALSE(source);
    EXPECT_EQ(out, file("film.km.srt"));
    // Names are compared exactly: "Film.EN.srt" is no source of the stem "film".
    write_cues(file("film.EN.srt"), even_cues(3));
    EXPECT_FALSE(prepare_translate_plan(settings, plan()).ok());
}

TEST_F(Planning, TheSettingsCarryTheFilmsFilesAndTheTranslator) {
    write_cues(file("film.en.srt"), even_cues(3));
    write_file(file("film.en.speakers.json"), R"({"S1": {"name": "Dara", "gender": "male"}})");
    write_file(file("film.km.voice-timing.json"), R"({"default": 9.5, "speakers": {"S1": 7.0}})");
    // The last two names have a special meaning in JavaScript. Here they have to come through as
    // ordinary terms.
    write_file(file("glossary.json"), R"({"Phnom Penh": "ភ្នំពេញ", "__proto__": "x", "constructor": "c"})");
    settings.translate_engine = "Claude";  // not exactly "claude"
    settings.gemini_model = "gemini-x";
    auto prepared = prepare_translate_plan(settings, plan());
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    const auto& s = prepared->settings;
    EXPECT_EQ(prepared->source, file("film.en.srt"));
    EXPECT_EQ(s.out, file("film.km.srt"));
    EXPECT_EQ(s.engine, core::records::TranslatorChoice(core::records::GeminiTranslator{"gemini-x"}));
    EXPECT_EQ(s.task, Task::translate);
    // Only the name is carried into the settings; the gender in the speakers file is left behind.
    EXPECT_EQ(s.speakers, (std::map<std::string, std::string>{{"S1", "Dara"}}));
    EXPECT_EQ(s.rates.default_rate, 9.5);
    EXPECT_EQ(s.glossary, (core::records::Glossary{{"Phnom Penh", "ភ្នំពេញ"}, {"__proto__", "x"}, {"constructor", "c"}}));
    // The hash is of the content of the source file, so a source that changes after planning can
    // be told from the one planned.
    EXPECT_EQ(s.input_hash, *core::library::file_sha256(file("film.en.srt")));

    settings.translate_engine = "claude";
    EXPECT_EQ(prepare_translate_plan(settings, plan())->settings.engine,
              core::records::TranslatorChoice(core::records::ClaudeTranslator{"sonnet"}));
    // The engine in the settings is still "claude" here, so this shows that the variable wins over
    // it.
    env.set("MORV_TRANSLATE_FIXTURE", "");
    EXPECT_EQ(prepare_translate_plan(settings, plan(PlanKind::shorter))->settings.engine,
              core::records::TranslatorChoice(core::records::FixtureTranslator{""}));
    // Alternatives have no task of their own: they run as the shorter task.
    EXPECT_EQ(prepare_translate_plan(settings, plan(PlanKind::alternatives))->settings.task, Task::shorter);
}

TEST_F(Planning, ABadGlossaryFailsThePlan) {
    write_cues(file("film.en.srt"), even_cues(3));
    // Three ways to be bad: no object, a rendering that is no text, and broken JSON. Planning
    // stops at each of them and does not go on without a glossary.
    for (const char* bad : {"[]", R"({"a": 1})", "{"}) {
        write_file(file("glossary.json"), bad);
        auto prepared = prepare_translate_plan(settings, plan());
        ASSERT_FALSE(prepared.ok()) << bad;
        EXPECT_TRUE(prepared.error().message().starts_with("could not read JSON: ")) << prepared.error().message();
    }
}

TEST_F(Planning, WhatIsPlannedAndCounted) {
    std::vector<Cue> cues = even_cues(6);
    cues[1].text = " \t";          // cue 2: blank, never planned
    // This was cue 4, so the source now has two cues numbered 3 and none numbered 4.
    cues[3].n = 3;                 // a second cue 3
    cues[4].text = "Twenty chars here!!";  // cue 5
    write_cues(file("film.en.srt"), cues);
    std::vector<Cue> khmer = even_cues(6);
    khmer[0].text = "";            // cue 1: no Khmer to shorten
    khmer[2].text = "ចាំ";          // cue 3
    khmer[4].text = std::string(30, 'k');
    khmer[5].n = 7;                // cue 6 has no Khmer line
    write_cues(file("film.km.srt"), khmer);

    auto all = prepare_translate_plan(settings, plan());
    ASSERT_TRUE(all.ok());
    auto counted = translate_estimate(all->source, all->settings);
    ASSERT_TRUE(counted.ok());
    // Cues 1, 3, 5, 6; the two cues numbered 3 both count their text.
    EXPECT_EQ(counted->first, 4u);
    // The cue count goes by number and the characters go by cue: 7 for cue 1, 7 and 7 for the two
    // cues 3, 19 for cue 5 and 7 for cue 6, 47 in all.
    EXPECT_EQ(counted->second, 7u + 7u + 7u + 19u + 7u);

    Plan one = plan(PlanKind::alternatives);
    // No cue is numbered 99. It is passed over without an error and adds nothing to the quote.
    one.only = std::vector<std::uint32_t>{5, 99};
    auto alternatives = prepare_translate_plan(settings, one);
    ASSERT_TRUE(alternatives.ok());
    auto quote = quote_translation(settings, one, *alternatives);
    ASSERT_TRUE(quote.ok());
    EXPECT_EQ(quote->cues, 1u);
    EXPECT_EQ(quote->chars, 2 * (19u + 30u));  // the source line and its Khmer, twice
    EXPECT_EQ(quote->engine, "Gemini · gemini-3.8-flash");

    // Shorter plans the cues with a Khmer line that is not empty: 3 (both) and 5.
    const auto shorter = prepare_translate_plan(settings, plan(PlanKind::shorter));
    std::vector<Batch> batches = plan_batches(cues, shorter->settings);
    ASSERT_EQ(batches.size(), 1u);
    // Both cues numbered 3 are planned, so the number stands twice. Cue 1 has an empty Khmer line,
    // cue 2 is blank in the source and cue 6 has no Khmer line.
    EXPECT_EQ(batches[0], (Batch{3, 3, 5}));
}

TEST_F(Planning, TheQuoteUsesTheUsersPriceAndThePreCheckItsOrder) {
    write_cues(file("film.en.srt"), even_cues(3));  // 7 chars each
    // The rate is in dollars for a million characters: about 119,048 times 21 / 1,000,000 gives
    // 2.50.
    settings.rates["gemini"] = 1'000'000.0 / 21.0 * 2.5;  // the 21 characters cost 2.50 dollars
    settings.dont_ask_under_usd = 1.0;
    auto prepared = prepare_translate_plan(settings, plan());
    ASSERT_TRUE(prepared.ok());
    auto quote = quote_translation(settings, plan(), *prepared);
    ASSERT_TRUE(quote.ok());
    ASSERT_TRUE(quote->estimate);
    // The rate comes from a division that is not exact, so the price is compared with a tolerance.
    EXPECT_NEAR(quote->estimate->usd, 2.5, 1e-9);
    EXPECT_FALSE(quote->estimate->under_dont_ask);

    struct Case {
        bool key;
        std::optional<double> confirmed;
        double dont_ask;
        const char* expected;  // "" passes
    };
    // The key is asked for first, even when a price was confirmed. With a key, a confirmed value
    // passes without being compared to the estimate, as 0.0 against 2.50 shows. Without one, the
    // estimate has to lie under the limit: 2.50 is under 3.00 but not under 1.00.
    const std::vector<Case> cases = {
        {false, 2.5, 1.0, "Add your Gemini key first."},
        {true, std::nullopt, 1.0, "Confirm the estimated cost before starting."},
        {true, 0.0, 1.0, ""},
        {true, std::nullopt, 3.0, ""},
    };
    // Each case starts from a store of its own, so the key of one does not carry over. The quote
    // is made again because it is the quote that says whether the price is under the limit.
    for (const Case& c : cases) {
        store = std::make_shared<testing_support::MemoryCredentialStore>();
        if (c.key) store->put("com.morvell.app", "gemini", "g-key");
        core::keys::set_credential_store(store);
        settings.dont_ask_under_usd = c.dont_ask;
        auto priced = quote_translation(settings, plan(), *prepared);
        auto checked = require_translate_confirmed(*priced, *prepared, c.confirmed);
        EXPECT_EQ(checked.ok() ? std::string() : checked.error().message(), c.expected);
    }

    // Nothing to send, or a translator that costs nothing: no key and no confirmation asked.
    store = std::make_shared<testing_support::MemoryCredentialStore>();
    core::keys::set_credential_store(store);
    core::records::TranslateQuote nothing = *quote;
    nothing.chars = 0;
    EXPECT_TRUE(require_translate_confirmed(nothing, *prepared, std::nullopt).ok());
    // Just the translator is exchanged. The quote passed with it still has its 2.50 dollars, so it
    // is the translator in the prepared settings that frees the start from key and confirmation.
    PreparedPlan claude = *prepared;
    claude.settings.engine = core::records::ClaudeTranslator{"sonnet"};
    EXPECT_TRUE(require_translate_confirmed(*quote, claude, std::nullopt).ok());
    // For this translator the quote has no estimate at all, so code that shows a price has to
    // expect none.
    EXPECT_FALSE(quote_translation(settings, plan(), claude)->estimate);
}

TEST_F(Planning, TheJobIdAndTheOpenedJob) {
    write_cues(file("film.en.srt"), even_cues(120));
    auto prepared = prepare_translate_plan(settings, plan());
    ASSERT_TRUE(prepared.ok());
    // The files as they stand in the film's folder: the same by whatever path it is reached.
    const std::string id =
        "translate-" + core::text::to_hex_prefix(core::library::sha256_digest("film.en.srt|film.km.srt|Translate"), 6);
    EXPECT_EQ(translate_temp_name(prepared->source, prepared->settings.out, Task::translate), id);
    // Another folder with the same file names gives the same id, so a job is found again when the
    // film is reached by another path.
    EXPECT_EQ(translate_temp_name("/mnt/share/Film/film.en.srt", "/mnt/share/Film/film.km.srt", Task::translate), id);
    // The task is part of the hashed text; otherwise a shorter run would share its id, and with it
    // its job, with the translation of the same files.
    EXPECT_NE(translate_temp_name(prepared->source, prepared->settings.out, Task::shorter), id);
    // The id a job had before, from the whole paths.
    const std::string text = file("film.en.srt").string() + "|" + file("film.km.srt").string() + "|Translate";
    // This form hashes the full paths, so it changes with the way the folder is reached. It has to
    // stay as it is for jobs saved under such an id to be found.
    EXPECT_EQ(earlier_translate_temp_name(prepared->source, prepared->settings.out, Task::translate),
              "translate-" + core::text::to_hex_prefix(core::library::sha256_digest(text), 6));

    auto job = open_translate_job(prepared->source, prepared->settings);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->id, id);
    EXPECT_EQ(job->parts_total, 4u);  // 120 evenly spaced cues: three batches and the writing
    EXPECT_EQ(job->dir, film.dir);
    EXPECT_EQ(job->inputs, std::vector<fs::path>{prepared->source});
    EXPECT_TRUE(fs::exists(core::jobs::job_path(film.dir, id)));
}

TEST_F(Planning, APathThatIsNotUtf8CannotBeWrittenIntoTheJob) {
    // The byte FF does not occur in valid UTF-8, so this folder name cannot be put into JSON text
    // as it stands.
    const fs::path odd = dir.path() / "fi\xFFlm";
    film = testing_support::make_translate_film(odd);
    write_cues(file("film.en.srt"), even_cues(3));
    auto prepared = prepare_translate_plan(settings, plan());
    // Planning reads the files by their path and succeeds; the path becomes a problem when the job
    // is to be written.
    ASSERT_TRUE(prepared.ok()) << prepared.error().message();
    auto job = open_translate_job(prepared->source, prepared->settings);
    ASSERT_FALSE(job.ok());
    EXPECT_EQ(job.error().message(), "path contains invalid UTF-8 characters");
    // The failure comes before anything is on disk: not even the folder for jobs is made.
    EXPECT_FALSE(fs::exists(odd / ".work" / "jobs"));
}

TEST(SourceLanguage, FromTheNameInLowerCase) {
    // Both the language and the extension are matched without regard to case, and the language is
    // given back in lower case.
    EXPECT_EQ(source_language_of("/x/Film.EN.SRT"), "en");
    EXPECT_EQ(source_language_of("film.zh.srt"), "zh");
    // With a single dot the part before it is the name of the film and not a language.
    EXPECT_EQ(source_language_of("film.srt"), std::nullopt);
    // A path that ends in a slash has no file name, which gives no language and no error.
    EXPECT_EQ(source_language_of("/x/"), std::nullopt);
}

}  // namespace
