// chain.json and the "chain://state" payload.

#include "core/records/chain.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::from_json_bytes;
using core::json::to_compact_json;
using core::json::to_pretty_json;
using testing_support::read_text;
using testing_support::write_file;

// Reads a text that must be refused and hands back the message. EXPECT is used because a fatal
// ASSERT can't stand in a function that returns a value, so the helper carries on after a failed
// check.
std::string chain_error(std::string_view text) {
    auto read = from_json_bytes<Chain>(text);
    EXPECT_FALSE(read.ok()) << text;
    // If the text was read after all, there is no error to ask for; the marker "<read>" is
    // returned instead, which also makes the caller's comparison fail visibly.
    return read.ok() ? "<read>" : read.error().message;
}

// A chain record around one state, as chain.json holds it.
std::string with_state(const std::string& state) {
    // The state is spliced in as raw JSON, so it must be one complete value, with quotes if it is
    // a string. The amounts are left out, which means the successful reads through this helper
    // also rely on that key being optional.
    return R"({"state":)" + state + R"(,"speakers_checked":false,"updated_at":5})";
}

// Fixes the exact pretty text: key order, two-space indent and number format. The same text is
// later compared with the bytes of the saved file, so a change in layout shows up in both places.
TEST(ChainRecord, WritesNestedStateAndAmountsInStepOrder) {
    Chain chain;
    chain.state = ChainConfirmCost{ChainStep::voice,
                                   Cost{1.25, "412 lines of Khmer to Azure.", "your $16.00 per million."}};
    chain.speakers_checked = true;
    // Combine is put in before transcribe, yet the text below lists transcribe first. The output
    // follows the order of the steps, neither the order of insertion nor the alphabet.
    chain.confirmed_usd[ChainStep::combine] = 0.5;
    // A whole amount is still a floating-point value, so it is written as 1.0 and not as 1.
    chain.confirmed_usd[ChainStep::transcribe] = 1;
    chain.updated_at = 1700000000;
    EXPECT_EQ(*to_pretty_json(chain), R"({
  "state": {
    "state": "confirm_cost",
    "step": "voice",
    "cost": {
      "usd": 1.25,
      "sends": "412 lines of Khmer to Azure.",
      "basis": "your $16.00 per million."
    }
  },
  "speakers_checked": true,
  "confirmed_usd": {
    "transcribe": 1.0,
    "combine": 0.5
  },
  "updated_at": 1700000000
})");
    // Reading the text back must give an equal record, so nothing in the nested state or the
    // amounts may be lost or rounded on the way.
    auto back = from_json_bytes<Chain>(*to_pretty_json(chain));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, chain);
    EXPECT_EQ(back->confirmed_usd.at(ChainStep::transcribe), 1.0);
}

// Writes each state alone, without the record around it, and reads the same text back. The tag
// leads the object, and the state's own fields follow beside it instead of in a nested object.
TEST(ChainRecord, EachStateIsWrittenTagFirst) {
    // The two counts of a finished chain are optional and are left out when unset, not written as
    // null. ChainDone{std::nullopt, 3} therefore gives only "unvoiced":3, and a plain ChainDone{}
    // gives the tag alone.
    const std::vector<std::pair<ChainState, std::string>> cases = {
        {ChainRunning{ChainStep::transcribe}, R"({"state":"running","step":"transcribe"})"},
        {ChainPaused{ChainStep::translate}, R"({"state":"paused","step":"translate"})"},
        {ChainCheckSpeakers{}, R"({"state":"check_speakers"})"},
        {ChainConfirmCost{ChainStep::combine, Cost{2, "s", "b"}},
         R"({"state":"confirm_cost","step":"combine","cost":{"usd":2.0,"sends":"s","basis":"b"}})"},
        {ChainFailed{ChainStep::voice, "Add your Azure key first, in Settings."},
         R"({"state":"failed","step":"voice","error":"Add your Azure key first, in Settings."})"},
        {ChainDone{}, R"({"state":"done"})"},
        {ChainDone{2, 1}, R"({"state":"done","untranslated":2,"unvoiced":1})"},
        {ChainDone{std::nullopt, 3}, R"({"state":"done","unvoiced":3})"},
    };
    for (const auto& [state, text] : cases) {
        EXPECT_EQ(*to_compact_json(state), text);
        auto back = from_json_bytes<ChainState>(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
        EXPECT_EQ(*back, state) << text;
    }
    // A default chain is paused at the first step with time 0. Its empty amounts are still written
    // as {}, even though a reader accepts a record without that key.
    EXPECT_EQ(
        *to_compact_json(Chain{}),
        R"({"state":{"state":"paused","step":"transcribe"},"speakers_checked":false,"confirmed_usd":{},"updated_at":0})");
}

// Reading is looser than writing. Key order is free, the state and the cost may be arrays, and a
// step may be a string or an object with one key whose value is null or {}.
TEST(ChainRecord, ReadsStatesInEveryAcceptedShape) {
    // Keys that don't belong to the chosen state are skipped without a look at their type, as with
    // "cost":5 on a finished chain. Array elements are taken by position: ["done",2] fills
    // untranslated and leaves unvoiced unset. A cost of -1.5 is read as it stands, so reading sets
    // no lower bound on amounts.
    const std::vector<std::pair<std::string, ChainState>> cases = {
        {R"({"step":"voice","state":"running"})", ChainRunning{ChainStep::voice}},
        {R"({"state":"running","step":"voice","error":"left over"})", ChainRunning{ChainStep::voice}},
        {R"({"state":"check_speakers","step":"voice"})", ChainCheckSpeakers{}},
        {R"({"state":"done","cost":5})", ChainDone{}},
        {R"({"state":"paused","step":{"voice":null}})", ChainPaused{ChainStep::voice}},
        {R"({"state":"paused","step":{"combine":{}}})", ChainPaused{ChainStep::combine}},
        {R"({"cost":{"basis":"b","usd":2,"x":[],"sends":"s"},"step":"translate","state":"confirm_cost"})",
         ChainConfirmCost{ChainStep::translate, Cost{2, "s", "b"}}},
        {R"({"state":"confirm_cost","step":"voice","cost":[-1.5,"s","b"]})",
         ChainConfirmCost{ChainStep::voice, Cost{-1.5, "s", "b"}}},
        {R"(["failed","voice","It broke."])", ChainFailed{ChainStep::voice, "It broke."}},
        {R"(["paused","combine"])", ChainPaused{ChainStep::combine}},
        {R"(["done"])", ChainDone{}},
        {R"(["done",2])", ChainDone{2, std::nullopt}},
        {R"({"unvoiced":4,"state":"done"})", ChainDone{std::nullopt, 4}},
    };
    for (const auto& [state, expected] : cases) {
        auto chain = from_json_bytes<Chain>(with_state(state));
        ASSERT_TRUE(chain.ok()) << state << ": " << chain.error().text();
        EXPECT_EQ(chain->state, expected) << state;
    }
    // A skipped key must not come back on the next write. The text searched for includes the
    // closing brace straight after the tag, so it is found only if the stray step is gone.
    auto leftover = from_json_bytes<Chain>(with_state(R"({"state":"check_speakers","step":"voice"})"));
    EXPECT_NE(to_compact_json(*leftover)->find(R"("state":{"state":"check_speakers"},)"), std::string::npos);
}

// Fixes the message for each way a state can be malformed. When several fields are missing the
// first in declared order is named: a confirm_cost with neither step nor cost reports `step`.
TEST(ChainRecord, StateMessages) {
    // A state's array length leaves out the tag, so ["running","voice","x"] counts as 2. A cost
    // has no tag, so [1,"s"] is also 2, out of 3. A step object needs exactly one key, and both
    // the empty one and the one with two keys give the same message. The counts of a finished
    // chain are unsigned, which is why -1 is refused while a negative cost is not.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("done")", "invalid type: string \"done\", expected internally tagged enum State"},
        {"null", "invalid type: null, expected internally tagged enum State"},
        {"3", "invalid type: integer `3`, expected internally tagged enum State"},
        {R"({"step":"voice"})", "missing field `state`"},
        {"[]", "missing field `state`"},
        {R"({"state":"done","state":"done"})", "duplicate field `state`"},
        {R"({"state":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"({"state":"Running","step":"voice"})",
         "unknown variant `Running`, expected one of `running`, `paused`, `check_speakers`, `confirm_cost`, "
         "`failed`, `done`"},
        {R"({"state":"running"})", "missing field `step`"},
        {R"({"state":"running","step":"Voice"})",
         "unknown variant `Voice`, expected one of `transcribe`, `translate`, `voice`, `combine`"},
        {R"({"state":"running","step":"voice","step":"voice"})", "duplicate field `step`"},
        {R"({"state":"running","step":null})", "invalid type: null, expected string or map"},
        {R"({"state":"running","step":{"voice":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"state":"running","step":{"voice":null,"combine":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"state":"running","step":{}})", "invalid value: map, expected map with a single key"},
        {R"({"state":"confirm_cost","step":"voice"})", "missing field `cost`"},
        {R"({"state":"confirm_cost"})", "missing field `step`"},
        {R"({"state":"confirm_cost","step":"voice","cost":{"usd":1,"sends":"s"}})", "missing field `basis`"},
        {R"({"state":"confirm_cost","step":"voice","cost":{"usd":"2","sends":"s","basis":"b"}})",
         "invalid type: string \"2\", expected f64"},
        {R"({"state":"confirm_cost","step":"voice","cost":{"usd":null,"sends":"s","basis":"b"}})",
         "invalid type: null, expected f64"},
        {R"({"state":"confirm_cost","step":"voice","cost":{"usd":1,"sends":1,"basis":"b"}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"state":"confirm_cost","step":"voice","cost":"cheap"})",
         "invalid type: string \"cheap\", expected struct Cost"},
        {R"({"state":"confirm_cost","step":"voice","cost":[1,"s"]})",
         "invalid length 2, expected struct Cost with 3 elements"},
        {R"({"state":"confirm_cost","step":"voice","cost":[1,"s","b",2]})",
         "invalid length 4, expected 3 elements in sequence"},
        {R"({"state":"failed","step":"voice","error":null})", "invalid type: null, expected a string"},
        {R"(["done",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"state":"done","unvoiced":-1})", "invalid value: integer `-1`, expected u32"},
        {R"(["running"])", "invalid length 0, expected struct variant State::Running with 1 element"},
        {R"(["paused"])", "invalid length 0, expected struct variant State::Paused with 1 element"},
        {R"(["failed","voice"])", "invalid length 1, expected struct variant State::Failed with 2 elements"},
        {R"(["confirm_cost","voice"])",
         "invalid length 1, expected struct variant State::ConfirmCost with 2 elements"},
        {R"(["running","voice","x"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["confirm_cost","voice",[1,"s","b"],1])", "invalid length 3, expected 2 elements in sequence"},
    };
    for (const auto& [state, message] : cases) EXPECT_EQ(chain_error(with_state(state)), message) << state;
}

// Covers the record around the state: which keys may be missing, what a repeated key does and how
// the array form is counted.
TEST(ChainRecord, ChainKeysAndArrayForm) {
    // Only the amounts may be absent; they read as an empty map and are written out again as {}.
    auto no_amounts =
        from_json_bytes<Chain>(R"({"updated_at":3,"state":{"state":"done"},"speakers_checked":true})");
    ASSERT_TRUE(no_amounts.ok()) << no_amounts.error().text();
    EXPECT_TRUE(no_amounts->confirmed_usd.empty());
    EXPECT_NE(to_pretty_json(*no_amounts)->find("\"confirmed_usd\": {},"), std::string::npos);

    // Inserting at index 1 puts the amounts just inside the opening brace. Within this map a
    // repeated step is allowed and the last value wins, so voice ends as 3 and not 1. A repeated
    // field of the record itself is refused, as the duplicate `state` case below shows.
    auto twice =
        from_json_bytes<Chain>(with_state(R"({"state":"done"})")
                                   .insert(1, R"("confirmed_usd":{"voice":1,"transcribe":2.5,"voice":3},)"));
    ASSERT_TRUE(twice.ok()) << twice.error().text();
    EXPECT_EQ(twice->confirmed_usd.at(ChainStep::voice), 3.0);
    EXPECT_EQ(*to_compact_json(twice->confirmed_usd), R"({"transcribe":2.5,"voice":3.0})");

    // The array form takes state, speakers_checked, confirmed_usd and updated_at by position, so
    // reordering those fields would change what such an array means.
    auto array = from_json_bytes<Chain>(R"([{"state":"done"},true,{"combine":2},9])");
    ASSERT_TRUE(array.ok()) << array.error().text();
    EXPECT_EQ(*array, (Chain{ChainDone{}, true, {{ChainStep::combine, 2.0}}, 9}));

    // An array of two elements and one of three both report length 3. The amounts in third place
    // fall back to an empty map when absent, so the first element truly missing is updated_at,
    // after three places. With one element it is speakers_checked that is missing, hence length 1.
    // A fifth element is reported as trailing characters, unlike an overlong cost array, which is
    // reported by its length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "missing field `state`"},
        {R"({"state":{"state":"done"},"updated_at":1})", "missing field `speakers_checked`"},
        {R"({"state":{"state":"done"},"speakers_checked":true})", "missing field `updated_at`"},
        {R"({"state":{"state":"done"},"state":{"state":"done"},"speakers_checked":true,"updated_at":1})",
         "duplicate field `state`"},
        {R"({"state":{"state":"done"},"speakers_checked":true,"updated_at":1,"confirmed_usd":{"Voice":1}})",
         "unknown variant `Voice`, expected one of `transcribe`, `translate`, `voice`, `combine`"},
        {R"({"state":{"state":"done"},"speakers_checked":true,"updated_at":1,"confirmed_usd":{"voice":null}})",
         "invalid type: null, expected f64"},
        {R"({"state":{"state":"done"},"speakers_checked":true,"updated_at":1,"confirmed_usd":[]})",
         "invalid type: sequence, expected a map"},
        {R"({"state":{"state":"done"},"speakers_checked":"yes","updated_at":1})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"([{"state":"done"},true])", "invalid length 3, expected struct Chain with 4 elements"},
        {R"([{"state":"done"},true,{}])", "invalid length 3, expected struct Chain with 4 elements"},
        {R"([{"state":"done"}])", "invalid length 1, expected struct Chain with 4 elements"},
        {"[]", "invalid length 0, expected struct Chain with 4 elements"},
        {R"([{"state":"done"},true,{},1,2])", "trailing characters"},
        {with_state(R"({"state":"done"})") + "\n}", "trailing characters"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(chain_error(text), message) << text;
    // Whitespace after the record is accepted, in contrast to the extra brace in the last case
    // above.
    EXPECT_TRUE(from_json_bytes<Chain>(with_state(R"({"state":"done"})") + "\n \t\r\n").ok());
}

// The payload carries the folder and the chain, and a missing chain is written as null instead of
// being left out, so the key is present either way.
TEST(ChainRecord, EventPayloadIsCompact) {
    EXPECT_EQ(*to_compact_json(ChainEvent{"/lib/rain", std::nullopt}), R"({"dir":"/lib/rain","chain":null})");
    Chain chain{ChainRunning{ChainStep::voice}, false, {{ChainStep::voice, 1.25}}, 4};
    EXPECT_EQ(*to_compact_json(ChainEvent{"/lib/rain", chain}),
              R"({"dir":"/lib/rain","chain":{"state":{"state":"running","step":"voice"},)"
              R"("speakers_checked":false,"confirmed_usd":{"voice":1.25},"updated_at":4}})");
    // The byte 0xff can't occur in UTF-8. Such a folder path makes the whole write fail with an
    // error instead of being sent with the byte replaced or dropped.
    auto bad = to_compact_json(ChainEvent{std::string("/lib/\xff"), chain});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

// The answer argument of chain_run, read from the call's arguments as the page sends them.
std::optional<Answer> answer_of(std::string_view args) {
    auto read = testing_support::read_arg<std::optional<Answer>>("chain_run", "answer", args);
    // A failed read and an absent answer both come back as nullopt, so this check is what tells
    // them apart. It can't be an ASSERT, since the function returns a value.
    EXPECT_TRUE(read.ok()) << args << ": " << (read.ok() ? "" : read.error());
    return read.ok() ? *read : std::nullopt;
}

// The argument is read as an optional, so both forms succeed and neither counts as a refusal. A
// null inside the answer object is another matter: {"answer":null} as the answer itself is
// refused.
TEST(AnswerRecord, NoAnswerIsTheArgumentAbsentOrNull) {
    EXPECT_EQ(answer_of(R"({"dir":"/lib/rain"})"), std::nullopt);
    EXPECT_EQ(answer_of(R"({"dir":"/lib/rain","answer":null})"), std::nullopt);
}

// Answers follow the same rules as states: the tag may stand anywhere, unknown keys are skipped,
// and a step may be a string or an object with one key. Reading puts no bound on the amount, so -2
// and 0 pass. One difference is that a repeated key is no error here, because the arguments are
// parsed into a value before the answer is read from it.
TEST(AnswerRecord, ReadsEachAnswerInItsShapes) {
    const std::vector<std::pair<std::string, Answer>> cases = {
        {R"({"answer":"speakers_checked"})", AnswerSpeakersChecked{}},
        {R"({"answer":"stop","step":"voice","note":[1,{"x":null}]})", AnswerStop{}},
        {R"({"answer":"confirm","step":"voice","usd":1.5})", AnswerConfirm{ChainStep::voice, 1.5}},
        {R"({"usd":3,"step":"transcribe","answer":"confirm"})", AnswerConfirm{ChainStep::transcribe, 3.0}},
        {R"({"answer":"confirm","step":"combine","usd":-2,"extra":"x"})",
         AnswerConfirm{ChainStep::combine, -2.0}},
        {R"({"answer":"confirm","step":{"voice":null},"usd":0})", AnswerConfirm{ChainStep::voice, 0.0}},
        {R"({"answer":"confirm","step":{"voice":{}},"usd":0})", AnswerConfirm{ChainStep::voice, 0.0}},
        {R"(["confirm","voice",1.5])", AnswerConfirm{ChainStep::voice, 1.5}},
        {R"(["stop"])", AnswerStop{}},
        {R"(["speakers_checked"])", AnswerSpeakersChecked{}},
    };
    for (const auto& [answer, expected] : cases) {
        auto read = answer_of(R"({"dir":"/lib/rain","answer":)" + answer + "}");
        // Must hold before the dereference below; a refused answer ends the test here.
        ASSERT_TRUE(read) << answer;
        EXPECT_EQ(*read, expected) << answer;
    }
    // A repeated key in the call's text was already reduced to its last value.
    EXPECT_EQ(answer_of(R"({"answer":{"answer":"confirm","step":"voice","usd":1,"usd":2}})"),
              Answer(AnswerConfirm{ChainStep::voice, 2.0}));
}

// Fixes both the message and which fault wins. With step and usd both missing, `step` is named.
// Unknown keys are skipped in the object form, but the array form has no room for extras, so
// ["stop",1] is refused with 0 elements expected.
TEST(AnswerRecord, RefusalsNameTheFirstFaultMet) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("stop")", "invalid type: string \"stop\", expected internally tagged enum Answer"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Answer"},
        {"2", "invalid type: integer `2`, expected internally tagged enum Answer"},
        {R"({"step":"voice","usd":1})", "missing field `answer`"},
        {"{}", "missing field `answer`"},
        {"[]", "missing field `answer`"},
        {R"({"answer":"Stop"})",
         "unknown variant `Stop`, expected one of `speakers_checked`, `confirm`, `stop`"},
        {R"({"answer":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"answer":null})", "invalid type: null, expected variant identifier"},
        {R"({"answer":"confirm"})", "missing field `step`"},
        {R"({"answer":"confirm","usd":1})", "missing field `step`"},
        {R"({"answer":"confirm","step":"voice"})", "missing field `usd`"},
        {R"({"answer":"confirm","step":"voice","usd":"3"})", "invalid type: string \"3\", expected f64"},
        {R"({"answer":"confirm","step":"voice","usd":null})", "invalid type: null, expected f64"},
        // Of two bad values the one under the key first in byte order is reported.
        {R"({"answer":"confirm","usd":"x","step":"Voice"})",
         "unknown variant `Voice`, expected one of `transcribe`, `translate`, `voice`, `combine`"},
        {R"({"answer":"confirm","step":{"voice":1},"usd":1})", "invalid type: integer `1`, expected unit"},
        {R"({"answer":"confirm","step":{"voice":null,"combine":null},"usd":1})",
         "invalid value: map, expected map with a single key"},
        {R"(["confirm","voice"])",
         "invalid length 1, expected struct variant Answer::Confirm with 2 elements"},
        {R"(["confirm"])", "invalid length 0, expected struct variant Answer::Confirm with 2 elements"},
        {R"(["confirm","voice",1,2])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["stop",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"([3])", "invalid type: integer `3`, expected variant identifier"},
    };
    for (const auto& [answer, message] : cases) {
        // The record's message is wrapped with the argument and command names, so the comparison
        // covers the full text that a failed call reports.
        EXPECT_EQ(testing_support::arg_error<std::optional<Answer>>(
                      "chain_run", "answer", R"({"dir":"/d","answer":)" + answer + "}"),
                  "invalid args `answer` for command `chain_run`: " + message)
            << answer;
    }
}

// Gives each test its own temporary folder to stand in for a film's folder; the test framework
// builds a fresh fixture per test, so no saved record carries over.
class ChainFileTest : public ::testing::Test {
protected:
    // Must stay declared before dir_, which is initialised from its path; members are initialised
    // in the order they are declared.
    testing_support::TempDir tmp_;
    fs::path dir_ = tmp_.path();
};

// Saving changes the caller's record: it takes the chain by reference and sets updated_at, so the
// object in memory and the file agree afterwards.
TEST_F(ChainFileTest, SaveStampsTheTimeAndLoadReadsItBack) {
    // A folder without a record is an ordinary case and loads as none.
    EXPECT_FALSE(load_chain(dir_));
    Chain chain{
        ChainConfirmCost{ChainStep::translate, Cost{0.42, "s", "b"}}, true, {{ChainStep::transcribe, 1}}, 0};
    // The clock is read before the save and again after it, so the stamp is checked against a
    // range and the test holds even if the second changes in between. The chain starts with time
    // 0, so a save that didn't stamp it would fail the lower bound.
    const std::uint64_t before = core::unix_now();
    // A film that never ran a job has no .work folder yet.
    ASSERT_FALSE(fs::exists(dir_ / ".work"));
    // The save has to create the .work folder itself, as the check above has shown that it isn't
    // there.
    auto saved = save_chain(dir_, chain);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_GE(chain.updated_at, before);
    EXPECT_LE(chain.updated_at, core::unix_now());
    EXPECT_EQ(chain_path(dir_), dir_ / ".work" / "chain.json");
    // The comparison uses the chain after stamping, so it also proves that the new time, not the 0
    // passed in, reached the file.
    EXPECT_EQ(read_text(chain_path(dir_)), *to_pretty_json(chain));
    // A finished save must leave no temporary file beside the record.
    EXPECT_FALSE(fs::exists(dir_ / ".work" / "chain.tmp~"));
    auto loaded = load_chain(dir_);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, chain);
}

// A damaged record is treated like a missing one: the caller gets none and no error to handle.
TEST_F(ChainFileTest, UnreadableRecordsLoadAsNone) {
    // Nothing has been saved in this test, so the folder is made by hand before the files are
    // written.
    fs::create_directories(dir_ / ".work");
    // The third text is valid JSON but gives the state as a bare string where an object is
    // required. The fourth is complete except for a null time. One bad field is enough to drop the
    // whole record.
    for (const char* text : {"", "not json", R"({"state":"done","speakers_checked":true,"updated_at":1})",
                             R"({"state":{"state":"done"},"speakers_checked":true,"updated_at":null})"}) {
        write_file(chain_path(dir_), text);
        EXPECT_FALSE(load_chain(dir_)) << text;
    }
    // The file has to go first, because a directory can't be created over it. The path then exists
    // but can't be read as a file, and that too loads as none.
    fs::remove(chain_path(dir_));
    fs::create_directory(chain_path(dir_));
    EXPECT_FALSE(load_chain(dir_));
}

// JSON has no way to write NaN or infinity, so the save must refuse such amounts before it touches
// the file. The earlier record has to survive unchanged.
TEST_F(ChainFileTest, AmountsThatAreNotFiniteAreNeverSaved) {
    Chain good{ChainPaused{ChainStep::voice}, true, {{ChainStep::voice, 2}}, 0};
    // This save also stamps good, which is what lets the last check compare the loaded record with
    // it.
    ASSERT_TRUE(save_chain(dir_, good).ok());
    const std::string on_disk = read_text(chain_path(dir_));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        Chain chain;
        std::string message;
    };
    // The refusal names the step and tells a cost estimate from a confirmed amount. In the last
    // case transcribe holds a finite 1 and combine holds infinity, so checking only the first
    // amount would miss it.
    const std::vector<Case> cases = {
        {Chain{ChainConfirmCost{ChainStep::voice, Cost{nan, "s", "b"}}, true, {}, 0},
         "The cost estimate for the voice step is not a finite number, so the full dub's progress was not "
         "saved."},
        {Chain{ChainConfirmCost{ChainStep::translate, Cost{-inf, "s", "b"}}, true, {}, 0},
         "The cost estimate for the translate step is not a finite number, so the full dub's progress was "
         "not "
         "saved."},
        {Chain{
             ChainPaused{ChainStep::voice}, true, {{ChainStep::transcribe, 1}, {ChainStep::combine, inf}}, 0},
         "The amount confirmed for the combine step is not a finite number, so the full dub's progress was "
         "not "
         "saved."},
    };
    // Each case is copied because save_chain needs a chain it may change, while the list is const.
    for (auto c : cases) {
        const Chain before = c.chain;
        auto saved = save_chain(dir_, c.chain);
        ASSERT_FALSE(saved.ok()) << c.message;
        EXPECT_EQ(saved.error().message(), c.message);
        // A refused save must not stamp the time either. Only this field is compared, since a
        // chain whose cost is NaN would not compare equal even to its own copy.
        EXPECT_EQ(c.chain.updated_at, before.updated_at);
        // Compares the raw text, so even a rewrite with the same amounts and a newer time would be
        // noticed.
        EXPECT_EQ(read_text(chain_path(dir_)), on_disk);
    }
    EXPECT_EQ(*load_chain(dir_), good);
}

// Failures of the file system come back as an error of kind Io, not as an exception and not as a
// silent success.
TEST_F(ChainFileTest, AFolderThatCannotHoldTheRecordFailsTheSave) {
    // With a plain file under the name .work, the folder can't be created and there is no place
    // for chain.json.
    write_file(dir_ / ".work", "a file, not a folder");
    Chain chain;
    auto saved = save_chain(dir_, chain);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Io);
}

}  // namespace
