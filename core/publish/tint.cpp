/*
 * Turns a picture into one colour: ffmpeg shrinks it to raw RGB bytes, and each pixel that has
 * enough colour adds to one of twelve hue sums. The heaviest sum is divided back into a mean and
 * printed as hex. Nothing is kept between calls.
 */
#include "core/publish/tint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/helpers/lookup.hpp"
#include "core/process/child.hpp"
#include "core/process/failure.hpp"
#include "core/text/white_space.hpp"

namespace core::publish {

namespace {

// The colour sums are already multiplied by their weights, so they mean nothing until divided by
// `weight`, which must not be 0.
struct Sector {
    double weight = 0;
    double red = 0;
    double green = 0;
    double blue = 0;
};

int channel(double sum, double weight) {
    return static_cast<int>(std::clamp(std::round(sum / weight), 0.0, 255.0));
}

}  // namespace

std::string tint_of_rgb(std::string_view rgb) {
    std::array<Sector, 12> sectors{};
    for (std::size_t at = 0; at + 3 <= rgb.size(); at += 3) {
        // Goes through unsigned char because a plain char may be signed, and bytes above 127 would
        // then come out negative.
        const double r = static_cast<unsigned char>(rgb[at]);
        const double g = static_cast<unsigned char>(rgb[at + 1]);
        const double b = static_cast<unsigned char>(rgb[at + 2]);
        const double max = std::max({r, g, b});
        const double d = max - std::min({r, g, b});
        // Also keeps `d` from being 0 in the divisions below.
        if (d < 24) continue;
        // The hue in sixths of the circle; red is tested first, then green.
        double h = 0;
        if (max == r)
            h = std::fmod((g - b) / d + 6, 6);
        else if (max == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        // For (200, 100, 50), d is 150 and h is 0.33, so sector 0 gets weight 22500; for (200, 50,
        // 100), h is 5.67 and the sector is 11.
        Sector& sector = sectors[static_cast<std::size_t>(std::max(0.0, std::floor(2 * h))) % 12];
        const double w = d * d;
        sector.weight += w;
        sector.red += r * w;
        sector.green += g * w;
        sector.blue += b * w;
    }
    // max_element keeps the first of equal sums, so a tie goes to the lower sector.
    const Sector& best = *std::max_element(
        sectors.begin(), sectors.end(), [](const Sector& a, const Sector& b) { return a.weight < b.weight; });
    if (best.weight == 0) return "#808080";
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", channel(best.red, best.weight),
                  channel(best.green, best.weight), channel(best.blue, best.weight));
    return text;
}

Result<std::string> poster_tint_color(const std::filesystem::path& poster) {
    auto ffmpeg = helpers::find_helper("ffmpeg");
    if (!ffmpeg) return fail(std::move(ffmpeg).error());
    process::ChildRun run;
    run.program = *ffmpeg;
    run.args = {"-v",          "error", "-i",       poster.string(), "-frames:v", "1", "-vf",
                "scale=24:36", "-f",    "rawvideo", "-pix_fmt",      "rgb24",     "-"};
    auto exit = process::run_child(run);
    if (!exit) return fail(std::move(exit).error());
    // A run that succeeds without output counts as failed; otherwise no pixels would pass for a
    // grey poster.
    if (!exit->success() || exit->stdout_bytes.empty())
        return fail(process::helper_failure("ffmpeg", *exit));
    return tint_of_rgb(exit->stdout_bytes);
}

}  // namespace core::publish
