#pragma once
// The one error of the JSON readers and writers.

#include <cstdint>
#include <string>

namespace core::json {

/// A failed read or write: the reader's sentence and, for text, where reading stopped.
struct Error {
    std::string message;
    // Set by the text readers: line from 1, column in bytes within that line.
    bool positioned = false;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // Set by the text readers when the text ran out before the value did: a file cut short.
    bool text_ended = false;

    /// Returns the message with " at line {} column {}" when it has a place.
    std::string text() const {
        if (!positioned) return message;
        return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }
};

}  // namespace core::json
