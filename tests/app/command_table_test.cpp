// The command table and the dispatcher, through the headless host.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "core/library/film_folder.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/translate_films.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::quoted;
using testing_support::text_of;

// Walks the table once and checks three properties of it: unique names, names within a length
// range, and how many commands run in each way. Adding or removing a command means changing 73
// here, and the at_once set or the task count too when the command is of that kind.
TEST(CommandTable, HoldsTheSeventyThreeCommandsOnceEach) {
    std::set<std::string_view> names, at_once;
    int task = 0;
    for (auto& c : command_table()) {
        // insert answers false in its second member when the name is already in the set, so a
        // duplicate is reported by its own name.
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 7u);
        // translate_clear_proposals has exactly 25 characters, so it already stands at this upper
        // bound.
        EXPECT_LE(c.name.size(), 25u);
        if (c.kind == RunKind::at_once) at_once.insert(c.name);
        // The comparison counts as 1 for a task command and 0 otherwise.
        task += c.kind == RunKind::task;
    }
    // The set holds distinct names only: 73 rows with one name entered twice would give 72 here.
    EXPECT_EQ(names.size(), 73u);
    // Those answered on the window's thread touch no film: resume_job, which reads its job's file
    // in the film's folder, runs off it like every command that does.
    EXPECT_EQ(at_once, (std::set<std::string_view>{"get_settings", "set_settings", "pause_job", "addon_status",
                                                   "debug_log", "price_table"}));
    EXPECT_EQ(task, 6);
}

// The lookup takes neither a name one letter short nor one that differs in case. The third call
// uses a real name with no arguments, so its error comes from the next stage, the reading of
// arguments, and names the missing key.
TEST(CommandTable, NamesMatchExactly) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "list_film", "{}")), "Command list_film not found");
    EXPECT_EQ(error_of(call_command(app, "List_films", "{}")), "Command List_films not found");
    EXPECT_EQ(error_of(call_command(app, "chain_run", "{}")),
              "invalid args `dir` for command `chain_run`: command chain_run missing required key dir");
}

// Each call fails at a different point of reading arguments: a key that is absent, a value of the
// wrong type, a payload that is not JSON, and a key in the wrong case. The last call repeats the
// first command with its argument present and is answered null.
TEST(CommandTable, ArgumentErrors) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "debug_log", "{}")),
              "invalid args `text` for command `debug_log`: command debug_log missing required key text");
    EXPECT_EQ(error_of(call_command(app, "pause_job", R"({"id":5})")),
              "invalid args `id` for command `pause_job`: invalid type: integer `5`, expected a string");
    // Raw bytes have no keys to look in, so the error names the key that was wanted, dir, and the
    // kind of payload that came.
    EXPECT_EQ(error_of(call_command_bytes(app, "discard_job", "\x01\x02")),
              "invalid args `dir` for command `discard_job`: command discard_job expected a value for key dir but the IPC call used a bytes payload");
    // Keys are matched by case: "Settings" does not stand in for settings and is reported as
    // missing, not as unknown.
    EXPECT_EQ(error_of(call_command(app, "set_settings", R"({"Settings":{}})")),
              "invalid args `settings` for command `set_settings`: command set_settings missing required key settings");
    EXPECT_EQ(text_of(call_command(app, "debug_log", R"({"text":"hello"})")), "null");
}

// Reads the defaults, saves settings and reads them back, then makes the save fail, to show that
// the films folder is opened to the window whether or not the settings reach the disk.
TEST(CommandTable, SettingsRoundTripAndWidenTheScopeFirst) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    std::string defaults = text_of(call_command(app, "get_settings", "{}"));
    // rfind with position 0 can match only at the start, so this is a prefix check: library_dir
    // must be the first key.
    EXPECT_EQ(defaults.rfind("{\"library_dir\":", 0), 0u) << defaults;
    // Reading the defaults must not write them: the file first appears with a save.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "settings.json"));

    auto lib = (tmp.path() / "Lib").string();
    EXPECT_EQ(text_of(call_command(app, "set_settings", R"({"settings":{"library_dir":")" + lib + R"(","dont_ask_under_usd":2}})")), "null");
    std::string saved = text_of(call_command(app, "get_settings", "{}"));
    // The threshold is sent as the integer 2 and comes back as 2.0, because it is held as a
    // floating-point number.
    EXPECT_NE(saved.find("\"dont_ask_under_usd\":2.0"), std::string::npos) << saved;
    // Opened once a look at it has come back, on a thread of its own.
    ASSERT_TRUE(testing_support::wait_until([&] { return host.allowed_folders().size() == 1; }));
    // Indexing is allowed here because the ASSERT above ends the test unless exactly one folder is
    // there.
    EXPECT_EQ(host.allowed_folders()[0], std::filesystem::path(lib));

    // From here on the host cannot name its data folder, so the save has nowhere to go. The
    // settings sent leave out library_dir, and a folder is opened all the same, which brings the
    // count to 2.
    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(call_command(app, "set_settings", R"({"settings":{}})")), "The data folder could not be found.");
    // Widened although the save failed.
    EXPECT_TRUE(testing_support::wait_until([&] { return host.allowed_folders().size() == 2; }));
}

// A negative price would make every run of its engine count as under the don't-ask threshold. (A
// price that is not finite cannot come in: the JSON reader refuses a number out of range.)
TEST(CommandTable, SetSettingsRefusesAPriceBelowZeroAndKeepsTheFile) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    // A good price is saved first, so that there is a file to compare with and one opened folder
    // to count from.
    ASSERT_EQ(text_of(call_command(app, "set_settings", R"({"settings":{"rates":{"scribe_v2":0.5}}})")),
              "null");
    const std::filesystem::path file = tmp.path() / "data" / "settings.json";
    const std::string before = testing_support::read_text(file);
    // The folder is opened on another thread after the answer, so its arrival is awaited before
    // counting. Counted too early, the first save's own folder would look like one opened by a
    // refused call.
    ASSERT_TRUE(testing_support::wait_until([&] { return host.allowed_folders().size() == 1; }));
    const std::size_t scopes = host.allowed_folders().size();
    struct Case {
        const char* rates;
        const char* error;
    };
    // The second case puts a valid price beside the negative one: a single bad entry refuses the
    // whole set, and the message names the engine by its label, not its key.
    const Case cases[] = {
        {R"({"scribe_v2":-5})", "The price of Scribe v2 cannot be negative."},
        {R"({"gemini":1,"assemblyai":-0.01})", "The price of AssemblyAI cannot be negative."},
    };
    for (const Case& c : cases) {
        // The refused settings also name another films folder, so that opening it would add to the
        // count compared at the end.
        const std::string args =
            std::string(R"({"settings":{"library_dir":"/elsewhere","rates":)") + c.rates + "}}";
        EXPECT_EQ(error_of(call_command(app, "set_settings", args)), c.error) << c.rates;
    }
    // Compared as whole text: neither the new folder nor a valid price beside the bad one may be
    // saved in part.
    EXPECT_EQ(testing_support::read_text(file), before);
    EXPECT_EQ(host.allowed_folders().size(), scopes);
}

// Pins the order of the keys in the text, which a parsed value would not show. The leading comma
// in the second search means that dir follows another key. The values are left open, since this
// test sets up no home folder of its own.
TEST(CommandTable, AddonStatusPutsInstalledFirst) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    std::string text = text_of(call_command(app, "addon_status", "{}"));
    EXPECT_EQ(text.rfind("{\"installed\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"dir\":"), std::string::npos) << text;
}

// The user's own price of 9.5 is saved first, yet the table must still list 0.2 for the same
// engine: it shows list prices, not the rates in settings.
TEST(CommandTable, PriceTableIgnoresTheUsersRates) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    ASSERT_TRUE(call_command(app, "set_settings", R"({"settings":{"rates":{"scribe_v2":9.5}}})").ok());
    auto rows = core::json::json_value_from_str(text_of(call_command(app, "price_table", "{}")));
    ASSERT_TRUE(rows.ok());
    // An ASSERT, because rows 0 and 9 are indexed below.
    ASSERT_EQ(rows->as_array().size(), 10u);
    EXPECT_EQ(rows->as_array()[0].find("engine")->as_string(), "scribe_v2");
    EXPECT_EQ(rows->as_array()[0].find("usd")->as_float(), 0.2);
    EXPECT_EQ(rows->as_array()[9].find("engine")->as_string(), "gemini");
    std::string text = text_of(call_command(app, "price_table", "{}"));
    // Checks the raw text for what parsing hides, the key order and the way 0.2 is written. The
    // expected prefix stops at the opening quote of source, so the source itself may change
    // freely.
    EXPECT_EQ(text.rfind(R"([{"engine":"scribe_v2","label":"Scribe v2","unit":"audio_hour","usd":0.2,"listed_on":"2026-11-20","source":")", 0), 0u) << text;
}

// Follows one job id through its stages: not running, its film folder absent, the folder there
// without the job, the job opened, failed by its task, and discarded. Each step relies on what the
// one before it left on disk.
TEST(CommandTable, JobCommands) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "pause_job", R"({"id":"imported-1"})")), "That job is not running.");
    auto dir = (tmp.path() / "Film").string();
    EXPECT_EQ(error_of(call_command(app, "resume_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")),
              core::library::film_folder_gone(tmp.path() / "Film").message());
    // With the folder in place, the same call gets further and fails on the missing job file, so
    // the system's own error is answered instead of the folder's sentence.
    std::filesystem::create_directories(tmp.path() / "Film");
    EXPECT_EQ(error_of(call_command(app, "resume_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")),
              "No such file or directory (os error 2)");
    auto job = core::jobs::open_job(tmp.path() / "Film", "imported-1", core::records::JobTool::imported, {}, {}, 1);
    ASSERT_TRUE(job.ok());
    // An imported file has no step: resuming answers the job as read, and its task fails it.
    EXPECT_NE(text_of(call_command(app, "resume_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")).find("\"state\":\"queued\""),
              std::string::npos);
    // resume_job answers before its task has ended, so the job's file holds the failure only once
    // the running work is idle.
    app.running.wait_idle();
    auto failed = core::jobs::read_job(core::jobs::job_path(tmp.path() / "Film", "imported-1"));
    EXPECT_EQ(failed->error, "Imported jobs are not built yet.");
    EXPECT_FALSE(host.events().empty());
    EXPECT_EQ(host.events().back().name, "job://progress");
    EXPECT_EQ(text_of(call_command(app, "discard_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")), "null");
    // An id with a slash would reach into another folder if joined to a path, so it is refused as
    // no job at all.
    EXPECT_EQ(error_of(call_command(app, "discard_job", R"({"dir":")" + dir + R"(","id":"a/b"})")), "That is not a job.");
}

// Eight threads call into one App at the same time, and each must get its own answer. The workers
// only count matches in an atomic, and the total is checked on the test's thread.
TEST(CommandTable, CallsOffTheThreadAreAnsweredIndependently) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (error_of(call_command(app, "discard_job", R"({"dir":"/nonexistent","id":"x-1"})")) ==
                core::library::film_folder_gone("/nonexistent").message())
                ++answered;
        });
    // The threads hold app and answered by reference, so they must be joined before the count is
    // read and before either goes out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered, 8);
}

// A pool command's body waits for a free thread of the pool; a task command has a thread of its
// own and is answered while the pool is full.
TEST(CommandTable, ATaskCommandIsNotHeldBehindAFullPool) {
    // These promises stand outside the inner block so that they outlive the App: its pool thread
    // waits on released, and the queued command's callback sets listed, possibly as late as the
    // application's end.
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Outcome> listed;
    {
        App app(host, {}, PoolSize{1, 1});
        std::promise<void> holding;
        // One body that waits on released is enough to fill this pool. It signals holding first,
        // so the test knows that the thread is taken before it queues anything behind it.
        ASSERT_TRUE(app.pool.run([&holding, released] {
                        holding.set_value();
                        released.wait();
                    }).ok());
        // Only an EXPECT: returning from here would leave the block with the body still waiting
        // for a release that comes further down.
        EXPECT_EQ(holding.get_future().wait_for(testing_support::wait_limit), std::future_status::ready)
            << "the pool never ran the holding body";
        auto args = core::json::json_value_from_str(R"({"dir":"/nonexistent","id":"x-1"})");
        // invoke returns without waiting for the answer, which arrives through the callback. Here
        // discard_job cannot start until the holding body ends.
        ASSERT_TRUE(invoke(app, Call{"discard_job", std::move(args).value(), [&](Outcome o) {
                                         listed.set_value(std::move(o));
                                     }}));
        // If this command needed a pool thread, the call would not return, because the release
        // comes only after it.
        EXPECT_EQ(text_of(call_command(app, "voxcpm_local_status", "{}")).rfind("{\"installed\":", 0), 0u);
        // The window closes with the pool command still waiting: it is answered before the
        // application goes.
        app.close();
        // Released after close, so the queued command gets its thread only when the application is
        // already closing.
        release.set_value();
    }
    auto answer = listed.get_future();
    // Waits with a limit, so that a command dropped at closing fails the test here and does not
    // hang it in get below.
    ASSERT_EQ(answer.wait_for(testing_support::wait_limit), std::future_status::ready)
        << "the command was never answered";
    EXPECT_EQ(error_of(answer.get()), core::library::film_folder_gone("/nonexistent").message());
}

// A film folder removed from outside: every command that reads that film, the screens' opening
// reads and the starts included, answers the folder's sentence, whichever argument names the film.
TEST(CommandTable, EveryCommandThatReadsAFilmWhoseFolderIsGoneAnswersTheFoldersSentence) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    const std::filesystem::path dir = tmp.path() / "Films" / "River";
    testing_support::make_translate_film(dir);
    // Only River is removed and its parent Films stays, as when a user deletes one film in the
    // file manager.
    std::filesystem::remove_all(dir);

    // The fragments built here leave out the outer braces, which the loop adds around each
    // command's arguments.
    const std::string in_dir = "\"dir\":" + quoted(dir);
    auto file = [&](const char* name) { return quoted(dir / name); };
    const std::string plan = "\"plan\":{" + in_dir +
                             R"(,"kind":"translate","only":null,"from":"en","register":"spoken","fit_length":false,"whole_scene":false})";
    // These settings hold no dir key, so the film's folder can be told only from the paths of its
    // files.
    const std::string combine_settings =
        R"("settings":{"video":)" + file("film.mp4") + R"(,"voice":)" + file("film.km.wav") +
        R"(,"mix":{"voice":{"db":0,"mute":false},"music":{"db":-6,"mute":false},"original":{"db":-18,"mute":true},)"
        R"("duck":true},"lufs":-16,"offset_ms":0,"picture":"copy","tracks":"khmer_and_original","subs":{"track":)" +
        file("film.km.srt") + R"(},"out":)" + file("film.km.mp4") + "}";
    // The arguments must be complete enough to be read, since an argument error would otherwise be
    // answered in place of the folder's sentence. A new command that reads a film needs a row
    // here.
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"resume_job", in_dir + R"(,"id":"voice-1")"},
        {"accept_inputs", in_dir + R"(,"name":"film.km.srt")"},
        {"discard_job", in_dir + R"(,"id":"voice-1")"},
        {"transcribe_quote", in_dir + R"(,"engine":"scribe")"},
        {"start_transcribe", "\"req\":{" + in_dir + R"(,"max_chars":42,"max_secs":6})"},
        {"open_transcript", "\"path\":" + file("film.en.srt")},
        {"save_transcript", "\"path\":" + file("film.en.srt") + R"(,"transcript":{"lines":[],"speakers":{},"rules":[],"audio":null})"},
        {"translate_open", in_dir},
        {"translate_quote", plan},
        {"start_translate", plan},
        {"translate_progress", in_dir + R"(,"id":"translate-000000000000")"},
        {"translate_save", "\"path\":" + file("film.km.srt") + R"(,"edits":[])"},
        {"translate_keep", "\"path\":" + file("film.km.srt")},
        {"translate_alternatives", plan + R"(,"n":1)"},
        {"translate_save_glossary", in_dir + R"(,"glossary":{})"},
        {"translate_clear_proposals", "\"path\":" + file("film.km.srt")},
        {"chain_run", in_dir},
        {"voice_open", in_dir},
        {"voice_quote", in_dir + R"(,"draft":{})"},
        {"voice_save", in_dir + R"(,"draft":{},"texts":{})"},
        {"start_voice", "\"req\":{" + in_dir + R"(,"draft":{},"confirmed_usd":null})"},
        {"voice_keep", in_dir},
        {"voice_sex_quote", in_dir},
        {"voice_guess_sex", in_dir + R"(,"with":null,"confirmedUsd":null)"},
        {"combine_inputs", R"("paths":{"video":)" + file("film.mp4") + R"(,"voice":)" + file("film.km.wav") + "}"},
        {"combine_moments", "\"video\":" + file("film.mp4")},
        {"combine_frame", "\"video\":" + file("film.mp4") + R"(,"atMs":0,"width":320,"height":180)"},
        {"combine_save_cover", in_dir + R"(,"name":"film.thumbnail.jpg","jpeg":[255,216])"},
        {"combine_episodes", "\"video\":" + file("film.mp4") + R"(,"everyS":60,"title":"River")"},
        {"start_combine", combine_settings},
        {"combine_art_plan", "\"video\":" + file("film.mp4") + R"(,"atMs":[0],"title":"River")"},
        {"combine_art", "\"video\":" + file("film.mp4") + R"(,"atMs":[0],"kind":"thumbnail")"},
        {"publish_found", in_dir + R"(,"stem":"film")"},
        {"start_publish", R"("settings":{"url":"http://127.0.0.1:9","email":"ed@site.kh",)" + in_dir +
                              R"(,"series":{"title":"River"},"episodes":[{"path":)" + file("film ep-01.mp4") +
                              R"(,"title":"One"}]})"},
    };
    const std::string sentence = core::library::film_folder_gone(dir).message();
    std::set<std::string_view> asked;
    for (const auto& [name, args] : calls) {
        // The set keeps views into the strings of calls, so name must refer to the vector's own
        // element and not to a copy that ends with the turn of the loop.
        asked.insert(name);
        EXPECT_EQ(error_of(call_command(app, name, "{" + args + "}")), sentence) << name;
    }
    // Waits for any work a call may have started, so that a folder it made again would be seen by
    // the next check.
    app.running.wait_idle();
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Every command the table says reads a film is asked above, and none other.
    std::set<std::string_view> reading_a_film;
    for (const Command& c : command_table())
        if (c.film) reading_a_film.insert(c.name);
    // Equality works both ways: a command marked film but not called above fails, and so does one
    // called above without the mark.
    EXPECT_EQ(asked, reading_a_film);
}

}  // namespace
