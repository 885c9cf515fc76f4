/*
 * Pins down the text, the kind and the passing on of CoreError, the error value that core
 * functions hand back. Errors built through the factory functions are compared with exact
 * messages, a failed system call checks the way in from errno, and two small Result functions pass
 * an error up one level. The checks build their own errors and share no fixture; the one that
 * depends on errno sets it up itself just before use.
 */
#include "core/error.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using core::CoreError;

struct MessageCase {
    const char* label;
    CoreError error;
    std::string expected;
};

// With by_signal set, message() joins the two texts with a space in place of " failed: ". The
// detail therefore has to carry on the sentence that the name begins: "ffmpeg" and "was ended by
// signal 9 (Killed)." read as one.
CoreError ended_by_signal(std::string what, std::string detail) {
    CoreError error = CoreError::failed(std::move(what), std::move(detail));
    error.by_signal = true;
    return error;
}

TEST(CoreErrorTest, MessagesOfEveryAlternative) {
    core::json::Error placed{"expected a value", true, 3, 14};
    // The rows with braces check that the texts are inserted as plain data. If a finished message
    // went through formatting a second time, "{0} {:x}" would be replaced or rejected instead of
    // coming out as typed.
    const std::vector<MessageCase> cases = {
        {"io from the system", CoreError::io(std::error_code(ENOENT, std::system_category())),
         "No such file or directory (os error 2)"},
        {"io generic category", CoreError::io(std::make_error_code(std::errc::permission_denied)),
         "Permission denied (os error 13)"},
        {"json with place", CoreError::json(placed),
         "could not read JSON: expected a value at line 3 column 14"},
        {"json without place", CoreError::json({"the text is empty"}),
         "could not read JSON: the text is empty"},
        {"missing", CoreError::missing("yt-dlp"), "yt-dlp was not found. Install it or put it on PATH."},
        {"failed", CoreError::failed("ffprobe", "Invalid data found"), "ffprobe failed: Invalid data found"},
        {"failed without detail", CoreError::failed("ffprobe", ""), "ffprobe failed: "},
        {"failed, ended by a signal", ended_by_signal("ffmpeg", "was ended by signal 9 (Killed)."),
         "ffmpeg was ended by signal 9 (Killed)."},
        {"keychain", CoreError::keychain("no secret service"), "keyring: no secret service"},
        {"message unchanged", CoreError::message("The film has no video."), "The film has no video."},
        {"braces not formatted again", CoreError::message("{}"), "{}"},
        {"braces inside failed", CoreError::failed("{}", "{0} {:x}"), "{} failed: {0} {:x}"},
        {"braces inside missing", CoreError::missing("{}"),
         "{} was not found. Install it or put it on PATH."},
        {"paused", CoreError::paused(), "paused"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.expected) << c.label;
    }
}

TEST(CoreErrorTest, IoFromErrnoOfARealFailedOpen) {
    const auto missing = std::filesystem::temp_directory_path() / "morv-error-test-no-such-file";
    // A file left under this name would let open succeed. Removing a path that does not exist is
    // no error, so this line needs no check.
    std::filesystem::remove(missing);
    errno = 0;
    ASSERT_LT(::open(missing.c_str(), O_RDONLY), 0);
    // errno has to be read before another call can overwrite it, so the conversion follows the
    // failed open directly.
    const CoreError error = CoreError::io_from_errno();
    EXPECT_EQ(error.kind, CoreError::Kind::Io);
    EXPECT_EQ(error.code.value(), ENOENT);
    // Only the system's words: nothing about which file or what was attempted.
    EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
}

TEST(CoreErrorTest, IoOfANonSystemCategoryHasNoOsNumber) {
    // An iostream error has a value that is not an errno number, so showing it as an os error
    // would name an unrelated fault.
    const CoreError error = CoreError::io(std::make_error_code(std::io_errc::stream));
    EXPECT_EQ(error.message().find("os error"), std::string::npos);
    EXPECT_FALSE(error.message().empty());
}

TEST(CoreErrorTest, OnlyPausedIsPaused) {
    EXPECT_TRUE(CoreError::paused().is_paused());
    // This error reads exactly like a real pause, so is_paused() has to go by the kind and not by
    // the text.
    EXPECT_FALSE(CoreError::message("paused").is_paused());
    EXPECT_FALSE(CoreError::failed("paused", "").is_paused());
    EXPECT_FALSE(CoreError::io(std::error_code(EINTR, std::system_category())).is_paused());
}

TEST(CoreErrorTest, KindsKeepTheirFixedOrder) {
    using Kind = CoreError::Kind;
    const std::vector<std::pair<Kind, CoreError>> in_order = {
        {Kind::Io, CoreError::io({})},
        {Kind::Json, CoreError::json({})},
        {Kind::Missing, CoreError::missing("")},
        {Kind::Failed, CoreError::failed("", "")},
        {Kind::Keychain, CoreError::keychain("")},
        {Kind::Message, CoreError::message("")},
        {Kind::Paused, CoreError::paused()},
    };
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        // The position in the list is the expected number, from Io at 0 to Paused at 6. Inserting
        // or moving an enumerator shifts the values after it and fails here.
        EXPECT_EQ(static_cast<std::size_t>(in_order[i].first), i);
        EXPECT_EQ(in_order[i].second.kind, in_order[i].first);
    }
}

core::Result<int> half(int n) {
    // Comparing with 0 rather than 1 also catches negative odd numbers, because -3 % 2 is -1.
    if (n % 2 != 0) return core::fail(CoreError::message("The number is odd."));
    return n / 2;
}

core::Result<void> check_even(int n) {
    auto halved = half(n);
    // The success types differ, int here and void for the caller, so the error is taken out and
    // wrapped again.
    if (!halved) return core::fail(std::move(halved).error());
    return core::Done{};
}

TEST(CoreErrorTest, ResultCarriesTheErrorUpUnchanged) {
    ASSERT_TRUE(half(8).ok());
    EXPECT_EQ(*half(8), 4);
    const auto odd = check_even(3);
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error().kind, CoreError::Kind::Message);
    EXPECT_EQ(odd.error().message(), "The number is odd.");
    EXPECT_TRUE(check_even(4).ok());
}

}  // namespace
