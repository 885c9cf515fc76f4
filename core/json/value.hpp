#pragma once
// The free JSON value: what a job's settings, a file record's settings and engine replies hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core::json {

class JsonValue;

/// An object of a free value: keys kept once each, in ascending byte order.
///
/// The readers of records also use it, unsorted and with repeated keys, to hold the entries they
/// set aside for a flattened part or an enumeration tagged inside; `push_raw` is for them alone.
class Object {
public:
    using Entry = std::pair<std::string, JsonValue>;

    /// Puts a value under a key, replacing the value already there.
    void set(std::string key, JsonValue value);
    /// Returns the value under a key, or null when the object has none.
    const JsonValue* find(std::string_view key) const;
    /// Appends an entry as it came, without ordering (the readers' buffered content).
    void push_raw(std::string key, JsonValue value);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>& entries() { return entries_; }

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Entry> entries_;
};

using Array = std::vector<JsonValue>;

/// Null, a boolean, one of three kinds of number, a string, an array or an object.
///
/// Numbers keep their kind: an unsigned integer, a negative integer, or a finite 64-bit float; an
/// unsigned 1 is not equal to a float 1.0, which is what lets a saved job tell its options apart.
class JsonValue {
public:
    enum class Kind { null, boolean, unsigned_int, negative_int, floating, string, array, object };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : data_(b) {}
    JsonValue(std::uint64_t u) : data_(u) {}
    JsonValue(std::int64_t i);  // a non-negative value becomes the unsigned kind
    JsonValue(int i) : JsonValue(static_cast<std::int64_t>(i)) {}
    JsonValue(unsigned u) : data_(static_cast<std::uint64_t>(u)) {}
    JsonValue(double d);  // a value that is not finite becomes null
    JsonValue(std::string s) : data_(std::move(s)) {}
    JsonValue(const char* s) : data_(std::string(s)) {}
    JsonValue(std::string_view s) : data_(std::string(s)) {}
    JsonValue(Array a) : data_(std::move(a)) {}
    JsonValue(Object o) : data_(std::move(o)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const {
        return kind() == Kind::unsigned_int || kind() == Kind::negative_int || kind() == Kind::floating;
    }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
    double as_float() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    /// Returns the member under a key of an object, or null when this is no object or has no such key.
    const JsonValue* find(std::string_view key) const;

    /// Makes a float of the given value even when it is whole (the float kind, not an integer).
    static JsonValue floating_point(double d) { return JsonValue(d); }
    /// Makes a negative-integer value directly; only the readers use it.
    static JsonValue negative(std::int64_t i) {
        JsonValue v;
        v.data_ = i;
        return v;
    }

    friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

}  // namespace core::json
