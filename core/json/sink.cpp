#include "core/json/sink.hpp"

#include <charconv>
#include <cmath>

#include "core/json/float_text.hpp"

namespace core::json {

namespace {
constexpr char hex_digits[] = "0123456789abcdef";

// Which bytes need more than a plain copy inside a string.
struct EscapeTable {
    bool escape[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) escape[c] = true;
        escape[static_cast<unsigned char>('"')] = true;
        escape[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr EscapeTable escape_table;
}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!escape_table.escape[c]) continue;
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex_digits[c >> 4];
                out += hex_digits[c & 15];
        }
    }
    out.append(text, start, text.size() - start);
    out += '"';
}

void TextSink::unsigned_int(std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

void TextSink::signed_int(std::int64_t i) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void TextSink::f64(double d) {
    if (!std::isfinite(d))
        null();
    else
        append_f64(out_, d);
}

void TextSink::f32(float f) {
    if (!std::isfinite(f))
        null();
    else
        append_f32(out_, f);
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
