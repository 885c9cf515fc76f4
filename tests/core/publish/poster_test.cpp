// The checks around a poster: the cost confirmation, and where a drawn PNG may be saved.

#include "core/publish/poster.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/keys/keys.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace core::publish;
using core::records::Quality;
namespace fs = std::filesystem;

using testing_support::read_text;

TEST(PosterChecks, KeyThenAnyConfirmedAmountUnlessUnderTheThreshold) {
    auto store = std::make_shared<testing_support::MemoryCredentialStore>();
    core::keys::set_credential_store(store);
    EXPECT_EQ(require_openai_key().error().message(), "Add your OpenAI key first, in Settings.");
    ASSERT_TRUE(core::keys::save_key(core::keys::KeyId::openai, "sk").ok());
    EXPECT_TRUE(require_openai_key().ok());
    core::keys::set_credential_store(std::make_shared<testing_support::MemoryCredentialStore>());

    core::records::Settings settings;
    EXPECT_EQ(require_poster_confirmed(settings, Quality::medium, false).error().message(),
              "Confirm the estimated cost before starting.");
    EXPECT_TRUE(require_poster_confirmed(settings, Quality::high, true).ok());
    // The threshold is compared with the quality's own price: 0.07 is under 0.1, 0.21 is not.
    settings.dont_ask_under_usd = 0.1;
    EXPECT_TRUE(require_poster_confirmed(settings, Quality::medium, false).ok());
    EXPECT_FALSE(require_poster_confirmed(settings, Quality::high, false).ok());
    // At the price exactly, the picture is not under the threshold.
    settings.dont_ask_under_usd = 0.21;
    EXPECT_FALSE(require_poster_confirmed(settings, Quality::high, false).ok());
    settings.rates["openai_image_high"] = 0.2;
    EXPECT_TRUE(require_poster_confirmed(settings, Quality::high, false).ok());
}

TEST(PosterSave, WritesOnlyAPngIntoAnExistingFolder) {
    testing_support::TempDir tmp;
    const std::string png = "\x89PNG\r\n\x1a\n rest";
    fs::create_directories(tmp.path() / "folder.png");
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {tmp.path() / "cover.PNG", png},
        {tmp.path() / ".png", png},
        {tmp.path() / ".hidden.png", png},
        {tmp.path() / "missing" / "cover.png", png},
        {tmp.path() / "cover.png" / "", png},
        {"cover.png", png},
        {tmp.path() / "cover.png.jpg", png},
        {tmp.path() / "bad\xff.png", png},
        {tmp.path() / "cover.png", "\xFF\xD8\xFF\xE0 jpeg"},
        {tmp.path() / "cover.png", "\x89PN"},
        {tmp.path() / "cover.png", ""},
    };
    for (const auto& [path, bytes] : refused) {
        auto saved = poster_save_file(path, bytes);
        ASSERT_FALSE(saved.ok()) << path;
        EXPECT_EQ(saved.error().message(), "That picture can not be saved there.") << path;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path() / "folder.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);

    const fs::path target = tmp.path() / "Film poster.png";
    ASSERT_EQ(*poster_save_file(target, "\x89PNG old"), target);
    ASSERT_EQ(*poster_save_file(target, png), target);
    EXPECT_EQ(read_text(target), png);
    // A folder in the way of the target is the write's own error.
    auto blocked = poster_save_file(tmp.path() / "folder.png", png);
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().message(), "That picture can not be saved there.");
}

}  // namespace
