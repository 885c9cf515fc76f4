/*
 * Keeps the built-in price list and turns an engine key and a quantity into a quote. The key is
 * looked up in the list, a price from the settings may replace the listed one, and the product is
 * then held against the user's threshold. Checking the user's own prices is a separate step that
 * quoting does not run, so a quote must cope with a price that was not checked.
 */
#include "core/prices/prices.hpp"

#include <algorithm>
#include <cmath>

namespace core::prices {
namespace {

constexpr const char* gemini_prices = "https://ai.google.dev/gemini-api/docs/pricing";
constexpr const char* openai_prices = "https://openai.com/api/pricing/";

// The pointer leads into the static list, so it stays good after the call; null means the key has
// no row.
const Rate* find_row(std::string_view engine) {
    const auto& rows = price_table();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Rate& row) { return row.engine == engine; });
    return it == rows.end() ? nullptr : &*it;
}

}  // namespace

const std::vector<Rate>& price_table() {
    // Built once, on the first call. The values are matched to the fields of Rate by position, so
    // both orders must change together.
    static const std::vector<Rate> rows = {
        {"scribe_v2", "Scribe v2", RateUnit::audio_hour, 0.20, "2026-11-20",
         "https://elevenlabs.io/pricing/api"},
        {"assemblyai", "AssemblyAI", RateUnit::audio_hour, 0.23, "2026-11-21",
         "https://www.assemblyai.com/pricing"},
        {"gemini_art", "Gemini picture (Nano Banana 2.1)", RateUnit::picture, 0.08, "2026-11-21",
         gemini_prices},
        {"openai_image_medium", "OpenAI picture, medium quality", RateUnit::picture, 0.07, "2026-11-26",
         openai_prices},
        {"openai_image_high", "OpenAI picture, high quality", RateUnit::picture, 0.21, "2026-11-26",
         openai_prices},
        {"gemini_transcribe", "Gemini 3.5 Transcribe", RateUnit::audio_hour, 0.32, "2026-11-21",
         gemini_prices},
        {"gemini_listen", "Gemini 3.8 Flash (listening)", RateUnit::audio_hour, 0.10, "2026-11-21",
         gemini_prices},
        {"azure_tts_neural", "Azure neural voices", RateUnit::million_chars, 15.0, "2026-11-20",
         "https://learn.microsoft.com/en-us/azure/ai-services/speech-service/"
         "speech-services-quotas-and-limits"},
        {"kiritts", "Kiri TTS", RateUnit::million_chars, 99.86, "2026-11-21", "https://kiritts.com/pricing"},
        {"gemini", "Gemini 3.8 Flash", RateUnit::million_chars, 4.5, "2026-11-20", gemini_prices},
    };
    return rows;
}

std::optional<EstimateRate> rate_for_engine(const records::Settings& settings, std::string_view engine) {
    const Rate* row = find_row(engine);
    if (!row) return std::nullopt;
    EstimateRate rate{std::string(engine), row->unit, row->usd, row->listed_on};
    // Being present is what counts: an own price of 0 replaces the listed one too.
    if (auto own = settings.rates.find(std::string(engine)); own != settings.rates.end()) {
        rate.usd = own->second;
        // The listing date belongs to the price just replaced.
        rate.listed_on = std::nullopt;
    }
    return rate;
}

Result<void> check_own_prices(const std::map<std::string, double>& rates) {
    for (const auto& [engine, usd] : rates) {
        const Rate* row = find_row(engine);
        // A key without a row is checked as well, and named by the key itself.
        const std::string name = row ? row->label : engine;
        // NaN would slip through the test below, since NaN < 0 is false.
        if (std::isnan(usd) || std::isinf(usd))
            return fail(CoreError::message("The price of " + name + " must be a number of dollars."));
        if (usd < 0) return fail(CoreError::message("The price of " + name + " cannot be negative."));
    }
    return {};
}

std::optional<Estimate> quote_cost(const records::Settings& settings, std::string_view engine,
                                   double quantity) {
    auto rate = rate_for_engine(settings, engine);
    if (!rate) return std::nullopt;
    // 1.5 hours of scribe_v2 at the listed 0.20 cost 0.30; a threshold of exactly 0.30 still asks.
    const double usd = quantity * rate->usd;
    // A comparison with NaN is false, so a cost that is not a number always asks; so does a
    // negative one, which only a price typed into settings.json by hand can give.
    const bool under = usd >= 0 && settings.dont_ask_under_usd > usd;
    return Estimate{usd, quantity, std::move(*rate), under};
}

}  // namespace core::prices
