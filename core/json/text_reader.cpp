/*
 * Reads JSON text by recursive descent over a string view, with one cursor, i_, shared by all the
 * steps. A caller either takes a whole tree, built by parse_any, or drives the steps itself: eat
 * the opening bracket, loop on next_element or next_key with a flag that starts true, then call
 * end_seq or end_map, and end after the top-level value. Strings are decoded when wanted and only
 * scanned when ignore_value passes over them. Failures are thrown as Error; place fills in line
 * and column once, and later calls leave them alone. A throw restores neither the cursor nor the
 * nesting count, so reading again needs a mark taken beforehand and rewind.
 */
#include "core/json/text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "core/json/messages.hpp"
#include "core/json/plain_bytes.hpp"
#include "core/text/utf8.hpp"

namespace core::json {

namespace {

// Takes an int so that the -1 which peek gives at the end of the text can be passed in and is
// simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which hex_escape relies on to tell a bad escape
// from a zero.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tells, for a number without its sign, whether its magnitude is below 1: the power of ten of its
// first significant digit, with the exponent added, is negative. Only asked of numbers beyond the
// range of a double, where that alone tells too small from too large.
bool below_one(std::string_view digits) {
    // Two examples: "123e-400" has its first digit at power 2, and 2 - 400 = -398, so it is below
    // 1; "0.001e5" starts at power -3, and -3 + 5 = 2, so it is not.
    std::size_t i = 0, n = digits.size();
    std::int64_t power = 0;  // of the first significant digit
    bool found = false;
    for (; i < n && is_digit(digits[i]); ++i) {
        if (found)
            ++power;
        else if (digits[i] != '0')
            found = true;
    }
    // A whole part of zeros only leaves found false, so the first significant digit is looked for
    // here, the k-th decimal standing for power -k. If it was found before the point, the decimals
    // change nothing.
    if (i < n && digits[i] == '.') {
        std::int64_t k = 0;
        for (++i; i < n && is_digit(digits[i]); ++i) {
            ++k;
            if (!found && digits[i] != '0') {
                found = true;
                power = -k;
            }
        }
    }
    if (!found) return true;  // zero
    if (i < n && (digits[i] == 'e' || digits[i] == 'E')) {
        ++i;
        bool minus = i < n && digits[i] == '-';
        if (i < n && (digits[i] == '-' || digits[i] == '+')) ++i;
        // The exponent is capped at 1,000,000,000 on each digit, so a very long run of exponent
        // digits can't overflow the sum.
        std::int64_t e = 0;
        for (; i < n && is_digit(digits[i]); ++i)
            e = std::min<std::int64_t>(e * 10 + (digits[i] - '0'), 1'000'000'000);
        power += minus ? -e : e;
    }
    return power < 0;
}

}  // namespace

namespace {

constexpr const char* control_in_string = "control character (\\u0000-\\u001F) found while parsing a string";

}  // namespace

Error TextReader::error(std::string message) const {
    Error e{std::move(message)};
    // text_ended tells a failure at the end of the text from one on a byte that is there.
    e.text_ended = i_ >= s_.size();
    place(e);
    return e;
}

// Works on a copy of the reader moved one byte on, so the byte looked at counts as read in the
// column while the real cursor stays put. The move is capped at the end of the text, because place
// indexes every byte before the cursor.
Error TextReader::peek_error(std::string message) const {
    Error e{std::move(message)};
    e.text_ended = i_ >= s_.size();
    TextReader at(*this);
    at.i_ = std::min(i_ + 1, s_.size());
    at.place(e);
    return e;
}

void TextReader::place(Error& e) const {
    // The first place wins: parse_any calls this again at each level an error passes through, and
    // the outer levels must not move it.
    if (e.positioned) return;
    std::uint64_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < i_; ++k) {
        if (s_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    e.positioned = true;
    e.line = line;
    e.column = i_ - line_start;
}

// Each byte is taken before it is compared, so a mismatch is placed just past the wrong byte. What
// follows the word is not looked at: in "nullx" the x is left for the next step to refuse.
void TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        if (i_ >= s_.size()) fail("EOF while parsing a value");
        char got = s_[i_++];
        if (got != expected) fail("expected ident");
    }
}

ParsedNumber TextReader::parse_number() {
    std::size_t start = i_;
    bool negative = false;
    if (peek() == '-') {
        negative = true;
        eat();
    }
    if (i_ >= s_.size()) fail("EOF while parsing a value");
    int c = static_cast<unsigned char>(s_[i_++]);
    std::uint64_t significand = 0;
    bool overflowed = false;
    if (c == '0') {
        // A leading zero must stand alone, so "01" fails here, while "0", "0.5" and "0e1" go on to
        // the tail.
        if (is_digit(peek())) fail_peek("invalid number");
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        while (is_digit(peek())) {
            std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
            // Tested before multiplying, as the product could wrap. With 1844674407370955161 read
            // so far, a 5 still fits (it makes UINT64_MAX) and a 6 does not. Once overflowed, the
            // digits are only stepped over, and the value is later taken from the text itself.
            if (!overflowed && significand > (UINT64_MAX - digit) / 10) overflowed = true;
            if (!overflowed) significand = significand * 10 + digit;
            eat();
        }
    } else {
        fail("invalid number");
    }
    ParsedNumber out;
    scan_number_tail(negative, significand, overflowed, start, out);
    return out;
}

// Finishes the grammar of the number first and picks its kind afterwards, so the cursor is past
// the whole number when "number out of range" is thrown; ignore_value depends on that to carry on.
void TextReader::scan_number_tail(bool negative, std::uint64_t significand, bool overflowed, std::size_t start,
                                  ParsedNumber& out) {
    bool is_float = overflowed;
    if (peek() == '.') {
        eat();
        bool any = false;
        while (is_digit(peek())) {
            eat();
            any = true;
        }
        // At least one digit must follow the point, so "1." and "1.e5" fail.
        if (!any) {
            if (peek() != -1) fail_peek("invalid number");
            fail_peek("EOF while parsing a value");
        }
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        // The byte after the exponent sign is taken even if it is wrong, so the error counts it as
        // read; at the end of the text there is nothing to take and the cursor stays.
        int first = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1;
        if (first != -1) ++i_;
        if (!is_digit(first)) fail("invalid number");
        while (is_digit(peek())) eat();
        is_float = true;
    }
    if (!is_float) {
        if (!negative) {
            out.kind = ParsedNumber::Kind::unsigned_int;
            out.u = significand;
            return;
        }
        // The limit is 2^63, one more than INT64_MAX, so that INT64_MIN still fits. The negation
        // is done unsigned, where it wraps by definition, since negating 2^63 as a signed value
        // would overflow.
        if (significand != 0 && significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
            out.kind = ParsedNumber::Kind::negative_int;
            out.i = static_cast<std::int64_t>(0 - significand);
            return;
        }
        // -0 and integers below the 64-bit range are floats.
    }
    // Converted from the original characters, not from significand, which holds no fraction or
    // exponent and is incomplete after an overflow.
    std::string_view lexeme = s_.substr(start, i_ - start);
    double value = 0;
    const char* first = lexeme.data();
    if (*first == '-') ++first;  // from_chars takes the sign, but not a leading plus; keep it simple
    auto res = std::from_chars(first, lexeme.data() + lexeme.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Out of range both ways: a number too large is an error, one too small is zero.
        if (!below_one(
                std::string_view(first, static_cast<std::size_t>(lexeme.data() + lexeme.size() - first))))
            fail("number out of range");
        value = 0;
    }
    // The sign was left out of the conversion and is put back here, which also turns "-0" and
    // "-1e-400" into negative zero.
    if (negative) value = -value;
    if (std::isinf(value)) fail("number out of range");
    out.kind = ParsedNumber::Kind::floating;
    out.f = value;
}

std::uint16_t TextReader::hex_escape() {
    // All four digits must be present before any is read, so the loop needs no bounds check. A
    // short escape moves the cursor to the end, where the error is then placed.
    if (i_ + 4 > s_.size()) {
        i_ = s_.size();
        fail("EOF while parsing a string");
    }
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        // Placed on the first character that is not a hex digit.
        int h = hex_value(s_[i_++]);
        if (h < 0) fail("invalid escape");
        v = v * 16 + h;
    }
    return static_cast<std::uint16_t>(v);
}

void TextReader::parse_escape(std::string& out) {
    if (i_ >= s_.size()) fail("EOF while parsing a string");
    char c = s_[i_++];
    switch (c) {
        case '"': out += '"'; return;
        case '\\': out += '\\'; return;
        case '/': out += '/'; return;
        case 'b': out += '\b'; return;
        case 'f': out += '\f'; return;
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': break;
        default: fail("invalid escape");
    }
    std::uint32_t n = hex_escape();
    // A trailing surrogate can't come first; one that belongs to a pair is read further down,
    // together with its leading half.
    if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (n < 0xD800 || n > 0xDBFF) {
        text::append_utf8(out, n);
        return;
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    if (peek() == -1) fail("EOF while parsing a string");
    if (peek() != '\\') {
        eat();
        fail("unexpected end of hex escape");
    }
    eat();
    if (peek() == -1) fail("EOF while parsing a string");
    if (peek() != 'u') {
        eat();
        fail("unexpected end of hex escape");
    }
    eat();
    std::uint32_t n2 = hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) fail("lone leading surrogate in hex escape");
    text::append_utf8(out, 0x10000 + (((n - 0xD800) << 10) | (n2 - 0xDC00)));
}

// Alternates between runs of plain bytes and single escapes. While no escape has been met nothing
// is copied and the result is a slice of the input; the first escape switches to scratch for the
// rest of the string.
std::string_view TextReader::parse_str(std::string& scratch) {
    const std::size_t begin = i_;
    const char* const data = s_.data();
    const char* const end = data + s_.size();
    // The text is checked for UTF-8 once the closing quote is read, so bytes that are not UTF-8
    // are placed after it; a control, a bad escape or the end met first is reported first.
    bool valid = true;
    bool escaped = false;
    for (;;) {
        const std::size_t start = i_;
        bool high = false;
        i_ = static_cast<std::size_t>(detail::skip_plain(data + i_, end, high) - data);
        // Each run is checked by itself, and only if it holds high bytes. This equals checking the
        // whole, as a run ends at an ASCII byte or at the end, and ASCII never occurs inside a
        // multi-byte UTF-8 sequence.
        if (high && valid && !text::valid_utf8(s_.substr(start, i_ - start))) valid = false;
        if (escaped) scratch.append(data + start, i_ - start);
        if (i_ == s_.size()) fail("EOF while parsing a string");
        const char c = data[i_];
        if (c == '"') {
            std::string_view text = escaped ? std::string_view(scratch) : s_.substr(begin, i_ - begin);
            ++i_;
            if (!valid) fail("invalid unicode code point");
            return text;
        }
        if (c == '\\') {
            if (!escaped) {
                // Copies everything since the opening quote and replaces what scratch held before.
                // This run was not appended above because escaped was still false, so it goes in
                // exactly once.
                scratch.assign(data + begin, i_ - begin);
                escaped = true;
            }
            ++i_;
            parse_escape(scratch);
            continue;
        }
        ++i_;
        fail(control_in_string);
    }
}

std::string TextReader::parse_string() {
    std::string scratch;
    std::string_view text = parse_str(scratch);
    // The view starts at scratch only if an escape was decoded; then scratch is already the
    // result. Otherwise the view points into the input and is copied.
    if (text.data() == scratch.data()) return scratch;
    return std::string(text);
}

void TextReader::ignore_string() {
    for (;;) {
        bool high = false;  // a skipped string is not checked for UTF-8
        i_ = static_cast<std::size_t>(detail::skip_plain(s_.data() + i_, s_.data() + s_.size(), high) -
                                      s_.data());
        if (i_ == s_.size()) fail("EOF while parsing a string");
        char c = s_[i_];
        if (c == '"') {
            ++i_;
            return;
        }
        if (c == '\\') {
            ++i_;
            if (i_ >= s_.size()) fail("EOF while parsing a string");
            char e = s_[i_++];
            if (e == 'u') {
                hex_escape();
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                fail("invalid escape");
            }
            continue;
        }
        fail(control_in_string);
    }
}

// Reads only the number and leaves the closing quote to the caller. Blanks are not skipped, so a
// key such as " 1" fails.
ParsedNumber TextReader::parse_key_number() { return parse_number(); }

// Scalars are read in full so that the message can show their value, and a malformed one throws
// its own syntax error instead. For an array or object the opening bracket is left unread.
void TextReader::invalid_type(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case 'n':
            eat();
            parse_ident("ull");
            found = msg::null_found();
            break;
        case 't':
            eat();
            parse_ident("rue");
            found = msg::bool_found(true);
            break;
        case 'f':
            eat();
            parse_ident("alse");
            found = msg::bool_found(false);
            break;
        case '"':
            eat();
            found = msg::string_found(parse_string());
            break;
        case '[': found = msg::sequence_found(); break;
        case '{': found = msg::map_found(); break;
        default:
            if (peek() == '-' || is_digit(peek())) {
                ParsedNumber n = parse_number();
                found = n.kind == ParsedNumber::Kind::unsigned_int  ? msg::unsigned_found(n.u)
                        : n.kind == ParsedNumber::Kind::negative_int ? msg::signed_found(n.i)
                                                                     : msg::float_found(n.f);
                break;
            }
            fail_peek("expected value");
    }
    // Thrown without a place, unlike the errors from fail, so that whoever catches it can set one
    // with place.
    throw Error{msg::invalid_type(found, expected)};
}

// The caller passes first as true after eating the opening bracket and keeps the same variable
// through the loop. On true the reader stands on the first byte of the element, which is not
// checked here: in "[,1]" the comma is left for the value reader to refuse.
bool TextReader::next_element(bool& first) {
    int c = peek_ws();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == -1) {
        fail_peek("EOF while parsing a list");
    } else if (first) {
        first = false;
    } else {
        fail_peek("expected `,` or `]`");
    }
    // A closing bracket was already handled at the top, so one seen here can only follow a comma.
    if (c == ']') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    return true;
}

bool TextReader::next_key_quote(bool& first) {
    int c = peek_ws();
    if (c == '}') return false;
    if (c == ',' && !first) {
        eat();
        c = peek_ws();
    } else if (c == -1) {
        fail_peek("EOF while parsing an object");
    } else if (first) {
        first = false;
    } else {
        fail_peek("expected `,` or `}`");
    }
    if (c == '"') return true;
    if (c == '}') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
    fail_peek("key must be a string");
}

bool TextReader::next_key(bool& first, std::string_view& key) {
    if (!next_key_quote(first)) return false;
    eat();
    // The key may point into key_scratch_, which the next escaped key overwrites, even one in a
    // nested object. A caller that reads the value before using the key must copy it first.
    key = parse_str(key_scratch_);
    return true;
}

void TextReader::object_colon() {
    int c = peek_ws();
    if (c == ':') {
        eat();
        return;
    }
    if (c == -1) fail_peek("EOF while parsing an object");
    fail_peek("expected `:`");
}

// After next_element has returned false this just takes the bracket. The other branches serve a
// caller that stops after a fixed number of elements, when a comma and further elements may still
// follow.
void TextReader::end_seq() {
    int c = peek_ws();
    if (c == ']') {
        eat();
        return;
    }
    if (c == ',') {
        eat();
        if (peek_ws() == ']') fail_peek("trailing comma");
        fail_peek("trailing characters");
    }
    if (c == -1) fail_peek("EOF while parsing a list");
    fail_peek("trailing characters");
}

void TextReader::end_map() {
    int c = peek_ws();
    if (c == '}') {
        eat();
        return;
    }
    if (c == ',') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing an object");
    fail_peek("trailing characters");
}

void TextReader::end() {
    if (peek_ws() != -1) fail_peek("trailing characters");
}

JsonValue TextReader::parse_value() { return parse_any(true); }
JsonValue TextReader::parse_raw() { return parse_any(false); }

// With sorted true, entries go in through set; otherwise push_raw adds them as they come. The flag
// is handed down, so the whole tree is built one way.
JsonValue TextReader::parse_any(bool sorted) {
    int c = peek_ws();
    try {
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case 'n': eat(); parse_ident("ull"); return JsonValue();
            case 't': eat(); parse_ident("rue"); return JsonValue(true);
            case 'f': eat(); parse_ident("alse"); return JsonValue(false);
            case '"': eat(); return JsonValue(parse_string());
            case '[': {
                // Comes before eat so that a recursion error is placed on the bracket itself. With
                // 128 levels to start from, 127 nested containers pass and the next one fails. The
                // level is given back by leave only on success.
                enter();
                eat();
                Array items;
                bool first = true;
                while (next_element(first)) items.push_back(parse_any(sorted));
                leave();
                end_seq();
                return JsonValue(std::move(items));
            }
            case '{': {
                enter();
                eat();
                Object obj;
                bool first = true;
                std::string_view key_text;
                while (next_key(first, key_text)) {
                    std::string key(key_text);  // the value may hold keys of its own
                    object_colon();
                    JsonValue v = parse_any(sorted);
                    if (sorted)
                        obj.set(std::move(key), std::move(v));
                    else
                        obj.push_raw(std::move(key), std::move(v));
                }
                leave();
                end_map();
                return JsonValue(std::move(obj));
            }
            default:
                if (c == '-' || is_digit(c)) {
                    ParsedNumber n = parse_number();
                    if (n.kind == ParsedNumber::Kind::unsigned_int) return JsonValue(n.u);
                    if (n.kind == ParsedNumber::Kind::negative_int) return JsonValue::negative(n.i);
                    return JsonValue::floating_point(n.f);
                }
                fail_peek("expected value");
        }
    } catch (Error& e) {
        place(e);
        throw;
    }
}

void TextReader::ignore_value() {
    // Iterative, as deep nesting inside a skipped value is no reason to fail.
    std::vector<char> stack;
    for (;;) {
        int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1: fail_peek("EOF while parsing a value");
            case 'n': eat(); parse_ident("ull"); break;
            case 't': eat(); parse_ident("rue"); break;
            case 'f': eat(); parse_ident("alse"); break;
            case '"': eat(); ignore_string(); break;
            case '[':
            case '{':
                eat();
                stack.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (c == '-' || is_digit(c)) {
                    try {
                        parse_number();
                    } catch (Error& e) {
                        // A number too large for a double is still well formed, and the cursor is
                        // already past it, so skipping goes on. The text must match the message in
                        // scan_number_tail; if only one of them is changed, such numbers stop
                        // being skippable.
                        if (e.message != "number out of range") throw;
                    }
                    break;
                }
                fail_peek("expected value");
        }
        // Right after an opening bracket a comma is not allowed, but a closing bracket or a first
        // entry is. After a finished value it is the reverse for entries: a comma or a closing
        // bracket must come.
        bool accept_comma = !opened;
        if (!opened && stack.empty()) return;
        // Close every container that ends here, then step to the next element or key.
        for (;;) {
            // The stack is not empty here: either a container was just pushed or the return above
            // was not taken. In "[1,{}]" the } pops the inner object, the loop goes round, and the
            // ] then empties the stack and returns.
            char frame = stack.back();
            int d = peek_ws();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                stack.pop_back();
                if (stack.empty()) return;
                accept_comma = true;
                continue;
            }
            if (d == -1) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            break;
        }
        // Inside an object the key and colon are passed here, so the outer loop always starts at a
        // value. This is also where "{"a":1,}" fails, since a quote must follow the comma.
        if (stack.back() == '{') {
            int d = peek_ws();
            if (d == -1) fail_peek("EOF while parsing an object");
            if (d != '"') fail_peek("key must be a string");
            eat();
            ignore_string();
            object_colon();
        }
    }
}

}  // namespace core::json
