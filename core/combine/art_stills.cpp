/*
 * Turns chosen moments of a film into JPEG stills, and its subtitle cues into dialogue lines, for
 * the two key-art calls. Both entry points must pass the confirmation check before any still is
 * made, then share one loop, differing in its cap and picture size. No state is kept between
 * calls.
 */
#include "core/combine/art_stills.hpp"

#include "core/combine/frames.hpp"
#include "core/publish/key_art.hpp"
#include "core/records/srt.hpp"

namespace core::combine {

namespace {

// One failed still discards those already made. With `most` at 12, 15 moments give 12 stills and 5
// give 5, in the order of `at_ms`.
Result<std::vector<std::string>> stills_at(std::span<const std::uint64_t> at_ms, std::size_t most,
                                           const std::filesystem::path& video, std::uint32_t max_side) {
    std::vector<std::string> stills;
    for (std::size_t i = 0; i < at_ms.size() && i < most; ++i) {
        auto still = still_frame_jpeg(video, at_ms[i], max_side);
        if (!still) return fail(std::move(still).error());
        stills.push_back(std::move(still).value());
    }
    return stills;
}

}  // namespace

Result<ArtPlanInputs> combine_art_plan_inputs(const records::Settings& settings, bool confirmed,
                                              std::span<const std::uint64_t> at_ms,
                                              const std::filesystem::path& video,
                                              const std::optional<std::filesystem::path>& subs) {
    if (auto passed = publish::require_gemini_art_confirmed(settings, confirmed); !passed)
        return fail(std::move(passed).error());
    // Empty `at_ms` is accepted here and gives a plan without stills.
    auto stills = stills_at(at_ms, 12, video, 512);
    if (!stills) return fail(std::move(stills).error());
    ArtPlanInputs inputs{std::move(stills).value(), {}};
    if (subs) {
        // The read error is dropped, so `lines` stays empty as it does without `subs`.
        if (auto cues = records::read_srt_cues(*subs)) {
            for (std::size_t i = 0; i < cues->size() && i < 40; ++i) inputs.lines.push_back((*cues)[i].text);
        }
    }
    return inputs;
}

Result<std::vector<std::string>> combine_art_frames(const records::Settings& settings, bool confirmed,
                                                    std::span<const std::uint64_t> at_ms,
                                                    const std::filesystem::path& video) {
    if (auto passed = publish::require_gemini_art_confirmed(settings, confirmed); !passed)
        return fail(std::move(passed).error());
    // Without this test the loop would succeed with an empty list.
    if (at_ms.empty()) return fail(CoreError::message("Pick a moment with the character in it first."));
    return stills_at(at_ms, 3, video, 1024);
}

}  // namespace core::combine
