#include "core/json/sink.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json/float_text.hpp"
#include "core/json/plain_bytes.hpp"

namespace core::json {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Copies plain bytes from `p` to `out` up to the first that needs an escape (or `end`), eight at
// a time where it can: a whole word goes over even when it holds that byte, which the escape then
// writes over. Moves `p` to where copying stopped and answers the matching end of `out`.
char* copy_plain(char* out, const char*& p, const char* end) {
    while (std::endian::native == std::endian::little && end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::memcpy(out, &w, 8);
        std::uint64_t stop =
            detail::bytes_equal(w, '"') | detail::bytes_equal(w, '\\') | detail::bytes_below_space(w);
        if (stop) {
            unsigned k = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
            p += k;
            return out + k;
        }
        p += 8;
        out += 8;
    }
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        *out++ = *p;
    }
    return out;
}

// Writes a JSON string literal at `out`, which has room for 6 bytes a byte and 2 more; answers the end.
char* write_quoted(char* out, std::string_view text) {
    *out++ = '"';
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        out = copy_plain(out, p, end);
        const char* stop = p;
        if (stop == end) break;
        unsigned char c = static_cast<unsigned char>(*stop);
        *out++ = '\\';
        switch (c) {
            case '"':
                *out++ = '"';
                break;
            case '\\':
                *out++ = '\\';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\t':
                *out++ = 't';
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\f':
                *out++ = 'f';
                break;
            case '\r':
                *out++ = 'r';
                break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex_digits[c >> 4];
                *out++ = hex_digits[c & 15];
        }
        p = stop + 1;
    }
    *out++ = '"';
    return out;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    std::size_t at = out.size();
    out.resize(at + 6 * text.size() + 2);
    char* end = write_quoted(out.data() + at, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void TextSink::grow(std::size_t n) {
    // Doubling, so that a long text is copied a few times at most; only what is written moves.
    std::size_t cap = std::max(cap_ * 2, len_ + n);
    std::unique_ptr<char[]> bigger(new char[cap]);
    std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
}

void TextSink::quoted(std::string_view s) {
    char* end = write_quoted(room(6 * s.size() + 2), s);
    len_ = static_cast<std::size_t>(end - buf_.get());
}

void TextSink::unsigned_int(std::uint64_t u) {
    char* p = room(20);
    len_ = static_cast<std::size_t>(std::to_chars(p, p + 20, u).ptr - buf_.get());
}

void TextSink::signed_int(std::int64_t i) {
    char* p = room(20);
    len_ = static_cast<std::size_t>(std::to_chars(p, p + 20, i).ptr - buf_.get());
}

void TextSink::f64(double d) {
    if (!std::isfinite(d)) return null();
    char* p = room(max_float_text);
    len_ = static_cast<std::size_t>(write_f64(p, d) - buf_.get());
}

void TextSink::f32(float f) {
    if (!std::isfinite(f)) return null();
    char* p = room(max_float_text);
    len_ = static_cast<std::size_t>(write_f32(p, f) - buf_.get());
}

void TextSink::value(const JsonValue& v) {
    switch (v.kind()) {
        case JsonValue::Kind::null: null(); break;
        case JsonValue::Kind::boolean: boolean(v.as_bool()); break;
        case JsonValue::Kind::unsigned_int: unsigned_int(v.as_unsigned()); break;
        case JsonValue::Kind::negative_int: signed_int(v.as_negative()); break;
        case JsonValue::Kind::floating: f64(v.as_float()); break;
        case JsonValue::Kind::string: string(v.as_string()); break;
        case JsonValue::Kind::array:
            begin_array();
            for (auto& e : v.as_array()) {
                element();
                value(e);
            }
            end_array();
            break;
        case JsonValue::Kind::object:
            begin_object();
            for (auto& [k, e] : v.as_object()) {
                key(k);
                value(e);
            }
            end_object();
            break;
    }
}

}  // namespace core::json
