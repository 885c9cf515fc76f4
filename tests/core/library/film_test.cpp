// film.json on disk: loading and saving, stamping outputs, accepting changed inputs, listing a
// film folder, and changes of one film made at the same time.

#include "core/library/film.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/library/hashes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/threads.hpp"
#include "tests/support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::library;
using core::json::JsonValue;
using core::records::FileRecord;
using core::records::FileView;
using core::records::Film;
using core::records::JobTool;
using testing_support::read_text;
using testing_support::write_file;

// The published SHA-256 test value for the three bytes "abc". Tests that write "abc" to a file can
// then expect a fixed hash, without asking the code under test to work it out.
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using testing_support::set_mtime;

std::vector<std::string> names_of(const std::vector<FileView>& views) {
    std::vector<std::string> names;
    for (const FileView& v : views) names.push_back(v.name);
    return names;
}

// Each test starts with the film both in memory, as film_, and saved in a fresh temporary folder,
// so it can change one side and compare it with the other. The saved film has no source and no
// file records; a test adds what it needs.
class FilmTest : public ::testing::Test {
protected:
    void SetUp() override {
        film_.dir = tmp_.path();
        film_.manifest.title = "Rain";
        film_.manifest.stem = "rain";
        // A fixed time, because one test compares the whole text of film.json with a literal.
        film_.manifest.created_at = 1700000000;
        ASSERT_TRUE(save_film(film_));
    }

    fs::path at(const std::string& name) const { return tmp_.path() / name; }
    // The named files of the film as a step that reads them now finds them.
    InputHashes read_now(const std::vector<std::string>& names) const {
        auto hashes = hash_film_files(tmp_.path(), names);
        // A failed read is reported with EXPECT, since ASSERT cannot be used in a function that
        // returns a value. The empty set returned below then keeps the caller from dereferencing
        // an error.
        EXPECT_TRUE(hashes) << hashes.error().message();
        return hashes ? *hashes : InputHashes{};
    }

    testing_support::TempDir tmp_;
    Film film_;
};

TEST_F(FilmTest, SavesPrettyWithEveryKeyAndLoadsItBack) {
    film_.manifest.source = "rain.mp4";
    // The fields are tool, made_at, settings and inputs, in that order. A default JsonValue is
    // written as null and an empty input map as {}, so the keys are there even when they hold
    // nothing.
    film_.manifest.files["rain.mp4"] = FileRecord{JobTool::imported, 5, JsonValue(), {}};
    ASSERT_TRUE(save_film(film_));
    EXPECT_EQ(read_text(at("film.json")), R"({
  "version": 1,
  "title": "Rain",
  "stem": "rain",
  "source": "rain.mp4",
  "facts": null,
  "created_at": 1700000000,
  "files": {
    "rain.mp4": {
      "tool": "imported",
      "made_at": 5,
      "settings": null,
      "inputs": {}
    }
  }
})");
    // The save leaves no temporary file beside film.json once it has succeeded.
    EXPECT_FALSE(fs::exists(at("film.tmp~")));
    auto loaded = load_film(tmp_.path());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, film_);
}

TEST_F(FilmTest, LoadingFailures) {
    // A second folder, because the one of the fixture already holds a film.json and could not show
    // the missing-file error.
    testing_support::TempDir empty;
    auto missing = load_film(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Io);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);

    // Each pair is a text and how its error message must begin. The first text is cut off before
    // its closing brace; for it only the common prefix is checked, so the parser's own wording may
    // change.
    const std::pair<const char*, const char*> damaged[] = {
        {"{\"version\":1,\"title\":\"x\"", "could not read JSON: "},
        {R"({"version":1,"stem":"x","created_at":1})", "could not read JSON: missing field `title`"},
        {R"({"version":1,"title":"a","title":"b","stem":"x","created_at":1})",
         "could not read JSON: duplicate field"},
    };
    for (const auto& [text, start] : damaged) {
        write_file(empty.path() / "film.json", text);
        auto read = load_film(empty.path());
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind, core::CoreError::Kind::Json);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with the expected words.
        EXPECT_EQ(read.error().message().rfind(start, 0), 0u) << read.error().message();
    }
    // Unknown keys are skipped.
    write_file(empty.path() / "film.json",
               R"({"version":2,"title":"t","stem":"s","created_at":3,"extra":[1]})");
    // A version other than 1 is read and kept as it stands, not refused. The folder is not part of
    // the JSON: it comes from the path given to load_film.
    auto lenient = load_film(empty.path());
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->manifest.version, 2u);
    EXPECT_EQ(lenient->dir, empty.path());
}

// A film.json whose own names would lead out of its folder (a folder copied in from elsewhere)
// is refused like an unreadable one, with a sentence naming the field; names that stay inside,
// however unusual, still read.
TEST_F(FilmTest, NamesThatLeaveTheFolderAreRefused) {
    testing_support::TempDir dir;
    // The three names, each a JSON text, then the sentence (empty: the film reads).
    struct Case {
        const char* stem;
        const char* source;
        const char* file;
        const char* refusal;
    };
    const Case cases[] = {
        {R"("../other-film/other-film")", "null", R"("rain.mp4")",
         R"(film.json's stem must be a plain name, not "../other-film/other-film".)"},
        {R"("/any/where/notes")", "null", R"("rain.mp4")",
         R"(film.json's stem must be a plain name, not "/any/where/notes".)"},
        {R"("")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not "".)"},
        {R"(".")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not ".".)"},
        {R"("..")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not "..".)"},
        {R"("sub/rain")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not "sub/rain".)"},
        {R"("rain/")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not "rain/".)"},
        {R"("rain\u0000x")", "null", R"("rain.mp4")", R"(film.json's stem must be a plain name, not "rain\0x".)"},
        {R"("rain")", R"("../other-film/other-film.mp4")", R"("rain.mp4")",
         R"(film.json's source must name a file inside the film folder, not "../other-film/other-film.mp4".)"},
        {R"("rain")", R"("/home/someone/private.m4a")", R"("rain.mp4")",
         R"(film.json's source must name a file inside the film folder, not "/home/someone/private.m4a".)"},
        {R"("rain")", R"("sub/../../x.mp4")", R"("rain.mp4")",
         R"(film.json's source must name a file inside the film folder, not "sub/../../x.mp4".)"},
        {R"("rain")", R"("")", R"("rain.mp4")",
         R"(film.json's source must name a file inside the film folder, not "".)"},
        {R"("rain")", "null", R"("../other-film/other-film.km.srt")",
         R"(film.json's files must each name a file inside the film folder, not "../other-film/other-film.km.srt".)"},
        {R"("rain")", "null", R"("/tmp/x.km.srt")",
         R"(film.json's files must each name a file inside the film folder, not "/tmp/x.km.srt".)"},
        {R"("rain")", R"("rain.mp4")", R"("rain.mp4")", ""},
        {R"("my film ភាពយន្ត")", R"("my film ភាពយន្ត.mp4")", R"("my film ភាពយន្ត.km.srt")", ""},
        {R"("..rain..")", R"("sub/./rain..mp4")", R"(".hidden")", ""},
    };
    for (const Case& c : cases) {
        // The pieces are pasted in as JSON, quotes included, so that a source can also be a bare
        // null. The first case gives "stem":"../other-film/other-film","source":null and a single
        // record for "rain.mp4".
        const std::string text = std::string(R"({"version":1,"title":"T","stem":)") + c.stem +
                                 R"(,"source":)" + c.source + R"(,"created_at":1,"files":{)" + c.file +
                                 R"(:{"tool":"imported","made_at":1}}})";
        write_file(dir.path() / "film.json", text);
        auto read = load_film(dir.path());
        if (*c.refusal == '\0') {
            EXPECT_TRUE(read) << text << ": " << read.error().message();
            continue;
        }
        ASSERT_FALSE(read) << text;
        // The text is well-formed JSON with its required fields, so the refusal is a plain message
        // and not the Json kind that damaged text gives.
        EXPECT_EQ(read.error().kind, core::CoreError::Kind::Message) << text;
        EXPECT_EQ(read.error().message(), c.refusal);
    }

    // An input of a record may stand anywhere: it is only read.
    write_file(dir.path() / "film.json",
               R"({"version":1,"title":"T","stem":"rain","created_at":1,"files":{"rain.km.mp4":)"
               R"({"tool":"combine","made_at":1,"inputs":{"/music/theme.wav":"00","../rain.wav":"11"}}}})");
    auto elsewhere = load_film(dir.path());
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    EXPECT_EQ(elsewhere->manifest.files.at("rain.km.mp4").inputs.size(), 2u);
}

TEST_F(FilmTest, SavingDoesNotMakeTheFolder) {
    Film gone = film_;
    gone.dir = tmp_.path() / "not-there";
    auto saved = save_film(gone);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, core::CoreError::Kind::Io);
    EXPECT_FALSE(fs::exists(gone.dir));
}

TEST_F(FilmTest, FilePathsJoinTheFolder) {
    EXPECT_EQ(film_file_path(film_, "rain.en.srt"), tmp_.path() / "rain.en.srt");
    // An absolute name is not put beneath the film's folder. Inputs kept elsewhere depend on this,
    // since they are recorded under their full path.
    EXPECT_EQ(film_file_path(film_, "/elsewhere/x.wav"), fs::path("/elsewhere/x.wav"));
}

TEST_F(FilmTest, RecordingStampsTheInputsHashes) {
    write_file(at("rain.mp4"), "abc");
    write_file(at("rain.en.srt"), "");
    write_file(at("outside.wav"), "abc");
    const JsonValue settings = *core::json::json_value_from_str(R"({"engine":"scribe_v2"})");
    // The exact second of the recording cannot be known, so made_at is checked to lie between a
    // reading of the clock before the call and one after it.
    const std::uint64_t before = core::unix_now();
    ASSERT_TRUE(record_output(film_, "rain.en.srt", JobTool::transcribe, settings,
                              read_now({"rain.mp4", (tmp_.path() / "outside.wav").string(), "rain.mp4"})));

    const FileRecord& record = film_.manifest.files.at("rain.en.srt");
    EXPECT_EQ(record.tool, JobTool::transcribe);
    EXPECT_GE(record.made_at, before);
    EXPECT_LE(record.made_at, core::unix_now());
    EXPECT_EQ(record.settings, settings);
    // A name given twice is stored once; an absolute name works as it is.
    const std::map<std::string, std::string> inputs = {{"rain.mp4", abc_sha256},
                                                       {(tmp_.path() / "outside.wav").string(), abc_sha256}};
    EXPECT_EQ(record.inputs, inputs);
    EXPECT_EQ(*load_film(tmp_.path()), film_);

    // A new record of the same name replaces the old one whole.
    ASSERT_TRUE(record_output(film_, "rain.en.srt", JobTool::translate, JsonValue(), {}));
    EXPECT_EQ(film_.manifest.files.at("rain.en.srt").tool, JobTool::translate);
    EXPECT_TRUE(film_.manifest.files.at("rain.en.srt").inputs.empty());
    EXPECT_EQ(load_film(tmp_.path())->manifest.files.size(), 1u);
}

TEST_F(FilmTest, AnInputThatCannotBeHashedFailsItsReading) {
    write_file(at("rain.mp4"), "abc");
    // One missing file fails the whole call, although rain.mp4 could be hashed; the caller gets no
    // partial set of hashes.
    auto read = hash_film_files(tmp_.path(), {"rain.mp4", "gone.wav"});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, core::CoreError::Kind::Io);
    EXPECT_EQ(read.error().code, std::errc::no_such_file_or_directory);
}

TEST_F(FilmTest, AnOutputIsRecordedWithItsInputsAsTheyWereRead) {
    write_file(at("rain.mp4"), "abc");
    // The hash is taken before the file is overwritten, as a step does when it reads its input
    // first and records its output at the end. If record_output hashed the file itself, it would
    // stamp the new cut as the one used and the output would wrongly look current.
    const InputHashes read = read_now({"rain.mp4"});
    write_file(at("rain.mp4"), "a new cut, put in while the step ran");
    ASSERT_TRUE(record_output(film_, "rain.en.srt", JobTool::transcribe, JsonValue(), read));
    // The output has to exist on disk to be listed; a record alone is not enough.
    write_file(at("rain.en.srt"), "");
    EXPECT_EQ(film_.manifest.files.at("rain.en.srt").inputs.at("rain.mp4"), abc_sha256);
    const auto views = list_film_files(film_);
    ASSERT_TRUE(views);
    // The two are rain.en.srt and rain.mp4, in that order because 'e' sorts before 'm'. film.json
    // itself is not listed.
    ASSERT_EQ(views->size(), 2u);
    EXPECT_EQ((*views)[0].name, "rain.en.srt");
    EXPECT_EQ((*views)[0].stale_inputs, std::vector<std::string>{"rain.mp4"});

    // An input whose parts were read in two contents is out of date whatever the file holds.
    ASSERT_TRUE(record_output(film_, "rain.en.srt", JobTool::transcribe, JsonValue(),
                              join_reads(read, read_now({"rain.mp4"}))));
    // The first read saw "abc" and the second the new cut, so the joined entry holds a marker in
    // place of either hash. The loop below puts back each content in turn, and neither one makes
    // the output current.
    EXPECT_EQ(film_.manifest.files.at("rain.en.srt").inputs.at("rain.mp4"), mixed_content_hash);
    for (const char* content : {"abc", "a new cut, put in while the step ran"}) {
        write_file(at("rain.mp4"), content);
        EXPECT_EQ((*list_film_files(film_))[0].stale_inputs, std::vector<std::string>{"rain.mp4"}) << content;
    }
    // The same content read twice is that content.
    EXPECT_EQ(join_reads(read, read), read);
}

TEST_F(FilmTest, RecordingKeepsWhatOthersSavedAndWhatWasChangedInMemory) {
    // Two jobs loaded the film before either finished.
    Film first = *load_film(tmp_.path());
    // Loaded before the first job records, so this copy knows nothing of rain.en.srt. If
    // record_output saved it as it is, the first job's record would be lost; it has to take in
    // what film.json holds by then and still keep the source set in memory.
    Film second = *load_film(tmp_.path());
    ASSERT_TRUE(record_output(first, "rain.en.srt", JobTool::transcribe, JsonValue(), {}));
    second.manifest.source = "rain.mp4";  // a download sets its source, then records
    ASSERT_TRUE(record_output(second, "rain.km.srt", JobTool::translate, JsonValue(), {}));

    const Film saved = *load_film(tmp_.path());
    EXPECT_EQ(saved.manifest.files.size(), 2u);
    EXPECT_TRUE(saved.manifest.files.count("rain.en.srt"));
    EXPECT_EQ(saved.manifest.source, std::optional<std::string>("rain.mp4"));
    EXPECT_EQ(second, saved) << "the caller holds what was saved";
}

TEST_F(FilmTest, AFailedSaveStillChangesTheFilmInMemory) {
    Film film = film_;
    // Without write permission on the folder no new file can be created in it, which makes the
    // save fail while film.json can still be read.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0500), 0);
    if (::geteuid() == 0) {
        // Root writes anyway; the rule is then shown with a folder that is gone.
        ::chmod(tmp_.path().c_str(), 0700);
        film.dir = tmp_.path() / "gone";
    }
    // The permissions are put back right after this call and before the checks, since a failed
    // ASSERT leaves the test at once and would leave a folder that cannot be cleaned up.
    auto recorded = record_output(film, "x.srt", JobTool::voice, JsonValue(), {});
    ::chmod(tmp_.path().c_str(), 0700);
    ASSERT_FALSE(recorded);
    EXPECT_TRUE(film.manifest.files.count("x.srt"));
}

// Four outputs recorded from the first cut of rain.mp4, which is then replaced, so all of them are
// stale. The first two share both tool and inputs and so count as made together. rain.km.srt has
// the same inputs but another tool, and rain.zh.srt the same tool but only one of the inputs.
class AcceptTest : public FilmTest {
protected:
    void SetUp() override {
        FilmTest::SetUp();
        write_file(at("rain.mp4"), "abc");
        write_file(at("other.wav"), "abc");
        // The settings differ from record to record, 7 here and 8 for the speakers file, which
        // shows that settings play no part in deciding which outputs belong together.
        ASSERT_TRUE(record_output(film_, "rain.en.srt", JobTool::transcribe, JsonValue(7),
                                  read_now({"rain.mp4", "other.wav"})));
        ASSERT_TRUE(record_output(film_, "rain.speakers.json", JobTool::transcribe, JsonValue(8),
                                  read_now({"rain.mp4", "other.wav"})));
        ASSERT_TRUE(record_output(film_, "rain.km.srt", JobTool::translate, JsonValue(9),
                                  read_now({"rain.mp4", "other.wav"})));
        ASSERT_TRUE(
            record_output(film_, "rain.zh.srt", JobTool::transcribe, JsonValue(), read_now({"rain.mp4"})));
        for (const char* name : {"rain.en.srt", "rain.speakers.json", "rain.km.srt", "rain.zh.srt"})
            write_file(at(name), "");
        // The media is replaced by a new cut.
        write_file(at("rain.mp4"), "new cut");
        // Kept so that tests can tell the records that were accepted from those that had to stay
        // exactly as they were.
        old_ = film_.manifest.files;
    }

    // Gives the stale inputs as a fresh listing finds them. A name that is not listed fails the
    // test, because the empty list returned for it would otherwise pass for an output that is up
    // to date.
    std::vector<std::string> stale(const std::string& name) {
        const auto views = list_film_files(film_);
        for (const FileView& v : *views)
            if (v.name == name) return v.stale_inputs;
        ADD_FAILURE() << name << " not listed";
        return {};
    }

    std::map<std::string, FileRecord> old_;
};

TEST_F(AcceptTest, OutputsMadeTogetherBecomeCurrentTogether) {
    EXPECT_EQ(stale("rain.en.srt"), std::vector<std::string>{"rain.mp4"});
    ASSERT_TRUE(accept_file_inputs(film_, "rain.en.srt"));

    // Hashed directly from the new cut, so the check does not lean on what the acceptance stored.
    const std::string new_sha = *file_sha256(at("rain.mp4"));
    for (const char* name : {"rain.en.srt", "rain.speakers.json"}) {
        const FileRecord& record = film_.manifest.files.at(name);
        EXPECT_EQ(record.inputs.at("rain.mp4"), new_sha) << name;
        EXPECT_EQ(record.inputs.at("other.wav"), abc_sha256) << name;
        // Accepting replaces the input hashes only. The output was not made again, so its time and
        // settings still describe the run that made it.
        EXPECT_EQ(record.made_at, old_.at(name).made_at);
        EXPECT_EQ(record.settings, old_.at(name).settings);
        EXPECT_TRUE(stale(name).empty()) << name;
    }
    // Another tool's output of the same inputs, and the same tool's output of other inputs, stay stale.
    EXPECT_EQ(film_.manifest.files.at("rain.km.srt"), old_.at("rain.km.srt"));
    EXPECT_EQ(film_.manifest.files.at("rain.zh.srt"), old_.at("rain.zh.srt"));
    EXPECT_EQ(stale("rain.km.srt"), std::vector<std::string>{"rain.mp4"});
    EXPECT_EQ(*load_film(tmp_.path()), film_);
}

TEST_F(AcceptTest, ANameWithoutARecordSavesTheFilmUnchanged) {
    const std::string before = read_text(at("film.json"));
    // With film.json removed, finding the same text again proves that the call wrote the file, and
    // did not just return early for want of a record.
    fs::remove(at("film.json"));
    ASSERT_TRUE(accept_file_inputs(film_, "notes.txt"));
    EXPECT_EQ(read_text(at("film.json")), before);
}

TEST_F(AcceptTest, AnInputThatCannotBeHashedAcceptsNothing) {
    // rain.mp4 can still be hashed, but other.wav cannot. The new hash of the first must not be
    // kept on its own, so both the file on disk and the film in memory are compared with their
    // earlier state.
    fs::remove(at("other.wav"));
    const std::string before = read_text(at("film.json"));
    auto accepted = accept_file_inputs(film_, "rain.en.srt");
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_text(at("film.json")), before);
    EXPECT_EQ(film_.manifest.files, old_);
}

TEST_F(AcceptTest, TheRecordOnDiskIsTheOneAccepted) {
    // The film in hand is older than film.json: another job re-recorded the cue file since.
    Film stale_copy = film_;
    write_file(at("third.wav"), "3");
    Film other = film_;
    ASSERT_TRUE(
        record_output(other, "rain.en.srt", JobTool::transcribe, JsonValue(7), read_now({"third.wav"})));
    // Changed after it was recorded, so the record on disk is stale in its turn and accepting it
    // has something to update.
    write_file(at("third.wav"), "33");
    ASSERT_TRUE(accept_file_inputs(stale_copy, "rain.en.srt"));
    const FileRecord& record = stale_copy.manifest.files.at("rain.en.srt");
    // The older film in hand lists two inputs for this file, rain.mp4 and other.wav. A single
    // input, third.wav, shows that the record was taken from film.json and brought into the
    // caller's copy.
    ASSERT_EQ(record.inputs.size(), 1u);
    EXPECT_EQ(record.inputs.at("third.wav"), *file_sha256(at("third.wav")));
    EXPECT_EQ(*load_film(tmp_.path()), stale_copy);
}

TEST_F(FilmTest, ListingShowsTheFilmsOwnFilesInByteOrder) {
    // Four of these are left out: the hidden name and the three that end in "tmp~". Every one
    // holds five bytes, which the size check relies on.
    for (const char* name : {".hidden", "clip.tmp~", "film.tmp~", "movie.mp4", "B.srt", "a.srt", "tmp~"})
        write_file(at(name), "12345");
    fs::create_directory(at("sub"));
    fs::create_directory(at(".work"));
    // A link is left out even when it leads to an ordinary file that is itself listed; the same
    // goes for the link to a folder.
    fs::create_symlink(at("movie.mp4"), at("link.mp4"));
    fs::create_directory_symlink(at("sub"), at("sublink"));
    write_file(at("bad\xFFname.txt"), "1");
    auto views = list_film_files(film_);
    ASSERT_TRUE(views);
    // Byte order puts "B" (0x42) before "a" (0x61), where an alphabetical order would not. The
    // byte 0xFF is not valid UTF-8, so it is shown as the replacement character, the three bytes
    // EF BF BD.
    EXPECT_EQ(names_of(*views),
              (std::vector<std::string>{"B.srt", "a.srt", "bad\xEF\xBF\xBDname.txt", "movie.mp4"}));
    for (const FileView& v : *views) {
        EXPECT_FALSE(v.record);
        EXPECT_TRUE(v.stale_inputs.empty());
    }
    EXPECT_EQ((*views)[3].size_bytes, 5u);

    auto missing = list_film_files(Film{tmp_.path() / "gone", film_.manifest});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, core::CoreError::Kind::Io);
}

TEST_F(FilmTest, StaleInputsAreThoseWhoseContentChangedOrVanished) {
    write_file(at("a.wav"), "a");
    write_file(at("b.wav"), "b");
    write_file(at("c.wav"), "c");
    write_file(at("out.srt"), "");
    ASSERT_TRUE(
        record_output(film_, "out.srt", JobTool::voice, JsonValue(), read_now({"c.wav", "b.wav", "a.wav"})));
    ASSERT_TRUE(record_output(film_, "gone.srt", JobTool::voice, JsonValue(), read_now({"a.wav"})));
    // Looks a file up in a fresh listing on each call. Unlike the helper for accepted files, it
    // does not fail on a name that is not listed but returns a view with an empty name, which the
    // check on gone.srt uses.
    auto record_of = [&](const std::string& name) {
        const auto views = list_film_files(film_);
        for (const FileView& v : *views)
            if (v.name == name) return v;
        return FileView{};
    };
    EXPECT_EQ(record_of("out.srt").record, film_.manifest.files.at("out.srt"));
    EXPECT_TRUE(record_of("out.srt").stale_inputs.empty());

    // Touched with the same bytes: not stale.
    ASSERT_TRUE(set_mtime(at("a.wav"), 1600000000));
    EXPECT_TRUE(record_of("out.srt").stale_inputs.empty());

    write_file(at("c.wav"), "changed");
    fs::remove(at("a.wav"));
    // The removed a.wav counts as stale just like the changed c.wav. They come back in name order,
    // although they were recorded as c, b, a, because a record keeps its inputs in a sorted map.
    EXPECT_EQ(record_of("out.srt").stale_inputs, (std::vector<std::string>{"a.wav", "c.wav"}));
    // Records of files that are gone stay in film.json but are not listed.
    EXPECT_EQ(record_of("gone.srt").name, "");
    EXPECT_TRUE(load_film(tmp_.path())->manifest.files.count("gone.srt"));
}

TEST_F(FilmTest, TwoThreadsRecordingAtOnceLoseNothing) {
    constexpr int rounds = 100;
    write_file(at("in.wav"), "abc");
    std::atomic<bool> done{false};
    std::atomic<int> unreadable{0};
    // Loads the film over and over while both writers save it. A save that could be seen half
    // written, or that left a moment without film.json, would be counted here as unreadable.
    std::thread reader([&] {
        while (!done) {
            auto film = load_film(tmp_.path());
            if (!film) ++unreadable;
        }
    });
    const InputHashes read = read_now({"in.wav"});
    // Each writer keeps its own copy of the film and records under its own prefix, a0 to a99 and
    // b0 to b99, so no name is recorded twice. All 200 records survive only if reading film.json,
    // adding a record and saving happen as one step that the other thread cannot enter.
    auto writer = [&](const std::string& prefix) {
        Film mine = *load_film(tmp_.path());
        for (int i = 0; i < rounds; ++i) {
            auto recorded =
                record_output(mine, prefix + std::to_string(i), JobTool::voice, JsonValue(i), read);
            ASSERT_TRUE(recorded) << recorded.error().message();
        }
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    // Set only after both writers have ended, so the reader covers their whole run. It has to come
    // before reader.join(), because the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(unreadable, 0);
    auto saved = load_film(tmp_.path());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->manifest.files.size(), 2u * rounds);
}

TEST_F(FilmTest, OneLockPerFolderWhateverItsSpelling) {
    // The link stands beside the temporary folder, not in it, so the test removes it itself at the
    // end.
    const fs::path link = tmp_.path().parent_path() / (tmp_.path().filename().string() + "-link");
    fs::create_directory_symlink(tmp_.path(), link);
    std::atomic<bool> second_in{false};
    std::atomic<pid_t> second{0};
    // Declared outside the block that holds the lock, so that it can be joined after the lock is
    // released. Joining it inside would hang: the thread would wait for the lock and the lock for
    // the thread.
    std::thread other;
    {
        auto held = lock_film(tmp_.path());
        auto again = lock_film(tmp_.path() / ".");  // the same thread may take it again
        other = std::thread([&] {
            // Stored before the lock is asked for, so that the main thread knows which thread to
            // watch once that one is blocked.
            second = testing_support::kernel_thread_id();
            auto lock = lock_film(link.string() + "//");
            second_in = true;
        });
        // Through the link the other thread asks for the same lock, and falls asleep on it.
        EXPECT_TRUE(testing_support::wait_until([&] {
            return second_in || testing_support::waits_in_kernel_lock(second);
        })) << "the other thread neither took the folder's lock nor waited for it";
        EXPECT_FALSE(second_in) << "the folder was locked again through its link while it was held";
    }
    other.join();
    // Once the block has ended and both holds are released, the waiting thread gets its turn. This
    // shows that it was held back by the lock and had not failed for another reason.
    EXPECT_TRUE(second_in);
    fs::remove(link);
}

}  // namespace
