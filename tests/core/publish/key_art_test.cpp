// The cost check before a paid key-art run.

#include "core/publish/key_art.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/gemini_key.hpp"

namespace {

using namespace core::publish;
using testing_support::GeminiKey;

TEST(ArtCostCheck, KeyFirstThenAConfirmationUnlessUnderTheThreshold) {
    core::records::Settings defaults;
    {
        GeminiKey none(false);
        EXPECT_EQ(require_gemini_art_confirmed(defaults, false).error().message(),
                  "Add your Gemini key first, in Settings.");
        EXPECT_EQ(require_gemini_art_confirmed(defaults, true).error().message(),
                  "Add your Gemini key first, in Settings.");
    }
    GeminiKey key(true);
    struct Case {
        double dont_ask;
        std::optional<double> own_rate;
        bool confirmed;
        bool passes;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, false, false}, {0, std::nullopt, true, true},  // any amount counts
        {1, std::nullopt, false, true},  {0.08, std::nullopt, false, false},  // strictly under
        {0, 0.0, false, false},
    };
    for (const Case& c : cases) {
        core::records::Settings settings;
        settings.dont_ask_under_usd = c.dont_ask;
        if (c.own_rate) settings.rates["gemini_art"] = *c.own_rate;
        auto checked = require_gemini_art_confirmed(settings, c.confirmed);
        EXPECT_EQ(checked.ok(), c.passes) << c.dont_ask << " " << c.confirmed;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().message(), "Confirm the estimated cost before starting.");
        }
    }
}

}  // namespace
