#include "core/json/messages.hpp"

#include <cstdio>

#include "core/json/float_text.hpp"

namespace core::json::msg {

std::string float_found(double d) { return "floating point `" + float_for_message(d) + "`"; }

// Quotes a text the way a debugging view does: quote, backslash and control characters escaped.
std::string string_found(std::string_view s) {
    std::string out = "string \"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(name) + "`, expected ";
    if (names.empty()) return out + "there are no variants";
    if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

std::string struct_with(std::string_view struct_word, std::string_view name, std::size_t n) {
    return std::string(struct_word) + " " + std::string(name) + " with " + std::to_string(n) +
           (n == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

}  // namespace core::json::msg
