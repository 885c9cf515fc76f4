// The command table and the dispatcher, through the headless host.

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/headless_host.hpp"
#include "core/jobs/job_file.hpp"
#include "core/json/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;

TEST(CommandTable, HoldsTheSeventyThreeCommandsOnceEach) {
    std::set<std::string_view> names;
    int at_once = 0, task = 0;
    for (auto& c : command_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 7u);
        EXPECT_LE(c.name.size(), 25u);
        at_once += c.kind == RunKind::at_once;
        task += c.kind == RunKind::task;
    }
    EXPECT_EQ(names.size(), 73u);
    EXPECT_EQ(at_once, 7);
    EXPECT_EQ(task, 6);
}

TEST(CommandTable, NamesMatchExactly) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "list_film", "{}")), "Command list_film not found");
    EXPECT_EQ(error_of(call_command(app, "List_films", "{}")), "Command List_films not found");
    EXPECT_EQ(error_of(call_command(app, "chain_run", "{}")),
              "invalid args `dir` for command `chain_run`: command chain_run missing required key dir");
}

TEST(CommandTable, ArgumentErrors) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "debug_log", "{}")),
              "invalid args `text` for command `debug_log`: command debug_log missing required key text");
    EXPECT_EQ(error_of(call_command(app, "pause_job", R"({"id":5})")),
              "invalid args `id` for command `pause_job`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(call_command_bytes(app, "discard_job", "\x01\x02")),
              "invalid args `dir` for command `discard_job`: command discard_job expected a value for key dir but the IPC call used a bytes payload");
    EXPECT_EQ(error_of(call_command(app, "set_settings", R"({"Settings":{}})")),
              "invalid args `settings` for command `set_settings`: command set_settings missing required key settings");
    EXPECT_EQ(text_of(call_command(app, "debug_log", R"({"text":"hello"})")), "null");
}

TEST(CommandTable, SettingsRoundTripAndWidenTheScopeFirst) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    std::string defaults = text_of(call_command(app, "get_settings", "{}"));
    EXPECT_EQ(defaults.rfind("{\"library_dir\":", 0), 0u) << defaults;
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "settings.json"));

    auto lib = (tmp.path() / "Lib").string();
    EXPECT_EQ(text_of(call_command(app, "set_settings", R"({"settings":{"library_dir":")" + lib + R"(","dont_ask_under_usd":2}})")), "null");
    std::string saved = text_of(call_command(app, "get_settings", "{}"));
    EXPECT_NE(saved.find("\"dont_ask_under_usd\":2.0"), std::string::npos) << saved;
    ASSERT_EQ(host.allowed_folders().size(), 1u);
    EXPECT_EQ(host.allowed_folders()[0], std::filesystem::path(lib));

    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(call_command(app, "set_settings", R"({"settings":{}})")), "The data folder could not be found.");
    EXPECT_EQ(host.allowed_folders().size(), 2u);  // widened before the save failed
}

// A negative price would make every run of its engine count as under the don't-ask threshold. (A
// price that is not finite cannot come in: the JSON reader refuses a number out of range.)
TEST(CommandTable, SetSettingsRefusesAPriceBelowZeroAndKeepsTheFile) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    ASSERT_EQ(text_of(call_command(app, "set_settings", R"({"settings":{"rates":{"scribe_v2":0.5}}})")),
              "null");
    const std::filesystem::path file = tmp.path() / "data" / "settings.json";
    const std::string before = testing_support::read_text(file);
    const std::size_t scopes = host.allowed_folders().size();
    struct Case {
        const char* rates;
        const char* error;
    };
    const Case cases[] = {
        {R"({"scribe_v2":-5})", "The price of Scribe v2 cannot be negative."},
        {R"({"gemini":1,"assemblyai":-0.01})", "The price of AssemblyAI cannot be negative."},
    };
    for (const Case& c : cases) {
        const std::string args =
            std::string(R"({"settings":{"library_dir":"/elsewhere","rates":)") + c.rates + "}}";
        EXPECT_EQ(error_of(call_command(app, "set_settings", args)), c.error) << c.rates;
    }
    EXPECT_EQ(testing_support::read_text(file), before);
    EXPECT_EQ(host.allowed_folders().size(), scopes);
}

TEST(CommandTable, AddonStatusPutsInstalledFirst) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    std::string text = text_of(call_command(app, "addon_status", "{}"));
    EXPECT_EQ(text.rfind("{\"installed\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"dir\":"), std::string::npos) << text;
}

TEST(CommandTable, PriceTableIgnoresTheUsersRates) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    ASSERT_TRUE(call_command(app, "set_settings", R"({"settings":{"rates":{"scribe_v2":9.5}}})").ok());
    auto rows = core::json::json_value_from_str(text_of(call_command(app, "price_table", "{}")));
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->as_array().size(), 10u);
    EXPECT_EQ(rows->as_array()[0].find("engine")->as_string(), "scribe_v2");
    EXPECT_EQ(rows->as_array()[0].find("usd")->as_float(), 0.2);
    EXPECT_EQ(rows->as_array()[9].find("engine")->as_string(), "gemini");
    std::string text = text_of(call_command(app, "price_table", "{}"));
    EXPECT_EQ(text.rfind(R"([{"engine":"scribe_v2","label":"Scribe v2","unit":"audio_hour","usd":0.2,"listed_on":"2026-11-20","source":")", 0), 0u) << text;
}

TEST(CommandTable, JobCommands) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path() / "data");
    App app(host);
    EXPECT_EQ(error_of(call_command(app, "pause_job", R"({"id":"imported-1"})")), "That job is not running.");
    auto dir = (tmp.path() / "Film").string();
    EXPECT_EQ(error_of(call_command(app, "resume_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")),
              "No such file or directory (os error 2)");
    std::filesystem::create_directories(tmp.path() / "Film");
    auto job = core::jobs::open_job(tmp.path() / "Film", "imported-1", core::records::JobTool::imported, {}, {}, 1);
    ASSERT_TRUE(job.ok());
    // An imported file has no step: resuming answers the job as read, and its task fails it.
    EXPECT_NE(text_of(call_command(app, "resume_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")).find("\"state\":\"queued\""),
              std::string::npos);
    app.running.wait_idle();
    auto failed = core::jobs::read_job(core::jobs::job_path(tmp.path() / "Film", "imported-1"));
    EXPECT_EQ(failed->error, "Imported jobs are not built yet.");
    EXPECT_FALSE(host.events().empty());
    EXPECT_EQ(host.events().back().name, "job://progress");
    EXPECT_EQ(text_of(call_command(app, "discard_job", R"({"dir":")" + dir + R"(","id":"imported-1"})")), "null");
    EXPECT_EQ(error_of(call_command(app, "discard_job", R"({"dir":")" + dir + R"(","id":"a/b"})")), "That is not a job.");
}

TEST(CommandTable, CallsOffTheThreadAreAnsweredIndependently) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    App app(host);
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (error_of(call_command(app, "discard_job", R"({"dir":"/nonexistent","id":"x-1"})")) ==
                "No such file or directory (os error 2)")
                ++answered;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered, 8);
}

// A pool command's body waits for a free thread of the pool; a task command has a thread of its
// own and is answered while the pool is full.
TEST(CommandTable, ATaskCommandIsNotHeldBehindAFullPool) {
    testing_support::TempDir tmp;
    HeadlessHost host(tmp.path());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<Outcome> listed;
    {
        App app(host, {}, PoolSize{1, 1});
        std::promise<void> holding;
        ASSERT_TRUE(app.pool.run([&holding, released] {
                        holding.set_value();
                        released.wait();
                    }).ok());
        EXPECT_EQ(holding.get_future().wait_for(testing_support::wait_limit), std::future_status::ready)
            << "the pool never ran the holding body";
        auto args = core::json::json_value_from_str(R"({"dir":"/nonexistent","id":"x-1"})");
        ASSERT_TRUE(invoke(app, Call{"discard_job", std::move(args).value(), [&](Outcome o) {
                                         listed.set_value(std::move(o));
                                     }}));
        EXPECT_EQ(text_of(call_command(app, "voxcpm_local_status", "{}")).rfind("{\"installed\":", 0), 0u);
        // The window closes with the pool command still waiting: it is answered before the
        // application goes.
        app.close();
        release.set_value();
    }
    auto answer = listed.get_future();
    ASSERT_EQ(answer.wait_for(testing_support::wait_limit), std::future_status::ready)
        << "the command was never answered";
    EXPECT_EQ(error_of(answer.get()), "No such file or directory (os error 2)");
}

}  // namespace
