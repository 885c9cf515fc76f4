// What a failed helper's run tells: the last lines of its error output kept small, a long line cut,
// and a signal named.

#include "core/process/failure.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace core;
using namespace core::process;

// "line 1\n" to "line {count}\n".
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// "line {from}" to "line {to}", one a line, without a last line end.
std::string kept_lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += (i == from ? "" : "\n") + ("line " + std::to_string(i));
    return text;
}

TEST(ErrorTail, KeepsTheLastLinesAndCountsTheRest) {
    const std::string long_line(10000, 'x');
    // A three-byte character across the limit.
    const std::string khmer_line = "\xE1\x9E\x80" + std::string(kept_line_bytes, 'k');
    struct Case {
        std::string what;
        std::string output;
        std::string text;
    };
    std::string four_long;
    for (int i = 0; i < 4; ++i) four_long += "\n" + std::string(kept_line_bytes - 3, 'x') + "\u2026";
    const std::vector<Case> cases = {
        {"nothing", "", ""},
        {"blank lines only", "\n  \n\t\n", ""},
        {"a few lines", "first\r\n\nsecond\n", "first\nsecond"},
        {"a last line without its end", "one\ntwo", "one\ntwo"},
        {"exactly twenty", numbered_lines(20), kept_lines(1, 20)},
        {"one too many", numbered_lines(21), "(1 earlier line left out)\n" + kept_lines(2, 21)},
        {"a hundred", numbered_lines(100), "(80 earlier lines left out)\n" + kept_lines(81, 100)},
        {"a line past the limit is cut", long_line + "\n", std::string(kept_line_bytes - 3, 'x') + "\u2026"},
        {"long lines keep to the whole limit",
         std::string(6, 'y') + "\n" + (long_line + "\n") + (long_line + "\n") + (long_line + "\n") +
             (long_line + "\n"),
         "(1 earlier line left out)" + four_long},
        {"broken bytes are replaced", "bad \xFF byte\n", "bad \uFFFD byte"},
    };
    for (const Case& c : cases) {
        const ErrorTail tail = error_tail(c.output);
        EXPECT_EQ(tail.text(), c.text) << c.what;
        EXPECT_LE(tail.bytes, kept_error_bytes) << c.what;
    }
    // A cut never splits a character.
    const std::string cut = bounded_line(std::string(kept_line_bytes - 4, 'a') + khmer_line);
    EXPECT_EQ(cut, std::string(kept_line_bytes - 4, 'a') + "\u2026");
}

TEST(HelperFailure, TellsTheSignalOrTheErrorLines) {
    struct Case {
        int code;
        int signal;
        std::string stderr_bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        {1, 0, "  Invalid argument \n", "ffmpeg failed: Invalid argument"},
        {1, 0, "", "ffmpeg failed: "},
        {-1, 11, "", "ffmpeg was ended by signal 11 (Segmentation fault)."},
        {-1, 11, "[h264 @ 0x1] first\n  last words  \n\n",
         "ffmpeg was ended by signal 11 (Segmentation fault). last words"},
        {-1, 9, "", "ffmpeg was ended by signal 9 (Killed)."},
        {-1, 6, "", "ffmpeg was ended by signal 6 (Aborted)."},
        {-1, 40, "", "ffmpeg was ended by signal 40."},  // a real-time signal has no description
    };
    for (const Case& c : cases) {
        ChildExit exit;
        exit.code = c.code;
        exit.signal = c.signal;
        exit.stderr_bytes = c.stderr_bytes;
        const CoreError failure = helper_failure("ffmpeg", exit);
        EXPECT_EQ(failure.message(), c.message) << c.signal << " " << c.stderr_bytes;
        // Either way the helper ran and did not succeed, which callers tell from its other failures.
        EXPECT_EQ(failure.kind, CoreError::Kind::Failed);
        EXPECT_EQ(failure.by_signal, c.signal != 0);
    }
}

}  // namespace
