#pragma once
// Shortest float text at the field's own width, laid out the way every file and answer shows it.

#include <cstddef>
#include <string>

namespace core::json {

/// The most bytes a float's text takes.
inline constexpr std::size_t max_float_text = 32;

/// Writes a finite 64-bit float at `out` (room for `max_float_text` bytes) and answers the end.
char* write_f64(char* out, double value);
/// Writes a finite 32-bit float at `out` (room for `max_float_text` bytes) and answers the end.
char* write_f32(char* out, float value);

/// Appends a finite 64-bit float: plain notation for decimal exponents -5..15, else d.ddde±X.
void append_f64(std::string& out, double value);
/// Appends a finite 32-bit float: plain notation for decimal exponents -6..12, else d.ddde±X.
void append_f32(std::string& out, float value);

/// Returns a 64-bit float as a message shows it: NaN, inf and -inf for the values that are not finite.
std::string float_for_message(double value);

}  // namespace core::json
