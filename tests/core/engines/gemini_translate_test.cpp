// The Gemini translator: the system prompt, user content and body it sends, the one call against
// a loopback server (address, key header, refusals in sentences, a pause that drops the request)
// and the reading of a saved reply.

#include "core/engines/gemini_translate.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engines/translator.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/translate/translator.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using namespace core::engines;
using core::records::RequestLine;
using core::records::Task;
using core::translate::TranslateRequest;
using testing_support::LoopbackServer;

// One cue with a speaker, no Khmer and no limit of units. The quotes in its text make the tests
// show that it is escaped properly on its way into JSON.
TranslateRequest gemini_request(Task task = Task::translate) {
    TranslateRequest r;
    r.task = task;
    r.from = "en";
    r.lines = {RequestLine{7, "S2", "Go \"now\"", std::nullopt, std::nullopt}};
    return r;
}

TEST(TranslatePrompt, ItsLinesByTaskLengthRuleAndContext) {
    struct Case {
        Task task;
        std::string from;
        bool fit_length;
        bool context;
        // The number of lines in the whole prompt, so a line added or lost anywhere is noticed
        // even though the text of the last one alone is compared.
        std::size_t count;
        std::string last;
    };
    const std::string length_rule =
        R"("max_units" is how much Khmer fits in the cue's time, counted as consonants and independent vowels that start a syllable cluster (vowel signs and marks are free). Keep each line at or under its max_units by choosing shorter wording, not by dropping meaning.)";
    const std::string context_line =
        R"("context" holds the lines just before these, with their Khmer. Use them for tone and continuity. Do not return them.)";
    // The second case has one line more than the first, the length rule; its context line takes
    // the place of "Translate each cue on its own." The task `shorter` brings the length rule
    // although fit_length is false, since the rule is what that task is about.
    const std::vector<Case> cases = {
        {Task::translate, "en", false, false, 8, "Translate each cue on its own."},
        {Task::translate, "zh", true, true, 9, context_line},
        {Task::shorter, "en", false, false, 8, length_rule},
        {Task::closer, "EN", false, false, 7,
         "Each cue has its current Khmer in \"km\". Rewrite it to follow the the source language \"text\" more "
         "closely, word for word where Khmer allows."},
    };
    for (const Case& c : cases) {
        TranslateRequest r = gemini_request(c.task);
        r.from = c.from;
        r.fit_length = c.fit_length;
        if (c.context) r.context = {RequestLine{6, std::nullopt, "Hi", "សួស្តី", std::nullopt}};
        const std::string prompt = core::translate::translate_system_prompt(r);
        const auto lines = testing_support::lines_of(prompt);
        EXPECT_EQ(lines.size(), c.count) << prompt;
        EXPECT_EQ(lines.back(), c.last);
        // Newlines stand between the lines and not after the last one.
        EXPECT_NE(prompt.back(), '\n');
    }
    TranslateRequest zh = gemini_request();
    zh.from = "zh";
    // The member ends in an underscore because `register` is a reserved word in C++.
    zh.register_ = core::records::Register::literal;
    const auto lines = testing_support::lines_of(core::translate::translate_system_prompt(zh));
    EXPECT_EQ(lines[0],
              "You write Khmer lines for a film dub from Chinese subtitles. Each Khmer line is spoken by a voice actor "
              "in place of the original line, inside the same cue.");
    EXPECT_EQ(lines[1],
              R"(Answer with JSON only: {"lines": [{"n": <cue number>, "km": "<Khmer>"}]}, one entry for every cue in "lines", with exactly the same cue numbers and no others.)");
    EXPECT_EQ(lines[5], "Register: stay close to the source wording and sentence structure, while still correct Khmer.");
    EXPECT_EQ(lines[6], "Translate the \"text\" of each cue from Chinese into Khmer.");
}

// The user content is JSON that travels as a string inside the JSON body, so it is encoded twice
// and its quotes are escaped once more in the body.
TEST(GeminiTranslateBody, KeysInByteOrderCompactAndTheThinkingLevel) {
    TranslateRequest r = gemini_request();
    r.glossary = {{"Sok", "សុខ"}};
    r.speakers = {{"S2", "Dara"}};
    // The second line has what the first lacks, Khmer and a limit, and lacks its speaker. The
    // expected text shows that a missing value leaves out its key, while an empty context is still
    // written as [].
    r.lines.push_back(RequestLine{8, std::nullopt, "x", "ក", 3});
    const std::string content = *core::json::to_compact_json(core::translate::translate_user_content(r));
    EXPECT_EQ(content,
              R"({"context":[],"glossary":{"Sok":"សុខ"},"lines":[{"n":7,"speaker":"S2","text":"Go \"now\""},{"km":"ក","max_units":3,"n":8,"text":"x"}],"speakers":{"S2":"Dara"}})");

    // The model's name does not appear in the body, as it goes into the address; here it decides
    // whether there is a thinking level.
    const core::json::JsonValue body = gemini_translate_body(r, "gemini-3.8-flash");
    const std::string text = *core::json::to_compact_json(body);
    const std::string schema =
        R"({"properties":{"lines":{"items":{"properties":{"km":{"type":"string"},"n":{"type":"integer"}},"required":["n","km"],"type":"object"},"type":"array"}},"required":["lines"],"type":"object"})";
    const std::string expected =
        R"({"contents":[{"parts":[{"text":)" + *core::json::to_compact_json(core::json::JsonValue(content)) +
        R"(}],"role":"user"}],"generationConfig":{"responseJsonSchema":)" + schema +
        R"(,"responseMimeType":"application/json","thinkingConfig":{"thinkingLevel":"LOW"}},"systemInstruction":{"parts":[{"text":)" +
        *core::json::to_compact_json(core::json::JsonValue(core::translate::translate_system_prompt(r))) + "}]}}";
    EXPECT_EQ(text, expected);

    // The names beginning with "gemini-2" get no thinkingConfig. The others do, even the bare
    // "gemini", so a name without a version is treated like a newer model.
    for (const auto& [model, thinks] : std::vector<std::pair<std::string, bool>>{
             {"gemini-2.5-flash", false}, {"gemini-2", false}, {"gemini", true}, {"gemini-3.8-flash", true}}) {
        const core::json::JsonValue built = gemini_translate_body(r, model);
        const auto* config = built.find("generationConfig");
        EXPECT_EQ(config->find("thinkingConfig") != nullptr, thinks) << model;
    }
}

// The candidates are put in as raw JSON, so the caller passes a complete list.
std::string reply_with(const std::string& candidates) { return R"({"candidates":)" + candidates + "}"; }
// Unlike reply_with, this encodes its text as a JSON string, so quotes and newlines may be given
// as they are. It makes one candidate with a single part.
std::string text_reply(const std::string& text) {
    return reply_with(R"([{"content":{"parts":[{"text":)" +
                      *core::json::to_compact_json(core::json::JsonValue(text)) + "}]}}]");
}

TEST(ParseLinesReply, AnswersAndEveryRefusal) {
    // White space around the JSON is accepted, and two entries for cue 5 both come back in their
    // order: repeated numbers are not merged or refused at this step.
    auto two = parse_lines_reply(text_reply("\n {\"lines\":[{\"n\":5,\"km\":\"ក\"},{\"n\":5,\"km\":\"ខ\"}]} \n"));
    ASSERT_TRUE(two.ok()) << two.error().message();
    EXPECT_EQ(*two, (ReplyLines{{5, "ក"}, {5, "ខ"}}));
    // The part marked as a thought is skipped and the other two are joined into {"lines":[]},
    // which neither of them is alone. The second candidate is not read; its "no" would have broken
    // the JSON.
    auto thoughts = parse_lines_reply(reply_with(
        R"([{"content":{"parts":[{"text":"let me think","thought":true},{"text":"{\"lines\":"},{"text":"[]}"}]}},{"content":{"parts":[{"text":"no"}]}}])"));
    ASSERT_TRUE(thoughts.ok()) << thoughts.error().message();
    // An empty list of lines is a valid answer and not an error.
    EXPECT_TRUE(thoughts->empty());

    // The cut-off reply holds complete JSON and is refused all the same, for its finishReason. A
    // cue number must fit in 32 bits without a sign: -1 is below the range, and 4294967296 is one
    // more than its largest value. Code fences around the JSON are not stripped. Bytes that are
    // not JSON at all have a sentence of their own.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"promptFeedback":{"blockReason":"SAFETY"}})", "Gemini gave no answer (SAFETY)"},
        {"{}", "Gemini gave no answer (no answer)"},
        {reply_with(R"([{"content":{"parts":[{"text":"{\"lines\":[]}"}]},"finishReason":"MAX_TOKENS"}])"),
         "the reply was cut off at the length limit"},
        {text_reply("```json\n{\"lines\":[]}\n```"), "the reply was not the JSON asked for ("},
        {text_reply(R"({"lines":[{"n":-1,"km":"x"}]})"), "the reply was not the JSON asked for ("},
        {text_reply(R"({"lines":[{"n":4294967296,"km":"x"}]})"), "the reply was not the JSON asked for ("},
        {"not json", "could not read JSON: "},
    };
    for (const auto& [bytes, start] : cases) {
        auto parsed = parse_lines_reply(bytes);
        ASSERT_FALSE(parsed.ok()) << bytes;
        // Some of the sentences go on with the parser's own words, so only their beginnings are
        // compared.
        EXPECT_TRUE(parsed.error().message().starts_with(start)) << parsed.error().message();
    }

    // The test replay answers in Gemini's form; the claude agent's reply is its own.
    EXPECT_TRUE(core::translate::parse_translator_reply(core::records::FixtureTranslator{"x"}, text_reply(R"({"lines":[]})")).ok());
    EXPECT_FALSE(core::translate::parse_translator_reply(core::records::ClaudeTranslator{"sonnet"}, "{}").ok());
}

TEST(GeminiErrorMessage, TheServicesWordsOrTheFirstCharacters) {
    EXPECT_EQ(gemini_error_message(R"({"error":{"message":"API key not valid"}})"), "API key not valid");
    // A message that is not a string is of no use, so the body itself is shown.
    EXPECT_EQ(gemini_error_message(R"({"error":{"message":5}})"), R"({"error":{"message":5}})");
    std::string long_khmer;
    for (int i = 0; i < 250; ++i) long_khmer += "ក";
    // The limit is 200 characters and not bytes. This letter takes three bytes in UTF-8, so 600
    // bytes remain and no character is split.
    EXPECT_EQ(gemini_error_message(long_khmer).size(), 200u * 3);
}

// Holds a store with a saved key, a loopback server and a job control. Each test gives the server
// its answers, sends requests through `call` and then looks at what the server saw.
class GeminiTranslate : public ::testing::Test {
protected:
    GeminiTranslate() {
        store->put("com.morvell.app", "gemini", "g-secret");
        core::keys::set_credential_store(store);
    }
    // The store belongs to the process, so the one with the key is replaced by an empty one before
    // the next test.
    ~GeminiTranslate() override {
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }
    void answer_with(int status, std::string body) {
        // Captures by value, because the script is used after this function has returned and its
        // parameters are gone.
        server.script([=](const LoopbackServer::Seen&, std::size_t) {
            LoopbackServer::Answer answer;
            answer.status = status;
            answer.body = body;
            return answer;
        });
    }
    // The version is part of the root that is passed in. The default model is the one that the
    // sentence for status 404 names.
    core::Result<std::string> call(const std::string& model = "gemini-x") {
        return gemini_translate(server.url() + "/v1beta", model, gemini_request(), control.subscribe());
    }

    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
    LoopbackServer server;
    core::jobs::JobControl control;
};

TEST_F(GeminiTranslate, SendsTheBodyWithTheKeyAndAnswersTheReplyUnchanged) {
    // A body that is not JSON shows that the call hands the bytes on without reading them; finding
    // fault with them is left to parse_lines_reply.
    answer_with(200, "not even json");
    auto reply = call("gemini-x");
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(*reply, "not even json");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-x:generateContent");
    EXPECT_EQ(seen[0].header("x-goog-api-key"), "g-secret");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].body,
              *core::json::to_compact_json(gemini_translate_body(gemini_request(), "gemini-x")));

    // Through the translator choice, to the roots the application holds.
    VendorRoots roots;
    roots.gemini = server.url() + "/v1beta";
    ASSERT_TRUE(
        run_translator(core::records::GeminiTranslator{"m"}, gemini_request(), roots, control.subscribe())
            .ok());
    // Both the root and the model were taken from what run_translator was given.
    EXPECT_EQ(server.requests().back().target, "/v1beta/models/m:generateContent");
}

// Statuses 401 and 403 blame the key whatever the body says, but 400 does so only when the message
// speaks of an "API key"; the same words in small letters get the general sentence. Statuses
// without a sentence of their own, such as 402, get that one too. In the last case the body is not
// JSON and is quoted as it stands, with the invalid byte 0xFF turned into the replacement
// character, EF BF BD in UTF-8.
TEST_F(GeminiTranslate, EveryRefusalHasItsSentence) {
    const std::string key_words = R"({"error":{"message":"API key not valid"}})";
    const std::string other = R"({"error":{"message":"bad"}})";
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {400, key_words, "Gemini did not accept the key (API key not valid). Save a new key, then resume."},
        {400, R"({"error":{"message":"api key"}})", "Gemini answered 400 Bad Request (api key). Resume to try again."},
        {401, other, "Gemini did not accept the key (bad). Save a new key, then resume."},
        {403, other, "Gemini did not accept the key (bad). Save a new key, then resume."},
        {404, other, "Gemini does not know the model `gemini-x` (bad). Change the model in Settings, then resume."},
        {429, other, "Gemini refused the run for now (bad). Check your quota or wait a minute, then resume."},
        {402, other, "Gemini answered 402 Payment Required (bad). Resume to try again."},
        {599, "oops \xFF", "Gemini answered 599 <unknown status code> (oops \xEF\xBF\xBD). Resume to try again."},
    };
    for (const auto& [status, body, sentence] : cases) {
        // Gives the server a new script for each case, so an answer does not carry over from the
        // one before.
        answer_with(status, body);
        auto reply = call();
        ASSERT_FALSE(reply.ok()) << status;
        EXPECT_EQ(reply.error().message(), sentence);
    }
}

TEST_F(GeminiTranslate, NoKeyUnreachableAndCutOff) {
    store = std::make_shared<testing_support::MemoryCredentialStore>();
    core::keys::set_credential_store(store);
    EXPECT_EQ(call().error().message(), "No Gemini key is saved. Add it on this screen or in Settings, then resume.");
    // The missing key is noticed before anything is sent.
    EXPECT_TRUE(server.requests().empty());

    store->put("com.morvell.app", "gemini", "g-secret");
    core::keys::set_credential_store(store);
    // An address where nothing listens, so the connection itself fails and no status comes back.
    const std::string nowhere = testing_support::closed_loopback_url() + "/v1beta";
    auto unreachable = gemini_translate(nowhere, "secret-model", gemini_request(), control.subscribe());
    const std::string text = unreachable.error().message();
    EXPECT_TRUE(text.starts_with("Could not reach Gemini: ")) << text;
    EXPECT_TRUE(text.ends_with(". Check the connection, then resume.")) << text;
    // The model is part of the address, so finding it here would mean that the address had got
    // into the sentence shown to the user.
    EXPECT_EQ(text.find("secret-model"), std::string::npos) << text;

    // Here the server is reached but its reply breaks off, which has a different sentence from a
    // failed connection.
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.cut_off = true;
        return answer;
    });
    const std::string cut = call().error().message();
    EXPECT_TRUE(cut.starts_with("The reply from Gemini was cut off: ")) << cut;
    EXPECT_TRUE(cut.ends_with(". Resume to try again.")) << cut;
}

TEST_F(GeminiTranslate, APauseDropsTheRequestAndOneAskedBeforeSendsNothing) {
    server.script([](const LoopbackServer::Seen&, std::size_t) {
        LoopbackServer::Answer answer;
        answer.hold = true;
        return answer;
    });
    std::thread pauser([&] {
        // The pause is set once the request is known to be waiting at the server, so it is a
        // request under way that is dropped.
        server.wait_until_held();
        control.set(1);
    });
    auto reply = call();
    // Joined before the first ASSERT, which could leave the test while the thread is still
    // joinable and so end the program.
    pauser.join();
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().is_paused());
    EXPECT_EQ(server.requests().size(), 1u);

    // Already paused: nothing goes out.
    auto again = call();
    // The control is still set to 1 from the first call, and the count of requests below stays at
    // one.
    EXPECT_TRUE(again.error().is_paused());
    EXPECT_EQ(server.requests().size(), 1u);
    // Lets go of the answer that has been held since the first call.
    server.release();
}

}  // namespace
