/*
 * Guards both ends of drawing a picture: beforehand, that a key is saved and the cost of one
 * picture is accepted; afterwards, that the bytes may go to the chosen path. The functions share
 * no state and do not call each other, so a caller has to run each check it needs.
 */
#include "core/publish/poster.hpp"

#include "core/keys/keys.hpp"
#include "core/library/atomic_write.hpp"
#include "core/prices/prices.hpp"
#include "core/text/utf8.hpp"

namespace core::publish {

Result<void> require_openai_key() {
    if (!keys::key_is_saved(keys::KeyId::openai))
        return fail(CoreError::message("Add your OpenAI key first, in Settings."));
    return {};
}

Result<void> require_poster_confirmed(const records::Settings& settings, records::Quality quality,
                                      bool confirmed) {
    const auto estimate = prices::quote_cost(settings, records::poster_price_key(quality), 1.0);
    if (estimate && !estimate->under_dont_ask && !confirmed)
        return fail(CoreError::message("Confirm the estimated cost before starting."));
    return {};
}

Result<std::filesystem::path> poster_save_file(const std::filesystem::path& path, std::string_view png) {
    const std::string name = path.filename().string();
    static constexpr std::string_view signature = "\x89PNG";
    // With an error code given, is_directory answers false instead of throwing, so a folder that
    // can not be looked up ends in the same refusal.
    std::error_code ec;
    // A file named only ".png" has no extension, so it fails the first test.
    const bool fits = path.extension() == ".png" && text::valid_utf8(name) && !name.starts_with('.') &&
                      path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec) &&
                      png.starts_with(signature);
    if (!fits) return fail(CoreError::message("That picture can not be saved there."));
    if (auto written = library::write_atomic(path, png); !written) return fail(std::move(written).error());
    return path;
}

}  // namespace core::publish
