// Numbers in texts: decimal fields, time pieces, cue number lists, and the numbers with decimals
// written and read for other programs, sites and files, under the C locale and under one that
// writes a decimal comma; and the paths that hand such numbers on, each written as under C.

#include "core/text/numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/combine/report.hpp"
#include "core/download/command_line.hpp"
#include "core/engines/azure_speech.hpp"
#include "core/engines/tone.hpp"
#include "core/json/json.hpp"
#include "core/publish/step.hpp"
#include "core/records/download.hpp"
#include "core/voice/cache.hpp"
#include "core/voice/items.hpp"
#include "core/voice/sex_pitch.hpp"
#include "tests/support/comma_locale.hpp"

namespace {

using namespace core::text;
using Numbers = std::optional<std::vector<std::uint64_t>>;
using testing_support::CommaLocale;

TEST(TimeFieldNumbers, PiecesBetweenColons) {
    // One bad piece refuses the whole text, an empty piece included. White space around a piece
    // goes, and one plus sign may lead it. The pieces are not held to clock ranges, so 75 minutes
    // stay 75. The largest 64-bit number is accepted and the next one is refused, not wrapped
    // round to 0.
    const std::vector<std::pair<std::string, Numbers>> cases = {
        {"01:02:03", std::vector<std::uint64_t>{1, 2, 3}},
        {" 1 : 02 ", std::vector<std::uint64_t>{1, 2}},
        {"+1:02", std::vector<std::uint64_t>{1, 2}},
        {"7", std::vector<std::uint64_t>{7}},
        {"00:75:00", std::vector<std::uint64_t>{0, 75, 0}},
        {"\xE3\x80\x80" "5\xC2\xA0:\t6", std::vector<std::uint64_t>{5, 6}},
        {"18446744073709551615", std::vector<std::uint64_t>{18446744073709551615u}},
        {"1::3", std::nullopt},
        {"1:-2", std::nullopt},
        {"-2", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"1:", std::nullopt},
        {"", std::nullopt},
        {"1:2.5", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is no digit here
    };
    for (const auto& [text, numbers] : cases) EXPECT_EQ(time_field_numbers(text), numbers) << text;
}

TEST(ParseDecimalUnsigned, FitsTheType) {
    EXPECT_EQ(parse_decimal_unsigned<std::uint8_t>("255"), 255);
    // One past the type's largest value gives nothing; a plain cast to eight bits would give 0.
    EXPECT_EQ(parse_decimal_unsigned<std::uint8_t>("256"), std::nullopt);
    // Leading zeros do not count towards the range, so 13 digits still fit 32 bits here.
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>("+0004294967295"), 4294967295u);
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>("4294967296"), std::nullopt);
    // No white space is trimmed here, unlike around the pieces of a time field.
    EXPECT_EQ(parse_decimal_unsigned<std::uint32_t>(" 1"), std::nullopt);
}

TEST(CueNumberTexts, FirstNumbersInDecimal) {
    std::vector<std::uint32_t> numbers;
    // The numbers run from 10 to 350, five more than the limit of 30, so the last one kept is 30 *
    // 10 = 300.
    for (std::uint32_t n = 1; n <= 35; ++n) numbers.push_back(n * 10);
    const auto texts = cue_number_texts(numbers, 30);
    // A mismatch must stop the test here, because front and back of an empty vector are undefined.
    ASSERT_EQ(texts.size(), 30u);
    EXPECT_EQ(texts.front(), "10");
    EXPECT_EQ(texts.back(), "300");
    EXPECT_EQ(cue_number_texts(std::vector<std::uint32_t>{0, 4294967295u}, 30),
              (std::vector<std::string>{"0", "4294967295"}));
    EXPECT_TRUE(cue_number_texts(numbers, 0).empty());
    EXPECT_TRUE(cue_number_texts({}, 30).empty());
}

TEST(DecimalTexts, ShortestAndFixedForms) {
    EXPECT_EQ(shortest_decimal(0.0f), "0");
    EXPECT_EQ(shortest_decimal(-6.0f), "-6");
    EXPECT_EQ(shortest_decimal(-3.5f), "-3.5");
    // The digits must be the fewest that read back as the same float. Widened to double first,
    // 0.1f would need many more, since it is not the double nearest to 0.1.
    EXPECT_EQ(shortest_decimal(0.1f), "0.1");
    EXPECT_EQ(shortest_decimal(-16.0f), "-16");
    EXPECT_EQ(shortest_decimal(1e-7f), "0.0000001");  // never an exponent
    EXPECT_EQ(shortest_decimal(-23.53), "-23.53");
    EXPECT_EQ(shortest_decimal(0.0), "0");
    EXPECT_EQ(fixed_decimals(754.2, 3), "754.200");
    // This is no tie: the double nearest to -1.55 lies slightly further from zero, so it rounds to
    // -1.6.
    EXPECT_EQ(fixed_decimals(-1.55, 1), "-1.6");
    EXPECT_EQ(fixed_decimals(0.25, 1), "0.2");  // an exact tie goes to the even digit
    EXPECT_EQ(fixed_decimals(1.005, 2), "1.00");  // the double just below 1.005
    // Values that are not finite are written as words, and the count of decimals plays no part.
    EXPECT_EQ(fixed_decimals(std::numeric_limits<double>::quiet_NaN(), 2), "NaN");
    EXPECT_EQ(fixed_decimals(-std::numeric_limits<double>::infinity(), 2), "-inf");
}

TEST(ParseDecimal, TheWholeTextMustBeANumber) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A number too large reads as infinity and one too small as zero, while a malformed text gives
    // nothing. "100000e305" is 1e310 and too large, but "1000e305" is 1e308 and fits.
    // "0.0001e-321" is 1e-325, below half the smallest double, so it reads as zero. The very long
    // exponents would not fit an integer themselves and must still end as infinity or zero.
    const Case cases[] = {
        {"1", 1.0},         {"+1.5", 1.5},   {"-2", -2.0},         {".5", 0.5},       {"5.", 5.0},
        {"1e3", 1000.0},    {"1E-2", 0.01},  {"2.5e+1", 25.0},     {"inf", inf},      {"-Infinity", -inf},
        {"1e400", inf},     {"1e-400", 0.0}, {"", std::nullopt},   {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"e5", std::nullopt}, {"1e", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt},
        {".", std::nullopt}, {"+-1", std::nullopt}, {"infinit", std::nullopt}, {"nan(1)", std::nullopt},
        // Beyond a double's range, the place of the first significant digit decides.
        {"-1e400", -inf},   {"100000e305", inf},   {"1000e305", 1e308},   {"0.0001e-321", 0.0},
        {"00012345e-330", 0.0}, {"1e99999999999999999999999", inf}, {"0.001e-99999999999999999999999", 0.0},
        {"4.974000", 4.974}, {"000.000", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
    // NaN is unequal to itself, so it cannot be a row of the table above.
    auto nan = parse_decimal("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    // Negative zero compares equal to zero, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(*parse_decimal("-1e-400")));
}

TEST(DecimalTexts, AreWrittenAndReadWithAPointUnderACommaLocale) {
    MORV_NEED_COMMA_LOCALE();
    CommaLocale comma;
    ASSERT_TRUE(comma.set());
    // The locale does write a comma, so what follows is no test of the C locale.
    char printed[16];
    // snprintf takes its decimal sign from the current C locale, which makes it a witness that the
    // locale is in force.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_EQ(std::string(printed), "1,5");

    // Seven digits before the point would also show a grouping mark, if one were written.
    EXPECT_EQ(fixed_decimals(1234567.891, 2), "1234567.89");
    EXPECT_EQ(shortest_decimal(-3.5f), "-3.5");
    EXPECT_EQ(shortest_decimal(0.1), "0.1");
    EXPECT_EQ(parse_decimal("4.974000"), 4.974);
    EXPECT_EQ(parse_decimal("-1.5e-3"), -0.0015);
    // The comma form is refused even while the locale itself writes numbers that way.
    EXPECT_EQ(parse_decimal("4,974000"), std::nullopt);
}

// Every path that hands a number with decimals to ffmpeg, a site, a file, a cache key or the job's
// log, written under the C locale and then under the comma locale: the same text both times.
TEST(NumbersForMachines, AreWrittenUnderACommaLocaleAsUnderC) {
    MORV_NEED_COMMA_LOCALE();
    const std::string greeting_km = "\xE1\x9E\x9F\xE1\x9E\xBD\xE1\x9E\x9F\xE1\x9F\x92\xE1\x9E\x8F\xE1\x9E\xB8";
    // The text is held as a function and not as a finished string, so each row can be written anew
    // under each locale. A string built with the table would only ever show the C locale.
    struct Row {
        std::string what;
        std::function<std::string()> written;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"the test tone's filter", [] { return core::engines::tone_source("abcd", "km-KH-PisethNeural", 1.25f, 2); },
         "sine=frequency=168.4:duration=0.240:sample_rate=48000"},
        {"the tempo filter of a sped clip", [] { return core::voice::voice_tempo_filter(1.15f); }, "atempo=1.15"},
        {"the sped clip's file name",
         [] { return core::voice::voice_cache_fitted_clip("/cache", "e15bbe1588d3d3d05bd2bdcc", 1.15f).string(); },
         "/cache/e15bbe1588d3d3d05bd2bdcc-x1.15.wav"},
        {"a voice-cache key with a pace",
         [&] {
             // The pace 1.25 is part of the text behind the key. Written as "1,25" it would give
             // another key, and clips stored under the first would no longer be found.
             core::records::Draft draft;
             draft.cast["S1"] = {"km-KH-PisethNeural", 7, 1.25f};
             const std::vector<core::records::Cue> cues = {{1, 0, 1000, 1, greeting_km}};
             const std::vector<std::uint64_t> starts = {0};
             return core::voice::plan_clips(cues, draft, core::records::AzureVoice{"r"}, starts, 1000)[0].key;
         },
         // "azure_tts_neural|km-KH-PisethNeural|7|1.25|0|" and the text, as the voice items' test has it.
         "e15bbe1588d3d3d05bd2bdcc"},
        {"the SSML rate of a pace", [] { return core::engines::azure_prosody_wrap("abc", 1.05f, 0); },
         "<prosody rate=\"1.05\">abc</prosody>"},
        {"the pitch guess's seek", [] { return core::voice::seconds_arg(4.0) + " " + core::voice::seconds_arg(0.5); },
         "4.000 0.500"},
        {"a section's times for yt-dlp",
         [] {
             // 90.5 and 125.25 are exact in binary, so their shortest texts hold no rounding.
             core::records::DownloadSettings settings;
             settings.url = "https://example.com/v";
             settings.choices.section = core::records::Section{90.5, 125.25};
             const auto args = core::download::ytdlp_download_args(settings, {"rain", "/usr/bin"}, {});
             const auto at = std::find(args.begin(), args.end(), "--download-sections");
             // The option's value is the argument after it. Both checks come before the
             // dereference, and a missing option gives a text that fails the comparison readably.
             return at != args.end() && at + 1 != args.end() ? *(at + 1) : std::string("<none>");
         },
         "*90.5-125.25"},
        {"a section's times in its record",
         [] {
             auto text = core::json::to_compact_json(core::records::Section{90.5, 125.25});
             // A failed conversion becomes a text as well, so the row reports a mismatch where
             // reading an absent value would be undefined.
             return text ? *text : std::string("<error>");
         },
         R"({"from_s":90.5,"to_s":125.25})"},
        {"the prices in the create-series form",
         [] {
             core::records::Series series;
             series.full_price = 4.99;
             // A negative earlier price is expected in the form as 0.00.
             series.full_price_was = -1;
             std::string fields;
             // Only fields with "price" in their name are collected, in the order of the form, so
             // other fields can change without touching this row.
             for (const auto& part : core::publish::series_form(series, std::nullopt, std::nullopt))
                 if (part.name.find("price") != std::string::npos) fields += part.name + "=" + part.bytes + " ";
             return fields;
         },
         "episode_price=0 full_price=4.99 full_price_was=0.00 "},
        {"a download's progress note",
         [] { return core::download::download_progress_note({1'500'000, 12'345'678, 7200, {}}); },
         "1.5 of 12 MB \u00b7 about 2.0 hours left"},
        {"the export's log line",
         [] {
             core::combine::PreparedCombine prepared;
             prepared.settings.out = "/films/Rain/Rain.km.mp4";
             core::records::Report report;
             report.loudness.output_i = -14.04;
             // The log line keeps one decimal: -14.04 becomes -14.0, and the peak -1.46 below
             // becomes -1.5.
             report.loudness.output_tp = -1.46;
             report.loudness.normalization_type = "dynamic";
             core::records::Job job;
             // The line is read back from the job's log, which starts empty, so an export that
             // logs nothing shows as "<no line>".
             core::combine::finish_export(prepared, job, report);
             return job.log.empty() ? std::string("<no line>") : job.log.back().text;
         },
         "Wrote Rain.km.mp4: -14.0 LUFS, peak -1.5 dBTP (dynamic)"},
    };
    // The run under C comes before the locale is changed and checks the expected texts themselves.
    // A row that passes here and fails below therefore depends on the locale.
    for (const Row& row : rows) EXPECT_EQ(row.written(), row.expected) << row.what << ", under C";
    CommaLocale comma;
    // Without the comma locale the second run would only repeat the first and prove nothing.
    ASSERT_TRUE(comma.set());
    for (const Row& row : rows)
        EXPECT_EQ(row.written(), row.expected) << row.what << ", under " << testing_support::kCommaLocale;
}

}  // namespace
