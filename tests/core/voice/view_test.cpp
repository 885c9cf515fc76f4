// The Voice screen's view over a real cue file and voice cache, its quote, the voice job it
// opens, and how a film's Khmer cue file and voice engine are found.

#include "core/voice/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/library/hashes.hpp"
#include "core/records/srt.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/film_voice.hpp"
#include "core/voice/paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::voice;
using core::records::ClipRow;
using core::records::ClipState;
using core::records::Cue;
using core::records::Meta;
using testing_support::write_file;

class VoiceView : public ::testing::Test {
protected:
    fs::path cues_file(const std::vector<Cue>& cues) {
        const fs::path file = tmp.path() / "film.km.srt";
        write_file(file, core::records::srt_write(cues));
        return file;
    }
    // Caches a clip of `ms` for the plan of cue `index`, as the voice step leaves it.
    void cache_clip(const fs::path& file, const std::vector<Cue>& cues, std::size_t index, std::uint64_t ms) {
        std::vector<std::uint64_t> starts;
        for (const Cue& cue : cues) starts.push_back(cue.start_ms);
        std::sort(starts.begin(), starts.end());
        const auto plans = plan_clips(cues, {}, fixture, starts, 10000);
        const fs::path cache = voice_cache_dir(file);
        write_file(voice_cache_file(cache, plans[index].key, "json"), core::records::serialize_meta(Meta{ms, {1, 2}}));
        write_file(voice_cache_file(cache, plans[index].key, "wav"), "clip");
        keys.push_back(plans[index].key);
    }

    testing_support::TempDir tmp;
    testing_support::ScopedEnv env;
    core::records::VoiceChoice fixture = core::records::FixtureVoice{};
    std::vector<std::string> keys;
};

TEST_F(VoiceView, RowsFollowTheCacheAndTheTrackIsTheFilmOrTheLastCue) {
    const std::vector<Cue> cues = {{1, 0, 2000, 1, "ក"}, {2, 3000, 5000, 1, "ខ"}, {3, 6000, 8000, 2, "   "},
                                   {4, 9000, 10000, 2, "គ"}};
    const fs::path file = cues_file(cues);
    cache_clip(file, cues, 0, 2100);  // sped up to 1.05, which fits
    cache_clip(file, cues, 2, 500);   // blank text: empty whatever the cache holds
    const fs::path sped = voice_cache_fitted_clip(voice_cache_dir(file), keys[0], 1.05f);
    write_file(sped, "sped");

    auto view = voice_plan(file, {}, fixture, std::nullopt);
    ASSERT_TRUE(view.ok()) << view.error().message();
    EXPECT_EQ(view->total_ms, 10000u);  // the last cue's end
    EXPECT_EQ(view->out, tmp.path() / "film.km.wav");
    EXPECT_FALSE(view->out_exists);
    EXPECT_EQ(view->tags, (std::vector<std::string>{"S1", "S2"}));
    EXPECT_EQ(view->draft.cast.size(), 2u);  // every speaker cast
    ASSERT_EQ(view->cues.size(), 4u);
    const ClipRow& first = view->cues[0];
    EXPECT_EQ(first.state, ClipState::ready);
    EXPECT_FLOAT_EQ(first.speed, 1.05f);
    EXPECT_EQ(first.over_ms, 0u);
    EXPECT_EQ(first.clip, sped);
    EXPECT_EQ(first.peaks, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(view->cues[1].state, ClipState::waiting);
    EXPECT_FALSE(view->cues[1].clip);
    EXPECT_EQ(view->cues[2].state, ClipState::empty);
    EXPECT_EQ(view->cues[3].gap_ms, 0u);  // nothing after the last cue on a track that ends with it

    // The film's length makes the track; a folder at the track's path is no track.
    fs::create_directories(view->out);
    view = voice_plan(file, {}, fixture, 60000);
    EXPECT_EQ(view->total_ms, 60000u);
    EXPECT_EQ(view->cues[3].gap_ms, 50000u);
    EXPECT_FALSE(view->out_exists);

    // An error left by the last try fails the row and gives its reason.
    std::vector<std::uint64_t> starts = {0, 3000, 6000, 9000};
    const auto plans = plan_clips(cues, view->draft, fixture, starts, 60000);
    write_file(voice_cache_file(voice_cache_dir(file), plans[1].key, "err"), "The engine refused this line.");
    view = voice_plan(file, {}, fixture, 60000);
    EXPECT_EQ(view->cues[1].state, ClipState::failed);
    EXPECT_EQ(view->cues[1].reason, "The engine refused this line.");
}

TEST_F(VoiceView, TheQuoteCountsWhatAStartWouldVoice) {
    core::records::VoiceView view;
    const std::vector<std::pair<ClipState, std::uint64_t>> rows = {
        {ClipState::waiting, 100000}, {ClipState::failed, 200000}, {ClipState::waiting, 300000},
        {ClipState::failed, 400000},  {ClipState::waiting, 500000}, {ClipState::ready, 7},
        {ClipState::into_gap, 7},     {ClipState::too_long, 7},     {ClipState::cut, 7},
        {ClipState::empty, 7}};
    for (const auto& [state, chars] : rows) {
        ClipRow row;
        row.state = state;
        row.chars = chars;
        view.cues.push_back(row);
    }
    core::records::Settings settings;
    settings.dont_ask_under_usd = 1e6;

    auto quote = voice_estimate_usd(view, core::records::KiriVoice{}, settings);
    EXPECT_EQ(quote.cues, 5u);
    EXPECT_EQ(quote.chars, 1500000u);
    EXPECT_EQ(quote.engine, "Kiri TTS · cloud");
    ASSERT_TRUE(quote.estimate);
    EXPECT_DOUBLE_EQ(quote.estimate->quantity, 1.5);
    EXPECT_EQ(quote.estimate->rate.engine, "kiritts");
    EXPECT_DOUBLE_EQ(quote.estimate->usd, 1.5 * quote.estimate->rate.usd);
    EXPECT_TRUE(quote.estimate->under_dont_ask);

    // The user's own price replaces the listed one; an amount equal to the threshold is asked about.
    settings.rates["azure_tts_neural"] = 2;
    settings.dont_ask_under_usd = 3;
    quote = voice_estimate_usd(view, core::records::AzureVoice{"eastasia"}, settings);
    EXPECT_EQ(quote.engine, "Azure neural voices · cloud");
    ASSERT_TRUE(quote.estimate);
    EXPECT_DOUBLE_EQ(quote.estimate->usd, 3);
    EXPECT_FALSE(quote.estimate->rate.listed_on);
    EXPECT_FALSE(quote.estimate->under_dont_ask);

    // The quote's own guards hold: a negative price typed into settings.json by hand always asks.
    settings.rates["kiritts"] = -1;
    settings.dont_ask_under_usd = 1e6;
    quote = voice_estimate_usd(view, core::records::KiriVoice{}, settings);
    ASSERT_TRUE(quote.estimate);
    EXPECT_DOUBLE_EQ(quote.estimate->usd, -1.5);
    EXPECT_FALSE(quote.estimate->under_dont_ask);

    // Engines without a row in the price table, and a view with nothing to voice, have no
    // estimate; a price of the user's own alone does not make one.
    settings.rates["voxcpm"] = 5;
    for (const core::records::VoiceChoice& engine :
         std::vector<core::records::VoiceChoice>{core::records::VoxcpmVoice{}, core::records::VoxcpmLocalVoice{},
                                                 core::records::FixtureVoice{}}) {
        quote = voice_estimate_usd(view, engine, settings);
        EXPECT_EQ(quote.cues, 5u);
        EXPECT_FALSE(quote.estimate) << quote.engine;
    }
    view.cues.resize(0);
    quote = voice_estimate_usd(view, core::records::KiriVoice{}, settings);
    EXPECT_EQ(quote.cues, 0u);
    EXPECT_FALSE(quote.estimate);
}

TEST_F(VoiceView, TheJobHasAPartPerCueAndOneForTheTrack) {
    std::vector<Cue> cues;
    for (std::uint32_t n = 1; n <= 120; ++n) cues.push_back({n, n * 1000ull, n * 1000ull + 500, 1, "ក"});
    const fs::path file = cues_file(cues);
    auto settings = voice_job_settings(file, {}, fixture, 200000);
    ASSERT_TRUE(settings.ok()) << settings.error().message();
    EXPECT_EQ(settings->out, tmp.path() / "film.km.wav");
    EXPECT_EQ(settings->duration_ms, 200000u);
    EXPECT_EQ(settings->srt_hash.size(), 64u);
    EXPECT_EQ(settings->draft.cast.count("S1"), 1u);

    auto job = voice_open_job(file, *settings);
    ASSERT_TRUE(job.ok()) << job.error().message();
    EXPECT_EQ(job->parts_total, 121u);
    EXPECT_EQ(job->dir, tmp.path());
    EXPECT_EQ(job->inputs, (std::vector<fs::path>{file}));
    ASSERT_EQ(job->id.size(), 18u);
    EXPECT_EQ(job->id.substr(0, 6), "voice-");
    EXPECT_EQ(job->id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
    EXPECT_EQ(job->id, voice_job_id(settings->out));
    // The track's name in its film folder names the job, by whatever path the folder is reached;
    // the id it had before was made from the whole path.
    EXPECT_EQ(voice_job_id(settings->out), "voice-" + core::library::sha256_hex("film.km.wav").substr(0, 12));
    EXPECT_EQ(voice_job_id("/mnt/share/Film/film.km.wav"), voice_job_id("/films/Film/film.km.wav"));
    EXPECT_EQ(earlier_voice_job_id("/films/Film/film.km.wav"),
              "voice-" + core::library::sha256_hex("/films/Film/film.km.wav").substr(0, 12));

    write_file(file, "");
    EXPECT_EQ(voice_open_job(file, *settings).error().message(), file.string() + " has no cues to voice.");
    EXPECT_FALSE(voice_plan(tmp.path() / "missing.km.srt", {}, fixture, std::nullopt).ok());
}

TEST_F(VoiceView, TheKhmerCueFileOfAFilm) {
    struct Case {
        std::vector<std::string> files;
        std::map<std::string, std::uint64_t> made_at;
        std::string found;  // empty: none
    };
    const std::vector<Case> cases = {
        {{"film.km.srt", "z.km.srt"}, {{"z.km.srt", 9}}, "film.km.srt"},  // the stem's own, unlooked at the rest
        {{"a.km.srt", "b.km.srt"}, {}, "b.km.srt"},
        {{"a.km.srt", "b.km.srt"}, {{"a.km.srt", 5}}, "a.km.srt"},
        {{"a.km.srt", "b.km.srt"}, {{"a.km.srt", 5}, {"b.km.srt", 5}}, "b.km.srt"},
        {{"notes.KM.SRT", "film.en.srt"}, {}, ""},
        {{".km.srt"}, {}, ".km.srt"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        core::records::Film film;
        film.dir = tmp.path() / std::to_string(i);
        film.manifest.stem = "film";
        for (const std::string& name : c.files) write_file(film.dir / name, "");
        for (const auto& [name, at] : c.made_at) film.manifest.files[name].made_at = at;
        const auto found = find_khmer_cue_file(film);
        if (c.found.empty())
            EXPECT_FALSE(found) << i;
        else
            EXPECT_EQ(found, film.dir / c.found) << i;
    }
    core::records::Film gone;
    gone.dir = tmp.path() / "no such folder";
    gone.manifest.stem = "film";
    EXPECT_FALSE(find_khmer_cue_file(gone));
}

TEST_F(VoiceView, TheEngineComesFromTheSettingsUnlessTheTestToneIsAskedFor) {
    env.unset("MORV_VOICE_FIXTURE");
    core::records::Settings settings;
    settings.azure_region = "eastasia";
    const std::vector<std::pair<std::string, core::records::VoiceChoice>> cases = {
        {"voxcpm_local", core::records::VoxcpmLocalVoice{}}, {"voxcpm", core::records::VoxcpmVoice{}},
        {"kiri", core::records::KiriVoice{}},                {"Kiri", core::records::AzureVoice{"eastasia"}},
        {"azure", core::records::AzureVoice{"eastasia"}},    {"", core::records::AzureVoice{"eastasia"}}};
    for (const auto& [name, engine] : cases) {
        settings.voice_engine = name;
        EXPECT_EQ(voice_choice(settings), engine) << name;
    }
    env.set("MORV_VOICE_FIXTURE", "");
    EXPECT_EQ(voice_choice(settings), core::records::VoiceChoice(core::records::FixtureVoice{}));
}

}  // namespace
