#include "core/http/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/text/case.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"

namespace core::http {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Servers that label a body Latin-1 or ASCII nearly always send Windows-1252 (curly quotes, the
// euro sign), so these labels read as that superset, as in browsers.
bool means_windows_1252(const std::string& label) {
    static constexpr std::array<std::string_view, 17> labels = {
        "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
        "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
        "us-ascii",       "windows-1252", "x-cp1252",
    };
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// ICU's own substitute is U+001A for some single-byte tables; the reader always gets U+FFFD.
void U_CALLCONV replace_bad_bytes(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                  UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Returns none when ICU does not know the name or names UTF-8 (which has its own reader here).
std::optional<std::string> convert(std::string_view bytes, const char* name) {
    UErrorCode error = U_ZERO_ERROR;
    Converter conv(ucnv_open(name, &error));
    if (U_FAILURE(error) || !conv) return std::nullopt;
    if (ucnv_getType(conv.get()) == UCNV_UTF8) return std::nullopt;
    ucnv_setToUCallBack(conv.get(), replace_bad_bytes, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return std::nullopt;

    std::u16string units;
    std::array<UChar, 8192> buffer;
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    // Fed in one go with flush set; ICU stops whenever the buffer is full and carries on from there.
    for (;;) {
        UChar* target = buffer.data();
        error = U_ZERO_ERROR;
        ucnv_toUnicode(conv.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr, true,
                       &error);
        units.append(reinterpret_cast<const char16_t*>(buffer.data()),
                     static_cast<std::size_t>(target - buffer.data()));
        if (error == U_BUFFER_OVERFLOW_ERROR) continue;
        if (U_FAILURE(error)) return std::nullopt;
        break;
    }
    return text::utf16_units_to_utf8(units);
}

}  // namespace

std::optional<std::string> content_type_charset(std::string_view content_type) {
    // Parameters follow the media type, each "name=value" after a ';'; a value may be a quoted
    // string, which may itself hold ';' and backslash escapes.
    std::size_t i = content_type.find(';');
    while (i != std::string_view::npos && i < content_type.size()) {
        ++i;
        while (i < content_type.size() && is_space(content_type[i])) ++i;
        const std::size_t name_start = i;
        while (i < content_type.size() && content_type[i] != '=' && content_type[i] != ';') ++i;
        const std::string name = text::ascii_lower_case(trim(content_type.substr(name_start, i - name_start)));
        if (i >= content_type.size() || content_type[i] == ';') continue;
        ++i;  // '='
        std::string value;
        if (i < content_type.size() && content_type[i] == '"') {
            ++i;
            while (i < content_type.size() && content_type[i] != '"') {
                if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
                value += content_type[i++];
            }
            if (i < content_type.size()) ++i;  // closing quote
            while (i < content_type.size() && content_type[i] != ';') ++i;
        } else {
            const std::size_t value_start = i;
            while (i < content_type.size() && content_type[i] != ';') ++i;
            value = std::string(trim(content_type.substr(value_start, i - value_start)));
        }
        if (name == "charset") return value;
    }
    return std::nullopt;
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    std::string label = text::ascii_lower_case(trim(content_type_charset(content_type).value_or("")));
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return text::lossy_utf8(bytes.substr(3));
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        bytes.remove_prefix(2);
        label = "utf-16le";
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        bytes.remove_prefix(2);
        label = "utf-16be";
    }
    if (label.empty()) return text::lossy_utf8(bytes);
    if (means_windows_1252(label)) label = "windows-1252";
    if (auto text = convert(bytes, label.c_str())) return std::move(*text);
    return text::lossy_utf8(bytes);
}

}  // namespace core::http
