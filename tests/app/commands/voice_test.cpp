// The Voice screen's commands through the headless host, on a film made with ffmpeg and a Khmer
// cue file written here: a whole round with the test tone (open, start, edit a line, keep, start
// again), the refusals of the paid engines before anything is written, a second start while the
// job runs, a film without a Khmer cue file, and the local engine's status; and two fixes of one
// line saved on Translate within one second of the file system's clock, both seen and voiced.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/clock.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "core/library/read_file.hpp"
#include "core/records/cues.hpp"
#include "core/records/srt.hpp"
#include "core/prices/prices.hpp"
#include "core/records/voice_view.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/items.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/sex_gemini.hpp"
#include "core/voice/view.hpp"
#include "tests/core/voice/audio.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using core::json::JsonValue;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;
namespace records = core::records;

// Two speakers: S1 speaks over a 220 Hz tone in the first three seconds, S2 over 110 Hz after.
const std::vector<records::Cue> khmer_cues = {
    {1, 200, 1400, 1, "សួស្តី"},
    {2, 1600, 2800, 1, "អរគុណ"},
    {3, 3200, 4400, 2, "ល្អណាស់"},
    {4, 4600, 5800, 2, "ជំរាបលា"},
};

// Sets up an app with an in-memory key store and a library of its own, and gives the tests the
// argument strings and the paths that the voice commands work with. The paths follow from `km`, so
// they mean nothing until `make_film` has run.
class VoiceCommands : public ::testing::Test {
protected:
    VoiceCommands() {
        env.unset("MORV_VOICE_FIXTURE").unset("MORV_FIXTURE_DELAY_MS").unset("MORV_BIN_DIR").unset("USERPROFILE");
        env.unset("MORV_KIRI_URL").unset("MORV_GEMINI_STT_URL");
        env.set("HOME", (tmp.path() / "home").string());
        core::keys::set_credential_store(store);
        // Goes through `call` and so makes the App; the environment and the key store must be set
        // before it.
        settings("");
    }
    ~VoiceCommands() override {
        // A job left running by a failed check is finished before the members it uses are
        // destroyed.
        if (app) app->running.wait_idle();
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }

    Outcome call(std::string_view name, const std::string& json) {
        if (!app) app = std::make_unique<App>(host);
        return call_command(*app, name, json);
    }
    JsonValue answer(std::string_view name, const std::string& json) {
        const std::string text = text_of(call(name, json));
        auto value = core::json::json_value_from_str(text);
        EXPECT_TRUE(value.ok()) << text;
        return value.ok() ? std::move(value).value() : JsonValue();
    }
    // `more` continues the settings object and brings its own leading comma, as
    // ",\"voice_engine\":\"kiri\"" does.
    void settings(const std::string& more) {
        ASSERT_EQ(text_of(call("set_settings", "{\"settings\":{\"library_dir\":" + quoted(library) + more + "}}")),
                  "null");
    }

    // A six-second film added to the library, with the Khmer cues beside it unless told otherwise.
    void make_film(bool with_cues = true) {
        const fs::path recording = tmp.path() / "Rain.mp4";
        // The pitch changes at 3 s, between the last cue of S1, ending at 2,800 ms, and the first
        // of S2, at 3,200 ms, so no cue holds both tones.
        testing_support::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=6", "-f", "lavfi",
                                     "-i", "aevalsrc='0.5*sin(2*PI*if(lt(t,3),220,110)*t)':s=16000:d=6", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                    recording);
        JsonValue view = answer("create_film", R"({"path":)" + quoted(recording) + "}");
        dir = view.find("dir")->as_string();
        stem = view.find("stem")->as_string();
        km = dir / (stem + ".km.srt");
        // The file is put in place past the app, so the film's manifest has no entry for it until
        // a command saves it.
        if (with_cues) write_file(km, records::srt_write(khmer_cues));
    }
    std::string dir_arg() const { return "{\"dir\":" + quoted(dir) + "}"; }
    // The start takes its arguments inside "req", the quote takes them bare. An amount of "null"
    // confirms nothing, while "0" does.
    std::string start_arg(const std::string& draft = "{}", const std::string& usd = "null") const {
        return "{\"req\":{\"dir\":" + quoted(dir) + ",\"draft\":" + draft + ",\"confirmed_usd\":" + usd + "}}";
    }
    std::string quote_arg(const std::string& draft = "{}") const {
        return "{\"dir\":" + quoted(dir) + ",\"draft\":" + draft + "}";
    }
    // The track is the cue file with a .wav extension, and the job id, the draft and the saved
    // cues are found from it: when `km` changes, they move along.
    fs::path track() const { return core::voice::with_wav_extension(km); }
    std::string job_id() const { return core::voice::voice_job_id(track()); }
    records::Job saved_job() const { return *core::jobs::read_job(core::jobs::job_path(dir, job_id())); }
    std::vector<std::string> states(const JsonValue& view) const {
        std::vector<std::string> out;
        for (const JsonValue& row : view.find("cues")->as_array()) out.push_back(row.find("state")->as_string());
        return out;
    }
    std::vector<std::uint64_t> changed(const JsonValue& view) const {
        std::vector<std::uint64_t> out;
        for (const JsonValue& n : view.find("changed")->as_array()) out.push_back(n.as_unsigned());
        return out;
    }
    bool voiced(const records::Job& job, std::uint32_t n) const {
        // The job's log tells which lines were made in this run. The colon after the number keeps
        // cue 1 from matching a line on cue 10.
        for (const records::LogLine& line : job.log)
            if (line.text.starts_with("Cue " + std::to_string(n) + ": voiced")) return true;
        return false;
    }
    // Nothing of a voicing is on disk: no draft, no job, no clip.
    void expect_nothing_written() const {
        EXPECT_FALSE(fs::exists(core::voice::voice_work_file(track(), "draft")));
        EXPECT_FALSE(fs::exists(core::jobs::job_path(dir, job_id())));
        EXPECT_FALSE(fs::exists(core::voice::voice_cache_dir(km)));
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path library = tmp.path() / "Library";
    HeadlessHost host{tmp.path() / "data"};
    std::unique_ptr<App> app;
    fs::path dir, km;
    std::string stem;
};

TEST_F(VoiceCommands, TheTestToneVoicesAFilmThenOnlyTheLineEditedSince) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // The App exists already, made in the constructor, so this variable takes effect when a
    // command runs and not when the App is made.
    env.set("MORV_VOICE_FIXTURE", "1");
    make_film();

    JsonValue view = answer("voice_open", dir_arg());
    EXPECT_EQ(states(view), (std::vector<std::string>{"waiting", "waiting", "waiting", "waiting"}));
    EXPECT_EQ(view.find("engine")->as_string(), "fixture");
    EXPECT_EQ(view.find("total_ms")->as_unsigned(), 6000u);  // the film's length, not the last cue's end
    EXPECT_FALSE(view.find("out_exists")->as_bool());
    const JsonValue quote = answer("voice_quote", quote_arg());
    EXPECT_EQ(quote.find("cues")->as_unsigned(), 4u);
    EXPECT_EQ(quote.find("engine")->as_string(), "Test tones · nothing sent");
    // The tones cost nothing, which is told by having no estimate, not by an estimate of 0.
    EXPECT_TRUE(quote.find("estimate")->is_null());

    // Saving without edited lines writes the draft alone.
    const std::string before = testing_support::read_text(km);
    view = answer("voice_save", "{\"dir\":" + quoted(dir) + R"(,"draft":{"max_speed":1.2},"texts":{}})");
    EXPECT_FLOAT_EQ(view.find("draft")->find("max_speed")->as_float(), 1.2f);
    EXPECT_EQ(testing_support::read_text(km), before);
    // No entry, as the cue file was not written by the app; the save with an edited line further
    // down adds one.
    EXPECT_EQ(core::library::load_film(dir)->manifest.files.count(stem + ".km.srt"), 0u);
    EXPECT_FLOAT_EQ(answer("voice_open", dir_arg()).find("draft")->find("max_speed")->as_float(), 1.2f);

    JsonValue started = answer("start_voice", start_arg());
    EXPECT_EQ(started.find("id")->as_string(), job_id());
    // Four lines make five parts: the job counts one more than the lines.
    EXPECT_EQ(started.find("parts_total")->as_unsigned(), 5u);
    app->running.wait_idle();
    records::Job job = saved_job();
    ASSERT_EQ(job.state, records::JobStatus::done) << job.error.value_or("");

    view = answer("voice_open", dir_arg());
    EXPECT_TRUE(view.find("out_exists")->as_bool());
    for (const JsonValue& row : view.find("cues")->as_array()) {
        EXPECT_NE(row.find("state")->as_string(), "waiting");
        EXPECT_FALSE(row.find("peaks")->as_array().empty());
        EXPECT_TRUE(fs::is_regular_file(row.find("clip")->as_string()));
    }
    EXPECT_TRUE(changed(view).empty());

    // The text is keyed by the cue number as a string, and the spaces around it are cut off before
    // it is saved.
    view = answer("voice_save", "{\"dir\":" + quoted(dir) + ",\"draft\":{},\"texts\":{\"2\":\"  ថ្មី  \"}}");
    std::vector<records::Cue> edited = khmer_cues;
    edited[1].text = "ថ្មី";
    EXPECT_EQ(*records::read_srt_cues(km), edited);
    EXPECT_EQ(core::library::load_film(dir)->manifest.files.at(stem + ".km.srt").tool, records::JobTool::voice);
    EXPECT_EQ(changed(view), (std::vector<std::uint64_t>{2}));
    // One edit shows in two ways: `changed` compares the lines with those last voiced, while
    // "waiting" means that the new text has no clip yet.
    EXPECT_EQ(states(view)[1], "waiting");
    EXPECT_EQ(answer("voice_quote", quote_arg()).find("cues")->as_unsigned(), 1u);

    // Keeping clears the list of changed lines but makes no clip: the start below still voices cue
    // 2.
    EXPECT_EQ(text_of(call("voice_keep", dir_arg())), "null");
    EXPECT_TRUE(changed(answer("voice_open", dir_arg())).empty());

    answer("start_voice", start_arg());
    app->running.wait_idle();
    job = saved_job();
    ASSERT_EQ(job.state, records::JobStatus::done) << job.error.value_or("");
    EXPECT_TRUE(voiced(job, 2));
    // The untouched lines take their clips from the cache, so the log has no voicing for them.
    for (std::uint32_t n : {1u, 3u, 4u}) EXPECT_FALSE(voiced(job, n)) << "cue " << n;
}

TEST_F(VoiceCommands, TwoFixesOfTheSameLengthSavedInOneSecondAreBothSeenAndVoiced) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    env.set("MORV_VOICE_FIXTURE", "1");
    make_film();
    answer("start_voice", start_arg());
    app->running.wait_idle();
    ASSERT_EQ(saved_job().state, records::JobStatus::done) << saved_job().error.value_or("");

    // The library's files out of date, or those the voicing made.
    auto listed = [&](bool stale) {
        std::vector<std::string> names;
        const JsonValue films = answer("list_films", "{}");
        for (const JsonValue& file : films.as_array().at(0).find("files")->as_array()) {
            const JsonValue* record = file.find("record");
            // The null check comes first, as a file the app has no record of has no tool to read.
            const bool chosen = stale ? !file.find("stale_inputs")->as_array().empty()
                                      : !record->is_null() && record->find("tool")->as_string() == "voice";
            if (chosen) names.push_back(file.find("name")->as_string());
        }
        return names;
    };
    // Taken as the measure for later: once the cue file changes, the stale files must be these and
    // no others, in the same order.
    const std::vector<std::string> voiced_files = listed(false);
    ASSERT_FALSE(voiced_files.empty());
    EXPECT_TRUE(listed(true).empty());

    // One letter of cue 2 fixed twice, each save leaving the same size and the same whole second
    // (as a file system keeping times to the second does).
    const std::int64_t second = static_cast<std::int64_t>(core::unix_now());
    // The modification time is set back after each save. With size and time equal, nothing but the
    // content tells the two fixes apart.
    auto save = [&](const std::string& text) {
        ASSERT_EQ(text_of(call("translate_save", "{\"path\":" + quoted(km) + R"(,"edits":[{"n":2,"text":")" + text +
                                                     R"(","edited":true}]})")),
                  "null");
        ASSERT_TRUE(testing_support::set_mtime(km, second));
    };
    // The last letter goes from ណ to ន, then to ម. Each is three bytes in UTF-8, so the file keeps
    // its size.
    save("អរគុន");
    EXPECT_EQ(listed(true), voiced_files);
    save("អរគុម");
    EXPECT_EQ(listed(true), voiced_files);

    answer("start_voice", start_arg());
    app->running.wait_idle();
    const records::Job job = saved_job();
    ASSERT_EQ(job.state, records::JobStatus::done) << job.error.value_or("");
    EXPECT_TRUE(voiced(job, 2));
    // The snapshot holds the cues as voiced. It must show the second fix: the first would mean
    // that an older reading of the file was used.
    auto snapshot = core::library::read_whole_file(core::voice::voice_work_file(track(), "cues"),
                                                   core::library::record_file_limit);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(records::parse_cues_json(*snapshot)->at(1).text, "អរគុម");
    EXPECT_TRUE(listed(true).empty());
    EXPECT_TRUE(changed(answer("voice_open", dir_arg())).empty());
}

TEST_F(VoiceCommands, APaidEngineIsRefusedBeforeAnythingIsWritten) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_film();
    struct Case {
        std::string engine;
        std::string key;  // the slot saved first, if any
        std::string dont_ask;
        std::string error;
    };
    // The order of the checks shows here: without a key the key is asked for, and the cost is
    // reached when the right slot is filled. For azure that slot is azure_speech, not the engine's
    // name. An engine name that does not match, as Kiri with a capital, is treated as azure.
    const std::vector<Case> cases = {
        {"azure", "", "0", "Add your Azure Speech key first."},
        {"kiri", "", "0", "Add your Kiri TTS key first."},
        {"Kiri", "", "0", "Add your Azure Speech key first."},  // the engine name is compared exactly
        {"azure", "azure_speech", "0", "Confirm the estimated cost before starting."},
        {"kiri", "kiri", "0", "Confirm the estimated cost before starting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine + " " + c.key);
        store = std::make_shared<testing_support::MemoryCredentialStore>();
        if (!c.key.empty()) store->put("com.morvell.app", c.key, "secret");
        core::keys::set_credential_store(store);
        // An amount of 0 not to ask under means that a paid run is asked about whatever it costs.
        settings(",\"voice_engine\":\"" + c.engine + "\",\"dont_ask_under_usd\":" + c.dont_ask);
        EXPECT_EQ(error_of(call("start_voice", start_arg())), c.error);
        expect_nothing_written();
    }

    // The threshold is strict: a run costing exactly the amount not to ask under is asked about.
    const JsonValue quote = answer("voice_quote", quote_arg());
    EXPECT_EQ(quote.find("engine")->as_string(), "Kiri TTS · cloud");
    EXPECT_EQ(quote.find("cues")->as_unsigned(), 4u);
    const double usd = quote.find("estimate")->find("usd")->as_float();
    // The estimate is written back through the JSON writer, so the threshold equals the cost
    // exactly; a rounded figure would miss the case of equality.
    settings(",\"voice_engine\":\"kiri\",\"dont_ask_under_usd\":" + *core::json::to_compact_json(JsonValue(usd)));
    EXPECT_FALSE(answer("voice_quote", quote_arg()).find("estimate")->find("under_dont_ask")->as_bool());
    EXPECT_EQ(error_of(call("start_voice", start_arg())), "Confirm the estimated cost before starting.");
    expect_nothing_written();
}

TEST_F(VoiceCommands, NoKeyIsAskedForWhenEveryClipIsCachedAndAnyConfirmedAmountPasses) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_film();
    settings(",\"voice_engine\":\"kiri\",\"dont_ask_under_usd\":0");
    // Kiri refuses the key here: a line sent to it ends the job at once.
    testing_support::LoopbackServer kiri_server;
    kiri_server.answer(401);
    env.set("MORV_KIRI_URL", kiri_server.url());

    // Every clip in the cache under Kiri's keys: nothing to voice, so no key and no cost.
    const records::VoiceChoice kiri = records::KiriVoice{};
    // The clip keys must be those the app will work out, so they are made from the same cues, the
    // default draft, the Kiri voice, the cues' own start times and the film's 6,000 ms. A
    // difference in one of these could give another key, and the line would be voiced.
    auto step = core::voice::voice_job_settings(km, {}, kiri, 6000);
    ASSERT_TRUE(step.ok());
    const std::vector<std::uint64_t> starts = {200, 1600, 3200, 4600};
    const fs::path cache = core::voice::voice_cache_dir(km);
    fs::create_directories(cache);
    for (const core::voice::ClipPlan& item :
         core::voice::plan_clips(khmer_cues, step->draft, kiri, starts, 6000)) {
        write_file(core::voice::voice_cache_file(cache, item.key, "wav"),
                   voice_testing::wav_bytes(voice_testing::level(48000)));
        write_file(core::voice::voice_cache_file(cache, item.key, "json"),
                   records::serialize_meta(records::Meta{1000, std::vector<std::uint8_t>(40, 9)}));
    }
    EXPECT_EQ(answer("voice_quote", quote_arg()).find("cues")->as_unsigned(), 0u);
    // Neither the key nor the amount is given, and with no line to voice neither is asked for.
    JsonValue started = answer("start_voice", start_arg());
    EXPECT_EQ(started.find("id")->as_string(), job_id());
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, records::JobStatus::done) << saved_job().error.value_or("");

    // One edited line is to be voiced again: with a key, confirmed_usd 0 lets it start.
    write_file(km, records::srt_write({khmer_cues[0], khmer_cues[1], khmer_cues[2], {4, 4600, 5800, 2, "ថ្មី"}}));
    store->put("com.morvell.app", "kiri", "secret");
    core::keys::set_credential_store(store);
    // The key is there now, the amount is not, and dont_ask_under_usd is 0, so the one line to
    // voice is enough to ask.
    EXPECT_EQ(error_of(call("start_voice", start_arg())), "Confirm the estimated cost before starting.");
    // Confirming 0 is taken for a line that was just asked about: an amount has to be given, not
    // to match.
    started = answer("start_voice", start_arg("{}", "0"));
    EXPECT_EQ(started.find("id")->as_string(), job_id());
    app->running.wait_idle();
    EXPECT_EQ(saved_job().error.value_or(""), "Kiri did not accept the key (401). Check it in Settings, then resume.");
    // Counted over both runs: the cached run sent nothing, and the 401 ended the second after one
    // request.
    ASSERT_EQ(kiri_server.requests().size(), 1u);
    EXPECT_NE(kiri_server.requests()[0].body.find("ថ្មី"), std::string::npos);
}

TEST_F(VoiceCommands, ASecondStartDuringTheRunAnswersTheRunningJob) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // A wait of 600,000 ms, ten minutes, on a line keeps the job running through what follows.
    env.set("MORV_VOICE_FIXTURE", "1").set("MORV_FIXTURE_DELAY_MS", "600000");
    make_film();

    JsonValue first = answer("start_voice", start_arg(R"({"max_speed":1.1})"));
    ASSERT_EQ(first.find("id")->as_string(), job_id());
    // Another draft while the first waits on its first line: the running job is answered as it
    // stands, its settings untouched; the new draft is still saved.
    JsonValue second = answer("start_voice", start_arg(R"({"max_speed":1.25})"));
    EXPECT_EQ(second.find("id")->as_string(), job_id());
    const float kept = second.find("settings")->find("max_speed")->as_float();
    EXPECT_FLOAT_EQ(kept, 1.1f);
    EXPECT_FLOAT_EQ(saved_job().settings.find("max_speed")->as_float(), 1.1f);
    EXPECT_FLOAT_EQ(answer("voice_open", dir_arg()).find("draft")->find("max_speed")->as_float(), 1.25f);

    // The pause cuts the ten-minute wait short; without it `wait_idle` would last as long.
    EXPECT_EQ(text_of(call("pause_job", "{\"dir\":" + quoted(dir) + ",\"id\":\"" + job_id() + "\"}")), "null");
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, records::JobStatus::paused);
}

TEST_F(VoiceCommands, AFilmWithoutKhmerCuesIsNullOrRefused) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    env.set("MORV_VOICE_FIXTURE", "1");
    make_film(false);
    // Opening a film without cues is an ordinary case and answers null, while the commands that
    // need the cues are refused.
    EXPECT_EQ(text_of(call("voice_open", dir_arg())), "null");
    const std::string no_cues = "This film has no .km.srt.";
    EXPECT_EQ(error_of(call("voice_save", "{\"dir\":" + quoted(dir) + ",\"draft\":{},\"texts\":{}}")), no_cues);
    EXPECT_EQ(error_of(call("voice_keep", dir_arg())), no_cues);
    EXPECT_EQ(error_of(call("voice_quote", quote_arg())), no_cues);
    EXPECT_EQ(error_of(call("start_voice", start_arg())), no_cues);

    // A cue file of another name is found; one without cues opens no job, but its draft is saved.
    write_file(dir / "other.km.srt", "");
    // Moves `track()` and `job_id()` to the file just written; the name no longer follows the
    // film's stem.
    km = dir / "other.km.srt";
    EXPECT_EQ(answer("voice_open", dir_arg()).find("srt")->as_string(), km.string());
    EXPECT_EQ(error_of(call("start_voice", start_arg())), km.string() + " has no cues to voice.");
    EXPECT_TRUE(fs::exists(core::voice::voice_work_file(track(), "draft")));
}

TEST_F(VoiceCommands, ThePitchGuessHearsAHighAndALowVoice) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_film();
    // Neither null nor "Gemini" with a capital is the exact name "gemini", so both rounds guess
    // from the pitch, without a key or a confirmed cost.
    for (const std::string with : {"null", "\"Gemini\""}) {
        SCOPED_TRACE(with);
        const std::string text =
            text_of(call("voice_guess_sex", "{\"dir\":" + quoted(dir) + ",\"with\":" + with + ",\"confirmedUsd\":null}"));
        auto guesses = core::json::from_json_bytes<records::SexGuesses>(text);
        ASSERT_TRUE(guesses.ok()) << text;
        ASSERT_EQ(guesses->size(), 2u) << text;
        EXPECT_EQ(guesses->at("S1").gender, "female");
        // The tolerances are about 2 percent of each tone: 4 of 220 Hz and 2 of 110 Hz.
        EXPECT_NEAR(guesses->at("S1").hz, 220, 4);
        EXPECT_EQ(guesses->at("S2").gender, "male");
        EXPECT_NEAR(guesses->at("S2").hz, 110, 2);
        // Parsed and written again the text must be the same, which fixes its key order and number
        // format.
        EXPECT_EQ(text, *core::json::to_compact_json(*guesses));
        EXPECT_TRUE(text.starts_with("{\"S1\":{\"gender\":\"female\",\"hz\":"));
    }

    // Without the film's own file there is nothing to listen to, whichever way is asked.
    fs::remove(dir / *core::library::load_film(dir)->manifest.source);
    const std::string gone = "This film has no video or audio file to listen to.";
    EXPECT_EQ(error_of(call("voice_guess_sex", "{\"dir\":" + quoted(dir) + "}")), gone);
    // No Gemini key is saved here, so this also shows that the missing recording is noticed before
    // the missing key.
    EXPECT_EQ(error_of(call("voice_guess_sex", "{\"dir\":" + quoted(dir) + ",\"with\":\"gemini\"}")), gone);
    EXPECT_EQ(error_of(call("voice_sex_quote", dir_arg())), gone);
    EXPECT_EQ(answer("voice_open", dir_arg()).find("cues")->as_array().size(), 4u);  // voicing still works
    fs::remove(km);
    // Now both files are missing and the cue file is the one named, so it is looked for first.
    EXPECT_EQ(error_of(call("voice_guess_sex", "{\"dir\":" + quoted(dir) + "}")), "This film has no .km.srt.");
}

// Gemini's file service and generateContent on one loopback server.
class GeminiSexGuess : public VoiceCommands {
protected:
    GeminiSexGuess() {
        // The address ends in a slash, yet the uploads arrive at /upload/v1beta/files: the app
        // must not double it.
        env.set("MORV_GEMINI_STT_URL", server.url() + "/");
        server.script([this](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
            testing_support::LoopbackServer::Answer answer;
            // An upload takes two requests. The first gets the address for the bytes in a header,
            // with a number counted up per clip; the second gets a file whose uri carries that
            // number, so clip 1 can be told from clip 2 in the last request.
            if (seen.target == "/upload/v1beta/files") {
                answer.headers.emplace("x-goog-upload-url", server.url() + "/session/" + std::to_string(++uploads));
                answer.body = "{}";
            } else if (seen.target.starts_with("/session/")) {
                // "/session/" has 9 characters, so "/session/2" leaves "2".
                const std::string n = seen.target.substr(9);
                answer.body = "{\"file\":{\"name\":\"files/" + n + "\",\"state\":\"" + file_state +
                              "\",\"uri\":\"gs://clip-" + n + "\"}}";
            } else {
                // The model's answer is text inside the JSON, so it is written as an escaped
                // string; it need not be JSON itself, and a plain sentence can be sent too.
                answer.body = R"({"candidates":[{"content":{"parts":[{"text":)" +
                              *core::json::to_compact_json(JsonValue(model_answer)) + "}]}}]}";
            }
            return answer;
        });
    }
    void make_ready_app() {
        make_film();
        store->put("com.morvell.app", "gemini", "g-secret");
        core::keys::set_credential_store(store);
        ASSERT_TRUE(call("get_settings", "{}").ok());
        app->roots.gemini = server.url() + "/v1beta";
    }
    std::string guess(const std::string& usd = "1") const {
        return "{\"dir\":" + quoted(dir) + ",\"with\":\"gemini\",\"confirmedUsd\":" + usd + "}";
    }
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& seen : server.requests()) out.push_back(seen.method + " " + seen.target);
        return out;
    }

    testing_support::LoopbackServer server;
    int uploads = 0;
    // A test can set the state of the uploaded files and the model's text before it asks for a
    // guess.
    std::string file_state = "ACTIVE";
    std::string model_answer;
};

TEST_F(GeminiSexGuess, TheClipsAreUploadedInKeyOrderAndTheAnswerRead) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_ready_app();
    // The answer strains the reading of tags: "Speaker" is cut off even when doubled, spaces
    // around a tag do not count, the three entries for S2 end up as one, and S9 is kept though no
    // cue has that speaker.
    model_answer = R"(  {"speakers":[{"tag":"Speaker Speaker S1","gender":"female"},{"tag":"S2","gender":"Male"},)"
                   R"({"tag":" S2 ","gender":"female"},{"tag":"S2","gender":"male"},{"tag":"S9","gender":"female"}]} )";

    // Two lines of 1.2 s for each speaker, each length a 32-bit float.
    const double piece = 1.2f;
    const auto estimate = core::prices::quote_cost({}, "gemini_listen", (piece + piece + piece + piece) / 3600);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(text_of(call("voice_sex_quote", dir_arg())), *core::json::to_compact_json(estimate));

    EXPECT_EQ(text_of(call("voice_guess_sex", guess())),
              R"({"S1":{"gender":"female","hz":0},"S2":{"gender":"male","hz":0},"S9":{"gender":"female","hz":0}})");
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /session/1",
                                                   "POST /upload/v1beta/files", "POST /session/2",
                                                   "POST /v1beta/models/gemini-3.8-flash:generateContent"}));
    const auto seen = server.requests();
    const std::uintmax_t size = fs::file_size(dir / ".work" / "sex" / "S1.flac");
    EXPECT_EQ(seen[0].body, R"({"file":{"display_name":"morv audio"}})");
    // The upload address set by MORV_GEMINI_STT_URL gets the key "test"; the saved key is seen in
    // the request to the model, seen[4].
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "test");
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Protocol"), "resumable");
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Command"), "start");
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Header-Content-Length"), std::to_string(size));
    EXPECT_EQ(seen[0].header("X-Goog-Upload-Header-Content-Type"), "audio/flac");
    EXPECT_EQ(seen[1].header("X-Goog-Upload-Command"), "upload, finalize");
    EXPECT_EQ(seen[1].header("X-Goog-Upload-Offset"), "0");
    EXPECT_FALSE(seen[1].has_header("x-goog-api-key"));
    EXPECT_EQ(seen[1].body, testing_support::read_text(dir / ".work" / "sex" / "S1.flac"));
    EXPECT_EQ(seen[4].header("x-goog-api-key"), "g-secret");
    // Compared as a whole, so the order counts: each "Speaker" text stands just before its clip,
    // and the uris are those the server gave for uploads 1 and 2. Object keys are in alphabetical
    // order.
    EXPECT_EQ(seen[4].body,
              std::string(R"({"contents":[{"parts":[{"text":")") + std::string(core::voice::sex_guess_prompt) +
                  R"("},{"text":"Speaker S1:"},{"fileData":{"fileUri":"gs://clip-1","mimeType":"audio/flac"}},)"
                  R"({"text":"Speaker S2:"},{"fileData":{"fileUri":"gs://clip-2","mimeType":"audio/flac"}}],"role":"user"}],)"
                  R"("generationConfig":{"responseJsonSchema":{"properties":{"speakers":{"items":{"properties":)"
                  R"({"gender":{"enum":["male","female"],"type":"string"},"tag":{"type":"string"}},)"
                  R"("required":["tag","gender"],"type":"object"},"type":"array"}},"required":["speakers"],)"
                  R"("type":"object"},"responseMimeType":"application/json"}})");
    // The clips stay for the next run to overwrite.
    EXPECT_TRUE(fs::is_regular_file(dir / ".work" / "sex" / "S2.flac"));

    model_answer = "I think S1 is a woman.";
    EXPECT_EQ(error_of(call("voice_guess_sex", guess())).substr(0, 44), "Gemini's answer was not the JSON asked for (");
}

TEST_F(GeminiSexGuess, TheKeyAndTheCostAreCheckedBeforeAnyClipIsCut) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_film();
    // Neither a key is saved nor a cost confirmed, and the key is named first.
    EXPECT_EQ(error_of(call("voice_guess_sex", guess("null"))), "Add your Gemini key first, in Settings.");
    EXPECT_NE(text_of(call("voice_sex_quote", dir_arg())), "null");  // a quote needs no key
    store->put("com.morvell.app", "gemini", "g-secret");
    core::keys::set_credential_store(store);
    settings(",\"dont_ask_under_usd\":0");
    app->roots.gemini = server.url() + "/v1beta";
    EXPECT_EQ(error_of(call("voice_guess_sex", guess("null"))), "Confirm the estimated cost before starting.");
    EXPECT_FALSE(fs::exists(dir / ".work" / "sex"));
    EXPECT_TRUE(server.requests().empty());

    model_answer = R"({"speakers":[]})";
    // An empty list of speakers is a valid answer and gives an empty object, and a confirmed 0 is
    // enough to get that far.
    EXPECT_EQ(text_of(call("voice_guess_sex", guess("0"))), "{}");
}

TEST_F(GeminiSexGuess, AFileTheServiceFailedEndsTheGuessAfterOneUpload) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    make_ready_app();
    file_state = "FAILED";
    // The server's answer does have a uri, but its state is FAILED, so the address is not used and
    // the error says there is none.
    EXPECT_EQ(error_of(call("voice_guess_sex", guess())),
              "Gemini's upload answer had no file address. Resume to try again.");
    // The clip of S2 is not uploaded and the model is not asked.
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /session/1"}));
}

TEST_F(VoiceCommands, TheLocalEngineAnswersItsStatus) {
    const std::string status = text_of(call("voxcpm_local_status", "{}"));
    // HOME was set to a folder inside the temporary one in the constructor, so the path is known
    // and nothing is installed there.
    EXPECT_EQ(status, "{\"installed\":false,\"dir\":" + quoted(tmp.path() / "home" / ".morvell" / "voxcpm-local") + "}");
}

}  // namespace
