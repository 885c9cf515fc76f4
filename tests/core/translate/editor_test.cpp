// The translation editor on real files: what an opened translation marks stale or removed, how
// saved edits set the text and the marks (with one history copy an hour), keeping a changed
// source, clearing proposals, and the view of a film.

#include "core/translate/editor.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/library/read_file.hpp"
#include "core/records/srt.hpp"
#include "core/translate/output.hpp"
#include "core/voice/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/translate_films.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::translate;
using core::records::Cue;
using core::records::Edit;
using core::records::EditState;
using testing_support::write_cues;
using testing_support::write_file;

Cue cue(std::uint32_t n, std::string text, std::uint64_t start = 0, std::uint64_t end = 1000) {
    return {n, start, end, std::nullopt, std::move(text)};
}

std::map<std::uint32_t, Cue> by_number(const std::vector<Cue>& cues) {
    std::map<std::uint32_t, Cue> map;
    for (const Cue& c : cues) map[c.n] = c;
    return map;
}

using testing_support::texts_of;

class Editor : public ::testing::Test {
protected:
    Editor() { film = testing_support::make_translate_film(tmp.path() / "Film"); }
    fs::path source() const { return film.dir / "film.en.srt"; }
    fs::path km() const { return film.dir / "film.km.srt"; }
    std::size_t history_copies() const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(film.dir / ".work" / "history", ec); !ec && it != fs::directory_iterator();
             ++it)
            ++n;
        return n;
    }

    testing_support::TempDir tmp;
    core::records::Film film;
};

TEST_F(Editor, AnOpenedTranslationMarksChangedSourceLinesAndKhmerLinesWithoutSource) {
    const std::vector<Cue> snapshot = {cue(1, "One."), cue(2, "Two."), cue(3, "Three.")};
    // 1 as it was; 2 ends later; 3 is gone; 4 is new. The Khmer file has a 9 of its own.
    write_cues(source(), {cue(1, "One."), cue(2, "Two.", 0, 1500), cue(4, "Four.")});
    write_cues(km(), {cue(1, "មួយ"), cue(2, "ពីរ"), cue(3, "បី"), cue(9, "ប្រាំបួន")});
    ASSERT_TRUE(write_translation_record(EditState{"film.en.srt", by_number(snapshot), {{3, "empty"}}, {2}}, km()));
    write_file(core::records::proposals_file_path(km()), R"({"1":"ម"})");
    write_file(core::voice::voice_timing_path(film.dir / "film.km.wav"), R"({"default":9.5,"speakers":{"S1":7}})");

    auto doc = open_translation(km(), std::nullopt);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->stale, (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(doc->removed, (std::vector<std::uint32_t>{3}));  // 9 never stood in the source
    EXPECT_EQ(doc->source, source());
    ASSERT_EQ(doc->lines.size(), 4u);
    EXPECT_EQ(doc->lines[1], (core::records::TranslatedLine{cue(2, "ពីរ"), "Two.", std::nullopt, true, true}));
    EXPECT_EQ(doc->lines[2], (core::records::TranslatedLine{cue(3, "បី"), std::nullopt, "empty", false, false}));
    EXPECT_EQ(doc->proposals, (core::records::CueTexts{{1, "ម"}}));
    EXPECT_EQ(doc->rates.default_rate, 9.5);
    EXPECT_EQ(doc->base_rate, 8.0);
    EXPECT_EQ(doc->too_long, 1.1);

    // Without a snapshot nothing is stale or removed, whatever the source holds; broken side
    // files read as empty.
    ASSERT_TRUE(write_translation_record(EditState{"film.en.srt", {}, {}, {}}, km()));
    write_file(core::records::proposals_file_path(km()), "{broken");
    doc = open_translation(km(), std::nullopt);
    ASSERT_TRUE(doc.ok());
    EXPECT_TRUE(doc->stale.empty());
    EXPECT_TRUE(doc->removed.empty());
    EXPECT_TRUE(doc->proposals.empty());

    // A deleted source: its path still told, no source texts, nothing stale or removed.
    ASSERT_TRUE(write_translation_record(EditState{"film.en.srt", by_number(snapshot), {}, {}}, km()));
    fs::remove(source());
    doc = open_translation(km(), std::nullopt);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->source, source());
    EXPECT_FALSE(doc->lines[0].source);
    EXPECT_TRUE(doc->stale.empty());
    EXPECT_TRUE(doc->removed.empty());

    // A record that names no source falls back to the one given.
    fs::remove(core::records::edit_state_file_path(km()));
    write_cues(tmp.path() / "other.srt", {cue(1, "Uno.")});
    doc = open_translation(km(), tmp.path() / "other.srt");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->lines[0].source, "Uno.");
}

TEST_F(Editor, SavedEditsSetTextsAndMarksWithOneHistoryCopyAnHour) {
    write_cues(km(), {cue(1, "មួយ"), cue(2, "ពីរ"), cue(3, "")});
    ASSERT_TRUE(write_translation_record(EditState{"film.en.srt", {{1, cue(1, "One.")}}, {{3, "empty"}, {2, "x"}}, {1, 2}},
                                         km()));
    const std::vector<Edit> edits = {
        {1, "  ignored  ", true},
        {1, "  ថ្មី \n", false},  // the later edit of a cue wins: trimmed, and no longer by hand
        {2, "   ", true},        // only spaces: an empty line, by hand, no longer failed
        {3, "បី", true},
        {7, "ប្រាំពីរ", true},  // no such cue: no line changes, the marks still do
    };
    ASSERT_TRUE(save_translation_edits(km(), edits).ok());
    EXPECT_EQ(texts_of(km()), (std::vector<std::string>{"ថ្មី", "", "បី"}));
    const EditState record = *read_translation_record(km());
    EXPECT_EQ(record.edited, (std::set<std::uint32_t>{2, 3, 7}));
    EXPECT_TRUE(record.failed.empty());
    EXPECT_EQ(record.source, "film.en.srt");
    EXPECT_EQ(record.snapshot.size(), 1u);
    EXPECT_EQ(history_copies(), 1u);

    // Saved again within the hour: no second copy.
    ASSERT_TRUE(save_translation_edits(km(), std::vector<Edit>{{1, "ក", false}}).ok());
    EXPECT_EQ(texts_of(km())[0], "ក");
    EXPECT_EQ(history_copies(), 1u);

    // A Khmer file that cannot be read writes nothing.
    auto missing = save_translation_edits(film.dir / "gone.km.srt", edits);
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(fs::exists(core::records::edit_state_file_path(film.dir / "gone.km.srt")));
}

TEST_F(Editor, KeepingTakesTheSourceAsItNowStandsAndClearingProposalsTwiceSucceeds) {
    write_cues(source(), {cue(1, "One, changed."), cue(2, "Two.")});
    write_cues(km(), {cue(1, "មួយ"), cue(2, "ពីរ")});
    ASSERT_TRUE(write_translation_record(EditState{"film.en.srt", {{1, cue(1, "One.")}}, {{2, "x"}}, {1}}, km()));
    ASSERT_EQ(open_translation(km(), std::nullopt)->stale, (std::vector<std::uint32_t>{1, 2}));

    ASSERT_TRUE(keep_translation(km()).ok());
    const EditState record = *read_translation_record(km());
    EXPECT_EQ(record.snapshot, by_number(*core::records::read_srt_cues(source())));
    EXPECT_EQ(record.failed, (core::records::CueTexts{{2, "x"}}));
    EXPECT_EQ(record.edited, (std::set<std::uint32_t>{1}));
    auto doc = open_translation(km(), std::nullopt);
    EXPECT_TRUE(doc->stale.empty());
    EXPECT_TRUE(doc->removed.empty());

    // A Khmer file without a recorded source, in a folder without film.json: nothing changes.
    const fs::path loose = tmp.path() / "loose" / "a.km.srt";
    write_cues(loose, {cue(1, "ក")});
    EXPECT_TRUE(keep_translation(loose).ok());
    EXPECT_FALSE(fs::exists(core::records::edit_state_file_path(loose)));

    write_file(core::records::proposals_file_path(km()), R"({"1":"ម"})");
    EXPECT_TRUE(clear_proposals(km()).ok());
    EXPECT_FALSE(fs::exists(core::records::proposals_file_path(km())));
    EXPECT_TRUE(clear_proposals(km()).ok());
}

TEST_F(Editor, AFilmWithoutCueFilesOpensWithItsOutPathAndGlossary) {
    write_file(film.dir / "glossary.json", R"({" Mara ":"ម៉ារ៉ា"})");
    auto view = translate_view(film.dir, {});
    ASSERT_TRUE(view.ok()) << view.error().message();
    EXPECT_EQ(view->source, std::nullopt);
    EXPECT_EQ(view->from, std::nullopt);
    EXPECT_EQ(view->source_cues, 0u);
    EXPECT_FALSE(view->has_tags);
    EXPECT_EQ(view->out, km());
    EXPECT_EQ(view->doc, std::nullopt);
    EXPECT_EQ(view->glossary, (core::records::Glossary{{" Mara ", "ម៉ារ៉ា"}}));  // read as it stands

    write_file(film.dir / "glossary.json", "[]");
    EXPECT_FALSE(translate_view(film.dir, {}).ok());
}

}  // namespace
