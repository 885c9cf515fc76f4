#pragma once
// The two places a record can be written to: JSON text (pretty or compact) and a free JSON value.
// Record writers are written once against this pair of sinks.

#include <cstdint>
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

/// Writes JSON text into one growing buffer.
class TextSink {
public:
    static constexpr bool to_value = false;

    explicit TextSink(bool pretty) : pretty_(pretty) { out_.reserve(256); }

    void begin_object() { open('{'); }
    void key(std::string_view k) {
        separate();
        append_quoted(out_, k);
        out_ += pretty_ ? ": " : ":";
    }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void element() { separate(); }
    void end_array() { close(']'); }

    void null() { out_ += "null"; }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void unsigned_int(std::uint64_t u);
    void signed_int(std::int64_t i);
    void f64(double d);
    void f32(float f);
    void string(std::string_view s) { append_quoted(out_, s); }
    void value(const JsonValue& v);

    std::string take() { return std::move(out_); }

private:
    void open(char c) {
        out_ += c;
        has_entries_.push_back(false);
    }
    void separate() {
        if (has_entries_.back()) out_ += ',';
        has_entries_.back() = true;
        if (pretty_) newline(has_entries_.size());
    }
    void close(char c) {
        bool had = has_entries_.back();
        has_entries_.pop_back();
        if (pretty_ && had) newline(has_entries_.size());
        out_ += c;
    }
    void newline(std::size_t depth) {
        out_ += '\n';
        out_.append(depth * 2, ' ');
    }

    std::string out_;
    bool pretty_;
    std::vector<bool> has_entries_;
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
