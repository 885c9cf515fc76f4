#include "core/combine/number_text.hpp"

#include <charconv>
#include <cmath>

namespace core::combine {

namespace {

// Fixed notation is wide for extreme values (1e300 has 301 digits); gains, targets and times
// never come near, but the buffer holds any double all the same.
template <class F, class... Precision>
std::string fixed_text(F value, Precision... places) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, places...);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

}  // namespace

std::string fixed_decimals(double value, int places) { return fixed_text(value, places); }

std::string shortest_decimal(float value) { return fixed_text(value); }

std::string shortest_decimal(double value) { return fixed_text(value); }

}  // namespace core::combine
