// Khmer lines corrected on the Voice screen written back, and a voiced track kept as it is.

#include "core/voice/keep.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/records/srt.hpp"
#include "core/translate/editor.hpp"
#include "core/translate/output.hpp"
#include "core/voice/draft.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using namespace core::voice;
using records::Cue;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_file;

// Checks what happens on disk when corrected lines are saved from the Voice screen, and when a
// voiced track is kept although its cue file has changed. Each Folder starts with a cue file of
// two cues and nothing else; a test adds film.json through manifest and reads it back through
// saved. Saving can touch the cue file, its record in film.json and the translation record beside
// it. Keeping touches the track's cue snapshot and the input hash in its record.
struct Folder {
    TempDir tmp;
    fs::path srt = tmp.path() / "Film.km.srt";
    std::vector<Cue> cues = {{1, 0, 1000, 1, "one"}, {2, 1000, 2000, std::nullopt, "two"}};

    // The members are set up in the order they are declared, so srt can use tmp, and cues is
    // filled before it is written here.
    Folder() { write_file(srt, records::srt_write(cues)); }

    // A failed assertion here leaves only this helper; the test itself goes on.
    void manifest(std::map<std::string, records::FileRecord> files) {
        records::Film film;
        film.dir = tmp.path();
        film.manifest.title = "Film";
        film.manifest.stem = "film";
        film.manifest.files = std::move(files);
        ASSERT_TRUE(library::save_film(film).ok());
    }
    // Reads the film from disk again, so a test sees what was really saved. If loading fails the
    // manifest is empty, and a later files.at throws.
    records::Manifest saved() {
        auto film = library::load_film(tmp.path());
        EXPECT_TRUE(film.ok());
        return film.ok() ? film->manifest : records::Manifest{};
    }
};

// Every line is trimmed and blank ones are dropped, carriage returns included. Text of nothing but
// spaces is stored as empty, and its cue stays in the file.
TEST(VoiceSaveTexts, EachTextTrimmedLineByLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Hello \r\n\r\n world ", "Hello\nworld"},
        {"one", "one"},  // as it is: unchanged
        {" \n\t ", ""},
        {"a\n\nb\n", "a\nb"},
    };
    for (const auto& [sent, stored] : cases) {
        Folder f;
        // Cue 9 does not exist. It is passed over without an error, and the count below shows that
        // no cue is added for it.
        ASSERT_TRUE(voice_save_texts(f.srt, {{1, sent}, {9, "no such cue"}}).ok());
        auto cues = records::read_srt_cues(f.srt);
        ASSERT_TRUE(cues.ok());
        ASSERT_EQ(cues->size(), 2u);
        EXPECT_EQ((*cues)[0].text, stored) << sent;
        EXPECT_EQ((*cues)[0].speaker, 1);
        EXPECT_EQ((*cues)[1], f.cues[1]);
    }
}

TEST(VoiceSaveTexts, NothingChangedWritesNothing) {
    Folder f;
    f.manifest(
        {{"Film.km.srt", {records::JobTool::translate, 5, json::JsonValue("s"), {{"Film.en.srt", "h"}}}}});
    const std::string film_json = read_text(f.tmp.path() / "film.json");
    // The write time tells a file left alone from one written again with the same bytes.
    const auto before = fs::last_write_time(f.srt);
    // The comparison comes after the trimming, so " one " counts as unchanged.
    ASSERT_TRUE(voice_save_texts(f.srt, {{1, " one "}, {2, "two"}, {7, "x"}}).ok());
    EXPECT_EQ(read_text(f.tmp.path() / "film.json"), film_json);
    EXPECT_EQ(fs::last_write_time(f.srt), before);
    EXPECT_FALSE(fs::exists(f.tmp.path() / "Film.km.tmp~"));
}

// A real change moves the record from translate to voice and gives it a new time, but its settings
// and inputs stay: the lines still come from the same source file.
TEST(VoiceSaveTexts, TheCueFilesRecordTakesTheVoiceStep) {
    Folder f;
    f.manifest(
        {{"Film.km.srt", {records::JobTool::translate, 5, json::JsonValue("kept"), {{"Film.en.srt", "h"}}}}});
    ASSERT_TRUE(voice_save_texts(f.srt, {{2, "deux"}}).ok());
    const records::FileRecord record = f.saved().files.at("Film.km.srt");
    EXPECT_EQ(record.tool, records::JobTool::voice);
    EXPECT_GT(record.made_at, 5u);
    EXPECT_EQ(record.settings, json::JsonValue("kept"));
    EXPECT_EQ(record.inputs, (std::map<std::string, std::string>{{"Film.en.srt", "h"}}));

    // No record yet: one is added, with no settings and no inputs.
    Folder bare;
    bare.manifest({});
    ASSERT_TRUE(voice_save_texts(bare.srt, {{1, "un"}}).ok());
    const records::FileRecord added = bare.saved().files.at("Film.km.srt");
    EXPECT_EQ(added.tool, records::JobTool::voice);
    EXPECT_TRUE(added.settings.is_null());
    EXPECT_TRUE(added.inputs.empty());

    // No film.json: the cue file alone changes.
    Folder loose;
    ASSERT_TRUE(voice_save_texts(loose.srt, {{1, "un"}}).ok());
    EXPECT_EQ((*records::read_srt_cues(loose.srt))[0].text, "un");
    EXPECT_FALSE(fs::exists(loose.tmp.path() / "film.json"));

    // Without a cue file there is nothing to correct, so the save fails.
    Folder missing;
    fs::remove(missing.srt);
    EXPECT_FALSE(voice_save_texts(missing.srt, {{1, "un"}}).ok());
}

TEST(VoiceSaveTexts, AChangedLineIsMarkedTheUsersInTheTranslationRecord) {
    // Both cues failed in the translation.
    const records::EditState translated{
        "Film.en.srt", {{1, {1, 0, 1000, 1, "One."}}}, {{1, "Came back in English."}, {2, "Left out."}}, {}};
    struct Case {
        std::string name;
        records::VoiceTexts texts;
        std::set<std::uint32_t> edited;
        records::CueTexts failed;
    };
    // The second case sends both cues, but " one " trims to the stored text. Only cue 2 becomes
    // edited and loses its failure; cue 1 keeps its own.
    const std::vector<Case> cases = {
        {"a failed line retyped", {{1, "typed"}}, {1}, {{2, "Left out."}}},
        {"the unchanged line keeps its marks",
         {{1, " one "}, {2, "deux"}},
         {2},
         {{1, "Came back in English."}}},
        {"no cue of that number", {{9, "x"}}, {}, translated.failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        ASSERT_TRUE(core::translate::write_translation_record(translated, f.srt).ok());
        ASSERT_TRUE(voice_save_texts(f.srt, c.texts).ok());
        const records::EditState record = *core::translate::read_translation_record(f.srt);
        EXPECT_EQ(record.edited, c.edited);
        EXPECT_EQ(record.failed, c.failed);
        // The source name and its snapshot describe the file translated from, which a corrected
        // line does not change.
        EXPECT_EQ(record.source, translated.source);
        EXPECT_EQ(record.snapshot, translated.snapshot);
    }

    // Translate then shows the line as the user's, without its failure.
    Folder f;
    ASSERT_TRUE(core::translate::write_translation_record(translated, f.srt).ok());
    ASSERT_TRUE(voice_save_texts(f.srt, {{1, "typed"}}).ok());
    auto doc = core::translate::open_translation(f.srt, std::nullopt);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->lines[0].cue.text, "typed");
    EXPECT_TRUE(doc->lines[0].edited);
    EXPECT_FALSE(doc->lines[0].failed.has_value());
}

TEST(VoiceKeepOutput, TheSnapshotAndTheTracksInputsBecomeCurrent) {
    Folder f;
    // A hash that cannot match the present cue file, so the track's record starts out of date.
    const std::string old_hash = library::sha256_hex("an older cue file");
    f.manifest(
        {{"Film.km.wav", {records::JobTool::voice, 5, json::JsonValue(), {{"Film.km.srt", old_hash}}}}});
    std::vector<Cue> edited = f.cues;
    edited[0].text = "edited";
    write_file(f.srt, records::srt_write(edited));
    EXPECT_TRUE(changed_cues(f.srt, edited).empty());  // no snapshot yet
    // The snapshot holds the texts from before the edit, so comparing it with the edited cues
    // names cue 1.
    ASSERT_TRUE(save_cues_snapshot(f.tmp.path() / "Film.km.wav", f.cues).ok());
    EXPECT_EQ(changed_cues(f.srt, edited), (std::vector<std::uint32_t>{1}));

    // Takes the cue file's path and works out the track's name from it. The snapshot is made again
    // from the cues as they are now, which leaves no cue changed.
    ASSERT_TRUE(voice_keep_output(f.srt).ok());
    EXPECT_TRUE(changed_cues(f.srt, edited).empty());
    // The recorded input is the hash of the file's bytes, not of the parsed cues.
    EXPECT_EQ(f.saved().files.at("Film.km.wav").inputs.at("Film.km.srt"),
              library::sha256_hex(read_text(f.srt)));

    // Without a record of the track, film.json is written again unchanged otherwise.
    Folder bare;
    bare.manifest({});
    ASSERT_TRUE(voice_keep_output(bare.srt).ok());
    EXPECT_TRUE(bare.saved().files.empty());
    // The snapshot is written even though the folder has neither a track nor a record of one.
    EXPECT_TRUE(fs::exists(bare.tmp.path() / ".work" / "voice" / "Film.km.wav.cues.json"));
}

}  // namespace
