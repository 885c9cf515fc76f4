// The price table, the rates of the engines and the quotes put to the user.

#include "core/prices/prices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/json/json.hpp"

namespace {

using namespace core::prices;
using core::records::Settings;

// Rows are compared by position, so adding, moving or repricing an engine means changing this list
// too. The last place matters beyond this test: others here take price_table().back() to be
// "gemini".
TEST(PriceTableTest, TheTenRowsInTableOrder) {
    struct Row {
        const char* engine;
        const char* label;
        RateUnit unit;
        double usd;
        const char* listed_on;
    };
    const Row rows[] = {
        {"scribe_v2", "Scribe v2", RateUnit::audio_hour, 0.20, "2026-11-20"},
        {"assemblyai", "AssemblyAI", RateUnit::audio_hour, 0.23, "2026-11-21"},
        {"gemini_art", "Gemini picture (Nano Banana 2.1)", RateUnit::picture, 0.08, "2026-11-21"},
        {"openai_image_medium", "OpenAI picture, medium quality", RateUnit::picture, 0.07, "2026-11-26"},
        {"openai_image_high", "OpenAI picture, high quality", RateUnit::picture, 0.21, "2026-11-26"},
        {"gemini_transcribe", "Gemini 3.5 Transcribe", RateUnit::audio_hour, 0.32, "2026-11-21"},
        {"gemini_listen", "Gemini 3.8 Flash (listening)", RateUnit::audio_hour, 0.10, "2026-11-21"},
        {"azure_tts_neural", "Azure neural voices", RateUnit::million_chars, 15.0, "2026-11-20"},
        {"kiritts", "Kiri TTS", RateUnit::million_chars, 99.86, "2026-11-21"},
        {"gemini", "Gemini 3.8 Flash", RateUnit::million_chars, 4.5, "2026-11-20"},
    };
    const auto& table = price_table();
    // This must stop the test on a mismatch, because the loop runs to the table's size and a
    // longer table would read past the end of rows.
    ASSERT_EQ(table.size(), 10u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].engine, rows[i].engine);
        EXPECT_EQ(table[i].label, rows[i].label);
        EXPECT_EQ(table[i].unit, rows[i].unit);
        // Exact comparison is fine for these doubles: nothing is computed, and equal decimal
        // literals give equal values.
        EXPECT_EQ(table[i].usd, rows[i].usd);
        EXPECT_EQ(table[i].listed_on, rows[i].listed_on);
        EXPECT_EQ(table[i].source.rfind("https://", 0), 0u) << table[i].engine;
    }
}

// Pins the exact text: the order of the keys, whole amounts written with a decimal point, and
// units by name.
TEST(PriceTableTest, JsonForms) {
    EXPECT_EQ(*core::json::to_compact_json(price_table().back()),
              R"({"engine":"gemini","label":"Gemini 3.8 Flash","unit":"million_chars","usd":4.5,)"
              R"("listed_on":"2026-11-20","source":"https://ai.google.dev/gemini-api/docs/pricing"})");
    // With a user price of 3.0 and a quantity of 2 the cost is 6.0. The date is written as null,
    // not left out, since a user's price was never listed.
    Settings own;
    own.rates["gemini"] = 3.0;
    EXPECT_EQ(*core::json::to_compact_json(*quote_cost(own, "gemini", 2)),
              R"({"usd":6.0,"quantity":2.0,"rate":{"engine":"gemini","unit":"million_chars","usd":3.0,)"
              R"("listed_on":null},"under_dont_ask":false})");
}

// A quote is the quantity, in the rate's own unit, times the rate. A price in the settings
// replaces the listed one and drops its date.
TEST(QuoteTest, ListedPricesAndTheUsersOwn) {
    Settings listed;
    auto assembly = quote_cost(listed, "assemblyai", 2);
    ASSERT_TRUE(assembly);
    EXPECT_EQ(assembly->usd, 0.23 * 2);
    EXPECT_EQ(assembly->quantity, 2);
    EXPECT_EQ(assembly->rate.engine, "assemblyai");
    EXPECT_EQ(assembly->rate.unit, RateUnit::audio_hour);
    EXPECT_EQ(assembly->rate.listed_on, std::optional<std::string>("2026-11-21"));
    // The plain product, unrounded.
    EXPECT_EQ(quote_cost(listed, "scribe_v2", 1.5)->usd, 0.30000000000000004);

    // "gemini" is in the table and "whisperx" is not, so only the first of these two prices may
    // take effect.
    Settings own;
    own.rates["gemini"] = 3.0;
    own.rates["whisperx"] = 1.0;
    auto gemini = quote_cost(own, "gemini", 2);
    ASSERT_TRUE(gemini);
    EXPECT_EQ(gemini->usd, 6.0);
    EXPECT_EQ(gemini->rate.usd, 3.0);
    EXPECT_EQ(gemini->rate.listed_on, std::nullopt);
    // Other engines keep their listed price.
    EXPECT_EQ(rate_for_engine(own, "kiritts")->usd, 99.86);
    // A key the table lacks has no rate, whatever the settings price.
    for (const char* unknown : {"whisperx", "Gemini", "gemini ", "", "fixture"}) {
        // Keys match exactly, with no folding of case or trimming of spaces. The answer is empty
        // rather than a rate of zero, which would pass for a free run.
        EXPECT_FALSE(rate_for_engine(own, unknown)) << unknown;
        EXPECT_FALSE(quote_cost(own, unknown, 1)) << unknown;
    }
    // The table itself is as listed, whatever the settings say.
    EXPECT_EQ(price_table().back().usd, 4.5);
}

// The cost is compared, not the rate: at 0.99 an hour, one hour is under a threshold of 1.0, but
// two hours cost 1.98 and must ask. A NaN on either side compares false, so it asks as well.
TEST(QuoteTest, OnlyACostStrictlyUnderTheThresholdRunsUnasked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double threshold;
        double quantity;  // pictures at 0.08, or hours at a user price of 0.99 / 1.0
        const char* engine;
        bool under;
    };
    // These two prices put one hour just below and exactly at the threshold of 1.0; "gemini_art"
    // keeps its listed 0.08.
    Settings s;
    s.rates["gemini_listen"] = 0.99;
    s.rates["gemini_transcribe"] = 1.0;
    const Case cases[] = {
        {0.0, 0, "gemini_art", false},  // the default threshold: not even a free run
        {0.0, 1, "gemini_art", false},
        {1.0, 1, "gemini_listen", true},
        {1.0, 1, "gemini_transcribe", false},  // equal is not under
        {1.0, 2, "gemini_listen", false},
        {nan, 1, "gemini_art", false},
        {1.0, nan, "gemini_art", false},
        {std::numeric_limits<double>::infinity(), 1e9, "gemini_art", true},
    };
    for (const Case& c : cases) {
        // The same settings serve each row, so the threshold is set anew while the two prices
        // stay.
        s.dont_ask_under_usd = c.threshold;
        auto quote = quote_cost(s, c.engine, c.quantity);
        ASSERT_TRUE(quote);
        EXPECT_EQ(quote->under_dont_ask, c.under) << c.threshold << " " << c.quantity << " " << c.engine;
    }
}

// A negative price (typed into settings.json by hand) makes a negative cost, which is never under
// the threshold: it would otherwise start every run of that engine unasked.
TEST(QuoteTest, ACostBelowZeroOrNotANumberAlwaysAsks) {
    const double inf = std::numeric_limits<double>::infinity();
    Settings s;
    s.dont_ask_under_usd = 1.0;
    // At -5.0 two hours cost -10, which a bare "less than 1.0" would let through, so the cost also
    // needs a lower bound. A quote still comes back in these cases; only the flag is withheld.
    for (double rate : {-5.0, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        s.rates["scribe_v2"] = rate;
        auto quote = quote_cost(s, "scribe_v2", 2);
        ASSERT_TRUE(quote);
        EXPECT_FALSE(quote->under_dont_ask) << rate;
    }
    // The lower bound includes zero: 2 × 0.0 is 0, under 1.0. With the default threshold of 0.0
    // the same free run would ask.
    s.rates["scribe_v2"] = 0.0;
    EXPECT_TRUE(quote_cost(s, "scribe_v2", 2)->under_dont_ask);  // free is under
}

// Minus infinity gets the "must be a number" sentence, not the negative one, so finiteness has to
// be checked before the sign. Minus zero passes because it is not less than zero. The message uses
// the table's label, or the bare key for an engine the table lacks.
TEST(OwnPricesTest, EachMustBeAFiniteNumberNotBelowZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::map<std::string, double> rates;
        const char* error;  // null when accepted
    };
    // No row holds two bad prices, so which one would be reported first is not fixed here.
    const Case cases[] = {
        {{}, nullptr},
        {{{"scribe_v2", 0.0}, {"gemini", 12.5}}, nullptr},
        {{{"scribe_v2", -0.0}}, nullptr},
        {{{"scribe_v2", -5.0}}, "The price of Scribe v2 cannot be negative."},
        {{{"gemini", 1.0}, {"kiritts", -0.01}}, "The price of Kiri TTS cannot be negative."},
        {{{"azure_tts_neural", inf}}, "The price of Azure neural voices must be a number of dollars."},
        {{{"gemini_art", -inf}},
         "The price of Gemini picture (Nano Banana 2.1) must be a number of dollars."},
        {{{"gemini", std::numeric_limits<double>::quiet_NaN()}},
         "The price of Gemini 3.8 Flash must be a number of dollars."},
        {{{"mystery", -1.0}}, "The price of mystery cannot be negative."},
    };
    for (const Case& c : cases) {
        auto checked = check_own_prices(c.rates);
        // The error is read only when there is one: a price accepted by mistake shows up as
        // "<accepted>" against the expected sentence.
        if (!c.error)
            EXPECT_TRUE(checked.ok()) << checked.error().message();
        else
            EXPECT_EQ(checked.ok() ? std::string("<accepted>") : checked.error().message(), c.error);
    }
}

}  // namespace
