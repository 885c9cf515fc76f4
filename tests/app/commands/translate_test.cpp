// The translate commands through the headless host: an exact quote, a whole translation by Gemini
// against a loopback server, a pause while batch 2 is out with the resumes (and a restart) sending
// only what was never answered, and the order in which a start is refused.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/prices/prices.hpp"
#include "core/records/srt.hpp"
#include "core/records/translate_commands.hpp"
#include "core/text/hex.hpp"
#include "core/translate/output.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/outcomes.hpp"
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

// Gemini's answer to a translate request: every line asked for, in Khmer.
std::string answer_request(const std::string& body) {
    // The request is JSON within JSON: the outer object holds the translator's message as a string
    // in contents[0].parts[0].text, so that string is parsed a second time to reach its "lines".
    auto request = core::json::json_value_from_str(body);
    const std::string& content =
        request->find("contents")->as_array()[0].find("parts")->as_array()[0].find("text")->as_string();
    auto user = core::json::json_value_from_str(content);
    std::string lines;
    for (const JsonValue& line : user->find("lines")->as_array()) {
        const std::uint64_t n = line.find("n")->as_unsigned();
        if (!lines.empty()) lines += ",";
        lines += "{\"n\":" + std::to_string(n) + ",\"km\":\"" + khmer_for(n) + "\"}";
    }
    const std::string text = "{\"lines\":[" + lines + "]}";
    // The answer goes back the same way it came: the finished JSON is written as a JSON string,
    // its quotes escaped, inside Gemini's outer object.
    return R"({"candidates":[{"content":{"parts":[{"text":)" +
           *core::json::to_compact_json(JsonValue(text)) + "}]}}]}";
}

// The first cue number a request asks for.
std::uint64_t first_cue(const LoopbackServer::Seen& seen) {
    auto request = core::json::json_value_from_str(seen.body);
    const std::string& content =
        request->find("contents")->as_array()[0].find("parts")->as_array()[0].find("text")->as_string();
    // The first line's number is enough to tell the batches apart: with 120 cues they begin at 1,
    // 51 and 101.
    return core::json::json_value_from_str(content)->find("lines")->as_array()[0].find("n")->as_unsigned();
}

// Holds an app, its loopback server and a film, with a switch that can stop one chosen request in
// mid-flight. The server's answer and the test meet through `held` and `released`: a test arms
// `hold_at`, waits with `wait_until_held`, acts on the running job and frees the request with
// `let_go`.
class TranslateCommands : public ::testing::Test {
protected:
    TranslateCommands() {
        env.unset("MORV_TRANSLATE_FIXTURE").unset("MORV_BIN_DIR").unset("USERPROFILE");
        env.set("HOME", (tmp.path() / "home").string());
        core::keys::set_credential_store(store);
        // This first call makes an App through `call`, so the environment and the credential store
        // must be in place above it; make_app then replaces that App with one that talks to the
        // loopback server.
        EXPECT_EQ(text_of(call("set_settings", "{\"settings\":{\"library_dir\":" + quoted(library) + "}}")), "null");
        make_app();
        server.script([this](const LoopbackServer::Seen& seen, std::size_t) {
            LoopbackServer::Answer answer;
            answer.body = answer_request(seen.body);
            std::unique_lock lock(hold_mutex);
            if (hold_from != 0 && first_cue(seen) == hold_from) {
                // Cleared at the first match, so the same batch passes when a resumed job sends it
                // again.
                hold_from = 0;
                // Each hold takes the next number and waits until `released` reaches it. After one
                // hold and one `let_go` both counts are 1; the next hold is number 2 and waits
                // again, since 1 is less than 2.
                const int mine = ++held;
                hold_changed.notify_all();
                hold_changed.wait(lock, [&] { return released >= mine; });
            }
            return answer;
        });
    }
    ~TranslateCommands() override {
        // The held answers must be freed first: a running job still waiting on one would keep
        // `wait_idle` from returning.
        let_go();
        app->running.wait_idle();
        // The credential store is shared by the process, so an empty one takes the place of this
        // test's keys.
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    void make_app() {
        // The old App finishes its work and is destroyed before the new one opens on the same
        // host, as in a restart.
        if (app) app->running.wait_idle();
        app.reset();
        app = std::make_unique<App>(host);
        app->roots.gemini = server.url() + "/v1beta";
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

    // A film made from a real recording, with 120 evenly spaced English cues.
    void make_film() {
        const fs::path recording = tmp.path() / "Rain.m4a";
        fs::copy_file(testing_support::media_file("aac.m4a"), recording);
        JsonValue view = answer("create_film", R"({"path":)" + quoted(recording) + "}");
        // The folder and the name are taken from the answer, as the app chooses them; the cue
        // files are then named after the stem.
        dir = view.find("dir")->as_string();
        stem = view.find("stem")->as_string();
        source = dir / (stem + ".en.srt");
        out = dir / (stem + ".km.srt");
        testing_support::write_cues(source, testing_support::even_cues(120));
    }
    std::string plan(const std::string& more = "", const std::string& kind = "translate") const {
        return "{\"plan\":{\"dir\":" + quoted(dir) + ",\"kind\":\"" + kind +
               "\",\"only\":null,\"from\":\"en\",\"register\":\"spoken\",\"fit_length\":false,\"whole_scene\":false" +
               more + "}}";
    }
    // The files as they stand in the film's folder name the job.
    std::string job_id() const {
        // The id depends on the two file names and the word Translate alone. The register and the
        // other options have no part in it, so a second start with other options meets the same
        // job.
        const std::string text = source.filename().string() + "|" + out.filename().string() + "|Translate";
        return "translate-" + core::text::to_hex_prefix(core::library::sha256_digest(text), 6);
    }
    fs::path work() const { return core::jobs::job_work_dir(dir, job_id()); }
    core::records::Job saved_job() const { return *core::jobs::read_job(core::jobs::job_path(dir, job_id())); }
    void save_key() {
        store->put("com.morvell.app", "gemini", "g-secret");
        core::keys::set_credential_store(store);
    }
    std::vector<std::uint64_t> first_cues() const {
        std::vector<std::uint64_t> cues;
        for (const auto& seen : server.requests()) cues.push_back(first_cue(seen));
        return cues;
    }

    // Members are destroyed in reverse order, so the folder declared first is still there while
    // the app and the server shut down.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    fs::path library = tmp.path() / "Library";
    // The request whose first cue is `hold_from` is held (once) until `let_go`.
    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    std::uint64_t hold_from = 0;
    // `held` counts the requests held so far and never goes down; `released` is the number of the
    // last one let go. Both are guarded by `hold_mutex`.
    int held = 0, released = 0;
    void hold_at(std::uint64_t cue) {
        std::lock_guard lock(hold_mutex);
        hold_from = cue;
    }
    void wait_until_held(int count) {
        std::unique_lock lock(hold_mutex);
        if (!testing_support::wait_until(hold_changed, lock, [&] { return held >= count; }))
            ADD_FAILURE() << count << " requests were never held; " << held << " were";
    }
    void let_go() {
        std::lock_guard lock(hold_mutex);
        // Set to `held` rather than raised by one, so a call with nothing held changes nothing and
        // a later hold still waits.
        released = held;
        hold_changed.notify_all();
    }
    LoopbackServer server;  // after what its answers wait on
    HeadlessHost host{tmp.path() / "data"};
    std::unique_ptr<App> app;
    fs::path dir, source, out;
    std::string stem;
};

TEST_F(TranslateCommands, AFilmIsQuotedExactlyThenTranslatedByGemini) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    save_key();
    // "Line 1." to "Line 9." have 7 characters, to "Line 99." 8, to "Line 120." 9.
    const std::uint64_t chars = 9 * 7 + 90 * 8 + 21 * 9;
    // The sum is 63 + 720 + 189 = 972 characters, and the price is worked out per million, so the
    // quote is asked for 0.000972.
    core::records::TranslateQuote quote{120, chars, "Gemini · gemini-3.8-flash",
                                        core::prices::quote_cost({}, "gemini", static_cast<double>(chars) / 1e6)};
    ASSERT_TRUE(quote.estimate);
    EXPECT_EQ(text_of(call("translate_quote", plan())), *core::json::to_compact_json(quote));

    // The amount goes through the JSON writer so that the confirmed number is the quoted one to
    // the last digit.
    const std::string usd = *core::json::to_compact_json(JsonValue(quote.estimate->usd));
    JsonValue started = answer("start_translate", plan(",\"confirmed_usd\":" + usd));
    EXPECT_EQ(started.find("id")->as_string(), job_id());
    app->running.wait_idle();

    const core::records::Job job = saved_job();
    ASSERT_EQ(job.state, core::records::JobStatus::done) << job.error.value_or("");
    EXPECT_EQ(job.parts_total, 4u);
    // Batches hold 50 cues, so 120 make three requests, of 50, 50 and 20 cues; the job's four
    // parts are one more than its requests.
    EXPECT_EQ(first_cues(), (std::vector<std::uint64_t>{1, 51, 101}));
    for (const auto& seen : server.requests()) {
        EXPECT_EQ(seen.target, "/v1beta/models/gemini-3.8-flash:generateContent");
        EXPECT_EQ(seen.header("x-goog-api-key"), "g-secret");
    }

    std::vector<core::records::Cue> expected = testing_support::even_cues(120);
    for (auto& cue : expected) cue.text = khmer_for(cue.n);
    EXPECT_EQ(testing_support::read_text(out), core::records::srt_write(expected));
    const core::records::EditState record = *core::translate::read_translation_record(out);
    EXPECT_EQ(record.source, fs::path(stem + ".en.srt"));
    EXPECT_EQ(record.snapshot.size(), 120u);
    // The snapshot keeps the English cues by number, as they stood when translated.
    EXPECT_EQ(record.snapshot.at(120), testing_support::even_cues(120).back());
    EXPECT_TRUE(record.failed.empty());
    EXPECT_TRUE(record.edited.empty());

    auto film = core::library::load_film(dir);
    const auto& entry = film->manifest.files.at(stem + ".km.srt");
    EXPECT_EQ(*core::json::to_compact_json(entry.settings),
              R"({"engine":"Gemini · gemini-3.8-flash","fit_length":false,"from":"en","glossary_terms":0,"register":"spoken","whole_scene":false})");
    // The hash of the source's content is stored with the output; a source that no longer gives it
    // is what marks the Khmer file stale below.
    EXPECT_EQ(entry.inputs, (std::map<std::string, std::string>{{stem + ".en.srt", *core::library::file_sha256(source)}}));

    // A changed source makes the Khmer file stale.
    testing_support::write_cues(source, testing_support::even_cues(121));
    const std::string listed = text_of(call("list_films", "{}"));
    EXPECT_NE(listed.find("\"name\":\"" + stem + ".km.srt\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"stale_inputs\":[\"" + stem + ".en.srt\"]"), std::string::npos) << listed;
}

TEST_F(TranslateCommands, APauseWhileBatchTwoIsOutAndTheResumesSendOnlyWhatWasNotAnswered) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    save_key();
    hold_at(51);
    std::thread pauser([&] {
        // The pause waits until batch 2 has reached the server, so it strikes a request sent but
        // not answered.
        wait_until_held(1);
        EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + job_id() + "\"}")), "null");
    });
    answer("start_translate", plan(",\"confirmed_usd\":0"));
    pauser.join();
    // The held answer is still not released here: the paused job comes to rest by dropping the
    // request, not by waiting for its reply.
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, core::records::JobStatus::paused);
    EXPECT_EQ(first_cues(), (std::vector<std::uint64_t>{1, 51}));
    // Batches are numbered from 0 in file names and replies from 1, so this is the first reply to
    // cues 1 to 50.
    EXPECT_TRUE(fs::exists(work() / "batch-000-reply-1.json"));
    EXPECT_FALSE(fs::exists(work() / "batch-001-reply-1.json")) << "a dropped request left a reply";
    EXPECT_FALSE(fs::exists(work() / "batch-001.json"));

    // Resumed, batch 2 is asked again and held once more at batch 3; then the application restarts.
    let_go();
    hold_at(101);
    std::thread again([&] {
        // Holds are counted through the whole test, and the one at cue 51 was the first, so the
        // one at 101 is the second.
        wait_until_held(2);
        EXPECT_EQ(text_of(call("pause_job", "{\"id\":\"" + job_id() + "\"}")), "null");
    });
    const std::string resume = "{\"dir\":" + quoted(dir) + ",\"id\":\"" + job_id() + "\"}";
    EXPECT_NE(text_of(call("resume_job", resume)).find(job_id()), std::string::npos);
    again.join();
    app->running.wait_idle();
    // Cue 1 is not sent again, as its reply is on disk; 51 appears twice, once dropped and once
    // answered.
    EXPECT_EQ(first_cues(), (std::vector<std::uint64_t>{1, 51, 51, 101}));
    EXPECT_EQ(saved_job().state, core::records::JobStatus::paused);

    make_app();
    EXPECT_NE(text_of(call("resume_job", resume)).find(job_id()), std::string::npos);
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, core::records::JobStatus::done) << saved_job().error.value_or("");
    // The second request at 101 passes, since the hold was used up by the first.
    EXPECT_EQ(first_cues(), (std::vector<std::uint64_t>{1, 51, 51, 101, 101}));
    EXPECT_EQ(core::records::read_srt_cues(out)->at(119).text, khmer_for(120));
}

TEST_F(TranslateCommands, StartsAreRefusedInOrderAndWriteNoJob) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    const fs::path jobs = dir / ".work" / "jobs";
    // The cases build on each other: `arrange` changes the folder as the case before has left it,
    // so their order matters.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string request;
        std::string error;
    };
    // The film's record is removed in the first case and still missing in the second; the third
    // writes it back and moves the source away; the fourth returns the source and adds a glossary
    // that is an empty list; the fifth removes that; the sixth saves the key. One obstacle goes
    // each time, which shows the next check in line.
    const std::vector<Case> cases = {
        {"alternatives before the film is read", [&] { fs::remove(dir / "film.json"); }, plan("", "alternatives"),
         "Alternatives are asked for with translate_alternatives."},
        {"a film that cannot be read", [] {}, plan(), "No such file or directory (os error 2)"},
        {"no source, whatever the key",
         [&] {
             ASSERT_TRUE(core::library::save_film(core::records::Film{dir, {1, "Rain", stem, {}, {}, 1, {}}}));
             fs::rename(source, dir / "moved.srt");
         },
         plan(), "This film has no .en.srt or .zh.srt to translate. Run 2 Transcribe first, or drop an .srt."},
        {"a bad glossary", [&] {
             fs::rename(dir / "moved.srt", source);
             write_file(dir / "glossary.json", "[]");
         },
         plan(), "could not read JSON: "},
        {"no key", [&] { fs::remove(dir / "glossary.json"); }, plan(), "Add your Gemini key first."},
        {"no confirmation", [&] { save_key(); }, plan(), "Confirm the estimated cost before starting."},
    };
    for (const Case& c : cases) {
        c.arrange();
        const std::string error = error_of(call("start_translate", c.request));
        EXPECT_TRUE(error.starts_with(c.error)) << c.what << ": " << error;
        EXPECT_FALSE(fs::exists(jobs)) << c.what;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TranslateCommands, ATranslatorRejectingEveryLineFailsTheJobAndLeavesTheKhmerFileAsItWas) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    save_key();
    testing_support::write_cues(source, testing_support::even_cues(3));
    // A Gemini reply around the given answer text.
    const auto reply = [](const std::string& text) {
        return R"({"candidates":[{"content":{"parts":[{"text":)" +
               *core::json::to_compact_json(JsonValue(text)) + "}]}}]}";
    };
    const std::string rejected = "No line could be translated: The translator's reply was rejected twice: ";
    struct Case {
        std::string what;
        std::string body;  // answered with 200 to every request
        std::string error;
    };
    // The columns follow from the bodies. 45 characters come before the text's first one, so the
    // two bad bytes are 46 and 47 and the error falls on the closing quote, 48. The cut reply
    // keeps 60 characters, 15 of them inside the string, and ends at 60.
    const std::vector<Case> cases = {
        {"JSON nested 100,000 deep", std::string(100'000, '[') + std::string(100'000, ']'),
         rejected + "could not read JSON: invalid type: sequence, expected a string at line 1 column 6."},
        {"a reply that is not UTF-8",
         R"({"candidates":[{"content":{"parts":[{"text":")"
         "\xFF\xFE"
         R"("}]}}]})",
         rejected + "could not read JSON: invalid unicode code point at line 1 column 48."},
        {"lines for other cues", reply(R"({"lines":[{"n":7,"km":"ក"},{"n":8,"km":"ខ"},{"n":9,"km":"គ"}]})"),
         rejected +
             "the cue numbers did not match the request: missing cue 1, 2, 3; cue 7, 8, 9 not asked for."},
        {"a reply that stops half way", reply(R"({"lines":[{"n":1,"km":"ក"}]})").substr(0, 60),
         rejected + "could not read JSON: EOF while parsing a string at line 1 column 60."},
    };
    // Empty means a right answer, otherwise it is the body to send. It is changed while the job is
    // at rest, since the server's answers read it without a lock.
    std::string answered;
    server.script([&](const LoopbackServer::Seen& seen, std::size_t) {
        LoopbackServer::Answer a;
        a.body = answered.empty() ? answer_request(seen.body) : answered;
        return a;
    });
    const std::string old_khmer = "1\n00:00:00,000 --> 00:00:02,000\nចាស់\n";
    const std::string resume = "{\"dir\":" + quoted(dir) + ",\"id\":\"" + job_id() + "\"}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(out, old_khmer);
        // Taken anew in each round, as the resume at the end of the round before has written a
        // translation.
        const std::string film_before = testing_support::read_text(dir / "film.json");
        const std::string record_before =
            testing_support::read_text(core::records::edit_state_file_path(out));
        const std::size_t sent_before = server.requests().size();
        answered = c.body;
        answer("start_translate", plan(",\"confirmed_usd\":1"));
        app->running.wait_idle();

        // Each attempt of the batch and of its retry was rejected: the job fails and writes nothing.
        EXPECT_EQ(saved_job().state, core::records::JobStatus::failed);
        EXPECT_EQ(saved_job().error.value_or(""), c.error);
        // The batch is tried twice and its retry twice, 2 + 2 = 4 requests.
        EXPECT_EQ(server.requests().size() - sent_before, 4u);
        EXPECT_EQ(testing_support::read_text(out), old_khmer);
        EXPECT_EQ(testing_support::read_text(dir / "film.json"), film_before);
        EXPECT_EQ(testing_support::read_text(core::records::edit_state_file_path(out)), record_before);

        // Trying again sends the three cues once more, and their Khmer is written.
        answered.clear();
        EXPECT_NE(text_of(call("resume_job", resume)).find(job_id()), std::string::npos);
        app->running.wait_idle();
        EXPECT_EQ(saved_job().state, core::records::JobStatus::done) << saved_job().error.value_or("");
        EXPECT_EQ(server.requests().size() - sent_before, 5u);
        EXPECT_EQ(core::records::read_srt_cues(out)->at(2).text, khmer_for(3));
        EXPECT_TRUE(core::translate::read_translation_record(out)->failed.empty());
    }
}

TEST_F(TranslateCommands, AStartWhileTheJobRunsLeavesItsFilesAlone) {
    MORV_NEED_PROGRAMS("/usr/bin/ffprobe");
    make_film();
    save_key();
    hold_at(51);
    answer("start_translate", plan(",\"confirmed_usd\":0"));
    // Once batch 2 is held, the reply to batch 1 is on disk and the job stands still, so its file
    // can be compared below.
    wait_until_held(1);
    const std::string job_file = testing_support::read_text(core::jobs::job_path(dir, job_id()));
    // Another register would replace a job at rest and empty its work folder.
    JsonValue second = answer("start_translate", plan(",\"confirmed_usd\":0").replace(
                                                     plan().find("spoken"), 6, "formal"));
    EXPECT_EQ(second.find("id")->as_string(), job_id());
    EXPECT_TRUE(fs::exists(work() / "batch-000-reply-1.json"));
    EXPECT_EQ(testing_support::read_text(core::jobs::job_path(dir, job_id())), job_file);
    let_go();
    app->running.wait_idle();
    EXPECT_EQ(saved_job().state, core::records::JobStatus::done);
    // Three batches, one request each: the second start sent nothing.
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
