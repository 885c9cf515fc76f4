#pragma once
// The public face of the JSON layer: every file, answer, event and reply goes through these.

#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace core::json {

template <class T>
Expected<std::string, Error> to_text(const T& value, bool pretty) {
    try {
        TextSink sink(pretty);
        Codec<T>::write(sink, value);
        return sink.take();
    } catch (WriteFailure& f) {
        return fail(Error{std::move(f.message)});
    }
}

/// Writes a record as pretty text (files): two spaces a level, no line break at the end.
template <class T>
Expected<std::string, Error> to_pretty_json(const T& value) {
    return to_text(value, true);
}

/// Writes a record as compact text (answers, events, request bodies, a few caches).
template <class T>
Expected<std::string, Error> to_compact_json(const T& value) {
    return to_text(value, false);
}

/// Turns a record into a free value: keys sorted at every depth, 32-bit floats widened.
template <class T>
Expected<JsonValue, Error> to_json_value(const T& value) {
    try {
        ValueSink sink;
        Codec<T>::write(sink, value);
        return sink.take();
    } catch (WriteFailure& f) {
        return fail(Error{std::move(f.message)});
    }
}

/// Reads one record from a whole text; the message ends with the line and column where reading stopped.
template <class T>
Expected<T, Error> from_json_bytes(std::string_view text) {
    TextReader reader(text);
    try {
        T out{};
        Codec<T>::read_text(reader, out);
        reader.end();
        return out;
    } catch (Error& e) {
        return fail(std::move(e));
    }
}

/// Reads one record from a free value; messages carry no position.
template <class T>
Expected<T, Error> from_json_value(const JsonValue& value) {
    try {
        T out{};
        Codec<T>::read_value(value, out, Mode::value);
        return out;
    } catch (Error& e) {
        return fail(std::move(e));
    }
}

/// Reads any JSON text into a free value.
Expected<JsonValue, Error> json_value_from_str(std::string_view text);

/// Reads one argument of a command from the call's arguments object; the error is the whole text
/// the front end shows ("invalid args `{}` for command `{}`: {}").
template <class T>
Expected<T, std::string> read_argument(std::string_view command, std::string_view key, const JsonValue& args) {
    const JsonValue* v = args.find(key);
    auto wrap = [&](const std::string& message) {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + message;
    };
    if (!v) {
        if constexpr (is_optional_v<T>) {
            return T{};
        } else {
            return fail(wrap("command " + std::string(command) + " missing required key " + std::string(key)));
        }
    }
    auto read = from_json_value<T>(*v);
    if (!read) return fail(wrap(read.error().text()));
    return std::move(read).value();
}

}  // namespace core::json
