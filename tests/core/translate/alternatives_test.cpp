// Alternatives for one cue: the request built from the record's source, the cache that answers a
// second identical request without sending, a reply that cannot be used losing its cache file and
// stopping the other request, and the refusals that end the command before anything is sent.

#include "core/translate/alternatives.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/library/hashes.hpp"
#include "core/text/hex.hpp"
#include "core/translate/output.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::Cue;
using core::records::Task;
using testing_support::write_cues;

// A Gemini-form reply with one line.
std::string reply_with(std::uint32_t n, const std::string& km) {
    // The Khmer line is encoded as JSON twice: once as the value of km, then again when the whole
    // lines object becomes the string in "text". A quote or backslash in it therefore still reads
    // back correctly after both layers are parsed.
    const std::string text = "{\"lines\":[{\"n\":" + std::to_string(n) + ",\"km\":" +
                             *core::json::to_compact_json(core::json::JsonValue(km)) + "}]}";
    return R"({"candidates":[{"content":{"parts":[{"text":)" +
           *core::json::to_compact_json(core::json::JsonValue(text)) + "}]}}]}";
}

// The fixture holds one film on disk with its source, translation and record, and a scripted
// translator that stands in for the network. Tests judge a call by its result, by the requests in
// `asked` and by the number of cache files.
class Alternatives : public ::testing::Test {
protected:
    Alternatives() {
        film = testing_support::make_translate_film(tmp.path() / "film");
        settings.engine = core::records::GeminiTranslator{"gemini-x"};
        settings.out = film.dir / "film.km.srt";
        settings.options.from = "en";
        // Cue 12 is the fifth cue; 3 is there twice, the first of them counts.
        write_cues(source(), {{1, 0, 1000, std::nullopt, "One."},
                              {3, 2000, 3000, 2, "Three."},
                              {3, 3000, 3500, std::nullopt, "Three again."},
                              {5, 4000, 5000, std::nullopt, "Five."},
                              {12, 6000, 8000, 1, "Twelve."}});
        // Number 3 has one line here though the source has two, and cue 5 is present but empty,
        // which is what the refusal test needs.
        write_cues(settings.out, {{1, 0, 1000, std::nullopt, "មួយ"},
                                  {3, 2000, 3000, 2, "បី"},
                                  {5, 4000, 5000, std::nullopt, ""},
                                  {12, 6000, 8000, 1, "ដប់ពីរ"}});
        // The settings hold no source path; this record names it, so a call fails without it.
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_TRUE(write_translation_record({"film.en.srt", {}, {}, {}}, settings.out));
    }
    fs::path source() const { return film.dir / "film.en.srt"; }

    // Answers each request as `answer` says and keeps what was asked.
    Translator scripted(std::function<core::Result<std::string>(const TranslateRequest&, const core::jobs::ControlReceiver&)> answer) {
        // `answer` is copied so the translator can outlive the argument; `this` is not, so the
        // fixture has to outlive the translator.
        return [this, answer](const TranslateRequest& request, const core::jobs::ControlReceiver& control) {
            {
                // The two requests of one call can overlap, so the list needs the lock. It is
                // released before `answer` runs: a closer request waiting to be dropped would
                // otherwise hold up the shorter one whose reply drops it.
                std::lock_guard lock(mutex);
                asked.push_back(request);
            }
            return answer(request, control);
        };
    }
    static core::Result<std::string> fine(const TranslateRequest& request, const core::jobs::ControlReceiver&) {
        // The two tasks get different words, so a result with its fields swapped would fail the
        // comparison.
        return reply_with(request.lines[0].n, request.task == Task::shorter ? "ខ្លី" : "ជិត");
    }
    std::size_t cached_files() const {
        std::size_t n = 0;
        std::error_code ec;
        // A folder that was never made sets `ec` and counts as 0 instead of throwing.
        for (auto it = fs::directory_iterator(film.dir / ".work/translate/alternatives", ec);
             !ec && it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    testing_support::TempDir tmp;
    core::records::Film film;
    core::records::TranslateSettings settings;
    std::mutex mutex;
    // In order of arrival, so either task may be first. Tests read it without the lock, once the
    // call has returned.
    std::vector<TranslateRequest> asked;
};

TEST_F(Alternatives, BothLinesAreAskedOnceAndASecondIdenticalRequestSendsNothing) {
    auto first = translate_alternatives_for(settings, 12, scripted(fine));
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_EQ(*first, (core::records::Alternatives{"ខ្លី", "ជិត"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(cached_files(), 2u);

    auto second = translate_alternatives_for(settings, 12, scripted(fine));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(asked.size(), 2u);

    // Another model is another translator: asked again.
    settings.engine = core::records::GeminiTranslator{"gemini-y"};
    // Two more requests, 2 + 2 = 4: the files cached for the first model are not used for this
    // one.
    ASSERT_TRUE(translate_alternatives_for(settings, 12, scripted(fine)).ok());
    EXPECT_EQ(asked.size(), 4u);
}

TEST_F(Alternatives, TheCacheFileIsNamedByTheRequestAndTheTranslator) {
    ASSERT_TRUE(translate_alternatives_for(settings, 12, scripted(fine)).ok());
    // Written out by hand: the shorter request in field order, its line's keys in byte order.
    const std::string key =
        R"([{"task":"shorter","from":"en","register":"spoken","fit_length":false,"context":[],)"
        R"("lines":[{"km":"ដប់ពីរ","max_units":16,"n":12,"speaker":"S1","text":"Twelve."}],)"
        R"("glossary":{},"speakers":{}},{"gemini":{"model":"gemini-x"}}])";
    // The name comes from a hash of the exact bytes of the key, so a change in field order,
    // spacing or number form gives another name and old cache files are no longer found.
    const std::string name = core::text::to_hex_prefix(core::library::sha256_digest(key), 8) + ".json";
    EXPECT_TRUE(fs::exists(film.dir / ".work/translate/alternatives" / name)) << name;
}

// Cue 12 is fifth in the source, so the three before it are 3, 3 and 5. For number 3 counting
// starts at its first cue, which leaves only 1.
TEST_F(Alternatives, TheContextIsUpToThreeCuesBeforeTheFirstCueOfTheNumber) {
    settings.options.whole_scene = true;
    struct Case {
        std::uint32_t n;
        std::vector<std::uint32_t> context;
    } cases[] = {{1, {}}, {3, {1}}, {12, {3, 3, 5}}};
    // Cue 5 has no line here yet is still expected in the context of 12: the context follows the
    // source, not the translation.
    write_cues(settings.out, {{1, 0, 1, std::nullopt, "ក"}, {3, 0, 1, std::nullopt, "ខ"}, {12, 0, 1, std::nullopt, "គ"}});
    for (const Case& c : cases) {
        // Without this the count would grow to 4 in the second round and `asked[0]` would still be
        // a request of the first.
        asked.clear();
        ASSERT_TRUE(translate_alternatives_for(settings, c.n, scripted(fine)).ok()) << c.n;
        ASSERT_EQ(asked.size(), 2u);
        std::vector<std::uint32_t> context;
        for (const auto& line : asked[0].context) context.push_back(line.n);
        EXPECT_EQ(context, c.context) << c.n;
        EXPECT_EQ(asked[0].lines[0].text, c.n == 3 ? "Three." : asked[0].lines[0].text);
    }
}

TEST_F(Alternatives, AnEmptyShorterLineLosesItsCacheFileAndStopsTheCloserRequest) {
    std::atomic<bool> closer_dropped = false;
    auto answer = [&](const TranslateRequest& request, const core::jobs::ControlReceiver& control)
        -> core::Result<std::string> {
        // Blanks alone count as an empty line.
        if (request.task == Task::shorter) return reply_with(12, "  ");
        // The closer request waits until it is dropped.
        closer_dropped = control.wait_for_pause(testing_support::wait_limit);
        return core::fail(core::CoreError::paused());
    };
    // The message has to be the shorter request's, not the pause error that the dropped closer
    // request returns.
    auto refused = translate_alternatives_for(settings, 12, scripted(answer));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "The suggestion for cue 12 was unusable: the line came back empty.");
    EXPECT_TRUE(closer_dropped);
    EXPECT_EQ(cached_files(), 0u);

    // A reply that is no reply at all loses its file too; the other request's file stays.
    auto unreadable = [](const TranslateRequest& request, const core::jobs::ControlReceiver& c) -> core::Result<std::string> {
        // `fine` ignores its control, so this reply arrives even if the closer one has already
        // failed, and its file is the one left.
        if (request.task == Task::shorter) return fine(request, c);
        return std::string("not json");
    };
    EXPECT_FALSE(translate_alternatives_for(settings, 12, scripted(unreadable)).ok());
    EXPECT_EQ(cached_files(), 1u);
}

TEST_F(Alternatives, AReplyRejectedAsAWholeAnswersTheRejectionAndLosesItsFile) {
    struct Case {
        std::string reply;
        std::string message;
    } cases[] = {
        {reply_with(13, "ខ្លី"), "the cue numbers did not match the request: missing cue 12; cue 13 not asked for"},
        {R"({"candidates":[{"content":{"parts":[{"text":"{\"lines\":[{\"n\":12,\"km\":\"a\"},{\"n\":12,\"km\":\"b\"}]}"}]}}]})",
         "cue 12 came back twice"},
    };
    // Each round sends the same request, so the check for 0 files also guards the next round: a
    // file left behind would answer it from the cache and the new reply would never be read.
    for (const Case& c : cases) {
        auto answer = [&](const TranslateRequest& request, const core::jobs::ControlReceiver& control)
            -> core::Result<std::string> {
            if (request.task == Task::shorter) return c.reply;
            // ASSERT cannot be used in a lambda that returns a Result.
            EXPECT_TRUE(control.wait_for_pause(testing_support::wait_limit))
                << "the closer request was never dropped";
            return core::fail(core::CoreError::paused());
        };
        auto refused = translate_alternatives_for(settings, 12, scripted(answer));
        ASSERT_FALSE(refused.ok()) << c.message;
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(cached_files(), 0u) << c.message;
    }
}

TEST_F(Alternatives, RefusalsComeBeforeAnythingIsSent) {
    struct Case {
        std::uint32_t n;
        std::string message;
    } cases[] = {
        {7, "Cue 7 is not in the source file."},
        {5, "Cue 5 has no Khmer yet. Retranslate it first."},
    };
    for (const Case& c : cases) {
        auto refused = translate_alternatives_for(settings, c.n, scripted(fine));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), c.message);
    }
    // Cue 12 is otherwise answerable, so the lost record is the only reason left to refuse.
    fs::remove(core::records::edit_state_file_path(settings.out));
    auto no_record = translate_alternatives_for(settings, 12, scripted(fine));
    ASSERT_FALSE(no_record.ok());
    EXPECT_EQ(no_record.error().message(), "This translation has no record of its source file.");
    EXPECT_TRUE(asked.empty());
}

}  // namespace
