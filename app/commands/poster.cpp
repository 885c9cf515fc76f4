// Commands of the Poster screen: what a picture costs, drawing a poster or banner with OpenAI
// from the user's artwork, and saving the finished PNG.

#include "core/publish/poster.hpp"

#include "app/commands/commands.hpp"
#include "core/engines/openai_images.hpp"
#include "core/media/reference_frame.hpp"
#include "core/prices/prices.hpp"
#include "core/records/poster.hpp"

namespace app::commands {

// The price key comes from the quality alone; whether the picture is a poster or a banner does not
// enter the quote. The settings go along because the user's own rates replace a listed price in a
// quote.
Outcome poster_quote(App& app, const Args& args) {
    auto given = args.read(arg<core::records::Quality>("quality"), arg<std::uint32_t>("pictures"));
    if (!given) return core::fail(given.error());
    auto& [quality, pictures] = *given;
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    // The conversion to double loses nothing, since a double holds every 32-bit count exactly.
    return json_answer(core::prices::quote_cost(*settings, core::records::poster_price_key(quality),
                                                static_cast<double>(pictures)));
}

// The checks that need no picture come first: a missing key or an unconfirmed cost is answered
// before the artwork is read and before the drawing is asked for. The picture goes back to the
// caller; poster_save writes it in a separate call.
Outcome poster_draw(App& app, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("image"), arg<core::records::PosterKind>("kind"),
                           arg<core::records::Quality>("quality"), arg<std::string>("title"),
                           arg<std::optional<double>>("confirmedUsd"));
    if (!given) return core::fail(given.error());
    auto& [image, kind, quality, title, confirmed] = *given;

    if (auto saved = core::publish::require_openai_key(); !saved) return error_answer(saved.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    // Only the presence of confirmedUsd is passed on, not its amount, so a confirmed 0 still
    // counts as given while a missing value does not.
    if (auto passed = core::publish::require_poster_confirmed(*settings, quality, confirmed.has_value());
        !passed)
        return error_answer(passed.error());
    auto reference = core::media::reference_frame_jpeg(image);
    if (!reference) return error_answer(reference.error());
    auto picture = core::engines::openai_image_draw(app.roots.openai, kind, quality, title,
                                                    std::move(reference).value(), app.closing.subscribe());
    if (!picture) return error_answer(picture.error());
    return json_answer(*picture);
}

// The picture comes from the caller as a list of byte values, so saving depends on no state left
// by poster_draw.
Outcome poster_save(App&, const Args& args) {
    auto given = args.read(arg<std::filesystem::path>("path"), arg<std::vector<std::uint8_t>>("png"));
    if (!given) return core::fail(given.error());
    auto& [path, png] = *given;
    // The string serves as a byte buffer. Built from a pair of iterators, it takes its length from
    // the vector, so zero bytes inside the PNG do not cut it short.
    auto saved = core::publish::poster_save_file(path, std::string(png.begin(), png.end()));
    if (!saved) return error_answer(saved.error());
    return json_answer(*saved);
}

}  // namespace app::commands
