/*
 * Gates a paid drawing in two steps: a missing key is reported before any cost is worked out, and
 * a picture that has no estimate passes without a confirmed amount.
 */
#include "core/publish/key_art.hpp"

#include "core/keys/keys.hpp"
#include "core/prices/prices.hpp"

namespace core::publish {

Result<void> require_gemini_art_confirmed(const records::Settings& settings, bool confirmed) {
    if (!keys::key_is_saved(keys::KeyId::gemini)) return fail(CoreError::message("Add your Gemini key first, in Settings."));
    const auto estimate = prices::quote_cost(settings, "gemini_art", 1.0);
    if (estimate && !estimate->under_dont_ask && !confirmed)
        return fail(CoreError::message("Confirm the estimated cost before starting."));
    return {};
}

}  // namespace core::publish
