// Cutting a list of heard words at a time.

#include "core/transcribe/words.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace core::transcribe;

std::vector<TimedWord> words() {
    return {{" a", "A", 0.9f, 10.0, 10.5}, {" b", {}, {}, 29.5, 30.5}, {" c", {}, {}, 30.0, 30.2},
            {" d", {}, {}, std::nan(""), 31.0}, {" e", {}, {}, 31.0, 31.4}};
}

std::string texts(const std::vector<TimedWord>& list) {
    std::string out;
    for (const TimedWord& word : list) out += word.text;
    return out;
}

TEST(KeepWords, CutAtAStartTime) {
    auto before = words();
    keep_words_starting_before(before, 30.0);
    EXPECT_EQ(texts(before), " a b");  // b starts before 30 and ends after it: kept
    EXPECT_EQ(before[0], words()[0]);

    auto from = words();
    keep_words_starting_from(from, 30.0);
    EXPECT_EQ(texts(from), " c e");  // a word starting exactly at 30 belongs here; NaN nowhere

    auto all = words();
    keep_words_starting_before(all, 1e9);
    EXPECT_EQ(texts(all), " a b c e");
    auto none = words();
    keep_words_starting_from(none, 1e9);
    EXPECT_TRUE(none.empty());
}

}  // namespace
