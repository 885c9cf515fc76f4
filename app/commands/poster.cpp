// Commands of the Poster screen: what a picture costs, drawing a poster or banner with OpenAI
// from the user's artwork, and saving the finished PNG.

#include "core/publish/poster.hpp"

#include "app/commands/commands.hpp"
#include "core/engines/openai_images.hpp"
#include "core/media/reference_frame.hpp"
#include "core/prices/prices.hpp"
#include "core/records/poster.hpp"

namespace app::commands {

Outcome poster_quote(App& app, const Args& args) {
    auto quality = args.get<core::records::Quality>("quality");
    if (!quality) return core::fail(quality.error());
    auto pictures = args.get<std::uint32_t>("pictures");
    if (!pictures) return core::fail(pictures.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    return json_answer(core::prices::quote_cost(*settings, core::records::poster_price_key(*quality),
                                                static_cast<double>(*pictures)));
}

Outcome poster_draw(App& app, const Args& args) {
    auto image = args.get<std::filesystem::path>("image");
    if (!image) return core::fail(image.error());
    auto kind = args.get<core::records::PosterKind>("kind");
    if (!kind) return core::fail(kind.error());
    auto quality = args.get<core::records::Quality>("quality");
    if (!quality) return core::fail(quality.error());
    auto title = args.get<std::string>("title");
    if (!title) return core::fail(title.error());
    auto confirmed = args.get<std::optional<double>>("confirmedUsd");
    if (!confirmed) return core::fail(confirmed.error());

    if (auto saved = core::publish::require_openai_key(); !saved) return error_answer(saved.error());
    auto settings = saved_settings(app);
    if (!settings) return error_answer(settings.error());
    if (auto passed = core::publish::require_poster_confirmed(*settings, *quality, confirmed->has_value());
        !passed)
        return error_answer(passed.error());
    auto reference = core::media::reference_frame_jpeg(*image);
    if (!reference) return error_answer(reference.error());
    auto picture = core::engines::openai_image_draw(app.roots.openai, *kind, *quality, *title,
                                                    std::move(reference).value(), app.closing.subscribe());
    if (!picture) return error_answer(picture.error());
    return json_answer(*picture);
}

Outcome poster_save(App&, const Args& args) {
    auto path = args.get<std::filesystem::path>("path");
    if (!path) return core::fail(path.error());
    auto png = args.get<std::vector<std::uint8_t>>("png");
    if (!png) return core::fail(png.error());
    auto saved = core::publish::poster_save_file(*path, std::string(png->begin(), png->end()));
    if (!saved) return error_answer(saved.error());
    return json_answer(*saved);
}

}  // namespace app::commands
