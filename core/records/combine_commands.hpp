#pragma once
// What the Combine screen sends and is answered besides the export's settings: the files chosen
// so far and what is known of each, the moments worth a picture, and the key-art plan.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/records/manifest.hpp"

namespace core::records {

/// The files the Combine screen has chosen so far; any may be none, but an array names all four.
struct InputPaths {
    std::optional<std::filesystem::path> video;
    std::optional<std::filesystem::path> voice;
    std::optional<std::filesystem::path> music;
    std::optional<std::filesystem::path> subs;

    friend bool operator==(const InputPaths&, const InputPaths&) = default;
};
constexpr auto describe(std::type_identity<InputPaths>) {
    using namespace core::json;
    return record<InputPaths>("InputPaths", field("video", &InputPaths::video),
                              field("voice", &InputPaths::voice), field("music", &InputPaths::music),
                              field("subs", &InputPaths::subs));
}

/// A cue file's counts: its cues and the distinct speaker numbers among them.
struct SubsFacts {
    std::uint64_t cues = 0;
    std::uint64_t speakers = 0;

    friend bool operator==(const SubsFacts&, const SubsFacts&) = default;
};
constexpr auto describe(std::type_identity<SubsFacts>) {
    using namespace core::json;
    return record<SubsFacts>("SubsFacts", field("cues", &SubsFacts::cues),
                             field("speakers", &SubsFacts::speakers));
}

/// The answer of combine_inputs: the facts of each file given (none for one not given), and
/// whether the ffmpeg in use can burn subtitles into the picture.
struct InputFacts {
    std::optional<MediaFacts> video;
    std::optional<MediaFacts> voice;
    std::optional<MediaFacts> music;
    std::optional<SubsFacts> subs;
    bool can_burn = false;

    friend bool operator==(const InputFacts&, const InputFacts&) = default;
};
constexpr auto describe(std::type_identity<InputFacts>) {
    using namespace core::json;
    return record<InputFacts>("InputFacts", field("video", &InputFacts::video),
                              field("voice", &InputFacts::voice), field("music", &InputFacts::music),
                              field("subs", &InputFacts::subs), field("can_burn", &InputFacts::can_burn));
}

/// A moment of the film that would make a clear picture; higher scores are clearer.
struct Moment {
    std::uint64_t at_ms = 0;
    double score = 0;

    friend bool operator==(const Moment&, const Moment&) = default;
};
constexpr auto describe(std::type_identity<Moment>) {
    using namespace core::json;
    return record<Moment>("Moment", field("at_ms", &Moment::at_ms), field("score", &Moment::score));
}

/// The answer of combine_art_plan: positions into the moments the call gave, and headline lines.
struct ArtPlan {
    std::vector<std::uint64_t> frames;
    std::vector<std::string> headline;  // may be empty

    friend bool operator==(const ArtPlan&, const ArtPlan&) = default;
};
constexpr auto describe(std::type_identity<ArtPlan>) {
    using namespace core::json;
    return record<ArtPlan>("ArtPlan", field("frames", &ArtPlan::frames),
                           field("headline", &ArtPlan::headline));
}

/// The key art combine_art draws: a 16:9 thumbnail or a channel banner.
enum class ArtKind { thumbnail, banner };
constexpr auto describe(std::type_identity<ArtKind>) {
    using namespace core::json;
    return enumeration<ArtKind>("Kind", {{"thumbnail", ArtKind::thumbnail}, {"banner", ArtKind::banner}});
}

}  // namespace core::records
