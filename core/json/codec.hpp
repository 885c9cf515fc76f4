#pragma once
// How each kind of field value is written and read. Records, enumerations and tagged choices are
// declared once (record.hpp) and read and written by the generic code here.
//
// Three reading paths exist and their messages differ:
//  - text (files, replies, helper output): positions, repeated record fields refused;
//  - a free value (command arguments, job settings): keys met in byte order, no positions;
//  - buffered content (a flattened part, the fields of a choice tagged inside): like a value, but a
//    unit variant takes {} as well as null and a long array says "N elements in sequence".

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/messages.hpp"
#include "core/json/sink.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/value.hpp"

namespace core::json {

enum class Mode { value, buffered };

template <class T, class Enable = void>
struct Codec;

/// Returns the found part of a message for a value ("integer `5`", "map", ...).
std::string found_of(const JsonValue& v);
/// Returns a copy whose objects are sorted with their last repeated key kept.
JsonValue normalized(const JsonValue& v);
/// Checks that a path's text is UTF-8 and returns it; throws WriteFailure otherwise.
std::string path_text(const std::filesystem::path& p);

// ---------------------------------------------------------------------------------------------
// Text helpers: the shape of serde-like reading around arrays and objects. An error without a place
// gets the place where reading stands after the closing bracket has been looked for.

/// The expected part of a message, given as a text or as a function that makes it: a record's
/// name is put together only when a message needs it.
template <class E>
std::string expected_text(const E& expected) {
    if constexpr (std::is_invocable_v<const E&>)
        return expected();
    else
        return std::string(expected);
}

template <class Expected, class Body>
void text_seq(TextReader& r, const Expected& expected, Body&& body) {
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    try {
        if (c != '[') r.invalid_type(expected_text(expected));
        r.enter();
        r.eat();
        try {
            bool first = true;
            body(first);
        } catch (Error& e) {
            r.leave();
            try {
                r.end_seq();
            } catch (Error&) {
            }
            r.place(e);
            throw;
        }
        r.leave();
        r.end_seq();
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

template <class Expected, class Body>
void text_map(TextReader& r, const Expected& expected, Body&& body) {
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    try {
        if (c != '{') r.invalid_type(expected_text(expected));
        r.enter();
        r.eat();
        try {
            bool first = true;
            body(first);
        } catch (Error& e) {
            r.leave();
            try {
                r.end_map();
            } catch (Error&) {
            }
            r.place(e);
            throw;
        }
        r.leave();
        r.end_map();
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Scalars.

template <class T>
constexpr std::string_view integer_word() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

template <class T>
T checked_integer(const ParsedNumber& n, std::string_view word) {
    using L = std::numeric_limits<T>;
    switch (n.kind) {
        case ParsedNumber::Kind::unsigned_int:
            if (n.u > static_cast<std::uint64_t>(L::max())) throw Error{msg::invalid_value(msg::unsigned_found(n.u), word)};
            return static_cast<T>(n.u);
        case ParsedNumber::Kind::negative_int:
            if constexpr (std::is_unsigned_v<T>) {
                throw Error{msg::invalid_value(msg::signed_found(n.i), word)};
            } else {
                if (n.i < static_cast<std::int64_t>(L::min()))
                    throw Error{msg::invalid_value(msg::signed_found(n.i), word)};
                return static_cast<T>(n.i);
            }
        case ParsedNumber::Kind::floating: break;
    }
    throw Error{msg::invalid_type(msg::float_found(n.f), word)};
}

inline ParsedNumber number_of(const JsonValue& v, std::string_view word) {
    ParsedNumber n;
    switch (v.kind()) {
        case JsonValue::Kind::unsigned_int: n.kind = ParsedNumber::Kind::unsigned_int; n.u = v.as_unsigned(); break;
        case JsonValue::Kind::negative_int: n.kind = ParsedNumber::Kind::negative_int; n.i = v.as_negative(); break;
        case JsonValue::Kind::floating: n.kind = ParsedNumber::Kind::floating; n.f = v.as_float(); break;
        default: throw Error{msg::invalid_type(found_of(v), word)};
    }
    return n;
}

/// Reads an integer from text with the given type word ("usize" for the size fields).
template <class T>
T read_integer_text(TextReader& r, std::string_view word) {
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    try {
        if (c != '-' && (c < '0' || c > '9')) r.invalid_type(word);
        return checked_integer<T>(r.parse_number(), word);
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr std::string_view word = integer_word<T>();
    template <class S>
    static void write(S& s, T v) {
        if constexpr (std::is_unsigned_v<T>) s.unsigned_int(v);
        else s.signed_int(v);
    }
    static void read_text(TextReader& r, T& out, std::string_view w = word) { out = read_integer_text<T>(r, w); }
    static void read_value(const JsonValue& v, T& out, Mode, std::string_view w = word) {
        out = checked_integer<T>(number_of(v, w), w);
    }
};

template <class T>
T float_from(const ParsedNumber& n) {
    double d = n.kind == ParsedNumber::Kind::unsigned_int  ? static_cast<double>(n.u)
               : n.kind == ParsedNumber::Kind::negative_int ? static_cast<double>(n.i)
                                                            : n.f;
    if constexpr (std::is_same_v<T, float>) {
        // A number beyond the 32-bit range would become infinity, then null in the next file
        // written, which could never be read again: refuse it here instead.
        float f = static_cast<float>(d);
        if (std::isinf(f)) throw Error{msg::invalid_value(msg::float_found(d), "f32")};
        return f;
    } else {
        return d;
    }
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static constexpr std::string_view word = std::is_same_v<T, float> ? "f32" : "f64";
    template <class S>
    static void write(S& s, T v) {
        if constexpr (std::is_same_v<T, float>) s.f32(v);
        else s.f64(v);
    }
    static void read_text(TextReader& r, T& out) {
        int c = r.peek_ws();
        if (c == -1) r.fail_peek("EOF while parsing a value");
        try {
            if (c != '-' && (c < '0' || c > '9')) r.invalid_type(word);
            out = float_from<T>(r.parse_number());
        } catch (Error& e) {
            r.place(e);
            throw;
        }
    }
    static void read_value(const JsonValue& v, T& out, Mode) { out = float_from<T>(number_of(v, word)); }
};

template <>
struct Codec<bool> {
    template <class S>
    static void write(S& s, bool v) { s.boolean(v); }
    static void read_text(TextReader& r, bool& out) {
        int c = r.peek_ws();
        if (c == -1) r.fail_peek("EOF while parsing a value");
        try {
            if (c == 't') {
                r.eat();
                r.parse_ident("rue");
                out = true;
            } else if (c == 'f') {
                r.eat();
                r.parse_ident("alse");
                out = false;
            } else {
                r.invalid_type("a boolean");
            }
        } catch (Error& e) {
            r.place(e);
            throw;
        }
    }
    static void read_value(const JsonValue& v, bool& out, Mode) {
        if (!v.is_bool()) throw Error{msg::invalid_type(found_of(v), "a boolean")};
        out = v.as_bool();
    }
};

inline std::string read_string_text(TextReader& r, std::string_view word) {
    int c = r.peek_ws();
    if (c == -1) r.fail_peek("EOF while parsing a value");
    try {
        if (c != '"') r.invalid_type(word);
        r.eat();
        return r.parse_string();
    } catch (Error& e) {
        r.place(e);
        throw;
    }
}

template <>
struct Codec<std::string> {
    template <class S>
    static void write(S& s, const std::string& v) { s.string(v); }
    // Read straight into the field: a text without escapes is copied once from the input.
    static void read_text(TextReader& r, std::string& out) {
        int c = r.peek_ws();
        if (c == -1) r.fail_peek("EOF while parsing a value");
        try {
            if (c != '"') r.invalid_type("a string");
            r.eat();
            std::string_view text = r.parse_str(out);
            if (text.data() != out.data()) out.assign(text);
        } catch (Error& e) {
            r.place(e);
            throw;
        }
    }
    static void read_value(const JsonValue& v, std::string& out, Mode) {
        if (!v.is_string()) throw Error{msg::invalid_type(found_of(v), "a string")};
        out = v.as_string();
    }
};

template <>
struct Codec<std::filesystem::path> {
    template <class S>
    static void write(S& s, const std::filesystem::path& v) { s.string(path_text(v)); }
    static void read_text(TextReader& r, std::filesystem::path& out) {
        out = std::filesystem::path(read_string_text(r, "path string"));
    }
    static void read_value(const JsonValue& v, std::filesystem::path& out, Mode) {
        if (!v.is_string()) throw Error{msg::invalid_type(found_of(v), "path string")};
        out = std::filesystem::path(v.as_string());
    }
};

template <>
struct Codec<JsonValue> {
    template <class S>
    static void write(S& s, const JsonValue& v) { s.value(v); }
    static void read_text(TextReader& r, JsonValue& out) { out = r.parse_value(); }
    static void read_value(const JsonValue& v, JsonValue& out, Mode m) {
        out = m == Mode::buffered ? normalized(v) : v;
    }
};

// ---------------------------------------------------------------------------------------------
// Containers.

template <class T>
struct Codec<std::optional<T>> {
    template <class S>
    static void write(S& s, const std::optional<T>& v) {
        if (v) Codec<T>::write(s, *v);
        else s.null();
    }
    static void read_text(TextReader& r, std::optional<T>& out) {
        if (r.peek_ws() == 'n') {
            r.eat();
            r.parse_ident("ull");
            out.reset();
            return;
        }
        T inner{};
        Codec<T>::read_text(r, inner);
        out = std::move(inner);
    }
    static void read_value(const JsonValue& v, std::optional<T>& out, Mode m) {
        if (v.is_null()) {
            out.reset();
            return;
        }
        T inner{};
        Codec<T>::read_value(v, inner, m);
        out = std::move(inner);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    template <class S>
    static void write(S& s, const std::vector<T>& v) {
        s.begin_array();
        for (auto& e : v) {
            s.element();
            Codec<T>::write(s, e);
        }
        s.end_array();
    }
    static void read_text(TextReader& r, std::vector<T>& out) {
        out.clear();
        text_seq(r, "a sequence", [&](bool& first) {
            while (r.next_element(first)) {
                out.emplace_back();
                Codec<T>::read_text(r, out.back());
            }
        });
    }
    static void read_value(const JsonValue& v, std::vector<T>& out, Mode m) {
        if (!v.is_array()) throw Error{msg::invalid_type(found_of(v), "a sequence")};
        out.clear();
        out.reserve(v.as_array().size());
        for (auto& e : v.as_array()) {
            out.emplace_back();
            Codec<T>::read_value(e, out.back(), m);
        }
    }
};

/// A set: written as an array in its own order, read from an array with repeats held once.
template <class T, class C>
struct Codec<std::set<T, C>> {
    template <class S>
    static void write(S& s, const std::set<T, C>& v) {
        s.begin_array();
        for (auto& e : v) {
            s.element();
            Codec<T>::write(s, e);
        }
        s.end_array();
    }
    static void read_text(TextReader& r, std::set<T, C>& out) {
        out.clear();
        text_seq(r, "a sequence", [&](bool& first) {
            while (r.next_element(first)) {
                T e{};
                Codec<T>::read_text(r, e);
                out.insert(std::move(e));
            }
        });
    }
    static void read_value(const JsonValue& v, std::set<T, C>& out, Mode m) {
        if (!v.is_array()) throw Error{msg::invalid_type(found_of(v), "a sequence")};
        out.clear();
        for (auto& e : v.as_array()) {
            T value{};
            Codec<T>::read_value(e, value, m);
            out.insert(std::move(value));
        }
    }
};

/// Fails a fixed-size array that has more elements than the reader takes.
inline void too_long(std::size_t len, std::size_t taken, Mode m) {
    if (m == Mode::value) throw Error{msg::invalid_length(len, "fewer elements in array")};
    throw Error{msg::invalid_length(len, msg::elements_in_sequence(taken))};
}

template <class A, class B>
struct Codec<std::pair<A, B>> {
    template <class S>
    static void write(S& s, const std::pair<A, B>& v) {
        s.begin_array();
        s.element();
        Codec<A>::write(s, v.first);
        s.element();
        Codec<B>::write(s, v.second);
        s.end_array();
    }
    static void read_text(TextReader& r, std::pair<A, B>& out) {
        text_seq(r, "a tuple of size 2", [&](bool& first) {
            if (!r.next_element(first)) throw Error{msg::invalid_length(0, "a tuple of size 2")};
            Codec<A>::read_text(r, out.first);
            if (!r.next_element(first)) throw Error{msg::invalid_length(1, "a tuple of size 2")};
            Codec<B>::read_text(r, out.second);
        });
    }
    static void read_value(const JsonValue& v, std::pair<A, B>& out, Mode m) {
        if (!v.is_array()) throw Error{msg::invalid_type(found_of(v), "a tuple of size 2")};
        auto& a = v.as_array();
        if (a.size() < 2) throw Error{msg::invalid_length(a.size(), "a tuple of size 2")};
        Codec<A>::read_value(a[0], out.first, m);
        Codec<B>::read_value(a[1], out.second, m);
        if (a.size() > 2) too_long(a.size(), 2, m);
    }
};

// Map keys: texts as they are, integers as quoted decimals, unit enumerations by name.
template <class K, class Enable = void>
struct KeyCodec;

template <>
struct KeyCodec<std::string> {
    static std::string text(const std::string& k) { return k; }
    static std::string read_text(TextReader& r) {
        r.eat();
        return r.parse_string();
    }
    static std::string from_text(const std::string& k) { return k; }
};

template <class K>
struct KeyCodec<K, std::enable_if_t<std::is_integral_v<K>>> {
    static constexpr std::string_view word = integer_word<K>();
    static std::string text(K k) { return std::to_string(k); }
    // In a document: the number stands inside the key's quotes and is read in place.
    static K read_text(TextReader& r) {
        r.eat();
        int c = r.peek();
        if (c != '-' && (c < '0' || c > '9')) r.fail(std::string(msg::numeric_key));
        K k;
        try {
            k = checked_integer<K>(r.parse_number(), word);
        } catch (Error& e) {
            r.place(e);
            throw;
        }
        if (r.peek() != '"') r.fail_peek("expected `\"`");
        r.eat();
        return k;
    }
    // From a value: the key's text is read as a document of its own, so its faults carry
    // " at line 1 column N" within the key.
    static K from_text(const std::string& key) {
        TextReader kr(key);
        int c = kr.peek();
        if (c != '-' && (c < '0' || c > '9')) throw Error{std::string(msg::numeric_key)};
        K k;
        try {
            k = checked_integer<K>(kr.parse_number(), word);
        } catch (Error& e) {
            kr.place(e);
            throw;
        }
        if (kr.peek() != -1) throw Error{std::string(msg::numeric_key)};
        return k;
    }
};

template <class K, class V, class C>
struct Codec<std::map<K, V, C>> {
    template <class S>
    static void write(S& s, const std::map<K, V, C>& m) {
        s.begin_object();
        for (auto& [k, v] : m) {
            s.key(KeyCodec<K>::text(k));
            Codec<V>::write(s, v);
        }
        s.end_object();
    }
    static void read_text(TextReader& r, std::map<K, V, C>& out) {
        out.clear();
        text_map(r, "a map", [&](bool& first) {
            while (r.next_key_quote(first)) {
                K k = KeyCodec<K>::read_text(r);
                r.object_colon();
                V v{};
                Codec<V>::read_text(r, v);
                out.insert_or_assign(std::move(k), std::move(v));
            }
        });
    }
    static void read_value(const JsonValue& v, std::map<K, V, C>& out, Mode m) {
        if (!v.is_object()) throw Error{msg::invalid_type(found_of(v), "a map")};
        out.clear();
        for (auto& [key, e] : v.as_object()) {
            K k = KeyCodec<K>::from_text(key);
            V val{};
            Codec<V>::read_value(e, val, m);
            out.insert_or_assign(std::move(k), std::move(val));
        }
    }
};

}  // namespace core::json
