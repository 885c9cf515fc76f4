#pragma once
// The engine-neutral heard words that every engine's reply is read into, and cutting a word list
// at a time.

#include <optional>
#include <string>
#include <vector>

namespace core::transcribe {

/// One heard word, in the order the engine heard them; times in seconds from the sound's start.
struct TimedWord {
    std::string text;  // with its leading space where the language puts spaces between words
    std::optional<std::string> speaker;  // the engine's own label
    std::optional<float> confidence;     // 0 to 1
    double start = 0;
    double end = 0;

    friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

/// An engine's reply as heard words, with what the engine reported beside them.
struct TimedWords {
    std::vector<TimedWord> words;        // in spoken order
    std::optional<std::string> language;  // the language code the engine reported
    bool has_confidence = false;          // the engine gives word confidences
    bool has_speakers = false;            // the engine labelled speakers

    friend bool operator==(const TimedWords&, const TimedWords&) = default;
};

/// Keeps, in order, only the words that start before `t` seconds; a start that is not a number
/// is dropped.
void keep_words_starting_before(std::vector<TimedWord>& words, double t);

/// Keeps, in order, only the words that start at or after `t` seconds; a start that is not a
/// number is dropped.
void keep_words_starting_from(std::vector<TimedWord>& words, double t);

}  // namespace core::transcribe
