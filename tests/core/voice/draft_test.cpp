// The draft and cue-snapshot files under .work/voice: their names, their exact bytes, the draft
// shown when there is no file, and which cues changed since the snapshot.

#include "core/voice/draft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/jobs/job_file.hpp"
#include "core/voice/paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core;
using namespace core::voice;
using records::Cue;
using records::Draft;
using records::Overrun;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_file;

// The draft file as read, when the read answers at all (it fails only for a file too large).
std::optional<Draft> draft_in(const fs::path& track) {
    auto read = read_draft_file(track);
    if (!read) {
        ADD_FAILURE() << read.error().message();
        return std::nullopt;
    }
    return *read;
}

// The draft loaded for a track, as the screen would show it.
Draft loaded_draft(const fs::path& dir, const fs::path& track) {
    auto loaded = voice_load_draft(dir, track);
    if (!loaded) {
        ADD_FAILURE() << loaded.error().message();
        return Draft{};
    }
    return *loaded;
}

TEST(VoiceDraftFile, NamedAfterTheTrackAndWrittenPretty) {
    TempDir tmp;
    const fs::path track = with_wav_extension(tmp.path() / "Film.km.srt");
    EXPECT_EQ(track, tmp.path() / "Film.km.wav");
    Draft draft;
    draft.cast["S2"] = {"km-KH-SreymomNeural", -4, 1.0f};
    draft.cast["S10"] = {"km-KH-PisethNeural", 3, 1.15f};
    draft.max_speed = 1.3f;
    draft.overrun = Overrun::gap;
    draft.fixes[10] = {1.2f, Overrun::cut, 0};
    draft.fixes[2] = {std::nullopt, std::nullopt, 3};
    draft.fixes[7] = {NAN, std::nullopt, 1};
    draft.clips = true;
    ASSERT_TRUE(voice_save_draft(track, draft).ok());  // the folders are made on the first save
    const fs::path file = tmp.path() / ".work" / "voice" / "Film.km.wav.draft.json";
    EXPECT_EQ(read_text(file), R"({
  "cast": {
    "S10": {
      "voice": "km-KH-PisethNeural",
      "pitch_st": 3,
      "pace": 1.15
    },
    "S2": {
      "voice": "km-KH-SreymomNeural",
      "pitch_st": -4,
      "pace": 1.0
    }
  },
  "max_speed": 1.3,
  "overrun": "gap",
  "fixes": {
    "2": {
      "take": 3
    },
    "7": {
      "max_speed": null,
      "take": 1
    },
    "10": {
      "max_speed": 1.2,
      "rule": "cut",
      "take": 0
    }
  },
  "per_speaker": true,
  "clips": true
})");
    draft.fixes[7].max_speed.reset();  // a limit that is no number reads back as none
    EXPECT_EQ(draft_in(track), draft);
}

TEST(VoiceDraftFile, WhatReadsAndWhatCountsAsNoDraft) {
    TempDir tmp;
    const fs::path track = tmp.path() / "Film.km.wav";
    const fs::path file = voice_work_file(track, "draft");
    EXPECT_FALSE(draft_in(track));
    write_file(file, "{}");
    EXPECT_EQ(draft_in(track), Draft{});
    EXPECT_EQ(draft_in(track)->max_speed, 1.15f);
    write_file(file, R"([{"S1": {"voice": "km-KH-PisethNeural", "pitch_st": 2, "pace": 1.1}}, 1.2])");
    ASSERT_TRUE(draft_in(track));
    EXPECT_EQ(draft_in(track)->max_speed, 1.2f);
    EXPECT_TRUE(draft_in(track)->per_speaker);
    for (const char* bad : {R"({"cast": {"S1": {"voice": "a", "pitch_st": 0}}})",  // no pace
                            R"({"cast": {"S1": {"voice": "a", "pitch_st": 128, "pace": 1}}})",
                            R"({"clips": true, "clips": false})", "{} {}", "not json"}) {
        write_file(file, bad);
        EXPECT_FALSE(draft_in(track)) << bad;
    }
}

TEST(VoiceLoadDraft, TheFileElseTheNewestVoiceJobElseTheDefault) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    const fs::path track = dir / "Film.km.wav";
    EXPECT_EQ(loaded_draft(dir, track), Draft{});

    auto save = [&](const std::string& id, records::JobTool tool, json::JsonValue settings,
                    std::uint64_t updated) {
        jobs::Job job;
        job.id = id;
        job.tool = tool;
        job.dir = dir;
        job.settings = std::move(settings);
        job.updated_at = updated;
        ASSERT_TRUE(jobs::save_job(job).ok());
    };
    Draft older;
    older.max_speed = 1.25f;
    Draft newer;
    newer.overrun = Overrun::cut;
    auto settings_of = [&](const Draft& d, const char* out) {
        return *records::serialize_voice_settings({d, records::KiriVoice{}, dir / out, std::nullopt, "h"});
    };
    save("voice-aaaaaaaaaaaa", records::JobTool::voice, settings_of(older, "Film.km.wav"), 100);
    save("voice-bbbbbbbbbbbb", records::JobTool::voice, settings_of(newer, "Other.km.wav"), 200);
    save("combine-cccccccccccc", records::JobTool::combine, json::JsonValue(), 300);
    EXPECT_EQ(loaded_draft(dir, track), newer);  // whatever cue file the newest voice job voiced

    // The newest voice job's settings do not read: the default, not the older job's draft.
    save("voice-dddddddddddd", records::JobTool::voice, json::Array{}, 400);
    EXPECT_EQ(loaded_draft(dir, track), Draft{});

    Draft saved;
    saved.clips = true;
    ASSERT_TRUE(voice_save_draft(track, saved).ok());
    EXPECT_EQ(loaded_draft(dir, track), saved);
}

TEST(VoiceCueSnapshot, WrittenCompactAndComparedCueByCue) {
    TempDir tmp;
    const fs::path srt = tmp.path() / "Film.km.srt";
    const std::vector<Cue> laid = {
        {1, 0, 1000, 1, "one"}, {2, 1000, 2000, std::nullopt, "two"}, {3, 2000, 3000, 0, "three"}};
    EXPECT_TRUE(changed_cues(srt, laid).empty());  // never voiced: nothing changed
    ASSERT_TRUE(save_cues_snapshot(with_wav_extension(srt), laid).ok());
    EXPECT_EQ(read_text(tmp.path() / ".work" / "voice" / "Film.km.wav.cues.json"),
              R"([{"n":1,"start_ms":0,"end_ms":1000,"speaker":1,"text":"one"},)"
              R"({"n":2,"start_ms":1000,"end_ms":2000,"speaker":null,"text":"two"},)"
              R"({"n":3,"start_ms":2000,"end_ms":3000,"speaker":0,"text":"three"}])");
    EXPECT_TRUE(changed_cues(srt, laid).empty());

    const std::vector<Cue> now = {{1, 0, 1000, 1, "one "},      // a trailing space
                                  {2, 1000, 2000, 0, "two"},    // a speaker where there was none
                                  {3, 2000, 3001, 0, "three"},  // one millisecond later
                                  {4, 3000, 4000, std::nullopt, "new"}};
    EXPECT_EQ(changed_cues(srt, now), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(changed_cues(srt, {laid[1]}).empty());  // cues only in the snapshot are not listed

    write_file(tmp.path() / ".work" / "voice" / "Film.km.wav.cues.json", "[{\"n\":1}");
    EXPECT_TRUE(changed_cues(srt, now).empty());
}

}  // namespace
