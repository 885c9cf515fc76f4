#pragma once
// The JSON text reader: strict grammar, positions in lines and byte columns, and the token-level
// steps that the typed record readers drive directly (no intermediate tree on the common path).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace core::json {

/// A number as the text held it: unsigned, negative, or a float (fraction, exponent, too large, -0).
struct ParsedNumber {
    enum class Kind { unsigned_int, negative_int, floating } kind = Kind::unsigned_int;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class TextReader {
public:
    explicit TextReader(std::string_view text) : s_(text) {}

    /// Skips blanks and returns the next byte, or -1 at the end.
    int peek_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++i_;
            else
                return static_cast<unsigned char>(c);
        }
        return -1;
    }
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void eat() { ++i_; }

    /// An error placed where reading stopped.
    Error error(std::string message) const;
    /// An error placed on the byte just looked at.
    Error peek_error(std::string message) const;
    [[noreturn]] void fail(std::string message) const { throw error(std::move(message)); }
    [[noreturn]] void fail_peek(std::string message) const { throw peek_error(std::move(message)); }
    /// Gives an error that has no place yet the place where reading stands now.
    void place(Error& e) const;

    /// Enters one level of arrays and objects; the 128th level fails.
    void enter() {
        if (--depth_left_ == 0) fail_peek("recursion limit exceeded");
    }
    void leave() { ++depth_left_; }

    /// Reads the rest of a word after its first letter.
    void parse_ident(std::string_view rest);
    /// Reads a number starting at the current byte (a digit or a minus sign).
    ParsedNumber parse_number();
    /// Reads a string after its opening quote. The text is left where it stands in the input when
    /// it holds no escape, else it is decoded into `scratch`; the view lasts as long as both do.
    std::string_view parse_str(std::string& scratch);
    /// Reads a string after its opening quote into a text of its own.
    std::string parse_string();
    /// Reads a number as the text of a number-keyed map's key, inside the key's quotes.
    ParsedNumber parse_key_number();

    /// Fails with the invalid-type message for whatever value comes next (consuming scalars).
    [[noreturn]] void invalid_type(std::string_view expected);

    /// Reads any value: objects keep their keys sorted once each (the last of a repeated key wins).
    JsonValue parse_value();
    /// Reads any value as it came: objects keep entries in order, repeated keys included.
    JsonValue parse_raw();
    /// Skips one well-formed value.
    void ignore_value();

    // The steps around an array or object whose elements a typed reader takes one by one.
    /// Moves to the next array element; false at the closing bracket (left for `end_seq`).
    bool next_element(bool& first);
    /// Moves to the next object key and reads it; false at the closing brace (left for `end_map`).
    /// The key lasts until the next key is read.
    bool next_key(bool& first, std::string_view& key);
    /// Moves to the next object key and leaves the reader on its opening quote.
    bool next_key_quote(bool& first);
    void object_colon();
    void end_seq();
    void end_map();
    /// Checks that only blanks follow the top-level value.
    void end();

    std::size_t index() const { return i_; }

    /// A place in the input to come back to and read again from.
    struct Mark {
        std::size_t index;
        int depth_left;
    };
    Mark mark() const { return {i_, depth_left_}; }
    void rewind(Mark m) {
        i_ = m.index;
        depth_left_ = m.depth_left;
    }

private:
    JsonValue parse_any(bool sorted);
    void parse_escape(std::string& out);
    std::uint16_t hex_escape();
    void ignore_string();
    void scan_number_tail(bool negative, std::uint64_t significand, bool overflowed, std::size_t start,
                          ParsedNumber& out);

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_left_ = 128;
    std::string key_scratch_;  // an object key that held an escape
};

}  // namespace core::json
