// Reply bodies decoded by the charset their Content-Type names, and the parameter reader behind it.

#include "core/http/charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::http::content_type_charset;
using core::http::decode_text;

TEST(HttpCharset, ReadsTheCharsetParameter) {
    struct Case {
        const char* content_type;
        std::optional<std::string> charset;
    };
    const Case cases[] = {
        {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/plain;charset=utf-8", "utf-8"},
        {"text/html; CHARSET = windows-1252 ", "windows-1252"},  // spaces around "=" are forgiven
        {"text/html; Charset=windows-1252 ", "windows-1252"},
        {"application/json; foo=\"a;charset=x\"; charset=\"Shift_JIS\"", "Shift_JIS"},
        {"text/plain; charset=\"we\\\"ird\"", "we\"ird"},
        {"text/plain; format=flowed", std::nullopt},
        {"text/plain", std::nullopt},
        {"", std::nullopt},
        {"text/plain; charset=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(content_type_charset(c.content_type), c.charset);
    }
}

TEST(HttpCharset, DecodesByTheDeclaredCharset) {
    struct Case {
        std::string bytes;
        const char* content_type;
        std::string text;
    };
    const Case cases[] = {
        // Latin-1 and its common labels, read as Windows-1252 as servers mean them.
        {"caf\xE9 \xA3"
         "5",
         "text/plain; charset=ISO-8859-1", "café £5"},
        {"caf\xE9", "text/plain; charset=latin1", "café"},
        {"\x93quoted\x94 \x80"
         "3 \x85",
         "text/plain; charset=iso-8859-1", "“quoted” €3 …"},
        {"\x93quoted\x94 \x80"
         "3 \x85",
         "text/plain; charset=Windows-1252", "“quoted” €3 …"},
        {"\x93hi\x94", "text/plain; charset=\"cp1252\"", "“hi”"},
        {"\x82\xA0\x82\xA2", "text/plain; charset=Shift_JIS", "あい"},
        {"\xA4\xA2", "text/plain; charset=EUC-JP", "あ"},
        {"\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x98\xE1\x9F\x82\xE1\x9E\x9A", "text/plain; charset=utf-8", "ខ្មែរ"},
        // No charset, or one nobody knows: UTF-8.
        {"ខ្មែរ", "application/json", "ខ្មែរ"},
        {"ខ្មែរ", "", "ខ្មែរ"},
        {"ok", "text/plain; charset=no-such-charset", "ok"},
        // Broken bytes become U+FFFD, in UTF-8 and in other tables alike (never ICU's U+001A).
        {"a\xFF"
         "b",
         "text/plain",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xC3", "text/plain; charset=utf-8", "a\xEF\xBF\xBD"},
        {"\x82", "text/plain; charset=Shift_JIS", "\xEF\xBF\xBD"},
        // A byte-order mark wins over the label and is dropped.
        {"\xEF\xBB\xBF{}", "application/json; charset=iso-8859-1", "{}"},
        {std::string("\xFF\xFE"
                     "a\0\xE9\0",
                     6),
         "text/plain", "aé"},
        {std::string("\xFE\xFF\0a\0\xE9", 6), "text/plain", "aé"},
        {std::string("a\0b\0", 4), "text/plain; charset=utf-16le", "ab"},
        {"", "text/plain; charset=iso-8859-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.content_type) + " / " + c.text);
        EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text);
    }
}

TEST(HttpCharset, DecodesLongBodiesWhole) {
    // Longer than one conversion buffer, with a two-byte character on every boundary.
    std::string bytes, text;
    for (int i = 0; i < 20000; ++i) {
        bytes += "\x82\xA0x";
        text += "あx";
    }
    EXPECT_EQ(decode_text(bytes, "text/plain; charset=shift_jis"), text);
}

}  // namespace
