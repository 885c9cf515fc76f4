#pragma once
// Numbers as the combine step writes them into ffmpeg's arguments and its log lines: whatever
// the process's locale, with a point for the decimals and never in exponent form.

#include <string>

namespace core::combine {

/// Writes a number with exactly `places` decimals, rounded (754.2 with 3 gives "754.200").
std::string fixed_decimals(double value, int places);

/// Writes the shortest decimal text that reads back as the same 32-bit float, without a fraction
/// part when the value is whole (-6 gives "-6", 0.1 gives "0.1").
std::string shortest_decimal(float value);

/// The same for a 64-bit float (-23.53 gives "-23.53", 0.0 gives "0").
std::string shortest_decimal(double value);

}  // namespace core::combine
