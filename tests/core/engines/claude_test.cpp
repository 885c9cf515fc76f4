// The claude translator against a stand-in agent: where it is found (and that without a home
// folder the current folder is never searched), its exact command line, environment, folder and
// input, how each ending of a run is judged, a pause that kills it, and the reading of a saved reply.
// Also the test translator that answers from a replay file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/claude.hpp"
#include "core/engines/fixture.hpp"
#include "core/engines/translator.hpp"
#include "core/json/json.hpp"
#include "core/translate/translator.hpp"
#include "tests/support/fake_claude.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace core::engines;
using core::records::RequestLine;
using core::records::Task;
using core::translate::TranslateRequest;
using testing_support::FakeClaude;
using testing_support::write_file;
namespace fs = std::filesystem;

// Two lines that differ on purpose: cue 7 has a second value and quotes in its text, which must
// survive the JSON encoding, and cue 8 leaves the optional values out.
TranslateRequest claude_request(Task task = Task::translate) {
    TranslateRequest r;
    r.task = task;
    r.from = "en";
    r.lines = {RequestLine{7, "S2", "Go \"now\"", std::nullopt, std::nullopt},
               RequestLine{8, std::nullopt, "Stop.", std::nullopt, std::nullopt}};
    return r;
}

class ClaudeAgent : public ::testing::Test {
protected:
    ClaudeAgent() {
        // The two ANTHROPIC values are there to be removed before the agent starts, and
        // MORV_TEST_MARK to be passed on. Together they show that the environment is filtered and
        // not simply emptied.
        env.set("MORV_BIN_DIR", (tmp.path() / "bin").string())
            .set("HOME", (tmp.path() / "home").string())
            .set("TMPDIR", (tmp.path() / "tmp").string())
            .set("ANTHROPIC_API_KEY", "sk-should-not-reach")
            .set("ANTHROPIC_AUTH_TOKEN", "tok-should-not-reach")
            .set("MORV_TEST_MARK", "kept");
        // The run makes its own folder below this one, so this one has to exist beforehand.
        fs::create_directories(tmp.path() / "tmp");
    }
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    FakeClaude fake{tmp.path() / "bin"};
    core::jobs::JobControl control;
};

TEST_F(ClaudeAgent, RunsWithItsExactArgumentsEnvironmentFolderAndInput) {
    fake.answer(R"({"is_error":false,"structured_output":{"lines":[{"n":7,"km":"ទៅ"}]}})");
    auto reply = claude_translate("sonnet", claude_request(), control.subscribe());
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    // The reply is handed back byte for byte; picking the lines out of it is the work of
    // parse_claude_reply.
    EXPECT_EQ(*reply, R"({"is_error":false,"structured_output":{"lines":[{"n":7,"km":"ទៅ"}]}})");

    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    const pid_t pid = runs[0];
    // Order and count both matter here. The empty strings after --tools and --setting-sources are
    // real arguments: were they dropped, the next flag would be taken as the value. The prompt and
    // the schema come from the program's own functions, so this checks that they are passed on
    // whole, not how they are worded.
    const std::vector<std::string> expected = {"-p",
                                               "--output-format",
                                               "json",
                                               "--model",
                                               "sonnet",
                                               "--system-prompt",
                                               core::translate::translate_system_prompt(claude_request()),
                                               "--tools",
                                               "",
                                               "--strict-mcp-config",
                                               "--setting-sources",
                                               "",
                                               "--no-session-persistence",
                                               "--disable-slash-commands",
                                               "--json-schema",
                                               *core::json::to_compact_json(core::translate::lines_schema())};
    EXPECT_EQ(fake.args(pid), expected);
    // The lines to translate travel as the agent's input and are no part of its arguments.
    EXPECT_EQ(fake.input(pid),
              *core::json::to_compact_json(core::translate::translate_user_content(claude_request())));
    const std::string environment = fake.env(pid);
    // The name is searched together with its equals sign, so the variable must be absent
    // altogether; an empty value would fail too.
    EXPECT_EQ(environment.find("ANTHROPIC_API_KEY="), std::string::npos);
    EXPECT_EQ(environment.find("ANTHROPIC_AUTH_TOKEN="), std::string::npos);
    EXPECT_NE(environment.find("MORV_TEST_MARK=kept\n"), std::string::npos);

    // A folder of its own under the temporary folder, closed to every other account.
    const fs::path cwd = fake.cwd(pid);
    // Compares the folders themselves and not their spelling, so a temporary path that runs
    // through a symbolic link still matches.
    EXPECT_TRUE(fs::equivalent(cwd.parent_path(), tmp.path() / "tmp")) << cwd;
    struct stat st {};
    // The folder is looked at after claude_translate has returned, so it must outlast the run;
    // removing it at the end of the call would fail here.
    ASSERT_EQ(::stat(cwd.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

// An object with is_error true is an error even at exit code 0, and one with is_error false is a
// reply even at exit code 1. Only when the output is no such object does the exit code decide:
// nonzero gives the trimmed error output, cut to 300 characters, and zero gives the output as it
// stands. So "[1]" with code 2 is a stop although it is valid JSON, and a result of 7, not being
// text, gives no reason.
TEST_F(ClaudeAgent, EachEndingOfARunIsJudgedInOrder) {
    const std::string thousand(1000, 'e');
    struct Case {
        std::string out, err;
        int code;
        std::string expected;  // the error's start, or "reply:" and the reply
    } cases[] = {
        {R"({"is_error":true,"result":"limit reached"})", "", 0,
         "Claude could not run (limit reached). Check the internet connection and your Claude usage limit, then "
         "resume; the translation continues from this batch."},
        {R"({"is_error":true,"result":7})", "", 1, "Claude could not run (no reason given)."},
        {R"({"is_error":false,"result":"{}"})", "ignored", 1, R"(reply:{"is_error":false,"result":"{}"})"},
        {"", "  not signed in \n", 1, "Claude stopped: not signed in. Check that `claude` is signed in, then resume."},
        {"[1]", thousand, 2, "Claude stopped: " + std::string(300, 'e') + ". Check"},
        {"plain words", "", 0, "reply:plain words"},
    };
    for (const Case& c : cases) {
        fake.answer(c.out, c.err, c.code);
        auto reply = claude_translate("m", claude_request(), control.subscribe());
        if (c.expected.starts_with("reply:")) {
            ASSERT_TRUE(reply.ok()) << c.out << ": " << reply.error().message();
            // Drops the six characters of "reply:" and compares the rest in full, while errors are
            // compared by their start only.
            EXPECT_EQ(*reply, c.expected.substr(6));
        } else {
            ASSERT_FALSE(reply.ok()) << c.out;
            EXPECT_TRUE(reply.error().message().starts_with(c.expected)) << reply.error().message();
        }
    }

    // An input the agent never took is the I/O error, whatever the agent printed.
    core::process::ChildExit exit;
    exit.stdout_bytes = R"({"lines":[]})";
    // The output above it reads as a usable reply, so the error shows that a failed input is
    // judged before the output.
    exit.input_error = std::make_error_code(std::errc::broken_pipe);
    auto judged = claude_outcome(exit);
    ASSERT_FALSE(judged.ok());
    EXPECT_EQ(judged.error().message(), core::CoreError::io(*exit.input_error).message());
}

TEST_F(ClaudeAgent, APauseKillsTheAgentAndLeavesNoProcess) {
    fake.answer("{}");
    fake.sleep_first(60);
    // claude_translate holds this thread until the run ends, so the pause has to come from another
    // one.
    std::thread pauser([&] {
        // Waiting for the sleep makes sure that the pause meets a running agent and not one still
        // to be started. It is an EXPECT because an ASSERT would leave the lambda before
        // control.set(1), and the run would get no pause at all.
        EXPECT_TRUE(testing_support::wait_until([&] {
            auto runs = fake.runs();
            return !runs.empty() && fake.sleeping(runs[0]);
        })) << "the agent never began its sleep";
        control.set(1);
    });
    auto reply = claude_translate("m", claude_request(), control.subscribe());
    // Joined before the first ASSERT: leaving the test with the thread still joinable would end
    // the whole test program.
    pauser.join();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, core::CoreError::Kind::Paused);
    // Reaped, not left as a zombie.
    EXPECT_TRUE(testing_support::comes_to_be_reaped(fake.runs()[0]));
}

// The agent's answer is read whole: one without end stops it and what it started, and the batch
// fails with the sentence instead of the program running out of memory.
TEST_F(ClaudeAgent, AnAnswerWithoutEndStopsTheAgent) {
    const auto ids = tmp.path() / "ids";
    testing_support::write_program(fake.program(), "cat > /dev/null\n" + testing_support::starts_a_child(ids) +
                                                       "printf '{\"type\":\"result\",\"is_error\":false,\"result\":\"'\n"
                                                       "exec yes ក\n");
    auto reply = claude_translate("m", claude_request(), control.subscribe());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message(), "The output of claude was larger than 20 MB, so claude was stopped.");
    // The child's output may be silent, so it would not end by itself when the agent does; it has
    // to be stopped as well.
    EXPECT_EQ(testing_support::left_of(ids), "");
}

TEST(FindClaude, HelperFoldersThenTheHomeFolderNeverTheCurrentFolder) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    const fs::path bin = tmp.path() / "bin", home = tmp.path() / "home";
    fs::create_directories(bin);
    // PATH names a folder that is not created, so a claude installed on the machine cannot be
    // found in place of the test's own programs, and USERPROFILE is unset so that it cannot lend a
    // home folder.
    env.set("MORV_BIN_DIR", bin.string()).set("PATH", (tmp.path() / "empty").string()).unset("USERPROFILE");
    // The current folder is set to one the test controls, because programs are later put there as
    // bait.
    env.set("HOME", home.string()).chdir(tmp.path());

    // The second home name alone.
    testing_support::write_program(home / ".claude/local/claude", "exit 0\n");
    EXPECT_EQ(*find_claude(), home / ".claude/local/claude");
    // A folder under the first name does not count; a file does, and comes first.
    fs::create_directories(home / ".local/bin/claude");
    EXPECT_EQ(*find_claude(), home / ".claude/local/claude");
    // The folder is empty, so a plain remove takes it away and frees the name for a file.
    fs::remove(home / ".local/bin/claude");
    testing_support::write_program(home / ".local/bin/claude", "exit 0\n");
    EXPECT_EQ(*find_claude(), home / ".local/bin/claude");
    // One in the helper folders wins over both.
    testing_support::write_program(bin / "claude", "exit 0\n");
    EXPECT_EQ(*find_claude(), bin / "claude");

    // Without a home folder, the same names under the current folder are never taken.
    fs::remove(bin / "claude");
    // With an empty home, ".local/bin/claude" joined to it would be a relative path, and from the
    // current folder it would lead to this program. The same goes for the next one.
    testing_support::write_program(tmp.path() / ".local/bin/claude", "exit 0\n");
    testing_support::write_program(tmp.path() / ".claude/local/claude", "exit 0\n");
    env.unset("HOME");
    // The first turn leaves HOME unset and the second sets it to an empty text; both count as
    // having no home folder.
    for (const char* home_value : {static_cast<const char*>(nullptr), ""}) {
        if (home_value) env.set("HOME", home_value);
        auto missing = find_claude();
        ASSERT_FALSE(missing.ok()) << *missing;
        EXPECT_EQ(missing.error().message(), claude_missing_message);
        // And nothing is run: the translator answers the same sentence.
        core::jobs::JobControl control;
        auto run =
            run_translator(core::records::ClaudeTranslator{"m"}, claude_request(), {}, control.subscribe());
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().message(), claude_missing_message);
    }
}

// The lines keep the order of the reply, 2 before 1, with unknown members skipped and an empty
// Khmer text accepted. structured_output is taken before result, but null lines in it fall back to
// the result text, where spaces around the JSON do no harm. 4294967295 is the largest cue number
// that fits in 32 bits.
TEST(ClaudeReply, SavedRepliesAreReadFromTheStructuredOutputOrTheResultText) {
    using Lines = std::vector<std::pair<std::uint32_t, std::string>>;
    struct Read {
        std::string bytes;
        Lines lines;
    } reads[] = {
        {R"({"structured_output":{"lines":[{"n":2,"km":"ខ","x":1},{"n":1,"km":""}]},"result":"ignored"})",
         {{2, "ខ"}, {1, ""}}},
        {R"({"structured_output":{"lines":null},"result":"  {\"lines\":[{\"n\":4294967295,\"km\":\"ក\"}]} \n"})",
         {{4294967295u, "ក"}}},
        {R"({"result":"{\"lines\":[]}"} )", {}},
    };
    for (const Read& r : reads) {
        auto parsed = parse_claude_reply(r.bytes);
        ASSERT_TRUE(parsed.ok()) << r.bytes << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, r.lines) << r.bytes;
    }

    const std::string no_lines = "the reply had no lines";
    const std::string bad_line = "a line in the reply had no cue number or no Khmer";
    // The bytes must be JSON as a whole before is_error is looked at, so one stray character after
    // a refusal gives the JSON error and not the quota sentence. A cue number must be a whole
    // number within 32 bits: 3.0, -1, "3" and 4294967296 all fail. One bad line refuses the entire
    // reply, even when the line before it is good.
    struct Refused {
        std::string bytes, message;  // the message's start
    } refusals[] = {
        {"not json", "could not read JSON: "},
        {R"({"is_error":true,"result":"quota"}x)", "could not read JSON: "},
        {R"({"is_error":true,"result":"quota"})",
         "Claude refused the run (quota). If it is a usage limit, wait for it to reset, then resume."},
        {R"({"is_error":true})", "Claude refused the run (no reason given)."},
        {R"({"structured_output":{"lines":{}}})", no_lines},
        {R"({"result":"[1,2]"})", no_lines},
        {R"({"result":"3"})", no_lines},
        {R"({"result":"{\"lines\":\"x\"}"})", no_lines},
        {R"({"result":"here you go"})", "the reply was not the JSON asked for ("},
        {R"({})", "the reply was not the JSON asked for ("},
        {R"({"structured_output":{"lines":[{"n":3.0,"km":"ក"}]}})", bad_line},
        {R"({"structured_output":{"lines":[{"n":-1,"km":"ក"}]}})", bad_line},
        {R"({"structured_output":{"lines":[{"n":"3","km":"ក"}]}})", bad_line},
        {R"({"structured_output":{"lines":[{"n":3,"km":null}]}})", bad_line},
        {R"({"structured_output":{"lines":[{"n":4294967296,"km":"ក"}]}})", bad_line},
        {R"({"structured_output":{"lines":[{"n":1,"km":"ក"},5]}})", bad_line},
    };
    for (const Refused& r : refusals) {
        auto parsed = parse_claude_reply(r.bytes);
        ASSERT_FALSE(parsed.ok()) << r.bytes;
        EXPECT_TRUE(parsed.error().message().starts_with(r.message)) << r.bytes << ": " << parsed.error().message();
    }
    // The translate step reads a claude choice's saved reply with this reader.
    EXPECT_EQ(*core::translate::parse_translator_reply(core::records::ClaudeTranslator{"m"}, reads[0].bytes),
              reads[0].lines);
}

// The key "1" stands twice in the file and the later value wins. The answer is JSON inside JSON:
// the lines are written as text, and that text is encoded again as a string within the candidates.
TEST(FixtureTranslator, AnswersFromTheReplayFileInGeminisForm) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // A delay set in the environment of the test run would otherwise slow these calls.
    env.unset("MORV_FIXTURE_DELAY_MS");
    const fs::path replay = tmp.path() / "replay.json";
    write_file(replay, R"({"1":"old","1":"មួយ","8":"ប្រាំបី"})");
    core::jobs::JobControl control;

    TranslateRequest asked = claude_request();
    // Puts cue 1 in front, so cues 1, 7 and 8 are asked for while the file knows only 1 and 8.
    asked.lines.insert(asked.lines.begin(), RequestLine{1, std::nullopt, "One.", std::nullopt, std::nullopt});
    const std::string text = R"({"lines":[{"km":"មួយ","n":1},{"km":"ប្រាំបី","n":8}]})";
    const std::string expected = R"({"candidates":[{"content":{"parts":[{"text":)" +
                                 *core::json::to_compact_json(core::json::JsonValue(text)) +
                                 R"(}]},"finishReason":"STOP"}]})";
    auto reply = fixture_translate(replay, asked, control.subscribe());
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(*reply, expected);  // cue 7 is not in the file: left out
    // The same bytes are expected through run_translator, and the reader for this translator must
    // get the lines back out of them.
    EXPECT_EQ(*run_translator(core::records::FixtureTranslator{replay}, asked, {}, control.subscribe()), expected);
    EXPECT_EQ(*core::translate::parse_translator_reply(core::records::FixtureTranslator{replay}, *reply),
              (ReplyLines{{1, "មួយ"}, {8, "ប្រាំបី"}}));

    // Shorter keeps 3/5 of each current line, plus one character; a line without one is left out.
    TranslateRequest shorter = claude_request(Task::shorter);
    // Ten characters give 10 * 3/5 + 1 = 7, and one gives 0 + 1 = 1, so it stays whole. The count
    // is in characters, not bytes, as each of these takes three bytes in UTF-8. An empty current
    // line stays in the reply as an empty one, unlike cue 4, which has none.
    shorter.lines = {RequestLine{1, std::nullopt, "a", "ក១២៣៤៥៦៧៨៩", std::nullopt},
                     RequestLine{2, std::nullopt, "b", "ក", std::nullopt},
                     RequestLine{3, std::nullopt, "c", "", std::nullopt},
                     RequestLine{4, std::nullopt, "d", std::nullopt, std::nullopt}};
    auto cut = parse_lines_reply(*fixture_translate(replay, shorter, control.subscribe()));
    ASSERT_TRUE(cut.ok()) << cut.error().message();
    EXPECT_EQ(*cut, (ReplyLines{{1, "ក១២៣៤៥៦"}, {2, "ក"}, {3, ""}}));

    // The file is read for every task, shorter too.
    for (const std::string& content : {std::string(R"({"x":"a"})"), std::string("[1]"), std::string("{\"1\":\"\xff\"}")}) {
        write_file(replay, content);
        auto refused = fixture_translate(replay, shorter, control.subscribe());
        ASSERT_FALSE(refused.ok()) << content;
        EXPECT_TRUE(refused.error().message().starts_with("could not read JSON: ") ||
                    refused.error().kind == core::CoreError::Kind::Io)
            << refused.error().message();
    }
    EXPECT_EQ(fixture_translate(tmp.path() / "gone.json", asked, control.subscribe()).error().kind,
              core::CoreError::Kind::Io);
}

TEST(FixtureTranslator, APauseEndsItsDelayAtOnce) {
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    // Ten minutes, so a delay that did not listen for the pause would be plain to see.
    env.set("MORV_FIXTURE_DELAY_MS", "600000");
    write_file(tmp.path() / "replay.json", "{}");
    core::jobs::JobControl control;
    // The pause may come before the delay begins or in the middle of it; both orders must end in
    // Paused, so the thread waits for nothing.
    std::thread pauser([&] { control.set(1); });
    auto reply = fixture_translate(tmp.path() / "replay.json", claude_request(), control.subscribe());
    pauser.join();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, core::CoreError::Kind::Paused);
}

}  // namespace
