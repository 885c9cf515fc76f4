// The library commands through the headless host, on a library folder on disk, with the real
// ffmpeg making a recording and the real ffprobe reading it; and film folders copied in whose
// film.json names files outside them, which no command reads or writes through.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_host.hpp"
#include "core/json/json.hpp"
#include "core/keys/keys.hpp"
#include "core/library/film.hpp"
#include "core/process/child.hpp"
#include "core/records/chain.hpp"
#include "tests/support/media_files.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/needs_program.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/scribe_replies.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcomes.hpp"
#include "tests/support/translate_films.hpp"
#include "tests/support/wait.hpp"

namespace {

using namespace app;
using testing_support::error_of;
using testing_support::text_of;
using testing_support::quoted;
using core::json::JsonValue;
using testing_support::read_text;
using testing_support::write_file;
namespace fs = std::filesystem;

// Each test gets its own library, settings and app. The library folder is named in the settings
// but not created here, so a test that needs it on disk makes it itself. Members are destroyed in
// reverse order, the temporary folder last.
class FilmCommands : public ::testing::Test {
protected:
    FilmCommands() {
        // The helpers are the system's own; nothing a test left in the environment may stand in.
        env.unset("MORV_BIN_DIR");
        EXPECT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(library) + "}}")), "null");
    }

    Outcome call(std::string_view name, const std::string& json) { return call_command(app, name, json); }
    // An answer that is not JSON is reported with its text and replaced by a default value, so the
    // caller's own checks still run on it.
    JsonValue answer(std::string_view name, const std::string& json) {
        auto text = text_of(call(name, json));
        auto value = core::json::json_value_from_str(text);
        EXPECT_TRUE(value.ok()) << text;
        return value.ok() ? std::move(value).value() : JsonValue();
    }

    // A half-second tone made by ffmpeg.
    fs::path recording(const std::string& name) {
        // Lies outside the library, so create_film has to bring the file in and the test can check
        // that the original is still there.
        fs::path path = tmp.path() / "sources" / name;
        fs::create_directories(path.parent_path());
        core::process::ChildRun run;
        run.program = "/usr/bin/ffmpeg";
        // The lavfi input generates the tone, so no sample file is needed, and ffmpeg picks the
        // output format from the extension in name.
        run.args = {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", path.string()};
        auto exit = core::process::run_child(run);
        EXPECT_TRUE(exit.ok() && exit->success()) << "ffmpeg could not make " << name;
        return path;
    }

    // A film folder written directly, as an earlier run of the app left it.
    fs::path film(const std::string& folder, const std::string& title, std::uint64_t created_at) {
        // Writes only the manifest, with the title doubling as the stem and no media at all:
        // film("Rain", "Rain", 1) leaves Rain/film.json, and files such as rain.en.srt are added
        // by the test.
        core::records::Film f;
        f.dir = library / folder;
        f.manifest.title = title;
        f.manifest.stem = title;
        f.manifest.created_at = created_at;
        fs::create_directories(f.dir);
        EXPECT_TRUE(core::library::save_film(f).ok());
        return f.dir;
    }

    // Declared first because library and host take their paths from it, and so destroyed last,
    // after the app that works in those folders.
    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    fs::path library = tmp.path() / "Library";
    HeadlessHost host{tmp.path() / "data"};
    App app{host};
};

TEST_F(FilmCommands, AnEmptyLibraryHasNoFilms) {
    // Also creates the library itself. A folder in it without a film.json is passed over silently
    // by both the list and the search.
    fs::create_directories(library / "not a film");
    EXPECT_EQ(text_of(call("list_films", "{}")), "[]");
    EXPECT_EQ(text_of(call("search_library", R"({"query":"anything"})")), "[]");
}

// A films folder that cannot be read is told in a sentence naming it and the system's reason,
// never shown as an empty library; an empty one, and the default one before the first film made
// it, have no films. (Permission refused is not tried by root, whom no folder refuses.)
TEST_F(FilmCommands, AFilmsFolderThatCannotBeReadIsToldNotShownEmpty) {
    // HOME is moved so that the default films folder falls inside the temporary one, where it is
    // certain not to exist yet.
    const fs::path home = tmp.path() / "home";
    env.set("HOME", home.string());
    write_file(tmp.path() / "Notes.txt", "not a folder");
    fs::create_directories(tmp.path() / "Locked" / "Film");
    // Builds the expected sentence from the folder and the system's own wording for the error, so
    // the rows differ only in those two parts.
    auto unreadable = [](const fs::path& folder, const std::string& reason) {
        return "The films folder " + folder.string() + " cannot be read (" + reason +
               "). Check that its drive or share is connected.";
    };
    struct Case {
        std::string name;
        fs::path folder;
        std::string said;  // the answer, or the error's sentence
    };
    // The second and third rows both name a folder that does not exist and get different answers.
    // The default one is simply not made yet and counts as empty, while a chosen one that is gone
    // may be an unplugged drive and must be told.
    std::vector<Case> cases = {
        {"empty", library, "[]"},
        {"the default, not made yet", home / "Movies" / "Morvell", "[]"},
        {"gone", tmp.path() / "Drive" / "Films", unreadable(tmp.path() / "Drive" / "Films", "No such file or directory")},
        {"a file in its place", tmp.path() / "Notes.txt", unreadable(tmp.path() / "Notes.txt", "Not a directory")},
    };
    if (::geteuid() != 0)
        cases.push_back({"permission refused", tmp.path() / "Locked", unreadable(tmp.path() / "Locked", "Permission denied")});
    fs::create_directories(library);
    // Taken away only after the folder and its child exist, since nothing could be created inside
    // it afterwards.
    fs::permissions(tmp.path() / "Locked", fs::perms::none);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(text_of(call("set_settings", R"({"settings":{"library_dir":)" + quoted(c.folder) + "}}")), "null");
        auto listed = call("list_films", "{}");
        // One column serves both outcomes, so a row that succeeds where an error was expected
        // shows its answer in the mismatch.
        EXPECT_EQ(listed.ok() ? text_of(listed) : error_of(listed), c.said);
    }
    // Given back so that the temporary folder can be emptied and removed at the end.
    fs::permissions(tmp.path() / "Locked", fs::perms::owner_all);
}

TEST_F(FilmCommands, CreatingAFilmFromARecordingAnswersItsView) {
    // The space and capitals are deliberate: the title keeps them as "Rain Song", while the file
    // in the film folder becomes "rain-song.wav".
    fs::path source = recording("Rain Song.wav");
    JsonValue view = answer("create_film", R"({"path":)" + quoted(source) + "}");
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(view.find("title")->as_string(), "Rain Song");
    EXPECT_EQ(fs::path(view.find("dir")->as_string()).parent_path(), library);
    EXPECT_EQ(view.find("source")->as_string(), "rain-song.wav");
    const JsonValue* facts = view.find("facts");
    ASSERT_TRUE(facts && facts->is_object());
    // The length is measured by ffprobe from the encoded file, so it is allowed to be off by 0.05
    // s.
    EXPECT_NEAR(facts->find("duration_s")->as_float(), 0.5, 0.05);
    EXPECT_EQ(facts->find("audio_channels")->as_unsigned(), 1u);
    ASSERT_EQ(view.find("files")->as_array().size(), 1u);
    EXPECT_EQ(view.find("files")->as_array()[0].find("name")->as_string(), "rain-song.wav");
    EXPECT_TRUE(view.find("chain")->is_null());
    EXPECT_TRUE(fs::exists(source)) << "the source is never moved";

    // The library lists the same view.
    const std::string created = text_of(call("create_film", R"({"path":)" + quoted(source) + "}"));
    const std::string listed = text_of(call("list_films", "{}"));
    EXPECT_EQ(answer("list_films", "{}").as_array().size(), 2u);
    // Looks for the created view's exact text inside the list, so every field, its order and its
    // formatting must agree between the two commands.
    EXPECT_NE(listed.find(created), std::string::npos) << listed;
}

TEST_F(FilmCommands, CreatingAFilmFromAFolderMakesNothing) {
    // The folder is named like a video, so a check of the extension alone would let it through.
    fs::path folder = tmp.path() / "a folder.mp4";
    fs::create_directories(folder);
    EXPECT_EQ(error_of(call("create_film", R"({"path":)" + quoted(folder) + "}")), folder.string() + " is not a file.");
    // Passes when the library was never created and when it is empty. The && keeps is_empty from
    // being asked about a missing folder, where it would throw.
    EXPECT_FALSE(fs::exists(library) && !fs::is_empty(library));
}

TEST_F(FilmCommands, FilmsComeNewestFirstWithTheirChainOrNull) {
    // The older film is written first, so an order taken from writing would put it on top; only
    // created_at 200 against 100 puts New first.
    fs::path old_film = film("Old", "Old", 100);
    fs::path new_film = film("New", "New", 200);
    core::records::Chain chain;
    chain.state = core::records::ChainPaused{core::records::ChainStep::voice};
    ASSERT_TRUE(core::records::save_chain(new_film, chain).ok());
    // The record stops in the middle of its JSON. The film must still be listed, with null for its
    // chain, and not drop out of the list or fail the whole command.
    write_file(core::records::chain_path(old_film), "{\"state\": {\"paused\"");  // cut off mid-write

    JsonValue films = answer("list_films", "{}");
    ASSERT_EQ(films.as_array().size(), 2u);
    EXPECT_EQ(films.as_array()[0].find("title")->as_string(), "New");
    const JsonValue* listed_chain = films.as_array()[0].find("chain");
    ASSERT_TRUE(listed_chain && listed_chain->is_object());
    EXPECT_NE(text_of(call("list_films", "{}")).find(*core::json::to_compact_json(chain)), std::string::npos);
    EXPECT_EQ(films.as_array()[1].find("title")->as_string(), "Old");
    EXPECT_TRUE(films.as_array()[1].find("chain")->is_null());
}

TEST_F(FilmCommands, AChainLeftRunningWithNoDubBehindItIsListedAsPaused) {
    // As a dub leaves its record when its folder is renamed under it: running, with nothing running it.
    fs::path dir = film("River Tales (moved)", "River Tales", 100);
    core::records::Chain chain;
    chain.state = core::records::ChainRunning{core::records::ChainStep::voice};
    ASSERT_TRUE(core::records::save_chain(dir, chain).ok());
    // The bytes before listing are kept to show that the paused state exists only in the answer
    // and is not written back.
    const std::string saved = read_text(core::records::chain_path(dir));

    // A copy with only the state swapped, so everything else in the record, the voice step
    // included, must come through unchanged.
    core::records::Chain paused = chain;
    paused.state = core::records::ChainPaused{core::records::ChainStep::voice};
    EXPECT_NE(text_of(call("list_films", "{}")).find(*core::json::to_compact_json(paused)), std::string::npos);
    EXPECT_EQ(read_text(core::records::chain_path(dir)), saved);  // only read so

    // While its dub runs, it is listed as it stands.
    ASSERT_TRUE(app.chains.insert(dir));
    EXPECT_NE(text_of(call("list_films", "{}")).find(*core::json::to_compact_json(chain)), std::string::npos);
    // Taken out by hand, because no dub is really running that would remove it when it ends.
    app.chains.erase(dir);
}

TEST_F(FilmCommands, AcceptingInputsMakesAStaleFileCurrent) {
    fs::path dir = film("Film", "Film", 1);
    write_file(dir / "film.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    write_file(dir / "film.km.srt", "1\n00:00:01,000 --> 00:00:02,000\nសួស្តី\n");
    auto loaded = core::library::load_film(dir);
    ASSERT_TRUE(loaded.ok());
    // Records the Khmer file as made from the English one with the hash the English file has now.
    // This has to happen before the rewrite below, or the hash would already match the new text
    // and nothing would be stale.
    ASSERT_TRUE(core::library::record_output(*loaded, "film.km.srt", core::records::JobTool::translate,
                                             JsonValue(),
                                             *core::library::hash_film_files(dir, {"film.en.srt"}))
                    .ok());
    // Changing one cue changes the file's hash, so the input recorded above no longer matches what
    // is on disk.
    write_file(dir / "film.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello there\n");

    // Asks for the list anew each time, since staleness is judged against the files of that
    // moment. A file missing from the list gives a text of its own, so it cannot pass for an empty
    // "[]".
    auto stale_of = [&](const std::string& name) {
        const JsonValue films = answer("list_films", "{}");
        for (const JsonValue& file : films.as_array()[0].find("files")->as_array())
            if (file.find("name")->as_string() == name) return *core::json::to_compact_json(*file.find("stale_inputs"));
        return std::string("<no such file>");
    };
    EXPECT_EQ(stale_of("film.km.srt"), R"(["film.en.srt"])");
    EXPECT_EQ(text_of(call("accept_inputs", R"({"dir":)" + quoted(dir) + R"(,"name":"film.km.srt"})")), "null");
    EXPECT_EQ(stale_of("film.km.srt"), "[]");

    // A name without a record changes nothing, and is no error.
    const std::string before = read_text(dir / "film.json");
    EXPECT_EQ(text_of(call("accept_inputs", R"({"dir":)" + quoted(dir) + R"(,"name":"nothing.srt"})")), "null");
    EXPECT_EQ(read_text(dir / "film.json"), before);
}

TEST_F(FilmCommands, AcceptingInputsOfAFolderWithoutAFilmAnswersWhyItCannotBeRead) {
    // The folder exists but holds no film.json, so the sentence is the system's reason for the
    // missing file.
    fs::create_directories(library / "Empty");
    EXPECT_EQ(error_of(call("accept_inputs", R"({"dir":)" + quoted(library / "Empty") + R"(,"name":"a.srt"})")),
              "No such file or directory (os error 2)");
    fs::path broken = film("Broken", "Broken", 1);
    write_file(broken / "film.json", "{\"version\": 1,");
    const std::string error = error_of(call("accept_inputs", R"({"dir":)" + quoted(broken) + R"(,"name":"a.srt"})"));
    // rfind with position 0 can match only at the very start, so this tests how the error begins
    // and leaves the parser's own details open.
    EXPECT_EQ(error.rfind("could not read JSON: ", 0), 0u) << error;
}

TEST_F(FilmCommands, TheSearchStopsAddingCuesAtTwoHundredHits) {
    fs::path dir = film("Rain", "Rain", 1);
    std::string cues;
    // 250 cues, comfortably over the limit of 200. The seconds wrap at 60 and are padded to two
    // digits: n = 5 starts at 00:00:05 and n = 75 at 00:00:15. The times repeat, so only the cue
    // number identifies a hit.
    for (int n = 1; n <= 250; ++n)
        cues += std::to_string(n) + "\n00:00:" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
                ",000 --> 00:00:59,000\nThe rain falls\n\n";
    write_file(dir / "rain.en.srt", cues);

    // Words in any order and case; the title lacks one of them, so all 200 hits are cues.
    JsonValue hits = answer("search_library", R"({"query":"FALLS  rain"})");
    ASSERT_EQ(hits.as_array().size(), 200u);
    EXPECT_EQ(hits.as_array()[0].find("file")->as_string(), "rain.en.srt");
    // With no title among the hits, index 199 is cue 200: the limit is reached exactly and the
    // last 50 cues are left out.
    EXPECT_EQ(hits.as_array()[199].find("n")->as_unsigned(), 200u);
    hits = answer("search_library", R"({"query":"RAIN"})");
    ASSERT_EQ(hits.as_array().size(), 200u);
    EXPECT_TRUE(hits.as_array()[0].find("file")->is_null());  // the title comes first
    // Here the title takes the first of the 200 places, so index 199 holds cue 199. The limit
    // counts all hits, not just the cues.
    EXPECT_EQ(hits.as_array()[199].find("n")->as_unsigned(), 199u);
    // A query of spaces and a tab holds no words. It must find nothing, although a test for "every
    // word occurs" is true of any text when there are no words.
    EXPECT_EQ(text_of(call("search_library", R"({"query":" \t "})")), "[]");
}

TEST_F(FilmCommands, OnlyAMissingDataFolderFailsTheLibraryCommands) {
    host.fail_data_dir("The data folder could not be found.");
    EXPECT_EQ(error_of(call("list_films", "{}")), "The data folder could not be found.");
    EXPECT_EQ(error_of(call("search_library", R"({"query":"x"})")), "The data folder could not be found.");
    // The path does not exist either, so this also fixes the order: the data folder is looked up
    // before the recording.
    EXPECT_EQ(error_of(call("create_film", R"({"path":"/nonexistent.wav"})")), "The data folder could not be found.");
}

TEST_F(FilmCommands, ArgumentErrors) {
    // The sentences are compared whole because they name the command and the argument. First comes
    // a key that is missing, then one of the wrong type, then a second key missing after a good
    // first one.
    EXPECT_EQ(error_of(call("create_film", "{}")),
              "invalid args `path` for command `create_film`: command create_film missing required key path");
    EXPECT_EQ(error_of(call("search_library", R"({"query":7})")),
              "invalid args `query` for command `search_library`: invalid type: integer `7`, expected a string");
    EXPECT_EQ(error_of(call("accept_inputs", R"({"dir":)" + quoted(tmp.path()) + "}")),
              "invalid args `name` for command `accept_inputs`: command accept_inputs missing required key name");
}

// Film folders copied into the library from elsewhere, whose film.json was written to name the
// files of another film or of no film, with the test engines of every step standing ready.
class CopiedFilmCommands : public FilmCommands {
protected:
    // Runs after the base constructor, so the settings already name the library. The recorded
    // replies are written before the environment points at them, and the credential store replaces
    // the one the whole process shares.
    CopiedFilmCommands() {
        env.unset("MORV_FIXTURE_DELAY_MS").unset("USERPROFILE");
        env.set("HOME", (tmp.path() / "home").string());
        write_file(recorded, testing_support::scribe_reply);
        write_file(replay, R"({"1":"សួស្តី","2":"អរគុណ"})");
        env.set("MORV_TRANSCRIBE_FIXTURE", recorded.string())
            .set("MORV_TRANSLATE_FIXTURE", replay.string())
            .set("MORV_VOICE_FIXTURE", "1");
        core::keys::set_credential_store(store);
    }
    ~CopiedFilmCommands() override {
        // Must come first. The base class's app, host and folders are destroyed only after this
        // body, and a job still running could otherwise meet a swapped store or a vanished folder.
        app.running.wait_idle();
        // A fresh, empty store is left behind, so keys saved in this test do not reach the next
        // one in the same process.
        core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());
    }

    // A film folder holding film.json as given, however it was written.
    fs::path copied(const std::string& folder, const std::string& stem, const std::string& source) {
        // Differs from film() in taking stem and source as given. save_film has to accept them
        // unchecked for this to work; the refusals tested below come when the film is read.
        core::records::Film f;
        f.dir = library / folder;
        f.manifest.title = folder;
        f.manifest.stem = stem;
        f.manifest.source = source;
        f.manifest.created_at = 2;
        fs::create_directories(f.dir);
        EXPECT_TRUE(core::library::save_film(f).ok());
        return f.dir;
    }

    // Every file under a folder with its bytes, by its path inside the folder.
    static std::map<std::string, std::string> contents(const fs::path& folder) {
        // A map sorted by relative path makes two snapshots comparable whatever order the folder
        // is walked in. An added, removed or changed file shows up in the comparison; an empty
        // folder does not.
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
        return files;
    }

    fs::path recorded = tmp.path() / "recorded.json";
    fs::path replay = tmp.path() / "replay.json";
    std::shared_ptr<testing_support::MemoryCredentialStore> store =
        std::make_shared<testing_support::MemoryCredentialStore>();
};

TEST_F(CopiedFilmCommands, NoStepReadsOrWritesThroughNamesThatLeaveTheFilmFolder) {
    MORV_NEED_PROGRAMS("/usr/bin/ffmpeg", "/usr/bin/ffprobe");
    // A film of the library with its media and its cues, and a private recording outside it.
    const fs::path normal = library / "Normal";
    fs::create_directories(normal);
    // Real media and real cues, so a step that did follow a copied film's names would find
    // something it could use instead of failing for another reason.
    fs::copy_file(testing_support::two_second_film(), normal / "normal.mp4");
    testing_support::write_cues(normal / "normal.en.srt", testing_support::even_cues(2));
    // The text is recognizable and lies where a translation for the stem "normal" would be
    // written, so an overwritten file is plain to see.
    write_file(normal / "normal.km.srt", "1\n00:00:00,000 --> 00:00:01,000\nVICTIM-ORIGINAL\n");
    core::records::Film own{normal, {}};
    own.manifest.title = "Normal";
    own.manifest.stem = "normal";
    own.manifest.source = "normal.mp4";
    own.manifest.created_at = 1;
    ASSERT_TRUE(core::library::save_film(own).ok());
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    fs::copy_file(testing_support::two_second_film(), outside / "private.mp4");

    struct Case {
        fs::path dir;
        std::string refusal;
    };
    // The first stem climbs to a neighbour: Beside/../Normal/normal.km.srt is Normal's own cue
    // file. The second is absolute, and joining an absolute path to a folder with / drops the
    // folder. The third has a plain stem, so only its source can be refused. In the first row both
    // names leave the folder and the stem is the one reported.
    const std::vector<Case> cases = {
        {copied("Beside", "../Normal/normal", "../Normal/normal.mp4"),
         R"(film.json's stem must be a plain name, not "../Normal/normal".)"},
        {copied("Anywhere", (outside / "notes").string(), "anywhere.mp4"),
         "film.json's stem must be a plain name, not \"" + (outside / "notes").string() + "\"."},
        {copied("Private", "private", (outside / "private.mp4").string()),
         "film.json's source must name a file inside the film folder, not \"" + (outside / "private.mp4").string() +
             "\"."},
    };
    // Taken after the copied folders are made and before any command runs, so every later
    // difference is the work of a command.
    const auto normal_before = contents(normal);
    const auto outside_before = contents(outside);

    // The library shows only the film it can read, so no screen is given the copied films' names.
    const JsonValue films = answer("list_films", "{}");
    // Four folders hold a film.json and one is listed. The three refused ones do not fail the list
    // for the film that can be read.
    ASSERT_EQ(films.as_array().size(), 1u);
    EXPECT_EQ(films.as_array()[0].find("title")->as_string(), "Normal");

    for (const Case& c : cases) {
        const std::string dir = quoted(c.dir);
        // A complete plan with a confirmed price, so the refusal has to come from reading the film
        // and not from a missing argument.
        const std::string plan = R"({"plan":{"dir":)" + dir +
                                 R"(,"kind":"translate","only":null,"from":"en","register":"spoken",)"
                                 R"("fit_length":false,"whole_scene":false,"confirmed_usd":1.0}})";
        EXPECT_EQ(error_of(call("translate_open", R"({"dir":)" + dir + "}")), c.refusal);
        EXPECT_EQ(error_of(call("start_translate", plan)), c.refusal);
        EXPECT_EQ(error_of(call("transcribe_quote", R"({"dir":)" + dir + "}")), c.refusal);
        EXPECT_EQ(error_of(call("start_transcribe", R"({"req":{"dir":)" + dir + R"(,"max_chars":42,"max_secs":7}})")),
                  c.refusal);
        EXPECT_EQ(error_of(call("voice_open", R"({"dir":)" + dir + "}")), c.refusal);
        // The full dub, which would voice and combine at the end, stops before its first step.
        EXPECT_EQ(text_of(call("chain_run", R"({"dir":)" + dir + "}")), "null");
        // chain_run answers null before the dub is through, so its refusal cannot be in the
        // answer. Once the folder has left app.chains, the reason is looked for among the host's
        // error lines.
        EXPECT_TRUE(testing_support::wait_until([&] { return !app.chains.contains(c.dir); }));
        const std::vector<std::string> lines = host.error_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "full dub of " + c.dir.string() + ": " + c.refusal), lines.end())
            << c.refusal;
    }
    // A job still at work could write after the snapshots are compared, so everything has to be
    // idle first.
    app.running.wait_idle();
    EXPECT_EQ(contents(normal), normal_before);
    EXPECT_EQ(contents(outside), outside_before);
}

}  // namespace
