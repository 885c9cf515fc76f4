// Reading and writing declared records through the three reading paths.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/arguments.hpp"

namespace sample {

using namespace core::json;

// Declares the sample types the tests below read and write. Here the order of the names matters
// too, since the message for an unknown name lists them in this order.
enum class Status { queued, running, paused, done, failed };
// The parameter carries only a type, no data. A call needs no using declaration, because the type
// inside the tag makes argument-dependent lookup search this namespace.
constexpr auto describe(std::type_identity<Status>) {
    return enumeration<Status>("Status", {{"queued", Status::queued},
                                          {"running", Status::running},
                                          {"paused", Status::paused},
                                          {"done", Status::done},
                                          {"failed", Status::failed}});
}

enum class Side { left, right };
constexpr auto describe(std::type_identity<Side>) {
    return enumeration<Side>("Side", {{"left", Side::left}, {"right", Side::right}});
}

struct Cue {
    std::uint32_t n = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<std::uint8_t> speaker;
    std::string text;
};
// The order of the fields is part of the format: it sets the order of keys in written text and the
// position of each element in the array form, [n, start_ms, end_ms, speaker, text].
constexpr auto describe(std::type_identity<Cue>) {
    return record<Cue>("Cue", field("n", &Cue::n), field("start_ms", &Cue::start_ms), field("end_ms", &Cue::end_ms),
                       field("speaker", &Cue::speaker), field("text", &Cue::text));
}

// Four fields whose third has a default: an array of two fails with 3.
struct Four {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t c = 7;
    std::uint32_t d = 0;
};
constexpr auto describe(std::type_identity<Four>) {
    return record<Four>("Four", field("a", &Four::a), field("b", &Four::b), field("c", &Four::c, defaulted),
                        field("d", &Four::d));
}

// skip_absent leaves the key out when the optional is empty, where Cue's speaker is written as
// null. The field take has no such mark, so it is written even when it is 0.
struct Fix {
    std::optional<float> max_speed;
    std::optional<std::string> rule;
    std::uint32_t take = 0;
};
constexpr auto describe(std::type_identity<Fix>) {
    return record<Fix>("CueFix", field("max_speed", &Fix::max_speed, skip_absent),
                       field("rule", &Fix::rule, skip_absent), field("take", &Fix::take, defaulted));
}

// The initializers double as the defaults for reading: a field marked defaulted that the input
// lacks keeps the value given here, so changing one changes what short input means.
struct Draft {
    float max_speed = 1.15f;
    Side side = Side::left;
    // Keys are numbers in memory, so the map iterates 9 before 10, but in JSON they are quoted
    // strings.
    std::map<std::uint32_t, Fix> fixes;
    bool per_speaker = true;
};
constexpr auto describe(std::type_identity<Draft>) {
    return record<Draft>("Draft", field("max_speed", &Draft::max_speed, defaulted),
                         field("side", &Draft::side, defaulted), field("fixes", &Draft::fixes, defaulted),
                         field("per_speaker", &Draft::per_speaker, defaulted));
}

struct VoiceSettings {
    std::string engine;
    std::string out;
    Draft draft;
};
// The name given to record is the one shown in messages and need not match the C++ type: errors
// for this type say "struct Settings". The flattened draft has no key of its own; its fields stand
// beside engine and out.
constexpr auto describe(std::type_identity<VoiceSettings>) {
    return record<VoiceSettings>("Settings", field("engine", &VoiceSettings::engine),
                                 field("out", &VoiceSettings::out), field("draft", &VoiceSettings::draft, flatten));
}

struct Running {
    std::string step;
};
// The qualified name is what messages print for the variant's data, as in "struct variant
// State::Failed with 2 elements".
constexpr auto describe(std::type_identity<Running>) {
    return variant_record<Running>("State::Running", field("step", &Running::step));
}
struct Failed {
    std::string step;
    std::string error;
};
constexpr auto describe(std::type_identity<Failed>) {
    return variant_record<Failed>("State::Failed", field("step", &Failed::step), field("error", &Failed::error));
}
struct Finished {};
using State = std::variant<Running, Failed, Finished>;
// The choice is written as one object, with the variant's name under the key "state" beside the
// variant's own fields. Although std::variant is a standard type, lookup still reaches this
// function through Running and the other alternatives.
constexpr auto describe(std::type_identity<State>) {
    return tagged_inside<State>("State", "state", struct_variant<Running>("running"),
                                struct_variant<Failed>("failed"), unit_variant<Finished>("done"));
}

struct Gemini {
    std::string model;
};
constexpr auto describe(std::type_identity<Gemini>) {
    return variant_record<Gemini>("Translator::Gemini", field("model", &Gemini::model));
}
// This struct needs no description of its own: newtype_variant below points at path, so the path
// itself is the variant's data, as in {"fixture":"/tmp/a.json"}.
struct Fixture {
    std::filesystem::path path;
};
struct Plain {};
using Translator = std::variant<Gemini, Fixture, Plain>;
// Here the variant's name is the key around its data, as in {"gemini":{"model":"m"}}, unlike
// State, whose name sits among the fields.
constexpr auto describe(std::type_identity<Translator>) {
    return tagged_outside<Translator>("Translator", struct_variant<Gemini>("gemini"),
                                      newtype_variant("fixture", &Fixture::path), unit_variant<Plain>("plain"));
}

// A flattened part beside a choice tagged inside: only the record is flattened.
struct Job {
    Draft draft;
    State state;
};
constexpr auto describe(std::type_identity<Job>) {
    return record<Job>("Job", field("draft", &Job::draft, flatten), field("state", &Job::state));
}

// The first two fields are required, and the last two may be left out of the input.
struct Holder {
    State state;
    Translator engine;
    std::vector<std::pair<std::string, std::uint32_t>> pairs;
    JsonValue settings;
};
constexpr auto describe(std::type_identity<Holder>) {
    return record<Holder>("Holder", field("state", &Holder::state), field("engine", &Holder::engine),
                          field("pairs", &Holder::pairs, defaulted), field("settings", &Holder::settings, defaulted));
}

}  // namespace sample

namespace {

using namespace core::json;
using sample::Cue;

using testing_support::text_error;
using testing_support::value_error;

TEST(Record, WritesFieldsInOrderInBothLayouts) {
    Cue cue{3, 1000, 2500, std::nullopt, "Hello"};
    EXPECT_EQ(*to_compact_json(cue), R"({"n":3,"start_ms":1000,"end_ms":2500,"speaker":null,"text":"Hello"})");
    // The pretty layout indents by two spaces and ends at the closing brace, without a final
    // newline.
    EXPECT_EQ(*to_pretty_json(cue),
              "{\n  \"n\": 3,\n  \"start_ms\": 1000,\n  \"end_ms\": 2500,\n  \"speaker\": null,\n  \"text\": \"Hello\"\n}");
}

TEST(Record, ReadsObjectAndArrayForms) {
    // Keys may come in another order than the fields, and an unknown key is skipped together with
    // its nested value.
    auto a = from_json_bytes<Cue>(R"({"text":"Hi","speaker":2,"end_ms":9,"start_ms":1,"n":4,"extra":[1,{"x":[]}]})");
    ASSERT_TRUE(a.ok()) << a.error().text();
    EXPECT_EQ(a->n, 4u);
    EXPECT_EQ(a->speaker, 2);
    auto b = from_json_bytes<Cue>(R"([4,1,9,null,"Hi"])");
    ASSERT_TRUE(b.ok());
    // A null in the fourth position leaves the optional empty.
    EXPECT_FALSE(b->speaker);
}

struct RecordCase {
    std::string input;
    std::string message;
};

TEST(Record, TextMessages) {
    // The column is the last character read when the fault was noticed. In the first case that is
    // the closing quote of the second "n", column 45; a missing field is noticed at the closing
    // brace, column 7 in the second case. Empty input has read nothing and so reports column 0.
    std::vector<RecordCase> cases = {
        {R"({"n":1,"start_ms":0,"end_ms":0,"text":"a","n":1})", "duplicate field `n` at line 1 column 45"},
        {R"({"n":1})", "missing field `start_ms` at line 1 column 7"},
        {R"({"n":1.0,"start_ms":0,"end_ms":0,"text":""})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
        {R"({"n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":256,"text":""})",
         "invalid value: integer `256`, expected u8 at line 1 column 44"},
        {R"({"n":null})", "invalid type: null, expected u32 at line 1 column 9"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"text":5})",
         "invalid type: integer `5`, expected a string at line 1 column 39"},
        {R"([1,2,3,null])", "invalid length 4, expected struct Cue with 5 elements at line 1 column 12"},
        {R"([1,2,3,null,"a",6])", "trailing characters at line 1 column 17"},
        {R"("cue")", "invalid type: string \"cue\", expected struct Cue at line 1 column 5"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"n":1,"start_ms":0,"end_ms":0,"speaker":null,"text":""} {})",
         "trailing characters at line 1 column 58"},
        {R"({"n":1,})", "trailing comma at line 1 column 8"},
        {R"({n:1})", "key must be a string at line 1 column 2"},
        {R"({"n":01})", "invalid number at line 1 column 7"},
        {R"({"n":tru})", "expected ident at line 1 column 9"},
        {"{\"text\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {"{\n\"n\":1,\n\"start_ms\":x}", "expected value at line 3 column 12"},
    };
    for (auto& c : cases) EXPECT_EQ(text_error<Cue>(c.input), c.message) << c.input;
}

TEST(Record, ValueMessages) {
    // A free value has no places, so the messages end without a line and column. The whole array
    // is known before reading, so six elements are reported as length 6, where the text reader
    // stops at the sixth element with "trailing characters".
    std::vector<RecordCase> cases = {
        {R"({"n":1})", "missing field `start_ms`"},
        {R"({"n":2.0})", "invalid type: floating point `2.0`, expected u32"},
        {R"([1,2,3,null,"a",6])", "invalid length 6, expected fewer elements in array"},
        {R"([1,2])", "invalid length 2, expected struct Cue with 5 elements"},
        // Keys are met in byte order: "end_ms" is read before "n".
        {R"({"n":"x","end_ms":"y"})", "invalid type: string \"y\", expected u64"},
        {R"(7)", "invalid type: integer `7`, expected struct Cue"},
    };
    for (auto& c : cases) EXPECT_EQ(value_error<Cue>(c.input), c.message) << c.input;
}

TEST(Record, DefaultsFillTheArrayForm) {
    // The elements 1 and 2 fill a and b, the default fills c and counts as the third, and d has
    // neither an element nor a default. The reported length is therefore 3, not 2.
    EXPECT_EQ(text_error<sample::Four>("[1,2]"), "invalid length 3, expected struct Four with 4 elements at line 1 column 5");
    // One element sets max_speed, and the other three fields keep their initializers.
    auto d = from_json_bytes<sample::Draft>("[1.5]");
    ASSERT_TRUE(d.ok()) << d.error().text();
    EXPECT_EQ(d->max_speed, 1.5f);
    EXPECT_TRUE(d->per_speaker);
}

TEST(Record, NumberKeyedMaps) {
    sample::Draft d;
    // An empty Fix has no speed and no rule, so just "take":0 is written for it.
    d.fixes[10] = {};
    d.fixes[9] = {1.2f, std::nullopt, 1};
    // Written directly, the map keeps number order, 9 before 10, and floats use their shortest
    // 32-bit text, 1.2.
    EXPECT_EQ(*to_compact_json(d),
              R"({"max_speed":1.15,"side":"left","fixes":{"9":{"max_speed":1.2,"take":1},"10":{"take":0}},"per_speaker":true})");
    // As a free value the same draft looks different. Keys are now strings in byte order, so "10"
    // comes before "9" because '1' sorts before '9', and 32-bit floats show their widened digits.
    auto v = to_json_value(d);
    EXPECT_EQ(*to_compact_json(*v),
              R"({"fixes":{"10":{"take":0},"9":{"max_speed":1.2000000476837158,"take":1}},"max_speed":1.149999976158142,"per_speaker":true,"side":"left"})");
    auto back = from_json_value<sample::Draft>(*v);
    ASSERT_TRUE(back.ok()) << back.error().text();
    // Draft declares no equality, so the result is compared through its JSON value. That also
    // shows the widened floats narrowed back without loss.
    EXPECT_EQ(*to_json_value(*back), *v);

    // The place counts within the key's own text, not the document: in "-1" and in "07" the fault
    // is found at the second character.
    EXPECT_EQ(value_error<sample::Draft>(R"({"fixes":{"-1":{}}})"),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(value_error<sample::Draft>(R"({"fixes":{"07":{}}})"), "invalid number at line 1 column 2");
    EXPECT_EQ(value_error<sample::Draft>(R"({"fixes":{"x7":{}}})"), "invalid value: expected key to be a number in quotes");
    EXPECT_EQ(value_error<sample::Draft>(R"({"fixes":{"7x":{}}})"), "invalid value: expected key to be a number in quotes");
    // From text the key is read in place, so the column counts in the whole input: the digits 1
    // and 2 are columns 12 and 13, and the letter at 14 stands where the closing quote is needed.
    EXPECT_EQ(text_error<sample::Draft>(R"({"fixes":{"12a":{}}})"), "expected `\"` at line 1 column 14");
    EXPECT_EQ(text_error<sample::Draft>(R"({"fixes":{12:{}}})"), "key must be a string at line 1 column 11");
}

TEST(Record, FlattenedPartReadsAfterOwnFields) {
    // Two faults are present, but the missing engine is reported first, because the record's own
    // fields are settled before the flattened part is read. With engine given, in the next check,
    // the wrong type of per_speaker comes to light.
    EXPECT_EQ(value_error<sample::VoiceSettings>(R"({"per_speaker":3,"out":"o"})"), "missing field `engine`");
    EXPECT_EQ(value_error<sample::VoiceSettings>(R"({"per_speaker":3,"out":"o","engine":"e"})"),
              "invalid type: integer `3`, expected a boolean");
    // The array form is refused for a record with a flattened part, although engine and out are
    // the first two fields.
    EXPECT_EQ(value_error<sample::VoiceSettings>(R"(["e","o"])"), "invalid type: sequence, expected struct Settings");
    // Inside buffered content a unit variant takes {} and a long array counts its own elements.
    auto ok = from_json_value<sample::VoiceSettings>(*json_value_from_str(R"({"engine":"e","out":"o","side":{"right":{}}})"));
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    EXPECT_EQ(ok->draft.side, sample::Side::right);
    // Fix has three fields, which take 1, "a" and 2. The fourth element is left over, so the
    // message gives the full length 4 against the 3 that were used.
    EXPECT_EQ(value_error<sample::VoiceSettings>(R"({"engine":"e","out":"o","fixes":{"1":[1,"a",2,3]}})"),
              "invalid length 4, expected 3 elements in sequence");
    // Column 53 is the closing brace, not the second key: a flattened part reports its faults once
    // the whole object has been read. Compare the duplicate `n` of Cue, which is placed right at
    // the key.
    EXPECT_EQ(text_error<sample::VoiceSettings>(R"({"engine":"e","out":"o","side":"left","side":"right"})"),
              "duplicate field `side` at line 1 column 53");
    // In a free value the flattened keys are sorted in among the record's own, so "fixes" lands
    // between "engine" and "out".
    auto v = to_json_value(*ok);
    EXPECT_EQ(*to_compact_json(*v),
              R"({"engine":"e","fixes":{},"max_speed":1.149999976158142,"out":"o","per_speaker":true,"side":"right"})");
}

// From text, a flattened part's keys are read in place when the object reads cleanly; anything
// else is read the careful way, so a record reads alike from text and from a value, and a fault
// keeps the message and place of buffered content.
TEST(Record, FlattenedPartFromTextReadsLikeFromAValue) {
    for (
        const char* text : {
            R"({"side":"right","out":"o\u00e9","x":{"a":[1,{"b":null}]},"engine":"e","fixes":{"2":{"take":1},"10":{}}})",
            R"({"engine":"e","out":"o","side":{"right":{}}})",    // {} for a unit variant: buffered content
                                                                  // only
            R"({"engine":"e","out":"o","fixes":{"\u0031":{}}})",  // an escaped number key: from a value only
        }) {
        auto from_text = from_json_bytes<sample::VoiceSettings>(text);
        auto from_value = from_json_value<sample::VoiceSettings>(*json_value_from_str(text));
        // The value path is checked first because it sets the expected result; the text path then
        // has to give the same compact text.
        ASSERT_TRUE(from_value.ok()) << text << ": " << from_value.error().text();
        ASSERT_TRUE(from_text.ok()) << text << ": " << from_text.error().text();
        EXPECT_EQ(*to_compact_json(*from_text), *to_compact_json(*from_value)) << text;
    }
    // Column 40 is the closing brace, although the wrong value sits at column 16, since the
    // flattened part is read after the object ends.
    EXPECT_EQ(text_error<sample::VoiceSettings>(R"({"per_speaker":3,"out":"o","engine":"e"})"),
              "invalid type: integer `3`, expected a boolean at line 1 column 40");
    EXPECT_EQ(text_error<sample::VoiceSettings>(R"({"engine":"e","out":"o","side":"up"})"),
              "unknown variant `up`, expected `left` or `right` at line 1 column 36");
    // The key x belongs to no field, yet its string is still checked for valid UTF-8. The fault is
    // placed at the string's closing quote, column 31.
    EXPECT_EQ(text_error<sample::VoiceSettings>("{\"engine\":\"e\",\"out\":\"o\",\"x\":\"\xFF\"}"),
              "invalid unicode code point at line 1 column 31");
}

TEST(Record, EnumerationsWithoutData) {
    // With more than two names the message says "one of" and lists them; with exactly two, as for
    // Side below, it joins them with "or".
    EXPECT_EQ(text_error<sample::Status>(R"("stopped")"),
              "unknown variant `stopped`, expected one of `queued`, `running`, `paused`, `done`, `failed` at line 1 column 9");
    EXPECT_EQ(text_error<sample::Side>(R"("up")"), "unknown variant `up`, expected `left` or `right` at line 1 column 4");
    // A name without data may also be given as an object with one key, provided its value is null.
    EXPECT_TRUE(from_json_bytes<sample::Status>(R"({"paused":null})").ok());
    EXPECT_EQ(text_error<sample::Status>(R"({"paused":5})"), "invalid type: integer `5`, expected unit at line 1 column 11");
    EXPECT_EQ(text_error<sample::Status>("5"), "expected value at line 1 column 1");
    // An unknown name given as a one-key object is placed right after the name, before its colon.
    EXPECT_EQ(text_error<sample::Status>(R"({"a": {}})"),
              "unknown variant `a`, expected one of `queued`, `running`, `paused`, `done`, `failed` at line 1 column 4");
    EXPECT_EQ(text_error<sample::Side>("{\n  \"up\"  :  null}"),
              "unknown variant `up`, expected `left` or `right` at line 2 column 6");
    // The same input gives another message here than from text: the text reader rejects the digit
    // as a start, while the value reader already knows it holds an integer and can name it.
    EXPECT_EQ(value_error<sample::Status>("5"), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(value_error<sample::Status>(R"({"done":null,"paused":null})"),
              "invalid value: map, expected map with a single key");
    // Read straight from a value, an empty object is not accepted as no data. It is accepted in
    // the buffered content of a flattened part, as the VoiceSettings tests show.
    EXPECT_EQ(value_error<sample::Status>(R"({"paused":{}})"), "invalid type: map, expected unit");
}

TEST(Record, ChoicesTaggedInsideAndOutside) {
    // Picks a variant with data in both tagging styles, so the text below shows them side by side:
    // "state" inside the object, "fixture" around its path. The pair is written as a two-element
    // array.
    sample::Holder h{sample::Failed{"voice", "boom"}, sample::Fixture{"/tmp/a.json"}, {{"a", 1}}, JsonValue(nullptr)};
    auto text = *to_compact_json(h);
    EXPECT_EQ(text,
              R"({"state":{"state":"failed","step":"voice","error":"boom"},"engine":{"fixture":"/tmp/a.json"},"pairs":[["a",1]],"settings":null})");
    auto back = from_json_bytes<sample::Holder>(text);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*to_compact_json(*back), text);

    // A bare name is refused even for a variant without data, because this style needs an object
    // or array to hold the tag.
    EXPECT_EQ(text_error<sample::State>(R"("done")"),
              "invalid type: string \"done\", expected internally tagged enum State at line 1 column 6");
    EXPECT_EQ(text_error<sample::State>(R"({"step":"x"})"), "missing field `state` at line 1 column 12");
    EXPECT_EQ(text_error<sample::State>(R"([])"), "missing field `state` at line 1 column 2");
    // In the array form the first element is the tag and the rest are the variant's data. The
    // counts leave the tag out: "done" expects 0 further elements and gets 1, and "failed" expects
    // 2 and gets 1.
    EXPECT_EQ(text_error<sample::State>(R"(["done",1])"), "invalid length 1, expected 0 elements in sequence at line 1 column 10");
    EXPECT_EQ(text_error<sample::State>(R"(["failed","x"])"),
              "invalid length 1, expected struct variant State::Failed with 2 elements at line 1 column 14");
    EXPECT_EQ(text_error<sample::State>(R"({"state":5})"), "invalid type: integer `5`, expected variant identifier at line 1 column 10");
    // The tag need not come first, and unknown keys are skipped for a variant without data too.
    EXPECT_TRUE(from_json_bytes<sample::State>(R"({"extra":1,"state":"done"})").ok());

    // A bare name stands for a variant without data, so it does not fit gemini or fixture, and the
    // message says which kind was expected.
    EXPECT_EQ(value_error<sample::Translator>(R"("gemini")"), "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(value_error<sample::Translator>(R"("fixture")"), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(value_error<sample::Translator>(R"({"gemini":{}})"), "missing field `model`");
    // The object may hold one key only. The place is the end of the first variant's data, column
    // 23, as the comma after it stands where the closing brace is required.
    EXPECT_EQ(text_error<sample::Translator>(R"({"gemini":{"model":"m"},"x":1})"), "expected value at line 1 column 23");
    EXPECT_EQ(text_error<sample::Translator>(R"(["plain"])"), "expected value at line 1 column 1");
    EXPECT_EQ(text_error<sample::Translator>(R"({"claude" : {"model":"m"}})"),
              "unknown variant `claude`, expected one of `gemini`, `fixture`, `plain` at line 1 column 9");
    EXPECT_TRUE(from_json_bytes<sample::Translator>(R"({"gemini":["m"]})").ok());
}

TEST(Record, PairsAndNestingLimit) {
    using Pair = std::pair<std::string, std::uint32_t>;
    // Too few and too many elements give different messages, and from text the surplus is noticed
    // at the third element, column 8, before the array's length is known.
    EXPECT_EQ(value_error<Pair>(R"(["a"])"), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(value_error<Pair>(R"(["a",1,2])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(text_error<Pair>(R"(["a",1,2])"), "trailing characters at line 1 column 8");
    // 127 nested arrays are the deepest accepted input. One more fails at its opening bracket,
    // column 128, before a closing bracket is read.
    std::string deep(127, '[');
    deep += std::string(127, ']');
    EXPECT_TRUE(json_value_from_str(deep).ok());
    std::string deeper(128, '[');
    deeper += std::string(128, ']');
    EXPECT_EQ(json_value_from_str(deeper).error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(Record, ArgumentsAreReadWithTheCommandsWords) {
    // Three situations are set up for the reads below: a key that is present, a key holding null,
    // and a whole number written as a float. The key req is left out on purpose of the missing-key
    // check.
    auto args = *json_value_from_str(R"({"dir":"/a","count":null,"n":2.0})");
    EXPECT_EQ(read_argument<std::string>("start_transcribe", "req", args).error(),
              "invalid args `req` for command `start_transcribe`: command start_transcribe missing required key req");
    EXPECT_EQ(read_argument<std::uint32_t>("start_transcribe", "count", args).error(),
              "invalid args `count` for command `start_transcribe`: invalid type: null, expected u32");
    // The same null that was refused for a plain number is read as an empty optional.
    EXPECT_FALSE(*read_argument<std::optional<std::uint32_t>>("c", "count", args));
    // Although 2.0 is whole, its kind is floating, and an integer type does not take it.
    EXPECT_EQ(read_argument<std::uint32_t>("c", "n", args).error(),
              "invalid args `n` for command `c`: invalid type: floating point `2.0`, expected u32");
    // The key is looked up exactly: "Dir" is not "dir".
    EXPECT_EQ(read_argument<std::filesystem::path>("c", "Dir", args).error(),
              "invalid args `Dir` for command `c`: command c missing required key Dir");

    // Takes the error without checking for success, so it may be used only with input that is
    // meant to fail.
    auto bytes = [](const char* json) {
        return from_json_value<std::vector<std::uint8_t>>(*json_value_from_str(json)).error().text();
    };
    EXPECT_EQ(bytes("[1,2,256]"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(bytes("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(bytes("[1,2,\"3\"]"), "invalid type: string \"3\", expected u8");
    // Names are compared exactly, so a capital letter makes the name unknown.
    EXPECT_EQ(value_error<sample::Status>(R"("Paused")"),
              "unknown variant `Paused`, expected one of `queued`, `running`, `paused`, `done`, `failed`");
    EXPECT_EQ(value_error<float>(R"("1")"), "invalid type: string \"1\", expected f32");
    // An integer is accepted where a float is wanted, though not the other way round.
    EXPECT_EQ(*from_json_value<double>(*json_value_from_str("2")), 2.0);
    EXPECT_EQ(value_error<std::filesystem::path>("true"), "invalid type: boolean `true`, expected path string");
    EXPECT_EQ(value_error<std::uint8_t>("300"), "invalid value: integer `300`, expected u8");
    EXPECT_EQ(value_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8");
    // The message shows the number in the writer's layout, 450000000.0, not as it was typed.
    EXPECT_EQ(value_error<std::uint64_t>("4.5e8"), "invalid type: floating point `450000000.0`, expected u64");
}

TEST(Record, FlattenedPartBesideAChoice) {
    auto job = from_json_value<sample::Job>(*json_value_from_str(R"({"state":{"state":"running","step":"voice"},"per_speaker":false})"));
    ASSERT_TRUE(job.ok()) << job.error().text();
    EXPECT_FALSE(job->draft.per_speaker);
    EXPECT_EQ(std::get<sample::Running>(job->state).step, "voice");
    // The flattened draft is the first field of Job, so its keys are written first, and the state
    // follows as a nested object under its own key.
    EXPECT_EQ(*to_compact_json(*job),
              R"({"max_speed":1.15,"side":"left","fixes":{},"per_speaker":false,"state":{"state":"running","step":"voice"}})");
    // Draft's fields all have defaults and could be left out, but the state has none. The integer
    // 2 for max_speed is no fault.
    EXPECT_EQ(text_error<sample::Job>(R"({"max_speed":2})"), "missing field `state` at line 1 column 15");
}

TEST(Record, StructVariantDataMustBeAnObjectInAValue) {
    // Text takes the array form of a struct variant's data; a free value takes only an object.
    EXPECT_TRUE(from_json_bytes<sample::Translator>(R"({"gemini":["m"]})").ok());
    // The data is refused by its kind before the fields are looked at, so one element for one
    // field does not help.
    EXPECT_EQ(value_error<sample::Translator>(R"({"gemini":["m"]})"), "invalid type: sequence, expected struct variant");
    EXPECT_EQ(value_error<sample::Translator>(R"({"gemini":"m"})"),
              "invalid type: string \"m\", expected struct variant");
    EXPECT_EQ(value_error<sample::Translator>(R"({"gemini":null})"), "invalid type: null, expected struct variant");
    // Within the object the usual record rules hold, and the unknown key x is skipped.
    auto ok = from_json_value<sample::Translator>(*json_value_from_str(R"({"gemini":{"model":"m","x":1}})"));
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    EXPECT_EQ(std::get<sample::Gemini>(*ok).model, "m");
}

TEST(Record, SetsAreSortedArraysHeldOnce) {
    std::set<std::uint32_t> s;
    auto text = from_json_bytes<std::set<std::uint32_t>>("[5, 2, 5]");
    ASSERT_TRUE(text.ok()) << text.error().text();
    // The repeated 5 is dropped without an error, and the output follows the set's order, not the
    // input's.
    EXPECT_EQ(*to_compact_json(*text), "[2,5]");
    auto value = from_json_value<std::set<std::uint32_t>>(*json_value_from_str("[9,10,9]"));
    ASSERT_TRUE(value.ok());
    // Elements stay numbers in a free value, so 9 precedes 10 here, unlike map keys, which become
    // strings and sort by bytes.
    EXPECT_EQ(*to_compact_json(*to_json_value(*value)), "[9,10]");
    EXPECT_EQ(text_error<std::set<std::uint32_t>>("[1,-2]"), "invalid value: integer `-2`, expected u32 at line 1 column 5");
    EXPECT_EQ(value_error<std::set<std::uint32_t>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(*to_compact_json(s), "[]");
}

}  // namespace
