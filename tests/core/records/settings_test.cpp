// settings.json: every key has a default, and a file that breaks any rule gives all of them.

#include "core/records/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/keys/key_id.hpp"
#include "tests/support/arguments.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::from_json_bytes;
using core::json::to_compact_json;
using core::json::to_pretty_json;
using testing_support::read_text;
using testing_support::write_file;

// Sets HOME and USERPROFILE for one test and puts the old values back after it.
class SettingsTest : public ::testing::Test {
protected:
    // The old values must be copied out before the environment is changed. With HOME fixed and
    // USERPROFILE gone, the default library folder is /home/ada/Movies/Morvell on whatever machine
    // runs the test.
    void SetUp() override {
        for (const char* name : {"HOME", "USERPROFILE"}) {
            const char* v = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty text, so
            // TearDown can unset the first and restore the second.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", "/home/ada", 1);
        ::unsetenv("USERPROFILE");
        // mkdtemp writes the last six letters into the buffer it is given, so the pattern must be
        // a writable string and holds the real folder name only after the call.
        std::string pattern = (fs::temp_directory_path() / "morv-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The order must match the loop in SetUp: saved_[0] belongs to HOME and saved_[1] to
        // USERPROFILE.
        const char* names[] = {"HOME", "USERPROFILE"};
        for (int i = 0; i < 2; ++i) {
            if (saved_[i])
                ::setenv(names[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(names[i]);
        }
        // Owner rights are added back first, because remove_all cannot empty a folder it may not
        // read or write. Only dir_ itself is changed, not the folders inside it.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    // Puts the text through the file, as the application would meet it. load_settings hands no
    // error to its caller, so a fault in the text shows only as a result equal to
    // default_settings().
    Settings loaded(const std::string& text) {
        write_file(dir_ / "settings.json", text);
        return load_settings(dir_);
    }

    std::vector<std::optional<std::string>> saved_;
    fs::path dir_;
};

// The exact bytes a save of the defaults writes, with no newline after the last brace. It holds
// only while HOME is /home/ada, as SetUp leaves it. The keys stand in the order in which the array
// form takes its values.
const char* defaults_pretty = R"({
  "library_dir": "/home/ada/Movies/Morvell",
  "dont_ask_under_usd": 0.0,
  "translate_engine": "gemini",
  "gemini_model": "gemini-3.8-flash",
  "claude_model": "sonnet",
  "azure_region": "southeastasia",
  "voice_engine": "azure",
  "rates": {},
  "orvanta_url": "https://www.orvanta.com",
  "orvanta_email": "",
  "telmaro_url": "https://www.telmaro.com",
  "telmaro_email": ""
})";

TEST_F(SettingsTest, DefaultsFillEveryKey) {
    const Settings d = default_settings();
    EXPECT_EQ(d.library_dir, fs::path("/home/ada/Movies/Morvell"));
    EXPECT_EQ(d.dont_ask_under_usd, 0.0);
    EXPECT_TRUE(d.rates.empty());
    EXPECT_EQ(*to_pretty_json(d), defaults_pretty);
    // Searching from position 8, just past the scheme and its two slashes, finds a slash only
    // after the host name. The defaults must have none, so an address ending in a slash would be
    // caught.
    for (const char* url : {d.orvanta_url.c_str(), d.telmaro_url.c_str()}) {
        const std::string u = url;
        EXPECT_TRUE(u.starts_with("https://")) << u;
        EXPECT_EQ(u.find('/', 8), std::string::npos) << u;
    }
}

// No value may be cached between calls. USERPROFILE serves when HOME is unset, and with neither
// the folder is relative to wherever the program runs.
TEST_F(SettingsTest, LibraryFolderFollowsTheEnvironmentAtEachRead) {
    ::unsetenv("HOME");
    ::setenv("USERPROFILE", "C:/Users/ada", 1);
    EXPECT_EQ(default_library_dir(), fs::path("C:/Users/ada/Movies/Morvell"));
    ::unsetenv("USERPROFILE");
    EXPECT_EQ(default_library_dir(), fs::path("Movies/Morvell"));
    EXPECT_TRUE(default_library_dir().is_relative());
    // The reader must work out the default folder at the time of the read, not once at start-up,
    // in the object form and in the array form alike.
    EXPECT_EQ(from_json_bytes<Settings>("{}")->library_dir, fs::path("Movies/Morvell"));
    ::setenv("HOME", "/home/bo", 1);
    EXPECT_EQ(from_json_bytes<Settings>("{}")->library_dir, fs::path("/home/bo/Movies/Morvell"));
    EXPECT_EQ(from_json_bytes<Settings>("[]")->library_dir, fs::path("/home/bo/Movies/Morvell"));
}

TEST_F(SettingsTest, AbsentKeysTakeTheirDefaults) {
    for (const char* text : {"{}", "[]", " \r\n\t{} \n"}) {
        auto s = from_json_bytes<Settings>(text);
        ASSERT_TRUE(s.ok()) << text << ": " << s.error().text();
        EXPECT_EQ(*s, default_settings()) << text;
    }
    auto s = from_json_bytes<Settings>(R"({"dont_ask_under_usd":2})");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->dont_ask_under_usd, 2.0);
    Settings expected = default_settings();
    expected.dont_ask_under_usd = 2.0;
    EXPECT_EQ(*s, expected);
    const std::string written = *to_pretty_json(*s);
    EXPECT_NE(written.find("\"dont_ask_under_usd\": 2.0,"), std::string::npos) << written;
    // Thirteen newlines make fourteen lines: two braces and twelve keys, with the empty rates on a
    // single line. One key was read, yet all twelve are written.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 13);
}

TEST_F(SettingsTest, OneFaultyKeyGivesTheDefaultsForEveryKey) {
    // A valid run of keys without the outer braces. Where a case adds its fault after this, the
    // reader has already taken in good values when it meets the fault.
    const std::string good = R"("gemini_model":"mine","rates":{"gemini":1})";
    // Each text is paired with the reader's message. A repeated key is refused at the top level, a
    // byte order mark is not skipped, and a thirteenth array value is met as trailing characters
    // once the twelve are filled.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{" + good + R"(,"translate_engine":null})", "invalid type: null, expected a string"},
        {"{" + good + R"(,"dont_ask_under_usd":"2"})", "invalid type: string \"2\", expected f64"},
        {"{" + good + R"(,"library_dir":null})", "invalid type: null, expected path string"},
        {R"({"gemini_model":"mine","rates":{"gemini":"1"}})", "invalid type: string \"1\", expected f64"},
        {R"({"gemini_model":"mine","rates":{"gemini":null}})", "invalid type: null, expected f64"},
        {R"({"gemini_model":"mine","rates":{"gemini":true}})", "invalid type: boolean `true`, expected f64"},
        {R"({"gemini_model":"mine","rates":[1]})", "invalid type: sequence, expected a map"},
        {"{" + good + R"(,"rates":{}})", "duplicate field `rates`"},
        {"{" + good + R"(,"gemini_model":"again"})", "duplicate field `gemini_model`"},
        {"\xEF\xBB\xBF{" + good + "}", "expected value"},
        {"{" + good + "} x", "trailing characters"},
        {"{" + good + "", "EOF while parsing an object"},
        {R"("settings")", "invalid type: string \"settings\", expected struct Settings"},
        {R"(["/lib",0,"gemini","m","c","r","v",{},"u","e","u","e",13])", "trailing characters"},
    };
    for (const auto& [text, message] : cases) {
        auto read = from_json_bytes<Settings>(text);
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.error().message, message) << text;
        // The same text now goes through the file, where the error is dropped. Nothing of the
        // valid part may survive, so a gemini_model of "mine" must be gone too.
        EXPECT_EQ(loaded(text), default_settings()) << text;
    }
    // The same keys without the fault are kept, so the fault alone made the difference.
    Settings kept = loaded("{" + good + "}");
    EXPECT_EQ(kept.gemini_model, "mine");
    EXPECT_EQ(kept.rates.at("gemini"), 1.0);
}

TEST_F(SettingsTest, RatesAreNumbersKeptByKeyInByteOrder) {
    // Inside rates a repeated name is no fault, unlike a repeated key of the record: gemini is 3
    // and then 4.5, the last one stays, and four entries leave three names. A negative price is
    // taken as it is.
    auto s =
        from_json_bytes<Settings>(R"({"rates":{"gemini":3,"assemblyai":0.25,"my_engine":-1,"gemini":4.5}})");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->rates.size(), 3u);
    EXPECT_EQ(s->rates.at("gemini"), 4.5);
    EXPECT_EQ(s->rates.at("my_engine"), -1.0);
    const std::string compact = *to_compact_json(*s);
    // The order is by the bytes of the name, not by place in the text. The whole number -1 comes
    // out as -1.0.
    EXPECT_NE(compact.find(R"("rates":{"assemblyai":0.25,"gemini":4.5,"my_engine":-1.0},)"),
              std::string::npos)
        << compact;
    auto three = from_json_bytes<Settings>(R"({"rates":{"scribe_v2":3}})");
    EXPECT_NE(to_compact_json(*three)->find(R"({"scribe_v2":3.0})"), std::string::npos);
    Settings pretty = default_settings();
    pretty.rates = {{"gemini", 2}, {"assemblyai", 0.5}};
    EXPECT_NE(
        to_pretty_json(pretty)->find("\"rates\": {\n    \"assemblyai\": 0.5,\n    \"gemini\": 2.0\n  },"),
        std::string::npos);
}

TEST_F(SettingsTest, UnknownKeysAreSkippedAndNotWrittenBack) {
    // Key names are matched by exact case, so Voice_engine is just another unknown key: it neither
    // sets voice_engine nor counts as a repeat of it. The nested value of theme must be skipped
    // whole for the reader to reach the keys after it.
    auto s =
        from_json_bytes<Settings>(R"({"theme":{"dark":[true]},"Voice_engine":"x","voice_engine":"kiri"})");
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(s->voice_engine, "kiri");
    const std::string back = *to_compact_json(*s);
    EXPECT_EQ(back.find("theme"), std::string::npos);
    EXPECT_EQ(back.find("Voice_engine"), std::string::npos);
}

TEST_F(SettingsTest, ArrayFormTakesUpToTwelveValuesInOrder) {
    // Position alone decides the field in the array form, so a field inserted in the middle of the
    // record would shift the meaning of the values after it.
    auto full = from_json_bytes<Settings>(
        R"(["/lib",1.5,"claude","gm","opus","westus","kiri",{"kiritts":2},"https://o.example","o@x","https://t.example","t@x"])");
    auto object = from_json_bytes<Settings>(
        R"({"telmaro_email":"t@x","library_dir":"/lib","dont_ask_under_usd":1.5,"translate_engine":"claude",)"
        R"("gemini_model":"gm","claude_model":"opus","azure_region":"westus","voice_engine":"kiri",)"
        R"("rates":{"kiritts":2},"orvanta_url":"https://o.example","orvanta_email":"o@x",)"
        R"("telmaro_url":"https://t.example"})");
    ASSERT_TRUE(full.ok()) << full.error().text();
    ASSERT_TRUE(object.ok()) << object.error().text();
    EXPECT_EQ(*full, *object);

    auto three = from_json_bytes<Settings>(R"(["/lib",1,"claude"])");
    ASSERT_TRUE(three.ok()) << three.error().text();
    Settings expected = default_settings();
    expected.library_dir = "/lib";
    expected.dont_ask_under_usd = 1.0;
    expected.translate_engine = "claude";
    EXPECT_EQ(*three, expected);
}

// Only an absent key brings in the default; an empty text is a given value and makes an empty
// path.
TEST_F(SettingsTest, AnEmptyLibraryFolderIsKeptAsGiven) {
    auto s = from_json_bytes<Settings>(R"({"library_dir":""})");
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s->library_dir.empty());
}

TEST_F(SettingsTest, LoadingWithoutAFileGivesDefaultsAndCreatesNothing) {
    const fs::path data = dir_ / "app" / "data";
    EXPECT_EQ(load_settings(data), default_settings());
    EXPECT_FALSE(fs::exists(data));
    // A folder where the file should be is unreadable too.
    fs::create_directories(data / "settings.json");
    EXPECT_EQ(load_settings(data), default_settings());
}

TEST_F(SettingsTest, SavingWritesTheWholeRecordPretty) {
    const fs::path data = dir_ / "app" / "data";
    ASSERT_TRUE(save_settings(data, default_settings()).ok());
    EXPECT_EQ(read_text(data / "settings.json"), defaults_pretty);
    EXPECT_FALSE(fs::exists(data / "settings.tmp~"));

    Settings changed = default_settings();
    changed.library_dir = "/srv/films";
    changed.rates = {{"gemini", 0.1}};
    changed.orvanta_email = "ada@example.com";
    ASSERT_TRUE(save_settings(data, changed).ok());
    // The records are compared exactly, so 0.1 must be written with enough digits to read back as
    // the same double.
    EXPECT_EQ(load_settings(data), changed);
}

TEST_F(SettingsTest, AFolderThatIsNotUtf8StopsTheSaveAndKeepsTheOldFile) {
    ASSERT_TRUE(save_settings(dir_, default_settings()).ok());
    Settings bad = default_settings();
    // The byte C3 opens a two-byte UTF-8 character and nothing follows it, so the path cannot be
    // written as JSON text.
    bad.library_dir = std::string("/films/\xC3");
    auto saved = save_settings(dir_, bad);
    ASSERT_FALSE(saved.ok());
    // The kind is Json and not Io, since the record could not be turned into text; the old file
    // must still hold its bytes.
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Json);
    EXPECT_EQ(saved.error().message(), "could not read JSON: path contains invalid UTF-8 characters");
    EXPECT_EQ(read_text(dir_ / "settings.json"), defaults_pretty);
}

TEST_F(SettingsTest, AFolderThatCannotBeMadeFailsTheSave) {
    // A plain file stands where a parent folder is needed, so no folder can be made below it,
    // whatever rights the test runs with.
    write_file(dir_ / "blocker", "x");
    auto saved = save_settings(dir_ / "blocker" / "data", default_settings());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Io);
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptBesideTheFirstSaveOverIt) {
    // Each of these reads as the defaults, so saving over it would lose what the user had.
    const std::string damaged[] = {
        R"({"library_dir":"/srv/films","rates":null})",
        R"({"library_dir":"/srv/films","library_dir":"/x"})",
        "{\"library_dir\":\"/srv/fi",
        "",
    };
    // The texts fail in different ways, among them a null where a map belongs, a repeated key and
    // an object cut off in the middle. Each round starts from an empty folder, so the copy takes
    // the first name, without a number.
    for (const std::string& text : damaged) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_file(dir_ / "settings.json", text);
        // Loading hides the fault by giving the defaults, so the save that follows is the last
        // chance to keep the damaged text.
        Settings changed = load_settings(dir_);
        ASSERT_EQ(changed, default_settings()) << text;
        changed.gemini_model = "gemini-pro";
        ASSERT_TRUE(save_settings(dir_, changed).ok()) << text;
        EXPECT_EQ(read_text(dir_ / "settings.unreadable.json"), text);
        EXPECT_EQ(load_settings(dir_), changed);
        // A readable file is replaced with no copy.
        ASSERT_TRUE(save_settings(dir_, default_settings()).ok());
        EXPECT_FALSE(fs::exists(dir_ / "settings.unreadable 2.json"));
    }
    // An earlier copy is never overwritten.
    write_file(dir_ / "settings.json", "broken again");
    // The folder from the last round still holds settings.unreadable.json, so this copy goes to
    // the next free name, with a 2.
    ASSERT_TRUE(save_settings(dir_, default_settings()).ok());
    EXPECT_EQ(read_text(dir_ / "settings.unreadable 2.json"), "broken again");
    EXPECT_EQ(read_text(dir_ / "settings.unreadable.json"), "");
    // A missing file needs no copy.
    fs::remove(dir_ / "settings.json");
    ASSERT_TRUE(save_settings(dir_, default_settings()).ok());
    EXPECT_FALSE(fs::exists(dir_ / "settings.unreadable 3.json"));
}

TEST_F(SettingsTest, SomethingThatCannotBeReadAtAllIsMovedAside) {
    // A folder cannot be read or hard-linked; it is moved aside whole.
    fs::create_directories(dir_ / "settings.json" / "inside");
    ASSERT_TRUE(save_settings(dir_, default_settings()).ok());
    EXPECT_TRUE(fs::is_directory(dir_ / "settings.unreadable.json" / "inside"));
    EXPECT_EQ(read_text(dir_ / "settings.json"), defaults_pretty);
}

TEST_F(SettingsTest, ChangesMadeAtOnceAreAllKept) {
    constexpr int rounds = 100;
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this lambda, so
    // the other thread runs on. The prefixes keep the names apart: a0 to a99 and b0 to b99.
    auto changer = [&](const std::string& prefix) {
        for (int i = 0; i < rounds; ++i) {
            // Loading, changing and saving must act as one step. If both threads loaded the same
            // record and then saved, the later save would lose the other's entry.
            auto saved = update_settings(dir_, [&](Settings& s) { s.rates[prefix + std::to_string(i)] = i; });
            ASSERT_TRUE(saved.ok());
            EXPECT_EQ(saved->rates.count(prefix + std::to_string(i)), 1u);
        }
    };
    std::thread a(changer, "a");
    std::thread b(changer, "b");
    a.join();
    b.join();
    // The folder starts without a file and the default rates are empty, so 2 times 100 names means
    // that no change was lost.
    EXPECT_EQ(load_settings(dir_).rates.size(), 2u * rounds);
}

TEST_F(SettingsTest, AFailedUpdateSavesNothing) {
    write_file(dir_ / "blocker", "x");
    auto saved = update_settings(dir_ / "blocker", [](Settings& s) { s.orvanta_email = "a@b"; });
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Io);
}

// The settings argument of set_settings: the same record read from the call's value, where a
// repeated key has already kept its last value and keys are met in byte order.
TEST_F(SettingsTest, SetSettingsArgumentFillsTheRestFromTheDefaults) {
    // args is the whole argument object of the command, with the record under its settings key. A
    // failed read is reported here and a plain Settings returned, so the lambda does not take a
    // value that is not there.
    auto read = [](std::string_view args) {
        auto s = testing_support::read_arg<Settings>("set_settings", "settings", args);
        EXPECT_TRUE(s.ok()) << args << ": " << (s.ok() ? "" : s.error());
        return s.ok() ? *s : Settings{};
    };
    EXPECT_EQ(read(R"({"settings":{}})"), default_settings());
    EXPECT_EQ(read(R"({"settings":{"theme":"dark","voice_engine_":1}})"), default_settings());
    EXPECT_EQ(read(R"({"settings":[]})"), default_settings());

    Settings only_threshold = default_settings();
    only_threshold.dont_ask_under_usd = 2.0;
    EXPECT_EQ(read(R"({"settings":{"dont_ask_under_usd":2}})"), only_threshold);

    Settings model = default_settings();
    model.gemini_model = "gemini-x";
    model.rates = {{"gemini", 4.0}, {"Kiri", 1.5}};
    // gemini_model is given twice and the last value wins; the same repeat in settings.json would
    // be refused as a duplicate field.
    EXPECT_EQ(
        read(
            R"({"settings":{"gemini_model":"a","gemini_model":"gemini-x","rates":{"gemini":4,"Kiri":1.5}}})"),
        model);
    // Capital letters come before small ones in byte order, so Kiri is written ahead of gemini.
    EXPECT_EQ(*to_compact_json(model.rates), R"({"Kiri":1.5,"gemini":4.0})");

    Settings two = default_settings();
    two.library_dir = "/films";
    two.dont_ask_under_usd = 0.25;
    EXPECT_EQ(read(R"({"settings":["/films",0.25]})"), two);
}

TEST_F(SettingsTest, SetSettingsArgumentRefusals) {
    // Each value is only what stands under the settings key; the loop wraps it. Null is refused
    // for the record and for its fields, so leaving a key out is the way to get its default.
    // Thirteen array values give a length error here, where the text reader speaks of trailing
    // characters.
    const std::vector<testing_support::Refusal> cases = {
        {"null", "invalid type: null, expected struct Settings"},
        {R"("dark")", "invalid type: string \"dark\", expected struct Settings"},
        {R"({"library_dir":null})", "invalid type: null, expected path string"},
        {R"({"azure_region":null})", "invalid type: null, expected a string"},
        {R"({"dont_ask_under_usd":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"dont_ask_under_usd":null})", "invalid type: null, expected f64"},
        {R"({"rates":null})", "invalid type: null, expected a map"},
        {R"({"rates":[]})", "invalid type: sequence, expected a map"},
        {R"({"rates":{"gemini":"4"}})", "invalid type: string \"4\", expected f64"},
        {R"({"rates":{"gemini":null}})", "invalid type: null, expected f64"},
        {R"({"voice_engine":true})", "invalid type: boolean `true`, expected a string"},
        // Keys are met in byte order: azure_region comes before voice_engine whatever the text's order.
        {R"({"voice_engine":1,"azure_region":2})", "invalid type: integer `2`, expected a string"},
        {R"(["/l",0,"g","m","c","r","v",{},"u","e","u","e","x"])",
         "invalid length 13, expected fewer elements in array"},
        {R"([1])", "invalid type: integer `1`, expected path string"},
    };
    for (const auto& [value, message] : cases) {
        EXPECT_EQ(
            testing_support::arg_error<Settings>("set_settings", "settings", R"({"settings":)" + value + "}"),
            "invalid args `settings` for command `set_settings`: " + message)
            << value;
    }
    EXPECT_EQ(testing_support::arg_error<Settings>("set_settings", "settings", "{}"),
              "invalid args `settings` for command `set_settings`: command set_settings missing required key "
              "settings");
}

TEST(KeyRecords, KeyIdArgumentByNameOrOneKeyObject) {
    using core::keys::KeyId;
    // Reads an id as an argument of set_key, beside a key. On failure it returns elevenlabs, which
    // none of the checks below expect, so they fail as well.
    auto id_of = [](std::string_view value) {
        auto read = testing_support::read_arg<KeyId>("set_key", "id",
                                                     R"({"key":"k","id":)" + std::string(value) + "}");
        EXPECT_TRUE(read.ok()) << value << ": " << (read.ok() ? "" : read.error());
        return read.ok() ? *read : KeyId::elevenlabs;
    };
    EXPECT_EQ(id_of(R"("openai")"), KeyId::openai);
    EXPECT_EQ(id_of(R"({"openai":null})"), KeyId::openai);
    EXPECT_EQ(id_of(R"("azure_speech")"), KeyId::azure_speech);

    const std::string nine =
        "one of `elevenlabs`, `assemblyai`, `gemini`, `azure_speech`, `huggingface`, `kiri`, `orvanta_max`, "
        "`telmaro_drama`, `openai`";
    // Names must match exactly in case and in underscores. A number is not taken as a position,
    // though 8 would be openai counting from 0. The object form takes exactly one entry, and its
    // value must be null, not even an empty object.
    const std::vector<testing_support::Refusal> cases = {
        {R"("OpenAI")", "unknown variant `OpenAI`, expected " + nine},
        {R"({"azure-speech":null})", "unknown variant `azure-speech`, expected " + nine},
        {"8", "invalid type: integer `8`, expected string or map"},
        {"null", "invalid type: null, expected string or map"},
        {R"({"openai":1})", "invalid type: integer `1`, expected unit"},
        {R"({"openai":{}})", "invalid type: map, expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"openai":null,"kiri":null})", "invalid value: map, expected map with a single key"},
    };
    for (const auto& [value, message] : cases) {
        EXPECT_EQ(testing_support::arg_error<KeyId>("check_key", "id", R"({"id":)" + value + "}"),
                  "invalid args `id` for command `check_key`: " + message)
            << value;
    }
}

}  // namespace
