#include "core/json/float_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace core::json {

namespace {

// Takes the shortest round-trip digits and decimal exponent from to_chars' scientific form and lays
// them out: to_chars alone would give "1e-06" and "3" where the files need "1e-6" and "3.0".
// Writes at most `max_float_text` bytes at `w` and answers the end.
template <class F>
char* write_float(char* w, F value, int plain_low, int plain_high) {
    if (std::signbit(value)) {
        *w++ = '-';
        value = -value;
    }
    if (value == 0) {
        *w++ = '0';
        *w++ = '.';
        *w++ = '0';
        return w;
    }
    char sci[48];
    auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* e_pos = std::find(sci, res.ptr, 'e');
    // The digits without the point: the first, then those after the point.
    char digits[40];
    int n = 0;
    digits[n++] = sci[0];
    for (const char* p = sci + 2; p < e_pos; ++p) digits[n++] = *p;
    int exponent = 0;
    const char* p = e_pos + 1;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; p < res.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative) exponent = -exponent;

    if (exponent >= plain_low && exponent <= plain_high) {
        if (exponent >= n - 1) {
            w = std::copy(digits, digits + n, w);
            w = std::fill_n(w, exponent - n + 1, '0');
            *w++ = '.';
            *w++ = '0';
        } else if (exponent >= 0) {
            w = std::copy(digits, digits + exponent + 1, w);
            *w++ = '.';
            w = std::copy(digits + exponent + 1, digits + n, w);
        } else {
            *w++ = '0';
            *w++ = '.';
            w = std::fill_n(w, -exponent - 1, '0');
            w = std::copy(digits, digits + n, w);
        }
        return w;
    }
    *w++ = digits[0];
    if (n > 1) {
        *w++ = '.';
        w = std::copy(digits + 1, digits + n, w);
    }
    *w++ = 'e';
    *w++ = exponent < 0 ? '-' : '+';
    return std::to_chars(w, w + 4, exponent < 0 ? -exponent : exponent).ptr;
}

}  // namespace

char* write_f64(char* out, double value) { return write_float(out, value, -5, 15); }

char* write_f32(char* out, float value) { return write_float(out, value, -6, 12); }

void append_f64(std::string& out, double value) {
    char text[max_float_text];
    out.append(text, write_f64(text, value));
}

void append_f32(std::string& out, float value) {
    char text[max_float_text];
    out.append(text, write_f32(text, value));
}

std::string float_for_message(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    append_f64(out, value);
    return out;
}

}  // namespace core::json
