// The transcribe commands through the headless host: quotes, the order in which a start is
// refused, pricing a film whose length was never recorded, a whole transcription with the
// recorded-answer engine, a second start while the job runs, and the transcript commands.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/addon/install.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/library/film_folder.hpp"
#include "core/library/hashes.hpp"
#include "core/records/job.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace app;
using core::json::JsonValue;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::read_text;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;

using testing_support::key_service;

using testing_support::scribe_reply;

// Drives the transcribe commands as JSON calls against a headless App whose settings, library and
// recorded answer live in a temporary folder. The fixture puts a credential store in memory and
// points the vendor roots at a closed port, so a test opts in to a key, a price, the
// recorded-answer engine or a loopback vendor. Tests of whole runs start a job, wait until
// app.running is idle, and then compare job records, events, written files and the requests a
// vendor saw. Since jobs outlive the call that starts them, that wait has to come before results
// are read.
class TranscribeCommands : public ::testing::Test {
protected:
    TranscribeCommands() {
        // Values inherited from the shell would change what is tested: with
        // MORV_TRANSCRIBE_FIXTURE set, for one, a start asks for neither key nor cost.
        env.unset("MORV_TRANSCRIBE_FIXTURE").unset("MORV_FIXTURE_DELAY_MS").unset("MORV_BIN_DIR").unset("USERPROFILE");
        env.set("HOME", (tmp.path() / "home").string());
        core::keys::set_credential_store(store);
        // With a threshold of zero no cost can be under it, so a priced start needs a confirmation
        // unless a test raises the threshold.
        settings(0.0, "{}");
        write_file(recorded, scribe_reply);
        // No test here reaches a vendor: the fixed roots lead to a port where nothing listens.
        const std::string nowhere = testing_support::closed_loopback_url();
        app.roots = {nowhere + "/v1", nowhere + "/v1beta", nowhere + "/v1"};
    }
    ~TranscribeCommands() override {
        // Jobs may still be running when a test body ends, and some tests leave one on purpose.
        // They have to finish before the store is exchanged and before app, host and the temporary
        // folder are destroyed.
        app.running.wait_idle();
        // The store is set for the whole process, so an empty one takes its place and no key
        // reaches the next test.
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }

    // Sends the library folder, threshold and rates together on each call. The rates go in as raw
    // JSON, so the caller passes a whole object such as {"assemblyai":2.0}, or {} for no prices of
    // its own.
    void settings(double dont_ask_under, const std::string& rates) {
        EXPECT_EQ(text_of(call("set_settings", "{\"settings\":{\"library_dir\":" + quoted(library) +
                                                   ",\"dont_ask_under_usd\":" + std::to_string(dont_ask_under) +
                                                   ",\"rates\":" + rates + "}}")),
                  "null");
    }
    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    // For calls expected to succeed. Text that is not JSON fails the test but does not stop it:
    // the caller gets a default JsonValue, which is why several tests assert is_object() before
    // they look inside.
    JsonValue answer(std::string_view name, const std::string& json) {
        const std::string text = text_of(call(name, json));
        auto value = core::json::json_value_from_str(text);
        EXPECT_TRUE(value.ok()) << text;
        return value.ok() ? std::move(value).value() : JsonValue();
    }

    // A film folder as the library keeps it; facts only when a length is given.
    fs::path film(std::optional<double> duration_s, bool with_media = true, bool with_source = true) {
        // The folder is the same on each call, so a second call in one test rewrites film.json in
        // place and drops facts that a probe had stored there.
        core::records::Film f{library / "Rain", {}};
        f.manifest.title = "Rain";
        f.manifest.stem = "rain";
        if (with_source) f.manifest.source = "rain.mp4";
        // facts_from stays unset, so these facts are not tied to the source. With a media file
        // present the length is read again; without one the recorded length is what a quote has to
        // go by.
        if (duration_s) {
            core::records::MediaFacts facts;
            facts.duration_s = *duration_s;
            f.manifest.facts = facts;
        }
        fs::create_directories(f.dir);
        // Overwriting lets a test call this repeatedly. Without with_media a file from an earlier
        // call stays where it is.
        if (with_media) fs::copy_file(testing_support::two_second_film(), f.dir / "rain.mp4", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(core::library::save_film(f).ok());
        return f.dir;
    }
    // The extra text lands inside "req" after max_secs, so it has to begin with its own comma, as
    // in ,"engine":"gemini".
    std::string start_request(const fs::path& dir, const std::string& more = "") {
        return "{\"req\":{\"dir\":" + quoted(dir) + ",\"max_chars\":42,\"max_secs\":7" + more + "}}";
    }
    // The marker file alone satisfies the check made at a start; no add-on program is put in
    // place.
    void install_addon() { write_file(core::addon::addon_marker_path(), "whisperx==3.8.6\ndemucs==4.1.0"); }
    // The error_code overload answers false for a folder that is not there and does not throw on
    // other failures.
    bool has_job_files(const fs::path& dir) const {
        std::error_code ec;
        return fs::exists(dir / ".work" / "jobs", ec);
    }

    // Members are built in this order and destroyed in reverse: library, recorded and host take
    // their paths from tmp, and app takes host, so tmp has to stay first.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // The test keeps its own handle, so it can add keys or make reads fail after the store was
    // handed over. Tests that change it call set_credential_store again afterwards.
    std::shared_ptr<testing_support::MemoryCredentialStore> store = std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path library = tmp.path() / "Library";
    fs::path recorded = tmp.path() / "recorded.json";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(TranscribeCommands, QuotesForEachEngine) {
    const fs::path dir = film(5400, false);  // 90 minutes, as recorded: nothing is probed
    auto quote = [&](const std::string& engine) {
        return text_of(call("transcribe_quote", "{\"dir\":" + quoted(dir) + engine + "}"));
    };
    // Worked through: 5400 s at 32000 bytes a second is 172800000, and 44 bytes of header make
    // 172800044. 5400 s is 1.5 hours, and 1.5 times 0.2 in doubles prints as 0.30000000000000004,
    // so the text pins the unrounded product.
    const std::string scribe =
        R"({"file":"rain.mp4","duration_s":5400.0,"upload_bytes":172800044,"engine":"Scribe v2 · cloud","estimate":)"
        R"({"usd":0.30000000000000004,"quantity":1.5,"rate":{"engine":"scribe_v2","unit":"audio_hour","usd":0.2,)"
        R"("listed_on":"2026-11-20"},"under_dont_ask":false}})";
    EXPECT_EQ(quote(""), scribe);
    EXPECT_EQ(quote(",\"engine\":null"), scribe);
    // Engine names are matched by case. "Scribe" is not the name "scribe" but still gives the
    // Scribe quote, just as a missing engine and null do.
    EXPECT_EQ(quote(",\"engine\":\"Scribe\""), scribe);
    // The local engine has no price, so the estimate is null, while the size of the sound is still
    // given.
    EXPECT_EQ(quote(",\"engine\":\"whisperx\""),
              R"({"file":"rain.mp4","duration_s":5400.0,"upload_bytes":172800044,"engine":"WhisperX · this computer","estimate":null})");

    // The user's own price, and a threshold above the cost.
    settings(5, R"({"assemblyai":2.0})");
    // 1.5 hours at the user's 2.0 is 3.0, which is under the threshold of 5. A price of the user's
    // own has no listing date, hence the null.
    EXPECT_EQ(quote(",\"engine\":\"assemblyai\""),
              R"({"file":"rain.mp4","duration_s":5400.0,"upload_bytes":172800044,"engine":"AssemblyAI · cloud","estimate":)"
              R"({"usd":3.0,"quantity":1.5,"rate":{"engine":"assemblyai","unit":"audio_hour","usd":2.0,"listed_on":null},)"
              R"("under_dont_ask":true}})");

    env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string());
    // The fixture variable outranks the engine in the request: gemini is asked for and the replay
    // engine answers, without an estimate.
    EXPECT_EQ(quote(",\"engine\":\"gemini\""),
              R"({"file":"rain.mp4","duration_s":5400.0,"upload_bytes":172800044,"engine":"Test replay · nothing uploaded","estimate":null})");
}

TEST_F(TranscribeCommands, StartsAreRefusedInOrderAndLeaveNoJob) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // The folder is looked at first: there is no key and no add-on here either, yet the answer is
    // about the missing folder.
    EXPECT_EQ(error_of(call("start_transcribe", start_request(library / "nowhere"))),
              core::library::film_folder_gone(library / "nowhere").message());
    const fs::path bare = film(2, false, false);
    EXPECT_EQ(error_of(call("start_transcribe", start_request(bare))),
              "This film has no video or audio file. Its film.json names no video or sound file: add the film "
              "again from its video.");

    // The same folder again, now with a source and a real video, so that the refusals below can no
    // longer be about the film.
    const fs::path dir = film(2);
    struct Case {
        const char* what;
        std::string more;
        std::string error;
    };
    // Each row leaves one or more requirements unmet, and the message shows which is checked
    // first. The strip_music row uses Scribe without a key but hears about the add-on, so the
    // add-on comes before the key. "Gemini" with a capital falls back to Scribe and is asked for
    // Scribe's key.
    const std::vector<Case> without_addon_or_keys = {
        {"WhisperX needs the add-on", R"(,"engine":"whisperx")", "Install the offline add-on in Settings first."},
        {"music removal needs it before any key", R"(,"strip_music":true)", "Install the offline add-on in Settings first."},
        {"Scribe needs its key", "", "Add your key for Scribe v2 first."},
        {"a capitalised name is Scribe", R"(,"engine":"Gemini")", "Add your key for Scribe v2 first."},
        {"Gemini needs its key", R"(,"engine":"gemini")", "Add your key for Gemini 3.5 Transcribe first."},
        {"AssemblyAI needs its key", R"(,"engine":"assemblyai")", "Add your key for AssemblyAI first."},
    };
    for (const Case& c : without_addon_or_keys)
        EXPECT_EQ(error_of(call("start_transcribe", start_request(dir, c.more))), c.error) << c.what;

    // A credential store that cannot be read counts as no key.
    store->put(key_service, "assemblyai", "aai-key");
    // The key is in the store at this point; only reading it fails. The refusal therefore comes
    // from the failed read, and after heal() the same request gets as far as the cost.
    store->fail_with("the keyring is locked");
    core::keys::set_credential_store(store);
    EXPECT_EQ(error_of(call("start_transcribe", start_request(dir, R"(,"engine":"assemblyai")"))),
              "Add your key for AssemblyAI first.");
    store->heal();
    core::keys::set_credential_store(store);

    // With a key, a cost that is not under the threshold must be confirmed.
    EXPECT_EQ(error_of(call("start_transcribe", start_request(dir, R"(,"engine":"assemblyai")"))),
              "Confirm the estimated cost before starting.");

    // The test engine asks for no key and no cost, but music removal still needs the add-on.
    env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string());
    // A key for gemini was never stored, so reaching the add-on message also shows that the replay
    // engine skips the key check.
    EXPECT_EQ(error_of(call("start_transcribe", start_request(dir, R"(,"engine":"gemini","strip_music":true)"))),
              "Install the offline add-on in Settings first.");
    // Checked after all the refusals, so one look covers the whole sequence.
    EXPECT_FALSE(has_job_files(dir)) << "a refused start wrote a job";
    EXPECT_FALSE(has_job_files(bare));
}

TEST_F(TranscribeCommands, AnyConfirmationAndAnyEngineWithoutPriceStarts) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path dir = film(2, true);
    install_addon();
    store->put(key_service, "elevenlabs", "el-key");
    core::keys::set_credential_store(store);
    // Any amount confirms, even none at all; the job starts and its engine cannot be reached.
    JsonValue job = answer("start_transcribe", start_request(dir, R"(,"confirmed_usd":0)"));
    // Asserted because the lines below follow pointers that find() returns.
    ASSERT_TRUE(job.is_object());
    EXPECT_TRUE(job.find("id")->as_string().starts_with("transcribe-"));
    // Language and speakers that were not asked for are recorded as null, and 7 seconds become
    // 7000 ms. The stem is the film's path without extension or language, to which the job later
    // adds endings such as .en.srt.
    EXPECT_EQ(*core::json::to_compact_json(*job.find("settings")),
              "{\"engine\":\"scribe\",\"language\":null,\"out\":{\"stem\":" + quoted(dir / "rain") +
                  "},\"rules\":{\"max_chars\":42,\"max_ms\":7000},\"speakers\":null,\"strip_music\":false}");
    app.running.wait_idle();
    // The start itself succeeded, so the connection failure has to be looked for in the job
    // record. It comes from the closed port that the fixture set as the root.
    auto failed = core::jobs::read_job(core::jobs::job_path(dir, job.find("id")->as_string()));
    ASSERT_TRUE(failed.ok());
    EXPECT_TRUE(failed->error.value_or("").starts_with("Could not reach ElevenLabs: ")) << failed->error.value_or("");

    // WhisperX with the add-on needs neither key nor confirmation.
    store->fail_with("no store");
    core::keys::set_credential_store(store);
    // The store now fails on reading and no amount is confirmed, so this start succeeds only if
    // neither is consulted. The job is left to the destructor, which waits for it.
    EXPECT_TRUE(answer("start_transcribe", start_request(dir, R"(,"engine":"whisperx")")).is_object());
}

TEST_F(TranscribeCommands, TheCueLimitsAreBounded) {
    // The replay engine removes the key and the cost from the way, so that only the limits decide
    // what is recorded.
    env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string());
    const fs::path dir = film(2, false);
    write_file(dir / "rain.mp4", "not a film");  // the job stops at once, in its first part
    struct Case {
        const char* limits;
        const char* rules;
    };
    // Characters are held to 10 to 500 and cue length to 1000 to 30000 ms. So 5 becomes 10, 0.2 s
    // (200 ms) becomes 1000, 45 s becomes 30000, and 7.5 s passes as 7500. Zero and negative
    // values are raised to the minimum and not refused.
    for (const Case& c : {Case{R"("max_chars":5,"max_secs":0.2)", R"({"max_chars":10,"max_ms":1000})"},
                          Case{R"("max_chars":10000,"max_secs":45)", R"({"max_chars":500,"max_ms":30000})"},
                          Case{R"("max_chars":42,"max_secs":7.5)", R"({"max_chars":42,"max_ms":7500})"},
                          Case{R"("max_chars":0,"max_secs":-3)", R"({"max_chars":10,"max_ms":1000})"}}) {
        // Built by hand because start_request fixes the limits at 42 and 7.
        JsonValue job = answer("start_transcribe", "{\"req\":{\"dir\":" + quoted(dir) + "," + c.limits + "}}");
        ASSERT_TRUE(job.is_object()) << c.limits;
        EXPECT_EQ(*core::json::to_compact_json(*job.find("settings")->find("rules")), c.rules) << c.limits;
        // Needed in each round: a start that meets the running job is answered with that job and
        // its old rules, so the next case would see the limits of this one.
        app.running.wait_idle();
    }
}

TEST_F(TranscribeCommands, AFilmWithoutALengthIsPricedByProbingIt) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // A dollar per second of sound: the two-second film costs about $2, which is not under $1.
    settings(1, R"({"scribe_v2":3600})");
    store->put(key_service, "elevenlabs", "el-key");
    core::keys::set_credential_store(store);
    // A missing length and a recorded length of zero both have to lead to a probe.
    for (std::optional<double> recorded_length : {std::optional<double>(), std::optional<double>(0.0)}) {
        const fs::path dir = film(recorded_length);
        // Were the length taken as zero, the cost would be $0, which is under $1, and the job
        // would start. The refusal shows that the probed two seconds were priced: 2 / 3600 of an
        // hour at 3600 is $2.
        EXPECT_EQ(error_of(call("start_transcribe", start_request(dir))), "Confirm the estimated cost before starting.");
        EXPECT_FALSE(has_job_files(dir));
        JsonValue quote = answer("transcribe_quote", "{\"dir\":" + quoted(dir) + "}");
        const double duration = quote.find("duration_s")->as_float();
        EXPECT_NEAR(duration, 2.0, 0.1);
        // The size follows the probed length and the fraction of a byte is cut off: exactly 2.0 s
        // would give 44 + 64000 = 64044.
        EXPECT_EQ(quote.find("upload_bytes")->as_unsigned(), 44 + static_cast<std::uint64_t>(32000 * duration));
        EXPECT_FALSE(quote.find("estimate")->find("under_dont_ask")->as_bool());
        // Facts that film.json does not tie to the source are read again, and kept with it.
        const core::records::Film kept = *core::library::load_film(dir);
        ASSERT_TRUE(kept.manifest.facts);
        EXPECT_NEAR(kept.manifest.facts->duration_s, 2.0, 0.1);
        // The key ties the facts to the source as it is now, so that a later change of the file
        // can be noticed.
        EXPECT_EQ(kept.manifest.facts_from, core::library::source_key(kept));
    }
    // A source that cannot be probed answers the probe's error, as the quote does.
    const fs::path dir = film(std::nullopt, false);
    // The real video from the loop is still in the folder, since film() was only told not to copy
    // one; this replaces it.
    write_file(dir / "rain.mp4", "not a film");
    // The quote runs first, then the start. The start gets as far as the probe because the key
    // stored above is still there.
    for (const std::string& error : {error_of(call("transcribe_quote", "{\"dir\":" + quoted(dir) + "}")),
                                     error_of(call("start_transcribe", start_request(dir)))}) {
        EXPECT_TRUE(error.starts_with("ffprobe failed: ")) << error;
        EXPECT_NE(error.find("Invalid data found when processing input"), std::string::npos) << error;
    }
}

TEST_F(TranscribeCommands, AReplacedSourceIsPricedAsItIsNow) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    const fs::path dir = film(2);
    // Asks anew on each call, so that the two readings can differ.
    auto quoted_length = [&] {
        return answer("transcribe_quote", "{\"dir\":" + quoted(dir) + "}").find("duration_s")->as_float();
    };
    EXPECT_NEAR(quoted_length(), 2.0, 0.1);
    // Another video of the same name, longer.
    ASSERT_EQ(testing_support::make_film(dir / "longer.mp4", 5), "");
    // The rename replaces the old video under the same name. film.json still names rain.mp4 and
    // holds facts for about 2 seconds, so only a comparison with the file itself can show that
    // they are stale.
    fs::rename(dir / "longer.mp4", dir / "rain.mp4");
    EXPECT_NEAR(quoted_length(), 5.0, 0.1);
    // The new length is also written back to film.json, not just quoted.
    EXPECT_NEAR(core::library::load_film(dir)->manifest.facts->duration_s, 5.0, 0.1);
}

TEST_F(TranscribeCommands, AWholeTranscriptionWithTheRecordedAnswer) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string());
    const fs::path dir = film(2);
    const JsonValue started = answer("start_transcribe", start_request(dir, R"(,"engine":"scribe")"));
    const std::string id = started.find("id")->as_string();
    app.running.wait_idle();

    auto job = core::jobs::read_job(core::jobs::job_path(dir, id));
    ASSERT_TRUE(job.ok());
    ASSERT_EQ(job->state, core::records::JobStatus::done) << job->error.value_or("");
    std::vector<std::string> log;
    for (const auto& line : job->log) log.push_back(line.text);
    // Each of the three parts logs its own result before the line that says it finished. The 0 KB
    // is a reply of less than a kilobyte.
    EXPECT_EQ(log, (std::vector<std::string>{"Started", "Sound extracted: 2 s", "Part 1 of 3 finished",
                                             "Engine reply saved (0 KB)", "Part 2 of 3 finished",
                                             "3 cues, 2 speakers, 3 to check", "Part 3 of 3 finished", "Finished"}));
    // Counts the cues to check, not their flags: the review file below gives three cues six flags
    // between them.
    EXPECT_EQ(job->problems, 3u);
    EXPECT_EQ(job->output, dir / "rain.en.srt");

    // Every event carries the whole job; the notes come in the step's order and end finished.
    std::vector<std::string> notes;
    std::uint32_t parts_done = 0;
    for (const auto& event : host.events()) {
        ASSERT_EQ(event.name, "job://progress");
        auto j = core::json::from_json_bytes<core::records::Job>(event.payload);
        ASSERT_TRUE(j.ok()) << event.payload;
        // Progress may stay level from one event to the next but must not fall.
        EXPECT_GE(j->parts_done, parts_done);
        parts_done = j->parts_done;
        // Several events can carry the same note, and some carry none. Keeping only the changes
        // leaves the sequence of steps, however many events were sent.
        if (!j->note.empty() && (notes.empty() || notes.back() != j->note)) notes.push_back(j->note);
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"Extracting the sound",
                                               "Sending 0 MB of sound to the test engine and waiting for the transcript",
                                               "Building cues", "Finished"}));
    // The last event and the job file have to agree to the byte once the record is written out
    // again, so a listener ends up with the saved state.
    EXPECT_EQ(host.events().back().payload, *core::json::to_compact_json(*job));

    const fs::path work = core::jobs::job_work_dir(dir, id);
    // Cue 2 starts at 849 ms, before cue 1 ends at 900 ms. The overlap is kept in the subtitles
    // and flagged for review on both cues.
    EXPECT_EQ(read_text(dir / "rain.en.srt"),
              "1\n00:00:00,000 --> 00:00:00,900\n[S1] Hello there.\n\n"
              "2\n00:00:00,849 --> 00:00:01,600\n[S2] Hi again!\n\n"
              "3\n00:00:01,700 --> 00:00:02,000\n[S1] Bye.\n\n");
    EXPECT_EQ(read_text(dir / "rain.en.speakers.json"),
              "{\n  \"S1\": {\n    \"name\": \"Speaker 1\"\n  },\n  \"S2\": {\n    \"name\": \"Speaker 2\"\n  }\n}");
    // Cue 3 lasts 300 ms and is flagged very_short; cue 2 carries the low confidence of 0.25. The
    // audio path leads into the job's work folder, so the extracted sound must still be there for
    // the review after the job has ended.
    EXPECT_EQ(read_text(dir / ".work" / "review" / "rain.en.srt.json"),
              "{\"rules\":[\"low_confidence\",\"very_short\",\"overlap\",\"uncertain_speaker\"],\"audio\":" +
                  quoted(work / "audio.wav") +
                  ",\"cues\":[{\"n\":1,\"flags\":[\"overlap\"],\"confidence\":1.0,\"checked\":false},"
                  "{\"n\":2,\"flags\":[\"low_confidence\",\"overlap\",\"uncertain_speaker\"],\"confidence\":0.25,\"checked\":false},"
                  "{\"n\":3,\"flags\":[\"very_short\"],\"confidence\":null,\"checked\":false}]}");

    auto manifest = core::library::load_film(dir);
    ASSERT_TRUE(manifest.ok());
    auto hash = core::library::file_sha256(dir / "rain.mp4");
    ASSERT_TRUE(hash.ok());
    ASSERT_EQ(manifest->manifest.files.size(), 2u);
    for (const char* name : {"rain.en.srt", "rain.en.speakers.json"}) {
        // A copy, so that the time can be set to zero for the text comparison once it was checked
        // against the job's start.
        core::records::FileRecord record = manifest->manifest.files.at(name);
        EXPECT_GE(record.made_at, job->created_at);
        record.made_at = 0;
        // The recorded engine is "fixture", although the request named scribe: the record tells
        // what really produced the file. The input is kept with the SHA-256 of its bytes, which
        // ties the output to that exact video.
        EXPECT_EQ(*core::json::to_compact_json(record),
                  R"({"tool":"transcribe","made_at":0,"settings":{"engine":"fixture","language":null,)"
                  R"("rules":{"max_chars":42,"max_ms":7000},"speakers":null},"inputs":{"rain.mp4":")" +
                      *hash + "\"}}")
            << name;
    }

    // The review screen edits it; a new run keeps the edited files in the history.
    JsonValue transcript = answer("open_transcript", "{\"path\":" + quoted(dir / "rain.en.srt") + "}");
    std::string text = *core::json::to_compact_json(transcript);
    // The lengths 12 and 9 are those of the texts replaced. If a text is not found, replace()
    // throws and the test fails there.
    text.replace(text.find("Hello there."), 12, "Hello, there.");
    text.replace(text.find("Speaker 2"), 9, "Sophea");
    EXPECT_EQ(text_of(call("save_transcript", "{\"path\":" + quoted(dir / "rain.en.srt") + ",\"transcript\":" + text + "}")),
              "null");
    EXPECT_NE(read_text(dir / "rain.en.srt").find("Hello, there."), std::string::npos);
    // The earlier job is done, so this start runs again; a running job would have been left alone.
    EXPECT_TRUE(answer("start_transcribe", start_request(dir)).is_object());
    app.running.wait_idle();
    std::string kept_cues, kept_speakers;
    // The names in the history carry an added ending, so the copies are found by the edited text
    // inside them, and the names are only checked for their beginning.
    for (const auto& entry : fs::directory_iterator(dir / ".work" / "history")) {
        const std::string bytes = read_text(entry.path());
        if (bytes.find("Hello, there.") != std::string::npos) kept_cues = entry.path().filename().string();
        if (bytes.find("Sophea") != std::string::npos) kept_speakers = entry.path().filename().string();
    }
    EXPECT_TRUE(kept_cues.starts_with("rain.en.srt.")) << kept_cues;
    EXPECT_TRUE(kept_speakers.starts_with("rain.en.speakers.json.")) << kept_speakers;
    // The film folder holds the engine's own text again, and the edits live on in the history
    // alone.
    EXPECT_NE(read_text(dir / "rain.en.srt").find("[S1] Hello there."), std::string::npos);
}

TEST_F(TranscribeCommands, AWholeTranscriptionWithScribeAndAPauseOnTheWay) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    store->put(key_service, "elevenlabs", "el-dummy-key");
    core::keys::set_credential_store(store);
    testing_support::LoopbackServer vendor;
    // The first request is held until the job is paused; the one after the resume is answered.
    vendor.script([](const testing_support::LoopbackServer::Seen&, std::size_t index) {
        testing_support::LoopbackServer::Answer answer;
        answer.body = scribe_reply;
        // Holding only index 0 fixes the moment of the pause: the request has left and no answer
        // has come. Index 1 is the request after the resume and is answered at once.
        answer.hold = index == 0;
        return answer;
    });
    app.roots.elevenlabs = vendor.url() + "/v1";
    const fs::path dir = film(2);
    const JsonValue started =
        answer("start_transcribe", start_request(dir, R"(,"engine":"scribe","language":"en","speakers":2,"confirmed_usd":1)"));
    const std::string id = started.find("id")->as_string();
    // Without this wait the pause could arrive while the sound is still being extracted, and no
    // request would have been sent.
    vendor.wait_until_held();
    EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + id + "\"}")), "null");
    // A paused job counts as idle, so this returns once the job has stopped, and the record can
    // then be read.
    app.running.wait_idle();
    auto paused = core::jobs::read_job(core::jobs::job_path(dir, id));
    ASSERT_TRUE(paused.ok());
    EXPECT_EQ(paused->state, core::records::JobStatus::paused) << paused->error.value_or("");
    // Cues are built only from an answer, and none arrived before the pause.
    EXPECT_FALSE(fs::exists(dir / "rain.en.srt"));

    // Scribe keeps nothing: the resumed job sends the whole sound again, once.
    EXPECT_TRUE(answer("resume_job", "{\"dir\":" + quoted(dir) + ",\"id\":\"" + id + "\"}").is_object());
    app.running.wait_idle();
    auto job = core::jobs::read_job(core::jobs::job_path(dir, id));
    ASSERT_TRUE(job.ok());
    ASSERT_EQ(job->state, core::records::JobStatus::done) << job->error.value_or("");
    EXPECT_EQ(read_text(dir / "rain.en.srt"),
              "1\n00:00:00,000 --> 00:00:00,900\n[S1] Hello there.\n\n"
              "2\n00:00:00,849 --> 00:00:01,600\n[S2] Hi again!\n\n"
              "3\n00:00:01,700 --> 00:00:02,000\n[S1] Bye.\n\n");

    const auto requests = vendor.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Read after the job is done: the work folder still holds the sound that both requests must
    // have carried.
    const std::string sound = read_text(core::jobs::job_work_dir(dir, id) / "audio.wav");
    for (const auto& seen : requests) {
        EXPECT_EQ(seen.target, "/v1/speech-to-text");
        EXPECT_EQ(seen.header("xi-api-key"), "el-dummy-key");
        std::vector<std::string> names;
        // The order is part of the check, since the indexes below depend on it: the file is part
        // 4, and the optional language and speaker count follow it as 5 and 6.
        for (const auto& part : seen.parts) names.push_back(part.name);
        EXPECT_EQ(names, (std::vector<std::string>{"model_id", "diarize", "timestamps_granularity", "tag_audio_events",
                                                   "file", "language_code", "num_speakers"}));
        ASSERT_EQ(seen.parts.size(), 7u);
        EXPECT_EQ(seen.parts[5].content, "en");
        EXPECT_EQ(seen.parts[6].content, "2");
        EXPECT_EQ(seen.parts[4].filename, "audio.wav");
        // Compared with == inside EXPECT_TRUE so that a failure prints two sizes and not the whole
        // sound.
        EXPECT_TRUE(seen.parts[4].content == sound) << seen.parts[4].content.size() << " of " << sound.size() << " bytes";
    }
}

// A cloud job paused while the vendor holds one request, then resumed to its end; answers the
// job as it ended.
core::records::Job pause_then_resume(App& app, const fs::path& dir, const std::string& id,
                                     testing_support::LoopbackServer& vendor) {
    // The script must hold exactly one request, or this has nothing to wait for. Pausing at that
    // point leaves the steps before it finished and the held one open.
    vendor.wait_until_held();
    EXPECT_EQ(text_of(call_command(app, "pause_job", "{\"id\":\"" + id + "\"}")), "null");
    app.running.wait_idle();
    auto paused = core::jobs::read_job(core::jobs::job_path(dir, id));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a job.
    EXPECT_TRUE(paused.ok() && paused->state == core::records::JobStatus::paused);
    // Lets the held request go before the job is resumed. The resumed job sends its own request,
    // which the script no longer holds.
    vendor.release();
    EXPECT_NE(text_of(call_command(app, "resume_job", "{\"dir\":" + quoted(dir) + ",\"id\":\"" + id + "\"}")).find(id),
              std::string::npos);
    app.running.wait_idle();
    auto job = core::jobs::read_job(core::jobs::job_path(dir, id));
    EXPECT_TRUE(job.ok());
    return job.ok() ? *job : core::records::Job{};
}

// Gives method and path of each request, so that one comparison covers what was sent, in which
// order and how often.
std::vector<std::string> targets_of(const testing_support::LoopbackServer& vendor) {
    std::vector<std::string> out;
    for (const auto& seen : vendor.requests()) out.push_back(seen.method + " " + seen.target);
    return out;
}

TEST_F(TranscribeCommands, AWholeTranscriptionWithAssemblyaiPausedWhilePolling) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    store->put(key_service, "assemblyai", "aa-key");
    core::keys::set_credential_store(store);
    testing_support::LoopbackServer vendor;
    // The variable takes the place of the root set by the fixture, which still leads to the closed
    // port. The paths below therefore begin right after the server's address, without /v1.
    env.set("MORV_ASSEMBLYAI_URL", vendor.url()).set("MORV_ASSEMBLYAI_POLL_MS", "0");
    std::atomic<int> polls{0};
    vendor.script([&](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
        testing_support::LoopbackServer::Answer answer;
        if (seen.target == "/upload") answer.body = R"({"upload_url":"https://cdn/u"})";
        else if (seen.target == "/transcript") answer.body = R"({"id":"T1"})";
        else {
            // The counter is read before it is raised: the first poll sees 0 and is held, the
            // second sees 1 and gets the finished transcript.
            answer.hold = polls++ == 0;
            // The first two words lie 50 ms apart with the same speaker and become one cue from 0
            // to 900 ms. The change from A to B begins the second cue, and the labels become S1
            // and S2. The language en_us gives the file ending .en.
            answer.body = R"({"status":"completed","language_code":"en_us","words":[)"
                          R"({"text":"Hello","start":0,"end":400,"confidence":0.9,"speaker":"A"},)"
                          R"({"text":"there.","start":450,"end":900,"confidence":0.9,"speaker":"A"},)"
                          R"({"text":"Bye.","start":1200,"end":2000,"confidence":0.9,"speaker":"B"}]})";
        }
        return answer;
    });
    const fs::path dir = film(2);
    const std::string id =
        answer("start_transcribe", start_request(dir, R"(,"engine":"assemblyai","confirmed_usd":1)")).find("id")->as_string();
    const auto job = pause_then_resume(app, dir, id, vendor);
    ASSERT_EQ(job.state, core::records::JobStatus::done) << job.error.value_or("");
    EXPECT_EQ(read_text(dir / "rain.en.srt"),
              "1\n00:00:00,000 --> 00:00:00,900\n[S1] Hello there.\n\n2\n00:00:01,200 --> 00:00:02,000\n[S2] Bye.\n\n");
    // Nothing the record held was sent again: one upload, one request, the held poll and one more.
    EXPECT_EQ(targets_of(vendor), (std::vector<std::string>{"POST /upload", "POST /transcript", "GET /transcript/T1",
                                                            "GET /transcript/T1"}));
    // Here the sound is the whole request body, with no form around it as in the Scribe request.
    EXPECT_TRUE(vendor.requests()[0].body == read_text(core::jobs::job_work_dir(dir, id) / "audio.wav"));
}

TEST_F(TranscribeCommands, AWholeTranscriptionWithGeminiPausedWhileAsking) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    store->put(key_service, "gemini", "g-key");
    core::keys::set_credential_store(store);
    testing_support::LoopbackServer vendor;
    // Only the server's address is replaced; the client adds /upload/v1beta/files and
    // /v1beta/interactions itself.
    env.set("MORV_GEMINI_STT_URL", vendor.url());
    std::atomic<int> asks{0};
    vendor.script([&](const testing_support::LoopbackServer::Seen& seen, std::size_t) {
        testing_support::LoopbackServer::Answer answer;
        if (seen.target == "/upload/v1beta/files") {
            // The upload takes two steps: the first answer names the address for the bytes in a
            // header, and the client sends them there. Pointing it back at this server makes that
            // second request visible.
            answer.headers.emplace("x-goog-upload-url", vendor.url() + "/finish");
            answer.body = "{}";
        } else if (seen.target == "/finish") {
            // The file is reported as ACTIVE at once, and the requests compared below contain no
            // question about its state.
            answer.body = R"({"file":{"name":"files/p","state":"ACTIVE","uri":"https://files/p"}})";
        } else {
            // Counts only requests that belong to neither upload step, so the first question is
            // held and the one after the resume is answered.
            answer.hold = asks++ == 0;
            answer.body = R"({"id":"i1","status":"completed","outputs":[)"
                          R"({"type":"word_info","text":"Hello","start_offset":"0s","end_offset":"0.4s","speaker":"A"},)"
                          R"({"type":"word_info","text":"there.","start_offset":"0.45s","end_offset":"0.9s","speaker":"A"},)"
                          R"({"type":"word_info","text":"Bye.","start_offset":"1.2s","end_offset":"2s","speaker":"B"}]})";
        }
        return answer;
    });
    const fs::path dir = film(2);
    const std::string id =
        answer("start_transcribe", start_request(dir, R"(,"engine":"gemini","language":"en","confirmed_usd":1)")).find("id")->as_string();
    const auto job = pause_then_resume(app, dir, id, vendor);
    ASSERT_EQ(job.state, core::records::JobStatus::done) << job.error.value_or("");
    EXPECT_EQ(read_text(dir / "rain.en.srt"),
              "1\n00:00:00,000 --> 00:00:00,900\n[S1] Hello there.\n\n2\n00:00:01,200 --> 00:00:02,000\n[S2] Bye.\n\n");
    // The upload was saved before the pause: the resumed job only asks again, in a new interaction.
    EXPECT_EQ(targets_of(vendor), (std::vector<std::string>{"POST /upload/v1beta/files", "POST /finish",
                                                            "POST /v1beta/interactions", "POST /v1beta/interactions"}));
    // Request 1 goes to the address taken from the upload answer, and the API key must not be sent
    // along to it.
    EXPECT_FALSE(vendor.requests()[1].has_header("x-goog-api-key"));
    // The encoded copy of the sound is gone from the work folder once the job is done.
    EXPECT_FALSE(fs::exists(core::jobs::job_work_dir(dir, id) / "gemini-stt-00.flac"));
}

// Every file under a folder with its bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
    // Paths relative to the folder are the keys, so comparing two of these maps shows a file
    // added, removed or changed by a single byte. Folders themselves are left out, so an empty one
    // makes no difference.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
    return files;
}

TEST_F(TranscribeCommands, AStartWhileTheJobRunsLeavesItAlone) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // 3600000 ms is an hour, so the job cannot finish by itself during the test and stays in the
    // running state until it is paused.
    env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string()).set("MORV_FIXTURE_DELAY_MS", "3600000");
    const fs::path dir = film(2);
    const std::string id = answer("start_transcribe", start_request(dir)).find("id")->as_string();
    // Wait until the job is in part 2, waiting on the engine with its sound extracted.
    auto waiting = [&] {
        // Looks through all events so far, so a note that came between two looks is not missed.
        for (const auto& event : host.events())
            if (event.payload.find("\"note\":\"Sending") != std::string::npos) return true;
        return false;
    };
    // Looks up to 3000 times, 10 ms apart, which gives the job about 30 seconds to get there. The
    // assertion below tells arrival from running out of time.
    for (int i = 0; i < 3000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    const fs::path work = core::jobs::job_work_dir(dir, id);
    // Taken only after the job has begun to wait, when it no longer writes files; an earlier
    // snapshot would differ without the second start having done anything.
    const auto before = folder_bytes(dir / ".work");
    // Makes sure the snapshot holds the extracted sound, so that the later comparison would notice
    // its loss.
    ASSERT_TRUE(before.count(fs::relative(work / "audio.wav", dir / ".work").string()));

    // Other rules would start the job over; while it runs, the start answers it as it stands.
    JsonValue again = answer("start_transcribe", "{\"req\":{\"dir\":" + quoted(dir) + ",\"max_chars\":99,\"max_secs\":3}}");
    EXPECT_EQ(again.find("id")->as_string(), id);
    EXPECT_EQ(again.find("state")->as_string(), "running");
    // The second request asked for 99 characters and 3 seconds, but the answer still shows 42 and
    // 7000 ms.
    EXPECT_EQ(*core::json::to_compact_json(*again.find("settings")->find("rules")), R"({"max_chars":42,"max_ms":7000})");
    EXPECT_EQ(folder_bytes(dir / ".work"), before);

    // Ends the hour of waiting; otherwise the fixture's destructor would sit in wait_idle until
    // the delay had passed.
    EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + id + "\"}")), "null");
    app.running.wait_idle();
    auto paused = core::jobs::read_job(core::jobs::job_path(dir, id));
    ASSERT_TRUE(paused.ok());
    EXPECT_EQ(paused->state, core::records::JobStatus::paused);
    // The pause came before the engine answered, so there must be no saved reply that a resumed
    // job could take for a finished part.
    EXPECT_FALSE(fs::exists(work / "reply.json"));
}

TEST_F(TranscribeCommands, TranscriptCommandsForwardTheirErrors) {
    const fs::path cue_file = library / "Rain" / "rain.en.srt";
    // The film folder is not there: the cue file can be neither read nor written.
    const std::string gone = core::library::film_folder_gone(cue_file.parent_path()).message();
    EXPECT_EQ(error_of(call("open_transcript", "{\"path\":" + quoted(cue_file) + "}")), gone);
    EXPECT_EQ(error_of(call("save_transcript", "{\"path\":" + quoted(cue_file) +
                                                   R"(,"transcript":{"lines":[],"speakers":{},"rules":[],"audio":null}})")),
              gone);
    // With the folder present but no cue file, the answer changes from the film folder's message
    // to the system's own error for a missing file.
    fs::create_directories(cue_file.parent_path());
    EXPECT_EQ(error_of(call("open_transcript", "{\"path\":" + quoted(cue_file) + "}")), "No such file or directory (os error 2)");
    // A missing argument is refused by name before anything is written.
    EXPECT_EQ(error_of(call("save_transcript", "{\"path\":" + quoted(cue_file) + "}")),
              "invalid args `transcript` for command `save_transcript`: command save_transcript missing required key transcript");
    // The folder alone is enough for saving: there is no film.json in it. Speaker 3 in a line
    // belongs to the entry "S3" among the speakers.
    EXPECT_EQ(text_of(call("save_transcript", "{\"path\":" + quoted(cue_file) +
                                                  R"(,"transcript":{"lines":[{"n":1,"start_ms":0,"end_ms":900,"speaker":3,)"
                                                  R"("text":"Hi","flags":["very_short"],"confidence":null,"checked":true}],)"
                                                  R"("speakers":{"S3":{"name":"Dara"}},"rules":["very_short"],"audio":null}})")),
              "null");
    // The same transcript has to come back in full, including flags, the checked mark and the
    // speaker's name, none of which are part of a cue's times and text.
    EXPECT_EQ(text_of(call("open_transcript", "{\"path\":" + quoted(cue_file) + "}")),
              R"({"lines":[{"n":1,"start_ms":0,"end_ms":900,"speaker":3,"text":"Hi","flags":["very_short"],)"
              R"("confidence":null,"checked":true}],"speakers":{"S3":{"name":"Dara"}},"rules":["very_short"],"audio":null})");
}

}  // namespace
