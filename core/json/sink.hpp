#pragma once
// The two places a record can be written to: JSON text (pretty or compact) and a free JSON value.
// Record writers are written once against this pair of sinks.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"

namespace core::json {

/// Thrown inside a write when a path is not valid UTF-8; the public writers turn it into their error.
struct WriteFailure {
    std::string message;
};

/// Appends a JSON string literal with the project's escapes (controls as \u00xx, the rest raw).
void append_quoted(std::string& out, std::string_view text);

/// Writes JSON text into one buffer that grows by doubling; each piece is written in place.
class TextSink {
public:
    static constexpr bool to_value = false;

    explicit TextSink(bool pretty) : buf_(new char[4096]), cap_(4096), pretty_(pretty) {}

    void begin_object() { open('{'); }
    void key(std::string_view k) {
        separate();
        quoted(k);
        if (pretty_)
            put(": ", 2);
        else
            put(':');
    }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void element() { separate(); }
    void end_array() { close(']'); }

    void null() { put("null", 4); }
    void boolean(bool b) {
        if (b)
            put("true", 4);
        else
            put("false", 5);
    }
    void unsigned_int(std::uint64_t u);
    void signed_int(std::int64_t i);
    void f64(double d);
    void f32(float f);
    void string(std::string_view s) { quoted(s); }
    void value(const JsonValue& v);

    std::string take() { return std::string(buf_.get(), len_); }

private:
    // Room for `n` more bytes at the end of what is written.
    char* room(std::size_t n) {
        if (cap_ - len_ < n) grow(n);
        return buf_.get() + len_;
    }
    void grow(std::size_t n);
    void put(char c) {
        *room(1) = c;
        ++len_;
    }
    void put(const char* p, std::size_t n) {
        std::memcpy(room(n), p, n);
        len_ += n;
    }
    void quoted(std::string_view s);

    void open(char c) {
        put(c);
        has_entries_.push_back(false);
    }
    void separate() {
        if (has_entries_.back()) put(',');
        has_entries_.back() = true;
        if (pretty_) newline(has_entries_.size());
    }
    void close(char c) {
        bool had = has_entries_.back();
        has_entries_.pop_back();
        if (pretty_ && had) newline(has_entries_.size());
        put(c);
    }
    void newline(std::size_t depth) {
        // Spaces go in eight at a time; a few too many land in the room beyond and are written over.
        const std::size_t n = 1 + depth * 2;
        char* p = room(n + 8);
        *p = '\n';
        for (std::size_t k = 1; k < n; k += 8) std::memcpy(p + k, "        ", 8);
        len_ += n;
    }

    // Written bytes are buf_[0, len_); the rest, up to cap_, is room not yet written.
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool pretty_;
    std::vector<char> has_entries_;
};

/// Builds a free JSON value: objects sort their keys, 32-bit floats are widened exactly to 64 bits.
class ValueSink {
public:
    static constexpr bool to_value = true;

    void begin_object() { open(JsonValue(Object{})); }
    void key(std::string_view k) { pending_key_.assign(k); }
    void end_object() { close(); }
    void begin_array() { open(JsonValue(Array{})); }
    void element() {}
    void end_array() { close(); }

    void null() { put(JsonValue()); }
    void boolean(bool b) { put(JsonValue(b)); }
    void unsigned_int(std::uint64_t u) { put(JsonValue(u)); }
    void signed_int(std::int64_t i) { put(JsonValue(i)); }
    void f64(double d) { put(JsonValue(d)); }
    void f32(float f) { put(JsonValue(static_cast<double>(f))); }
    void string(std::string_view s) { put(JsonValue(std::string(s))); }
    void value(const JsonValue& v) { put(v); }

    JsonValue take() { return std::move(result_); }

private:
    struct Frame {
        JsonValue value;
        std::string key;  // the key this container goes under in its parent object
    };
    void open(JsonValue container) { stack_.push_back({std::move(container), std::move(pending_key_)}); }
    void close() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        pending_key_ = std::move(f.key);
        put(std::move(f.value));
    }
    void put(JsonValue v) {
        if (stack_.empty()) {
            result_ = std::move(v);
            return;
        }
        JsonValue& top = stack_.back().value;
        if (top.is_array())
            top.as_array().push_back(std::move(v));
        else
            top.as_object().set(std::move(pending_key_), std::move(v));
    }

    std::vector<Frame> stack_;
    std::string pending_key_;
    JsonValue result_;
};

}  // namespace core::json
