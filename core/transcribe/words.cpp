#include "core/transcribe/words.hpp"

#include <algorithm>

namespace core::transcribe {

// The tests are written so that they are false for NaN, which both helpers drop.
void keep_words_starting_before(std::vector<TimedWord>& words, double t) {
    std::erase_if(words, [t](const TimedWord& word) { return !(word.start < t); });
}

void keep_words_starting_from(std::vector<TimedWord>& words, double t) {
    std::erase_if(words, [t](const TimedWord& word) { return !(word.start >= t); });
}

}  // namespace core::transcribe
