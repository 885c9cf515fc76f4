// The Translate screen's commands through the headless host, past starting: a job of the test
// replay watched batch by batch, paused and resumed; the claude agent's job with a pause that
// kills it; the editor's save, keep, glossary and proposals; alternatives asked of Gemini; and
// every command's refusals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film_folder.hpp"
#include "core/records/srt.hpp"
#include "core/records/translate_commands.hpp"
#include "core/translate/output.hpp"
#include "core/translate/plan.hpp"
#include "tests/support/fake_claude.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using core::json::JsonValue;
using testing_support::error_of;
using testing_support::LoopbackServer;
using testing_support::quoted;
using testing_support::text_of;
using testing_support::write_file;
namespace fs = std::filesystem;

using testing_support::khmer_for;

// A host that can hold the job's task in the progress event of a chosen part, so that a test sees
// the job between two parts.
class GatedHost final : public Host {
public:
    // Every event reaches the inner host first, so even the one that blocks is already recorded
    // there. Payloads that are not JSON or carry no parts_done pass straight through.
    explicit GatedHost(fs::path data) : inner(std::move(data)) {}
    void emit(std::string_view event, const std::string& payload) override {
        inner.emit(event, payload);
        auto job = core::json::json_value_from_str(payload);
        if (!job.ok() || !job->find("parts_done")) return;
        std::unique_lock lock(mutex);
        // Zero means no hold is armed. Otherwise the count must match exactly: after
        // hold_after(1), the event with parts_done 1 blocks and one with 2 would not.
        if (hold_at_part == 0 || job->find("parts_done")->as_unsigned() != hold_at_part) return;
        // Disarmed before the wait, so a later event with the same count is not held a second
        // time.
        hold_at_part = 0;
        held = true;
        changed.notify_all();
        // The wait gives up the mutex while it sleeps, which is what lets release() take it from
        // the test's thread. The thread that emitted the event, and so the job's task, stands
        // still here.
        changed.wait(lock, [&] { return released; });
    }
    core::Result<void> allow_asset_folder(const fs::path& folder) override { return inner.allow_asset_folder(folder); }
    core::Result<fs::path> app_data_dir() override { return inner.app_data_dir(); }
    void error_line(std::string_view line) override { inner.error_line(line); }

    // Arm this before the job starts, or the wanted event may already have gone by. Clearing
    // `released` matters when a host is armed again: a flag left over from an earlier release
    // would let the new hold fall straight through.
    void hold_after(std::uint64_t parts_done) {
        std::lock_guard lock(mutex);
        hold_at_part = parts_done;
        held = released = false;
    }
    // A timeout is recorded as a failure but does not end the test. The message can still name the
    // part, since emit() zeroes hold_at_part only once the hold is reached.
    void wait_until_held() {
        std::unique_lock lock(mutex);
        if (!testing_support::wait_until(changed, lock, [&] { return held; }))
            ADD_FAILURE() << "the job never came to part " << hold_at_part;
    }
    // `released` stays set until the next hold_after, so a hold reached after this call does not
    // block. That makes the call fit for teardown whether a job is held, is still on its way to
    // the gate, or was never started.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    HeadlessHost inner;
    // Guards the three flags below, which the test's thread and the job's thread both touch.
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t hold_at_part = 0;
    bool held = false, released = false;
};

// Each test gets its own app over a temporary library, home and bin folder, an in-memory key
// store, and a loopback server in Gemini's place. The helpers build command arguments as raw JSON
// text, so a test sends what a client would send and reads back what the commands answer or leave
// on disk.
class TranslateEditing : public ::testing::Test {
protected:
    TranslateEditing() {
        // Variables set in the developer's own shell would otherwise pick the replay or a delay
        // for tests that did not ask for it.
        env.unset("MORV_TRANSLATE_FIXTURE").unset("MORV_FIXTURE_DELAY_MS").unset("USERPROFILE");
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string()).set("HOME", (tmp.path() / "home").string());
        core::keys::set_credential_store(store);
        app = std::make_unique<App>(host);
        // Gemini requests go to the loopback server from here on, so the tests can count them and
        // script their replies.
        app->roots.gemini = server.url() + "/v1beta";
        settings(R"("translate_engine":"gemini")");
    }
    // Both gates open before wait_idle: a job still held in emit(), or a request still held by the
    // server, would otherwise keep the wait from ending. The key store is swapped for an empty one
    // last, so a key put in by one test is not there for the next.
    ~TranslateEditing() override {
        host.release();
        server_release();
        app->running.wait_idle();
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    // `more` is one or more "key":value pairs without braces, and must not be empty because a
    // comma precedes it. The library folder is sent along each time, so a call that changes the
    // engine still names it.
    void settings(const std::string& more) {
        EXPECT_EQ(text_of(call("set_settings", "{\"settings\":{\"library_dir\":" + quoted(library) + "," + more + "}}")),
                  "null");
    }
    Outcome call(std::string_view name, const std::string& json) { return call_command(*app, name, json); }
    // For commands that should succeed with JSON. Text that does not parse fails the test, and a
    // default JsonValue comes back in its place.
    JsonValue answer(std::string_view name, const std::string& json) {
        const std::string text = text_of(call(name, json));
        auto value = core::json::json_value_from_str(text);
        EXPECT_TRUE(value.ok()) << name << ": " << text;
        return value.ok() ? std::move(value).value() : JsonValue();
    }

    // A film made from a real recording, with `count` evenly spaced English cues.
    void make_film(std::uint32_t count = 120) {
        const fs::path recording = tmp.path() / "Rain.m4a";
        fs::copy_file(testing_support::media_file("aac.m4a"), recording);
        JsonValue view = answer("create_film", R"({"path":)" + quoted(recording) + "}");
        // The folder and stem come from the command's answer and are not worked out here, so the
        // cue file paths below follow whatever name the app gave the film.
        dir = view.find("dir")->as_string();
        stem = view.find("stem")->as_string();
        source = dir / (stem + ".en.srt");
        out = dir / (stem + ".km.srt");
        testing_support::write_cues(source, testing_support::even_cues(count));
    }
    // A replay file with a Khmer line for every cue.
    void use_replay(std::uint32_t count = 120) {
        std::string replay = "{";
        // Builds {"1":"…","2":"…"}, keyed by cue number as a string. The Khmer goes in unescaped,
        // so khmer_for must give no quotes or backslashes.
        for (std::uint32_t n = 1; n <= count; ++n) replay += (n > 1 ? "," : "") + ("\"" + std::to_string(n) + "\":\"" + khmer_for(n) + "\"");
        write_file(tmp.path() / "replay.json", replay + "}");
        env.set("MORV_TRANSLATE_FIXTURE", (tmp.path() / "replay.json").string());
    }
    // `more` lands inside the plan object after its last key, so it has to start with a comma. Of
    // the two closing braces the first ends the plan and the second the arguments; tests cut off
    // the last one to put "n" beside the plan.
    std::string plan(const std::string& more = "", const std::string& kind = "translate") const {
        return "{\"plan\":{\"dir\":" + quoted(dir) + ",\"kind\":\"" + kind +
               "\",\"only\":null,\"from\":\"en\",\"register\":\"spoken\",\"fit_length\":false,\"whole_scene\":false" +
               more + "}}";
    }
    // Worked out from the source, the output and the task, so a test can name the job without
    // keeping the answer of start_translate.
    std::string job_id() const { return core::translate::translate_temp_name(source, out, core::records::Task::translate); }
    std::string dir_and_id() const { return "{\"dir\":" + quoted(dir) + ",\"id\":\"" + job_id() + "\"}"; }
    // Read from the job's file at each call, so it shows what reached the disk and not what the
    // app holds in memory. A job must have been saved first.
    core::records::Job saved_job() const { return *core::jobs::read_job(core::jobs::job_path(dir, job_id())); }
    // Translates the whole film with the replay and waits for the job's end.
    void translate_all() {
        // The replay holds 120 lines whatever the film's length; a film of 3 cues still comes to
        // done with it.
        use_replay();
        answer("start_translate", plan());
        app->running.wait_idle();
        ASSERT_EQ(saved_job().state, core::records::JobStatus::done) << saved_job().error.value_or("");
    }
    JsonValue progress() { return answer("translate_progress", dir_and_id()); }
    static std::vector<std::uint64_t> numbers(const JsonValue& list) {
        std::vector<std::uint64_t> out;
        for (const JsonValue& n : list.as_array()) out.push_back(n.as_unsigned());
        return out;
    }
    // Both ends are included: range(51, 100) gives 50 numbers.
    static std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
        std::vector<std::uint64_t> out;
        for (std::uint64_t n = first; n <= last; ++n) out.push_back(n);
        return out;
    }

    // Gemini answers every line asked with khmer_for(n), the shorter request with `shorter_km`
    // when set; a closer request is held until released while `hold_closer` is on.
    void server_release() {
        // The flag is not cleared again within a test: once called, closer requests stop waiting
        // for good.
        std::lock_guard lock(server_mutex);
        closer_released = true;
        server_changed.notify_all();
    }
    void script_gemini() {
        server.script([this](const LoopbackServer::Seen& seen, std::size_t) {
            auto request = core::json::json_value_from_str(seen.body);
            // The prompt is JSON carried as a string inside the request's JSON, so it takes a
            // second parse to reach the lines asked for.
            const std::string& content =
                request->find("contents")->as_array()[0].find("parts")->as_array()[0].find("text")->as_string();
            // The two kinds of request are told apart only by this phrase in the body. If the
            // app's prompt is reworded, shorter requests are answered as closer ones, and the
            // tests on alternatives fail.
            const bool shorter = seen.body.find("Rewrite it shorter") != std::string::npos;
            auto user = core::json::json_value_from_str(content);
            std::string lines;
            for (const JsonValue& line : user->find("lines")->as_array()) {
                const std::uint64_t n = line.find("n")->as_unsigned();
                // An empty shorter_km counts as set, so the reply then carries an empty line.
                // Otherwise the last letter marks the kind: cue 12 gets khmer_for(12) with ខ when
                // shorter and with ជ when closer.
                const std::string km = shorter && shorter_km ? *shorter_km : khmer_for(n) + (shorter ? "ខ" : "ជ");
                lines += (lines.empty() ? "" : ",") + ("{\"n\":" + std::to_string(n) + ",\"km\":\"" + km + "\"}");
            }
            // Shorter requests never wait here, so with hold_closer on the shorter reply is sure
            // to come first.
            if (!shorter) {
                std::unique_lock lock(server_mutex);
                server_changed.wait(lock, [&] { return !hold_closer || closer_released; });
            }
            LoopbackServer::Answer answer;
            // The reply mirrors the request: the lines are JSON text of their own, escaped into
            // the string that a Gemini candidate carries.
            const std::string text = "{\"lines\":[" + lines + "]}";
            answer.body = R"({"candidates":[{"content":{"parts":[{"text":)" +
                          *core::json::to_compact_json(JsonValue(text)) + "}]}}]}";
            return answer;
        });
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    // Initialised from `tmp`, which therefore has to stay declared above it.
    fs::path library = tmp.path() / "Library";
    std::mutex server_mutex;
    std::condition_variable server_changed;
    bool hold_closer = false, closer_released = false;
    // Unset means the usual khmer_for reply; an empty string is itself a reply.
    std::optional<std::string> shorter_km;
    LoopbackServer server;  // after what its answers wait on
    // Declared before `app`, so it is destroyed after the app that was given it.
    GatedHost host{tmp.path() / "data"};
    std::unique_ptr<App> app;
    testing_support::FakeClaude fake{tmp.path() / "bin"};
    fs::path dir, source, out;
    std::string stem;
};

TEST_F(TranslateEditing, AReplayJobIsWatchedBatchByBatchPausedResumedAndOpened) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    use_replay();
    host.hold_after(1);  // batch 0 (cues 1–50) is saved, batch 1 not yet asked
    answer("start_translate", plan());
    host.wait_until_held();

    JsonValue seen = progress();
    // A batch is 50 cues, so with cues 1–50 saved the one in hand is 51–100, even though its
    // request has not gone out.
    EXPECT_EQ(numbers(*seen.find("working")), range(51, 100));
    const auto& lines = seen.find("lines")->as_array();
    // All 120 cues are listed from the start, those not yet translated with empty text. Indexes
    // count from zero: lines[49] is cue 50, the last one saved, and lines[50] is cue 51.
    ASSERT_EQ(lines.size(), 120u);
    EXPECT_EQ(lines[49].find("text")->as_string(), khmer_for(50));
    EXPECT_EQ(lines[50].find("text")->as_string(), "");
    EXPECT_EQ(seen.find("source")->as_string(), source.string());

    // Batch 1 waits in the replay's delay until the pause ends it.
    env.set("MORV_FIXTURE_DELAY_MS", "600000");
    // Released only after the delay is set, so batch 1 is sure to run into it. At 600000 ms, ten
    // minutes, the wait_idle below comes back soon only if the pause cuts the delay short.
    host.release();
    EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + job_id() + "\"}")), "null");
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, core::records::JobStatus::paused);
    // A paused job still names its unfinished batch, the one a resume takes up.
    EXPECT_EQ(numbers(*progress().find("working")), range(51, 100));

    // Reset before the resume, or the batches still to run would each meet the long delay.
    env.set("MORV_FIXTURE_DELAY_MS", "0");
    EXPECT_NE(text_of(call("resume_job", dir_and_id())).find(job_id()), std::string::npos);
    app->running.wait_idle();
    ASSERT_EQ(saved_job().state, core::records::JobStatus::done) << saved_job().error.value_or("");
    EXPECT_TRUE(progress().find("working")->as_array().empty());

    // The document exactly: every line, its source, no marks.
    core::records::TranslationDoc doc;
    // `stale`, `removed` and the rest stay at their defaults, so the comparison of whole values
    // below also fails if the command reports a mark that should not be there.
    doc.source = source;
    for (const core::records::Cue& cue : testing_support::even_cues(120)) {
        core::records::Cue km = cue;
        km.text = khmer_for(cue.n);
        doc.lines.push_back({km, cue.text, std::nullopt, false, false});
    }
    JsonValue view = answer("translate_open", "{\"dir\":" + quoted(dir) + "}");
    EXPECT_TRUE(*view.find("doc") == *core::json::to_json_value(doc));
    // The settings still say gemini; the replay file in the environment takes precedence, and the
    // screen says so.
    EXPECT_EQ(view.find("engine")->as_string(), "Test replay · nothing sent");
    EXPECT_EQ(view.find("source_cues")->as_unsigned(), 120u);
}

TEST_F(TranslateEditing, TheClaudeAgentsJobIsPausedByKillingItAndResumedOnlyForWhatIsMissing) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    settings(R"("translate_engine":"claude","claude_model":"opus")");
    // Set only so that the check below can show it is kept out of the agent's environment.
    env.set("ANTHROPIC_API_KEY", "sk-x");
    make_film();
    // The agent's folder goes under this temporary folder (set once the recording is made).
    env.set("TMPDIR", (tmp.path() / "tmp").string());
    fs::create_directories(tmp.path() / "tmp");
    fake.answer_lines();
    fake.answer("");
    host.hold_after(1);
    JsonValue started = answer("start_translate", plan());  // no key and no confirmation asked
    EXPECT_EQ(started.find("id")->as_string(), job_id());
    host.wait_until_held();
    // One run only: batch 0 has had its agent, and batch 1 cannot start while the host holds the
    // job.
    ASSERT_EQ(fake.runs().size(), 1u);

    const pid_t first = fake.runs()[0];
    // The arguments are checked by position, so a change in the order of the agent's command line
    // breaks these two lines. Position 4 is the model from the settings.
    EXPECT_EQ(fake.args(first)[4], "opus");
    EXPECT_EQ(fake.args(first)[8], "");
    EXPECT_EQ(fake.env(first).find("ANTHROPIC_API_KEY="), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(fake.cwd(first).c_str(), &st), 0);
    // The mask leaves the permission bits alone: the agent's folder is open to its owner and to
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Compares the folders themselves and not their spelling, so a temporary path that runs
    // through a symlink still matches.
    EXPECT_TRUE(fs::equivalent(fs::path(fake.cwd(first)).parent_path(), tmp.path() / "tmp"));

    // Batch 1's agent sleeps until the pause kills it.
    fake.sleep_first(60);
    // The sleep is set before the release, so that batch 1's agent finds it when it starts.
    host.release();
    pid_t second = 0;
    // Waits for a new process that is already asleep. A pause sent sooner could stop the job
    // before there was an agent to kill.
    ASSERT_TRUE(testing_support::wait_until([&] {
        for (pid_t pid : fake.runs())
            if (pid != first && fake.sleeping(pid)) second = pid;
        return second != 0;
    })) << "batch 1's agent never started";
    EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + job_id() + "\"}")), "null");
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, core::records::JobStatus::paused);
    // Being killed is not enough: the app must also collect the child, or it would stay behind as
    // a zombie.
    EXPECT_TRUE(testing_support::comes_to_be_reaped(second));

    fake.no_sleep();
    EXPECT_NE(text_of(call("resume_job", dir_and_id())).find(job_id()), std::string::npos);
    app->running.wait_idle();
    ASSERT_EQ(saved_job().state, core::records::JobStatus::done) << saved_job().error.value_or("");
    EXPECT_EQ(fake.runs().size(), 4u);  // batch 0 once, batch 1 twice, batch 2 once
    // Index 119 is cue 120, the film's last, so the resumed run reached the end of the file.
    EXPECT_EQ(core::records::read_srt_cues(out)->at(119).text, khmer_for(120));
}

TEST_F(TranslateEditing, EditsSourceChangesGlossaryAndProposalsThroughTheCommands) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film(3);
    use_replay(3);
    answer("start_translate", plan());
    app->running.wait_idle();

    const std::string save = "{\"path\":" + quoted(out) +
                             ",\"edits\":[{\"n\":1,\"text\":\"  ថ្មី  \",\"edited\":true},{\"n\":2,\"text\":\"ក2\",\"edited\":false}]}";
    EXPECT_EQ(text_of(call("translate_save", save)), "null");
    // The same save again, to show that saving what is already there makes no second history copy;
    // the count below stays at 1.
    EXPECT_EQ(text_of(call("translate_save", save)), "null");
    // The spaces around the edit are trimmed before it is written.
    EXPECT_EQ(core::records::read_srt_cues(out)->at(0).text, "ថ្មី");
    std::size_t copies = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / ".work" / "history")) ++copies;
    EXPECT_EQ(copies, 1u);
    JsonValue doc = *answer("translate_open", "{\"dir\":" + quoted(dir) + "}").find("doc");
    // The mark follows the flag sent with each edit and not the mere change of text: cue 2 got new
    // text too, but with edited false.
    EXPECT_TRUE(doc.find("lines")->as_array()[0].find("edited")->as_bool());
    EXPECT_FALSE(doc.find("lines")->as_array()[1].find("edited")->as_bool());

    // The source changes: cue 2 moves, cue 3 goes. Kept, nothing is stale, in the editor or the library.
    testing_support::write_cues(source, {{1, 0, 1000, std::nullopt, "Line 1."}, {2, 2000, 3500, std::nullopt, "Line 2."}});
    doc = *answer("translate_open", "{\"dir\":" + quoted(dir) + "}").find("doc");
    // A cue whose source changed is stale; one whose source is gone is listed as removed instead.
    // Cue 1, rewritten as it was, is in neither list.
    EXPECT_EQ(numbers(*doc.find("stale")), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(numbers(*doc.find("removed")), (std::vector<std::uint64_t>{3}));
    auto stale_of_khmer = [&] {
        const JsonValue films = answer("list_films", "{}");
        for (const JsonValue& film : films.as_array())
            for (const JsonValue& file : film.find("files")->as_array())
                if (file.find("name")->as_string() == stem + ".km.srt") return file.find("stale_inputs")->as_array().size();
        // A value no check expects, so a Khmer file missing from the library's list fails the test
        // and cannot pass for one with nothing stale.
        return std::size_t{99};
    };
    // The library counts inputs and not cues: two cues differ, but they belong to one source file.
    EXPECT_EQ(stale_of_khmer(), 1u);
    EXPECT_EQ(text_of(call("translate_keep", "{\"path\":" + quoted(out) + "}")), "null");
    doc = *answer("translate_open", "{\"dir\":" + quoted(dir) + "}").find("doc");
    EXPECT_TRUE(doc.find("stale")->as_array().empty());
    EXPECT_TRUE(doc.find("removed")->as_array().empty());
    EXPECT_EQ(stale_of_khmer(), 0u);

    // The glossary, byte for byte: trimmed, blanks dropped, of two equal terms the later untrimmed one.
    EXPECT_EQ(text_of(call("translate_save_glossary",
                           "{\"dir\":" + quoted(dir) + R"(,"glossary":{" Mara ":" ម៉ារ៉ា ","Mara":"ម","Sok":" "}})")),
              "null");
    EXPECT_EQ(testing_support::read_text(dir / "glossary.json"), "{\n  \"Mara\": \"ម\"\n}");
    EXPECT_EQ(text_of(call("translate_save_glossary", "{\"dir\":" + quoted(dir) + R"(,"glossary":{" ":"x"}})")), "null");
    // Each save replaces the whole glossary, so Mara from the save before is gone. With no term
    // left the file stays, holding an empty object.
    EXPECT_EQ(testing_support::read_text(dir / "glossary.json"), "{}");
    // Terms spelled like a script object's own properties are terms like any other, saved and read back.
    EXPECT_EQ(text_of(call("translate_save_glossary", "{\"dir\":" + quoted(dir) +
                                                          R"(,"glossary":{"__proto__":"x","constructor":"c","toString":"t","Mara":"ម"}})")),
              "null");
    // Terms are written in byte order and not as sent: "M" sorts before "_", and "_" before the
    // small letters, so Mara moves from last to first.
    EXPECT_EQ(testing_support::read_text(dir / "glossary.json"),
              "{\n  \"Mara\": \"ម\",\n  \"__proto__\": \"x\",\n  \"constructor\": \"c\",\n  \"toString\": \"t\"\n}");
    EXPECT_EQ(*core::json::to_compact_json(*answer("translate_open", "{\"dir\":" + quoted(dir) + "}").find("glossary")),
              R"({"Mara":"ម","__proto__":"x","constructor":"c","toString":"t"})");

    write_file(core::records::proposals_file_path(out), R"({"1":"ម"})");
    // The second round finds no file to remove and must still answer null.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(text_of(call("translate_clear_proposals", "{\"path\":" + quoted(out) + "}")), "null");
    EXPECT_FALSE(fs::exists(core::records::proposals_file_path(out)));
}

TEST_F(TranslateEditing, AlternativesAskedOfGeminiAreCachedAndAnEmptyShorterLineStopsTheCloser) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film(14);
    translate_all();
    store->put("com.morvell.app", "gemini", "g-secret");
    core::keys::set_credential_store(store);
    // The film was translated from the replay, so it has Khmer in each cue; without the variable
    // the next requests go to the scripted server.
    env.unset("MORV_TRANSLATE_FIXTURE");
    script_gemini();

    // The plan's kind and cues are ignored; cue 12 alone is asked for, confirmed at any amount.
    const std::string ask = plan(",\"confirmed_usd\":0,\"only\":[1]", "shorter");
    // Drops the brace that ends the arguments and puts the cue beside the plan:
    // {"plan":{…},"n":12}.
    const std::string args = ask.substr(0, ask.size() - 1) + ",\"n\":12}";
    EXPECT_EQ(text_of(call("translate_alternatives", args)),
              R"({"shorter":")" + khmer_for(12) + R"(ខ","closer":")" + khmer_for(12) + R"(ជ"})");
    // One request for the shorter line and one for the closer.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(text_of(call("translate_alternatives", args)),
              R"({"shorter":")" + khmer_for(12) + R"(ខ","closer":")" + khmer_for(12) + R"(ជ"})");
    EXPECT_EQ(server.requests().size(), 2u);  // the second identical request ran nothing

    // Cue 11: the shorter line comes back empty while the closer request is still out.
    shorter_km = "";
    hold_closer = true;
    const std::string eleven = ask.substr(0, ask.size() - 1) + ",\"n\":11}";
    // The closer request is let go only in the fixture's destructor, so this error has to come
    // back without waiting for its reply.
    EXPECT_EQ(error_of(call("translate_alternatives", eleven)),
              "The suggestion for cue 11 was unusable: the line came back empty.");
    std::size_t cached = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / ".work/translate/alternatives")) ++cached;
    EXPECT_EQ(cached, 2u);  // cue 12's two; cue 11's shorter reply is gone, its closer never came
}

TEST_F(TranslateEditing, EveryCommandRefusesWhatItCannotDo) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film(3);
    translate_all();
    const std::string film_dir = "{\"dir\":" + quoted(dir) + "}";
    const std::string no_film = "{\"dir\":" + quoted(tmp.path() / "nowhere") + "}";
    const fs::path bare = tmp.path() / "bare";
    testing_support::make_translate_film(bare);
    // A job of another tool, under a valid id.
    core::records::Job other = saved_job();
    // Shaped like a real id, so the progress command gets past its check of the id and goes on to
    // read the file. The settings are emptied below, and the case for this id expects the reading
    // of them to fail.
    other.id = "combine-0123456789ab";
    other.tool = core::records::JobTool::combine;
    other.settings = JsonValue(core::json::Object{});
    ASSERT_TRUE(core::jobs::save_job(other));
    // The brace that ends the arguments is left off, so each case closes it alone or adds "n"
    // first.
    auto bare_plan = [&](const std::string& kind) {
        return "{\"plan\":{\"dir\":" + quoted(bare) + ",\"kind\":\"" + kind +
               "\",\"only\":null,\"from\":\"en\",\"register\":\"spoken\",\"fit_length\":false,\"whole_scene\":false}";
    };
    const std::string no_source = core::translate::no_source_message.data();
    struct Case {
        std::string command, args, error;  // the error's start
    } cases[] = {
        {"translate_open", "{}", "invalid args `dir` for command `translate_open`"},
        {"translate_open", no_film, core::library::film_folder_gone(tmp.path() / "nowhere").message()},
        {"translate_quote", bare_plan("translate") + "}", no_source},
        {"start_translate", bare_plan("alternatives") + "}", "Alternatives are asked for with translate_alternatives."},
        {"start_translate", bare_plan("translate") + "}", no_source},
        {"translate_alternatives", bare_plan("translate") + "}", "invalid args `n`"},
        {"translate_alternatives", bare_plan("shorter") + ",\"n\":1}", no_source},
        {"translate_alternatives", plan().substr(0, plan().size() - 1) + ",\"n\":9}", "Cue 9 is not in the source file."},
        {"translate_progress", "{\"dir\":" + quoted(dir) + ",\"id\":\"../jobs/x\"}", "That is not a job."},
        {"translate_progress", "{\"dir\":" + quoted(dir) + ",\"id\":\"translate-000000000000\"}", "No such file"},
        {"translate_progress", "{\"dir\":" + quoted(dir) + ",\"id\":\"combine-0123456789ab\"}", "could not read JSON: "},
        {"translate_progress", film_dir, "invalid args `id`"},
        {"translate_save", "{\"path\":" + quoted(dir / "gone.km.srt") + ",\"edits\":[]}", "No such file"},
        {"translate_save", "{\"path\":" + quoted(out) + ",\"edits\":[{\"n\":1,\"text\":\"x\"}]}", "invalid args `edits`"},
        {"translate_keep", "{}", "invalid args `path`"},
        {"translate_save_glossary", "{\"dir\":" + quoted(dir) + ",\"glossary\":{\"a\":1}}", "invalid args `glossary`"},
        {"translate_clear_proposals", "{}", "invalid args `path`"},
    };
    // Only the start of each error is compared, as the rest may carry a path or a parser's detail.
    // The checks do not stop the loop, so one run shows every case that fails.
    for (const Case& c : cases) {
        const std::string error = error_of(call(c.command, c.args));
        EXPECT_TRUE(error.starts_with(c.error)) << c.command << " " << c.args << ": " << error;
    }

    // Asked of Gemini without its key: refused while there is a line to send; a cue without
    // Khmer sends nothing, so it passes to its own refusal.
    env.unset("MORV_TRANSLATE_FIXTURE");
    auto with_n = [&](int n) { return plan().substr(0, plan().size() - 1) + ",\"n\":" + std::to_string(n) + "}"; };
    // This test puts no key in the store, and cue 1 has Khmer from the replay, so there is a line
    // to send and the key is missed.
    EXPECT_EQ(error_of(call("translate_alternatives", with_n(1))), "Add your Gemini key first.");
    // A lone space is trimmed to nothing, which leaves cue 2 without Khmer for the next check.
    EXPECT_EQ(text_of(call("translate_save", "{\"path\":" + quoted(out) + ",\"edits\":[{\"n\":2,\"text\":\" \",\"edited\":true}]}")),
              "null");
    EXPECT_EQ(error_of(call("translate_alternatives", with_n(2))), "Cue 2 has no Khmer yet. Retranslate it first.");
    // All the refusals above came before anything was sent.
    EXPECT_TRUE(server.requests().empty());

    // What a film without cue files opens as.
    JsonValue view = answer("translate_open", "{\"dir\":" + quoted(bare) + "}");
    // The keys are present with null, not left out: find() has to give a value for is_null() to be
    // asked of it.
    EXPECT_TRUE(view.find("source")->is_null());
    EXPECT_TRUE(view.find("from")->is_null());
    EXPECT_TRUE(view.find("doc")->is_null());
    // The output path is given even though no such file exists yet.
    EXPECT_EQ(view.find("out")->as_string(), (bare / "film.km.srt").string());
    EXPECT_EQ(text_of(call("translate_clear_proposals", "{\"path\":" + quoted(bare / "film.km.srt") + "}")), "null");
}

}  // namespace
