#pragma once
// What the paid engines cost: the price table built into the application, the user's own prices
// from the settings in place of the listed ones, and the quote put to the user before a paid run.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json/record.hpp"
#include "core/records/settings.hpp"

namespace core::prices {

/// What a price counts.
enum class RateUnit { audio_hour, million_chars, picture };
constexpr auto describe(std::type_identity<RateUnit>) {
    using namespace core::json;
    return enumeration<RateUnit>("RateUnit", {{"audio_hour", RateUnit::audio_hour},
                                                {"million_chars", RateUnit::million_chars},
                                                {"picture", RateUnit::picture}});
}

/// One row of the price table: an engine's listed price, when it was read and from where.
struct Rate {
    std::string engine;  // the engine's price key
    std::string label;
    RateUnit unit = RateUnit::audio_hour;
    double usd = 0;         // US dollars per unit
    std::string listed_on;  // YYYY-MM-DD
    std::string source;     // the vendor's price page

    friend bool operator==(const Rate&, const Rate&) = default;
};
constexpr auto describe(std::type_identity<Rate>) {
    using namespace core::json;
    return record<Rate>("Rate", field("engine", &Rate::engine), field("label", &Rate::label),
                        field("unit", &Rate::unit), field("usd", &Rate::usd),
                        field("listed_on", &Rate::listed_on), field("source", &Rate::source));
}

/// The price one quote used.
struct EstimateRate {
    std::string engine;
    RateUnit unit = RateUnit::audio_hour;
    double usd = 0;
    std::optional<std::string> listed_on;  // none when the user's own price was used

    friend bool operator==(const EstimateRate&, const EstimateRate&) = default;
};
constexpr auto describe(std::type_identity<EstimateRate>) {
    using namespace core::json;
    return record<EstimateRate>("EstimateRate", field("engine", &EstimateRate::engine),
                                field("unit", &EstimateRate::unit), field("usd", &EstimateRate::usd),
                                field("listed_on", &EstimateRate::listed_on));
}

/// A cost quote: the cost, the quantity it prices, the price used, and whether it may run unasked.
struct Estimate {
    double usd = 0;
    double quantity = 0;  // in the rate's unit
    EstimateRate rate;
    bool under_dont_ask = false;

    friend bool operator==(const Estimate&, const Estimate&) = default;
};
constexpr auto describe(std::type_identity<Estimate>) {
    using namespace core::json;
    return record<Estimate>("Estimate", field("usd", &Estimate::usd), field("quantity", &Estimate::quantity),
                            field("rate", &Estimate::rate),
                            field("under_dont_ask", &Estimate::under_dont_ask));
}

/// Returns the ten rows of the price table, in table order, as listed (the user's prices are not
/// applied here).
const std::vector<Rate>& price_table();

/// Returns the rate of an engine key (exact and case-sensitive): the user's own price from the
/// settings when they hold one for it, else the listed one. None for a key the table lacks, even
/// when the settings price it.
std::optional<EstimateRate> rate_for_engine(const records::Settings& settings, std::string_view engine);

/// Checks the user's own prices: each must be a finite number, not below 0. The error names the
/// first price that is not ("The price of Scribe v2 cannot be negative.").
Result<void> check_own_prices(const std::map<std::string, double>& rates);

/// Prices a quantity in the engine's unit (hours of audio, millions of characters, pictures).
///
/// The cost is the plain product, unrounded; it needs no confirmation only when it is a number
/// not below 0 and the settings' threshold is strictly greater. None for a key the table lacks.
std::optional<Estimate> quote_cost(const records::Settings& settings, std::string_view engine,
                                   double quantity);

}  // namespace core::prices
