#pragma once
// Command arguments as the page sends them: the call's arguments written as JSON text, parsed
// into the value the command's argument reader takes, then read into a record.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace testing_support {

/// Parses JSON text into a free value, failing the test when the text is not JSON.
inline core::json::JsonValue parsed(std::string_view text) {
    auto value = core::json::json_value_from_str(text);
    EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error().text());
    return value.ok() ? *value : core::json::JsonValue();
}

/// Reads one argument of a command from the call's arguments, given as JSON text.
template <class T>
core::Expected<T, std::string> read_arg(std::string_view command, std::string_view key,
                                        std::string_view args) {
    return core::json::read_argument<T>(command, key, parsed(args));
}

/// Returns the whole error text of an argument that must not read.
template <class T>
std::string arg_error(std::string_view command, std::string_view key, std::string_view args) {
    auto read = read_arg<T>(command, key, args);
    EXPECT_FALSE(read.ok()) << args;
    return read.ok() ? std::string("<read>") : read.error();
}

/// Reads a record from a value parsed from JSON text, the way each argument is read.
template <class T>
T value_ok(std::string_view text) {
    auto read = core::json::from_json_value<T>(parsed(text));
    EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().text());
    return read.ok() ? *read : T{};
}

/// Returns the reader's message for a value that must not read as a T.
template <class T>
std::string value_error(std::string_view text) {
    auto read = core::json::from_json_value<T>(parsed(text));
    EXPECT_FALSE(read.ok()) << text;
    return read.ok() ? std::string("<read>") : read.error().text();
}

/// One record that must not read, and the reader's message for it.
struct Refusal {
    std::string input;
    std::string message;
};

/// Checks each refusal of a table against the value path.
template <class T>
void expect_value_refusals(const std::vector<Refusal>& cases) {
    for (const auto& [input, message] : cases) EXPECT_EQ(value_error<T>(input), message) << input;
}

/// Reads a record from JSON text directly (files, replies, helper output).
template <class T>
T text_ok(std::string_view text) {
    auto read = core::json::from_json_bytes<T>(text);
    EXPECT_TRUE(read.ok()) << text << ": " << (read.ok() ? "" : read.error().text());
    return read.ok() ? *read : T{};
}

/// Returns the reader's whole message, with its place, for text that must not read as a T.
template <class T>
std::string text_error(std::string_view text) {
    auto read = core::json::from_json_bytes<T>(text);
    EXPECT_FALSE(read.ok()) << text;
    return read.ok() ? std::string("<read>") : read.error().text();
}

/// Writes a value as the compact answer text, failing the test when it cannot be written.
template <class T>
std::string compact(const T& value) {
    auto text = core::json::to_compact_json(value);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().text());
    return text.ok() ? *text : std::string();
}

}  // namespace testing_support
