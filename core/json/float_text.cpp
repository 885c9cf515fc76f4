#include "core/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace core::json {

namespace {

// Takes the shortest round-trip digits and decimal exponent from to_chars' scientific form and lays
// them out: to_chars alone would give "1e-06" and "3" where the files need "1e-6" and "3.0".
template <class F>
void append_float(std::string& out, F value, int plain_low, int plain_high) {
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e_pos = sci.find('e');
    std::string digits;
    digits += sci[0];
    if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));  // skip the point
    int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
    int n = static_cast<int>(digits.size());

    if (exponent >= plain_low && exponent <= plain_high) {
        if (exponent >= n - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - n + 1), '0');
            out += ".0";
        } else if (exponent >= 0) {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

std::string float_for_message(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    append_f64(out, value);
    return out;
}

}  // namespace core::json
