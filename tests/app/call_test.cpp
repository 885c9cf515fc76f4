// How a body's value becomes the command's answer.

#include "app/call.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "tests/support/outcomes.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::error_of;
using testing_support::text_of;

TEST(JsonAnswer, WritesTheValueCompact) {
    EXPECT_EQ(text_of(app::json_answer(std::vector<fs::path>{"/f/a.mp4", "/f/b.mp4"})),
              R"(["/f/a.mp4","/f/b.mp4"])");
}

TEST(JsonAnswer, RefusesAPathThatIsNotUtf8WithTheWritersOwnSentence) {
    EXPECT_EQ(error_of(app::json_answer(fs::path("/f/\xff.mp4"))), "path contains invalid UTF-8 characters");
    // The third path of a list stops the whole answer the same way.
    EXPECT_EQ(error_of(app::json_answer(std::vector<fs::path>{"/f/a", "/f/b", "/f/\xfe"})),
              "path contains invalid UTF-8 characters");
}

}  // namespace
