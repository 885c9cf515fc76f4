// A cue file with its speakers and review files: the exact files a save writes, what opening
// makes of companions that are damaged, missing or out of step, and saves that overlap.

#include "core/transcribe/transcript.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::transcribe;
using core::records::CueFlag;
using core::records::Speaker;
using core::records::Transcript;
using core::records::TranscriptLine;
using testing_support::read_text;
using testing_support::write_file;
namespace fs = std::filesystem;

class Transcripts : public ::testing::Test {
protected:
    Transcripts() { fs::create_directories(film); }
    Transcript sample() const {
        Transcript t;
        t.lines.push_back(TranscriptLine{{1, 0, 1500, 2, "Hello\nthere"}, {CueFlag::overlap}, 0.25f, true});
        t.lines.push_back(TranscriptLine{{2, 1500, 1800, std::nullopt, "  a \n\n b "}, {}, std::nullopt, false});
        t.speakers = {{"S2", Speaker{"Dara", "male"}}, {"S10", Speaker{"Speaker 10", std::nullopt}}};
        t.rules = {CueFlag::low_confidence, CueFlag::very_short};
        t.audio = audio;
        return t;
    }
    fs::path review_file() const { return film / ".work" / "review" / "film.en.srt.json"; }
    fs::path history() const { return film / ".work" / "history"; }
    std::vector<std::string> history_names() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(history(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing_support::TempDir tmp;
    fs::path film = tmp.path() / "Film";
    fs::path cue_file = film / "film.en.srt";
    fs::path audio = film / ".work" / "transcribe-1" / "audio.wav";  // where the step keeps it
};

TEST_F(Transcripts, ASaveWritesTheThreeFiles) {
    ASSERT_TRUE(save_transcript_file(cue_file, sample()).ok());
    EXPECT_EQ(read_text(cue_file),
              "1\n00:00:00,000 --> 00:00:01,500\n[S2] Hello\nthere\n\n2\n00:00:01,500 --> 00:00:01,800\na\nb\n\n");
    EXPECT_EQ(read_text(film / "film.en.speakers.json"),
              "{\n  \"S10\": {\n    \"name\": \"Speaker 10\"\n  },\n  \"S2\": {\n    \"name\": \"Dara\",\n"
              "    \"gender\": \"male\"\n  }\n}");
    EXPECT_EQ(read_text(review_file()),
              "{\"rules\":[\"low_confidence\",\"very_short\"],\"audio\":\"" + audio.string() +
                  "\",\"cues\":[{\"n\":1,\"flags\":[\"overlap\"],\"confidence\":0.25,\"checked\":true},"
                  "{\"n\":2,\"flags\":[],\"confidence\":null,\"checked\":false}]}");
    EXPECT_FALSE(fs::exists(history()));  // there was nothing to keep

    // An empty speakers map is written, never deleted.
    Transcript none = sample();
    none.speakers.clear();
    ASSERT_TRUE(save_transcript_file(cue_file, none).ok());
    EXPECT_EQ(read_text(film / "film.en.speakers.json"), "{}");
}

TEST_F(Transcripts, OpeningGivesBackWhatWasSaved) {
    ASSERT_TRUE(save_transcript_file(cue_file, sample()).ok());
    auto opened = open_transcript_file(cue_file);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    Transcript expected = sample();
    expected.lines[1].cue.text = "a\nb";
    expected.audio.reset();  // the sound is gone
    EXPECT_EQ(*opened, expected);

    write_file(audio, "RIFF");
    opened = open_transcript_file(cue_file);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->audio, audio);
    // The folder copied from outside: its review still names this folder's sound, which it does
    // not offer as its own.
    const fs::path copy = tmp.path() / "Film copy";
    fs::copy(film, copy, fs::copy_options::recursive);
    auto copied = open_transcript_file(copy / "film.en.srt");
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(copied->lines, opened->lines);
    EXPECT_FALSE(copied->audio);
    // Its answer form: compact, a speaker without gender without the key.
    EXPECT_EQ(core::json::to_compact_json(opened->speakers).value(),
              R"({"S10":{"name":"Speaker 10"},"S2":{"name":"Dara","gender":"male"}})");
}

TEST_F(Transcripts, CompanionsThatAreMissingDamagedOrOutOfStep) {
    write_file(cue_file, "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\n[S3]Hi\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nbad \xff\r\n");
    auto bare = open_transcript_file(cue_file);
    ASSERT_TRUE(bare.ok());
    ASSERT_EQ(bare->lines.size(), 2u);
    EXPECT_EQ(bare->lines[0].cue.speaker, 3);
    EXPECT_EQ(bare->lines[1].cue.text, "bad \xEF\xBF\xBD");
    EXPECT_TRUE(bare->speakers.empty() && bare->rules.empty() && !bare->audio);

    // Broken companions give the defaults, whatever they held.
    write_file(film / "film.en.speakers.json", "{\"S1\":");
    write_file(review_file(), "{\"rules\":[\"very_short\"],\"cues\":[{\"n\":1,\"flags\":[\"overlap\"]}]");
    EXPECT_EQ(*open_transcript_file(cue_file), *bare);

    // Entries by number: the last of two wins, one without a cue is dropped; a folder is no sound.
    fs::create_directories(audio);
    write_file(review_file(), "{\"rules\":[\"very_short\"],\"audio\":\"" + audio.string() +
                                  "\",\"cues\":[{\"n\":1,\"flags\":[\"very_short\"],\"confidence\":0.9},"
                                  "{\"n\":5,\"flags\":[\"overlap\"]},{\"n\":1,\"flags\":[],\"confidence\":0.3,\"checked\":true}]}");
    auto indexed = open_transcript_file(cue_file);
    ASSERT_TRUE(indexed.ok());
    EXPECT_EQ(indexed->lines[0].confidence, 0.3f);
    EXPECT_TRUE(indexed->lines[0].checked);
    EXPECT_TRUE(indexed->lines[0].flags.empty());
    EXPECT_FALSE(indexed->lines[1].checked);
    EXPECT_EQ(indexed->rules, std::vector<CueFlag>{CueFlag::very_short});
    EXPECT_FALSE(indexed->audio);
    ASSERT_TRUE(save_transcript_file(cue_file, *indexed).ok());
    EXPECT_EQ(read_text(review_file()),
              "{\"rules\":[\"very_short\"],\"audio\":null,\"cues\":[{\"n\":1,\"flags\":[],\"confidence\":0.3,\"checked\":true},"
              "{\"n\":2,\"flags\":[],\"confidence\":null,\"checked\":false}]}");

    auto missing = open_transcript_file(film / "gone.srt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST_F(Transcripts, AFailedSaveKeepsTheFilesWrittenBeforeIt) {
    // A .work that is a file: the review folder cannot be made.
    write_file(film / ".work", "not a folder");
    auto saved = save_transcript_file(cue_file, sample());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "Not a directory (os error 20)");
    EXPECT_TRUE(read_text(cue_file).starts_with("1\n"));
    EXPECT_TRUE(fs::exists(film / "film.en.speakers.json"));
}

TEST_F(Transcripts, HistoryCopiesOfWhatASaveReplaces) {
    // The run's first version, then two quick edits: the first edit keeps the run's version.
    ASSERT_TRUE(save_transcript_file(cue_file, sample(), HistoryCopy::before_replacing).ok());
    EXPECT_TRUE(history_names().empty());
    Transcript edited = sample();
    edited.lines[0].cue.text = "Hello there, edited";
    edited.speakers.at("S2").name = "Sophea";
    ASSERT_TRUE(save_transcript_file(cue_file, edited).ok());
    ASSERT_TRUE(save_transcript_file(cue_file, edited).ok());
    ASSERT_EQ(history_names().size(), 1u);
    EXPECT_TRUE(history_names()[0].starts_with("film.en.srt."));

    // A new run replacing the edited files keeps both, even within the hour.
    ASSERT_TRUE(save_transcript_file(cue_file, sample(), HistoryCopy::before_replacing).ok());
    std::vector<std::string> names = history_names();
    ASSERT_EQ(names.size(), 3u);
    std::string kept_cues, kept_speakers;
    for (const std::string& name : names) {
        if (name.starts_with("film.en.speakers.json.")) kept_speakers = read_text(history() / name);
        else if (read_text(history() / name).find("edited") != std::string::npos) kept_cues = name;
    }
    EXPECT_NE(kept_speakers.find("Sophea"), std::string::npos);
    EXPECT_FALSE(kept_cues.empty()) << "the edited cue file was not kept";
    EXPECT_NE(read_text(cue_file).find("[S2] Hello\nthere"), std::string::npos);

    // Once the newest copies hold what is there, another run has nothing new to keep.
    ASSERT_TRUE(save_transcript_file(cue_file, sample(), HistoryCopy::before_replacing).ok());
    names = history_names();
    ASSERT_TRUE(save_transcript_file(cue_file, sample(), HistoryCopy::before_replacing).ok());
    EXPECT_EQ(history_names(), names);
}

TEST_F(Transcripts, OverlappingSavesNeverMixTheirFiles) {
    // Long enough that one save's writes take a while, which gives the other time to cut in.
    auto version = [&](const std::string& word, CueFlag rule) {
        Transcript t;
        for (std::uint32_t n = 1; n <= 400; ++n)
            t.lines.push_back(TranscriptLine{{n, n * 1000, n * 1000 + 900, 1, word}, {rule}, std::nullopt, false});
        t.speakers = {{"S1", Speaker{word, std::nullopt}}};
        t.rules = {rule};
        return t;
    };
    const Transcript a = version("alpha", CueFlag::very_short), b = version("beta", CueFlag::overlap);
    for (int round = 0; round < 40; ++round) {
        std::latch start(2);
        auto save = [&](const Transcript& t) {
            start.arrive_and_wait();
            EXPECT_TRUE(save_transcript_file(cue_file, t).ok());
        };
        std::thread first(save, std::cref(a)), second(save, std::cref(b));
        first.join();
        second.join();
        auto opened = open_transcript_file(cue_file);
        ASSERT_TRUE(opened.ok());
        ASSERT_EQ(opened->lines.size(), 400u);
        const std::string& word = opened->lines[0].cue.text;
        EXPECT_EQ(opened->speakers.at("S1").name, word) << "round " << round;
        EXPECT_EQ(*opened, word == "alpha" ? a : b) << "round " << round;
    }
}

}  // namespace
