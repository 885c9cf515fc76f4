// The application's steps, planned as the full dub plans them and run by the job runner over a
// film made with ffmpeg and the test engines, with one input changed while a step runs (or while
// it is paused): the output is recorded with the input as the step read it and is listed out of
// date, while the inputs left alone stay current, and the dub's next choice makes it again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/chain/plan.hpp"
#include "core/jobs/registry.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/media/probe.hpp"
#include "core/records/settings.hpp"
#include "core/records/srt.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using records::ChainStep;
using records::Job;
using records::JobStatus;
using testing_support::write_file;

constexpr const char* replay = R"({"1":"សួស្តី","2":"អរគុណ","3":"ល្អណាស់"})";

// Puts new content in place in one rename, as an editor or a copy does: a reader that opened the
// file before keeps what it opened.
void replace_file(const fs::path& path, const std::function<void(const fs::path&)>& make) {
    const fs::path fresh =
        path.parent_path() / (".new-" + path.filename().string());  // hidden, its kind kept
    make(fresh);
    fs::rename(fresh, path);
}

// Cue 1 of a cue file with other text, its timing and the other cues as they were.
void retext_cue_one(const fs::path& srt, const std::string& text) {
    std::vector<records::Cue> cues = *records::read_srt_cues(srt);
    cues.front().text = text;
    replace_file(srt, [&](const fs::path& out) { write_file(out, records::srt_write(cues)); });
}

// A film made with ffmpeg in a library folder, and the dub's steps run over it one at a time.
struct RainFilm {
    RainFilm() {
        env.unset("MORV_TRANSCRIBE_FIXTURE").unset("MORV_TRANSLATE_FIXTURE").unset("MORV_VOICE_FIXTURE");
        env.unset("MORV_FIXTURE_DELAY_MS");
        write_file(recorded, testing_support::scribe_reply);
        write_file(replay_file, replay);
        fs::create_directories(dir);
        EXPECT_EQ(testing_support::make_film(dir / "Rain.mp4", 2), "");
        records::Film film{dir, {}};
        film.manifest.title = "Rain";
        film.manifest.stem = "rain";
        film.manifest.source = "Rain.mp4";
        auto facts = media::probe_media(dir / "Rain.mp4");
        EXPECT_TRUE(facts.ok());
        if (facts) library::set_source_facts(film, *facts);
        EXPECT_TRUE(library::save_film(film).ok());
    }
    ~RainFilm() { running.wait_idle(); }

    fs::path at(const std::string& name) const { return dir / name; }

    // The job of the step the full dub would run next, opened and registered; none, with the reason
    // as a test failure, when no step comes next.
    std::optional<jobs::JobTask> next_job(ChainStep expected) {
        chain::NextStep next = chain::next_chain_step(dir, settings, engines, false);
        auto* ready = std::get_if<chain::NextReady>(&next);
        if (!ready) {
            ADD_FAILURE() << "the dub would not run a step next (outcome " << next.index() << ")";
            return std::nullopt;
        }
        EXPECT_EQ(ready->step, expected);
        auto opened =
            ready->plan.make_job([this](const fs::path& job_dir, const std::string& id,
                                        const std::function<Result<Job>()>& open) {
                return running.open_task(job_dir, id, open);
            });
        if (!opened || !opened->task) {
            ADD_FAILURE() << "the step's job did not open: "
                          << (opened ? "its id is taken" : opened.error().message());
            return std::nullopt;
        }
        return std::move(opened->task);
    }
    // Runs the step the dub runs next to its end; the job as it ended.
    Job run_next(ChainStep expected, const jobs::Progress& progress = nullptr) {
        auto task = next_job(expected);
        return task ? task->run(progress) : Job{};
    }
    Job resume(Job paused, const jobs::Progress& progress = nullptr) {
        auto task = running.register_job(std::move(paused));
        EXPECT_TRUE(task.ok());
        return task ? task->run(progress) : Job{};
    }

    library::InputHashes recorded_inputs(const std::string& output) {
        const records::Film film = *library::load_film(dir);
        auto it = film.manifest.files.find(output);
        return it == film.manifest.files.end() ? library::InputHashes{} : it->second.inputs;
    }
    std::string recorded_hash(const std::string& output, const std::string& input) {
        const library::InputHashes inputs = recorded_inputs(output);
        auto it = inputs.find(input);
        return it == inputs.end() ? "<" + output + " records no " + input + ">" : it->second;
    }
    std::vector<std::string> stale_inputs(const std::string& output) {
        const auto files = library::list_film_files(*library::load_film(dir));
        for (const records::FileView& file : *files)
            if (file.name == output) return file.stale_inputs;
        return {"<" + output + " is not listed>"};
    }
    static bool logged(const Job& job, const std::string& text) {
        for (const records::LogLine& line : job.log)
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path dir = tmp.path() / "Library" / "Rain";
    fs::path recorded = tmp.path() / "recorded.json";
    fs::path replay_file = tmp.path() / "replay.json";
    records::Settings settings;
    chain::ChainEngines engines{records::FixtureTranslator{replay_file}, records::FixtureEngine{recorded},
                                records::FixtureVoice{}};
    jobs::Running running{nullptr};
};

// One input changed while its step runs, or while the step's job is paused.
struct Change {
    const char* name;  // what changes, and when
    ChainStep step;
    const char* output;
    const char* input;  // the input changed
    const char* note;   // the start of the job's note at which it is changed
    bool paused;        // the job pauses there, the input changes, and the job is resumed
    bool mixed;         // the job's parts read the input in two contents
    void (*change)(RainFilm&);

    friend void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }
};

void new_source(RainFilm& film) {
    replace_file(film.at("Rain.mp4"),
                 [](const fs::path& out) { EXPECT_EQ(testing_support::make_film(out, 3), ""); });
}
void new_transcript(RainFilm& film) { retext_cue_one(film.at("rain.en.srt"), "[S1] Hello over there."); }
void new_khmer(RainFilm& film) { retext_cue_one(film.at("rain.km.srt"), "[S1] សួស្តីបងប្អូនទាំងអស់គ្នា"); }
void new_voice(RainFilm& film) {
    replace_file(film.at("rain.km.wav"), [](const fs::path& out) {
        EXPECT_EQ(testing_support::make_voice(out, 2, "between(t,0.2,1.8)"), "");
    });
}

const Change changes[] = {
    {"TheSourceWhileItsSoundIsSent", ChainStep::transcribe, "rain.en.srt", "Rain.mp4", "Sending ", false,
     false, new_source},
    {"TheSourceWhileTheSendingIsPaused", ChainStep::transcribe, "rain.en.srt", "Rain.mp4", "Sending ", true,
     false, new_source},
    {"TheTranscriptWhileABatchIsTranslated", ChainStep::translate, "rain.km.srt", "rain.en.srt",
     "Translating ", false, false, new_transcript},
    {"ALineWhileTheNextIsVoiced", ChainStep::voice, "rain.km.wav", "rain.km.srt", "Voicing cue 2 ", false,
     false, new_khmer},
    {"AVoicedLineWhileTheVoicingIsPaused", ChainStep::voice, "rain.km.wav", "rain.km.srt", "Voicing cue 2 ",
     true, true, new_khmer},
    {"TheVoiceTrackWhileTheExportRenders", ChainStep::combine, "rain.km.mp4", "rain.km.wav",
     "Rendering the export", false, false, new_voice},
    {"TheVoiceTrackWhileTheRenderIsPaused", ChainStep::combine, "rain.km.mp4", "rain.km.wav",
     "Rendering the export", true, true, new_voice},
};

class ChangedInput : public ::testing::TestWithParam<Change> {};

TEST_P(ChangedInput, LeavesItsOutputOutOfDateUntilTheDubMakesItAgain) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const Change& c = GetParam();
    RainFilm film;
    // The steps before it make its inputs, with nothing changed.
    for (ChainStep step : {ChainStep::transcribe, ChainStep::translate, ChainStep::voice}) {
        if (step == c.step) break;
        const Job made = film.run_next(step);
        ASSERT_EQ(made.state, JobStatus::done) << made.error.value_or("");
    }
    const std::string read = *library::file_sha256(film.at(c.input));

    bool changed = false;
    Job job = film.run_next(c.step, [&](const Job& j) {
        if (changed || !j.note.starts_with(c.note)) return;
        changed = true;
        if (c.paused) {
            ASSERT_TRUE(film.running.pause_job(j.id).ok());
        } else {
            c.change(film);
        }
    });
    ASSERT_TRUE(changed) << "no note began with " << c.note;
    if (c.paused) {
        ASSERT_EQ(job.state, JobStatus::paused) << job.error.value_or("");
        c.change(film);
        job = film.resume(std::move(job));
    }
    ASSERT_EQ(job.state, JobStatus::done) << job.error.value_or("");
    ASSERT_NE(*library::file_sha256(film.at(c.input)), read);

    // The output holds the input as it was read, and says so; its other inputs are current.
    EXPECT_EQ(film.recorded_hash(c.output, c.input),
              c.mixed ? std::string(library::mixed_content_hash) : read);
    EXPECT_EQ(film.stale_inputs(c.output), std::vector<std::string>{c.input});
    // The resumed voicing read the changed line, which was voiced before the pause as it was.
    if (c.step == ChainStep::voice && c.paused) EXPECT_TRUE(RainFilm::logged(job, ", 1 without a voice"));

    // The dub's next run makes it again, from the input as it is now.
    const Job again = film.run_next(c.step);
    ASSERT_EQ(again.state, JobStatus::done) << again.error.value_or("");
    EXPECT_EQ(film.recorded_hash(c.output, c.input), *library::file_sha256(film.at(c.input)));
    EXPECT_EQ(film.stale_inputs(c.output), std::vector<std::string>{});
    // Of the voicing only the changed line is voiced again; the cache gives the others.
    if (c.step == ChainStep::voice)
        EXPECT_TRUE(RainFilm::logged(
            again, "Voiced since this job started: 1 cue(s) [1]; the other 2 clip(s) came from the cache"));
}

INSTANTIATE_TEST_SUITE_P(StepInputs, ChangedInput, ::testing::ValuesIn(changes),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             return std::string(info.param.name);
                         });

TEST(StepInputs, AStepWithNothingChangedRecordsItsInputsCurrent) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const std::pair<ChainStep, const char*> steps[] = {{ChainStep::transcribe, "rain.en.srt"},
                                                       {ChainStep::translate, "rain.km.srt"},
                                                       {ChainStep::voice, "rain.km.wav"},
                                                       {ChainStep::combine, "rain.km.mp4"}};
    RainFilm film;
    for (const auto& [step, output] : steps) {
        const Job job = film.run_next(step);
        ASSERT_EQ(job.state, JobStatus::done) << output << ": " << job.error.value_or("");
        EXPECT_FALSE(film.recorded_inputs(output).empty()) << output;
        for (const auto& [input, hash] : film.recorded_inputs(output))
            EXPECT_EQ(hash, *library::file_sha256(film.at(input))) << output << " of " << input;
        EXPECT_EQ(film.stale_inputs(output), std::vector<std::string>{}) << output;
    }
    EXPECT_TRUE(std::holds_alternative<chain::NextAllDone>(
        chain::next_chain_step(film.dir, film.settings, film.engines, false)));
}

}  // namespace
