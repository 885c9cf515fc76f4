/*
 * Pins the fixed voice catalogues, the rules that work out a cue's speed limit and overrun rule,
 * the JSON of a whole voice view, and the small record of a clip's length and loudness peaks. The
 * view test fills a VoiceView by hand and compares the full text, so a change in key order, number
 * format or null handling shows up there. The clip tests first derive a Meta from samples, then
 * take one through its JSON text and back.
 */
#include "core/records/voice_view.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "tests/support/arguments.hpp"

namespace {

namespace fs = std::filesystem;
using namespace core::records;
using core::json::to_compact_json;

using testing_support::compact;

TEST(VoiceCatalogues, ExactIdsLabelsAndOrder) {
    EXPECT_EQ(compact(azure_voices()),
              R"([{"id":"km-KH-PisethNeural","label":"Piseth · male","gender":"male","styles":[]},)"
              R"({"id":"km-KH-SreymomNeural","label":"Sreymom · female","gender":"female","styles":[]}])");

    const auto& kiri = kiri_voices();
    ASSERT_EQ(kiri.size(), 12u);
    // The order matters: the first seven are male and the last five female, and the loop derives
    // the gender from the index. The label is the id, a middle dot (C2 B7 in UTF-8) and the
    // gender, as in "Arun · male".
    const std::vector<std::string> kiri_ids = {"Arun",  "Bora", "Borey", "Chanda", "Oudom",  "Rithy",
                                               "Setha", "Maly", "Bosba", "Neary",  "Phanin", "Theary"};
    for (std::size_t i = 0; i < kiri.size(); ++i) {
        const std::string gender = i < 7 ? "male" : "female";
        EXPECT_EQ(kiri[i], (VoiceOption{kiri_ids[i], kiri_ids[i] + " \xC2\xB7 " + gender, gender, {}})) << i;
    }

    // The id carries the whole description after "design:", so rewording a description changes the
    // id, and a cast entry with the old one would no longer match the catalogue.
    const std::vector<std::pair<std::string, std::string>> vox = {
        {"design:A middle-aged man, deep voice, calm and steady tone", "Deep man · male"},
        {"design:A young man, clear and bright voice, lively and confident", "Young man · male"},
        {"design:An elderly man, warm and slightly hoarse voice, speaking slowly", "Old man · male"},
        {"design:A man in his thirties, low and cold voice, firm and serious tone", "Stern man · male"},
        {"design:A young woman, clear and bright voice, cheerful tone", "Young woman · female"},
        {"design:A woman in her thirties, soft and gentle voice, warm and friendly tone",
         "Soft woman · female"},
        {"design:A middle-aged woman, mature and firm voice, serious tone", "Firm woman · female"},
        {"design:An elderly woman, kind and gentle voice, speaking slowly", "Old woman · female"},
    };
    const auto& designs = voxcpm_voices();
    ASSERT_EQ(designs.size(), vox.size());
    for (std::size_t i = 0; i < vox.size(); ++i) {
        EXPECT_EQ(designs[i].id, vox[i].first);
        EXPECT_EQ(designs[i].label, vox[i].second);
        EXPECT_EQ(designs[i].gender, i < 4 ? "male" : "female");
        EXPECT_TRUE(designs[i].styles.empty());
    }
}

TEST(VoiceCatalogues, EngineControlsByPriceKey) {
    struct Row {
        std::string key;
        const std::vector<VoiceOption>* voices;
        std::string pitch;
        std::string pace;
    };
    // The two voxcpm keys share one catalogue, and fixture answers just like azure_tts_neural. A
    // range whose ends are equal, [0,0] or [1.0,1.0], leaves nothing to adjust.
    const std::vector<Row> rows = {
        {"azure_tts_neural", &azure_voices(), "[-12,7]", "[0.8,1.25]"},
        {"kiritts", &kiri_voices(), "[0,0]", "[0.8,1.2]"},
        {"voxcpm", &voxcpm_voices(), "[0,0]", "[1.0,1.0]"},
        {"voxcpm_local", &voxcpm_voices(), "[0,0]", "[1.0,1.0]"},
        {"fixture", &azure_voices(), "[-12,7]", "[0.8,1.25]"},
    };
    for (const auto& row : rows) {
        auto controls = engine_controls(row.key);
        ASSERT_TRUE(controls) << row.key;
        EXPECT_EQ(controls->voices, *row.voices) << row.key;
        EXPECT_EQ(compact(controls->pitch_st), row.pitch) << row.key;
        EXPECT_EQ(compact(controls->pace), row.pace) << row.key;
    }
    // The lookup goes by price key, so "azure", the kind used in a VoiceChoice, finds nothing.
    EXPECT_FALSE(engine_controls("azure"));
    EXPECT_FALSE(engine_controls(""));
}

TEST(VoiceViewRecord, SpeakerTagsByNumber) {
    auto cue = [](std::optional<std::uint8_t> speaker) { return Cue{1, 0, 1, speaker, "x"}; };
    EXPECT_EQ(speaker_tags({}), std::vector<std::string>{});
    EXPECT_EQ(speaker_tags({cue(std::nullopt), cue(std::nullopt)}), std::vector<std::string>{"all"});
    // The "all" tag comes first, then the speakers by number, not by text or first appearance: 10
    // is met first but S2 precedes S10, and the second 10 adds nothing.
    EXPECT_EQ(speaker_tags({cue(10), cue(std::nullopt), cue(2), cue(10)}),
              (std::vector<std::string>{"all", "S2", "S10"}));
    // Speaker 0 is a real speaker, distinct from no speaker, so "all" does not appear; 255 is the
    // most a uint8_t holds.
    EXPECT_EQ(speaker_tags({cue(0), cue(255)}), (std::vector<std::string>{"S0", "S255"}));
}

TEST(VoiceViewRecord, SpeedLimitAndRuleOfACue) {
    Draft draft;
    // The limit is held between 1.0 and 1.3: 2.0 comes down to 1.3 and 0.5 goes up to 1.0, while
    // 1.2 passes unchanged. A fix without a speed falls back to the draft's 1.15.
    const std::vector<std::pair<std::optional<float>, float>> fixes = {
        {2.0f, 1.3f}, {0.5f, 1.0f}, {1.2f, 1.2f}, {std::nullopt, 1.15f}};
    for (const auto& [fix_speed, shown] : fixes) {
        CueFix fix{fix_speed, std::nullopt, 0};
        EXPECT_EQ(clip_max_speed(draft, &fix), shown);
    }
    // A null pointer stands for a cue without a fix. The draft's own speed then applies and goes
    // through the same limits, so 1.5 gives 1.3 and 0.9 gives 1.0.
    EXPECT_EQ(clip_max_speed(draft, nullptr), 1.15f);
    draft.max_speed = 1.5f;
    EXPECT_EQ(clip_max_speed(draft, nullptr), 1.3f);
    draft.max_speed = 0.9f;
    EXPECT_EQ(clip_max_speed(draft, nullptr), 1.0f);

    // The rule of a fix wins; a fix without a rule and no fix at all both take the draft's.
    draft.overrun = Overrun::gap;
    CueFix cut{std::nullopt, Overrun::cut, 0};
    CueFix plain{};
    EXPECT_EQ(clip_rule(draft, &cut), Overrun::cut);
    EXPECT_EQ(clip_rule(draft, &plain), Overrun::gap);
    EXPECT_EQ(clip_rule(draft, nullptr), Overrun::gap);
}

TEST(VoiceViewRecord, WritesEveryKeyCompact) {
    VoiceView view;
    view.srt = "/f/film.km.srt";
    view.out = "/f/film.km.wav";
    view.draft.cast["S1"] = {"Arun", 0, 1.0f};
    view.draft.fixes[2] = {2.0f, std::nullopt, 1};
    // S2 has no gender and the key is left out of its JSON, unlike the absent fields of a cue,
    // which are written as null.
    view.speakers = {{"S2", {"Two", std::nullopt}}, {"S10", {"Ten", "male"}}};
    view.tags = {"S2", "S10"};
    ClipRow waiting;  // a row without a clip
    waiting.n = 1;
    waiting.end_ms = 900;
    waiting.speaker = 2;
    waiting.text = "សួស្តី";
    waiting.gap_ms = 100;
    waiting.chars = 6;
    // The numbers fit together: 1100 ms of speech at speed 1.1 takes 1000 ms, the length of the
    // cue, so over_ms is 0. The gap of 500 reaches to the next cue at 2500.
    ClipRow ready{2,
                  1000,
                  2000,
                  std::nullopt,
                  "b",
                  ClipState::ready,
                  1100,
                  1.1f,
                  0,
                  500,
                  1.3f,
                  Overrun::cut,
                  {0, 50, 100},
                  fs::path("/f/.work/voice/k.fast.wav"),
                  std::nullopt,
                  1};
    ClipRow failed{3,
                   2500,
                   3000,
                   10,
                   "c",
                   ClipState::failed,
                   std::nullopt,
                   1.0f,
                   0,
                   0,
                   1.15f,
                   Overrun::flag,
                   {},
                   std::nullopt,
                   std::string("The engine said no."),
                   1};
    view.cues = {waiting, ready, failed};
    view.changed = {2, 3};
    view.total_ms = 3000;
    view.voices = {azure_voices()[0]};
    view.engine = "azure_tts_neural";
    view.pitch_st = {-12, 7};
    view.pace = {0.8f, 1.25f};

    auto text = serialize_voice_view(view);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(
        *text,
        R"({"srt":"/f/film.km.srt","out":"/f/film.km.wav","out_exists":false,)"
        R"("draft":{"cast":{"S1":{"voice":"Arun","pitch_st":0,"pace":1.0}},"max_speed":1.15,"overrun":"flag",)"
        R"("fixes":{"2":{"max_speed":2.0,"take":1}},"per_speaker":true,"clips":false},)"
        R"("speakers":{"S10":{"name":"Ten","gender":"male"},"S2":{"name":"Two"}},"tags":["S2","S10"],)"
        R"("cues":[{"n":1,"start_ms":0,"end_ms":900,"speaker":2,"text":"សួស្តី","state":"waiting",)"
        R"("voice_ms":null,"speed":1.0,"over_ms":0,"gap_ms":100,"max_speed":1.15,"rule":"flag","peaks":[],)"
        R"("clip":null,"reason":null,"chars":6},)"
        R"({"n":2,"start_ms":1000,"end_ms":2000,"speaker":null,"text":"b","state":"ready","voice_ms":1100,)"
        R"("speed":1.1,"over_ms":0,"gap_ms":500,"max_speed":1.3,"rule":"cut","peaks":[0,50,100],)"
        R"("clip":"/f/.work/voice/k.fast.wav","reason":null,"chars":1},)"
        R"({"n":3,"start_ms":2500,"end_ms":3000,"speaker":10,"text":"c","state":"failed","voice_ms":null,)"
        R"("speed":1.0,"over_ms":0,"gap_ms":0,"max_speed":1.15,"rule":"flag","peaks":[],"clip":null,)"
        R"("reason":"The engine said no.","chars":1}],)"
        R"("changed":[2,3],"total_ms":3000,)"
        R"("voices":[{"id":"km-KH-PisethNeural","label":"Piseth · male","gender":"male","styles":[]}],)"
        R"("engine":"azure_tts_neural","pitch_st":[-12,7],"pace":[0.8,1.25]})");

    EXPECT_EQ(compact(std::vector<ClipState>{ClipState::waiting, ClipState::ready, ClipState::into_gap,
                                             ClipState::too_long, ClipState::cut, ClipState::failed,
                                             ClipState::empty}),
              R"(["waiting","ready","into_gap","too_long","cut","failed","empty"])");

    // One bad path in a single cue makes the whole view fail. Clearing it afterwards leaves srt as
    // the sole cause of the second failure.
    view.cues[1].clip = fs::path("/f/\xFF.wav");
    EXPECT_EQ(serialize_voice_view(view).error().text(), "path contains invalid UTF-8 characters");
    view.cues[1].clip.reset();
    view.srt = fs::path("/f/\xFE.srt");
    EXPECT_EQ(serialize_voice_view(view).error().text(), "path contains invalid UTF-8 characters");
}

TEST(VoiceViewRecord, SexGuessesInByteOrder) {
    SexGuesses guesses = {{"S2", {"female", 210}}, {"S10", {"male", 118}}};
    EXPECT_EQ(compact(guesses), R"({"S10":{"gender":"male","hz":118},"S2":{"gender":"female","hz":210}})");
}

TEST(ClipMeta, LengthAndPeaksOfSamples) {
    struct Row {
        std::size_t samples;
        std::uint64_t ms;
        std::size_t peaks;
    };
    // The length is samples * 1000 / 48000 rounded down, so 47999 gives 999 and 41 gives 0. The
    // peak counts follow from stretches of samples / 40 rounded up: 50 samples make 25 stretches
    // of 2, and 41 make 21, the last with one sample. From 1 to 40 samples, each sample is its own
    // peak; no samples at all give 40 zeros.
    for (const Row& row : std::vector<Row>{{48000, 1000, 40},
                                           {47999, 999, 40},
                                           {50, 1, 25},
                                           {41, 0, 21},
                                           {40, 0, 40},
                                           {39, 0, 39},
                                           {1, 0, 1},
                                           {96001, 2000, 40},
                                           {0, 0, 40}}) {
        std::vector<std::int16_t> samples(row.samples, 1000);
        Meta meta = meta_of_samples(samples);
        EXPECT_EQ(meta.ms, row.ms) << row.samples;
        ASSERT_EQ(meta.peaks.size(), row.peaks) << row.samples;
        const std::uint8_t each = row.samples ? 3 : 0;  // 1000 * 100 / 32768 = 3.05
        for (auto p : meta.peaks) EXPECT_EQ(p, each) << row.samples;
    }

    // 48000 samples make stretches of 1200; each peak is the loudest of its own stretch.
    std::vector<std::int16_t> ramp(48000, 0);
    // 32767 alone would give 99; the 100 expected of the first stretch comes from -32768 at index
    // 1199, so the test also shows that the stretch runs right up to 1200.
    ramp[0] = 32767;
    ramp[1199] = -32768;  // still the first stretch
    ramp[1200] = -16384;
    ramp[47999] = 327;
    Meta meta = meta_of_samples(ramp);
    EXPECT_EQ(meta.peaks[0], 100);
    EXPECT_EQ(meta.peaks[1], 50);
    EXPECT_EQ(meta.peaks[2], 0);
    EXPECT_EQ(meta.peaks[39], 0);  // 327 * 100 / 32768 = 0.998, rounded down
    // Loudness is measured against 32768, so the largest positive sample reaches 99.99 and rounds
    // down to 99, while -32768 makes 100. The magnitude 32768 does not fit in an int16_t, so it
    // needs a wider type.
    EXPECT_EQ(meta_of_samples(std::vector<std::int16_t>{32767}).peaks, std::vector<std::uint8_t>{99});
    EXPECT_EQ(meta_of_samples(std::vector<std::int16_t>{-32768}).peaks, std::vector<std::uint8_t>{100});
    // 328 * 100 / 32768 is 1.0009 and gives 1, while 327 falls short and gives 0. Two samples make
    // two stretches of one.
    EXPECT_EQ(meta_of_samples(std::vector<std::int16_t>{-328, 327}).peaks, (std::vector<std::uint8_t>{1, 0}));
}

TEST(ClipMeta, FileFormAndWhatCountsAsNoClip) {
    Meta meta{1000, {0, 7, 100}};
    EXPECT_EQ(serialize_meta(meta), R"({"ms":1000,"peaks":[0,7,100]})");
    EXPECT_EQ(*parse_meta_json(serialize_meta(meta)), meta);
    // Reading takes any u8 as a peak, even 255, though peaks measured from samples stop at 100.
    EXPECT_EQ(*parse_meta_json(R"([5,[255]])"), (Meta{5, {255}}));
    EXPECT_EQ(*parse_meta_json(R"({"peaks":[],"ms":2,"cached_at":1})"), (Meta{2, {}}));

    // Both fields are required in either form. Anything after the closing bracket is refused, even
    // an unfinished object, and empty text is an error, not an empty Meta.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ms":1,"peaks":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 20"},
        {R"({"ms":1,"peaks":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 19"},
        {R"({"ms":1})", "missing field `peaks` at line 1 column 8"},
        {R"({})", "missing field `ms` at line 1 column 2"},
        {R"({"ms":-1,"peaks":[]})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
        {R"([5])", "invalid length 1, expected struct Meta with 2 elements at line 1 column 3"},
        {R"([5,[],1])", "trailing characters at line 1 column 7"},
        {R"({"ms":1,"peaks":[]} {)", "trailing characters at line 1 column 21"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_meta_json(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), message) << text;
    }
}

TEST(CueNumberList, FirstThirtyThenAnEllipsis) {
    auto numbers = [](std::uint32_t n) {
        std::vector<std::uint32_t> v(n);
        std::iota(v.begin(), v.end(), 1u);
        return v;
    };
    std::string thirty;
    for (std::uint32_t i = 1; i <= 30; ++i) thirty += (i > 1 ? ", " : "") + std::to_string(i);
    EXPECT_EQ(list_cue_numbers({}), "");
    EXPECT_EQ(list_cue_numbers({7}), "7");
    EXPECT_EQ(list_cue_numbers({12, 3, 4294967295u}), "12, 3, 4294967295");
    EXPECT_EQ(list_cue_numbers(numbers(30)), thirty);
    // The cut comes after the thirtieth number: 30 are listed in full, while 31 and 500 give the
    // same text, ending in a comma, a space and U+2026. The ellipsis does not tell how many were
    // left out.
    EXPECT_EQ(list_cue_numbers(numbers(31)), thirty + ", \xE2\x80\xA6");
    EXPECT_EQ(list_cue_numbers(numbers(500)), thirty + ", \xE2\x80\xA6");
}

}  // namespace
