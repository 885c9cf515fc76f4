/*
 * Gathers from a film's folder what voicing needs: the Khmer cue file, the length, the media file
 * and the planned view. Both entry points that take a folder load the film and then choose its
 * cues through find_khmer_cue_file, so they agree on the file. A film without one is an error for
 * sex_guess_inputs but an empty success for open_voice_view. The engine the view is planned with
 * comes from the caller, as a value of the kind voice_choice makes from the settings.
 */
#include "core/voice/film_voice.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "core/library/facts.hpp"
#include "core/library/film.hpp"
#include "core/media/probe.hpp"
#include "core/text/utf8.hpp"
#include "core/voice/draft.hpp"
#include "core/voice/paths.hpp"
#include "core/voice/view.hpp"

namespace core::voice {

namespace fs = std::filesystem;

// The file named after the film's stem wins, however new the others are; only without it is the
// folder searched.
std::optional<fs::path> find_khmer_cue_file(const records::Film& film) {
    const fs::path own = library::film_file_path(film, film.manifest.stem + ".km.srt");
    std::error_code ec;
    if (fs::exists(own, ec)) return own;

    std::optional<std::pair<std::uint64_t, fs::path>> best;
    fs::directory_iterator it(film.dir, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        // The lossy name serves the ending test and the manifest lookup only. The candidate keeps
        // the real path, so a file whose name is not valid UTF-8 can still be opened.
        const std::string name = text::lossy_utf8(it->path().filename().string());
        if (!name.ends_with(".km.srt")) continue;
        const auto record = film.manifest.files.find(name);
        // A file the manifest does not record counts as made at 0, so one recorded at 100 beats
        // it.
        std::pair<std::uint64_t, fs::path> candidate{record == film.manifest.files.end() ? 0 : record->second.made_at,
                                                     it->path()};
        // Pairs compare by time, then by path, so equal times go to the greater path and the
        // folder's listing order does not matter.
        if (!best || *best < candidate) best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    return std::move(best->second);
}

std::optional<std::uint64_t> film_length_ms(const records::Film& film) {
    if (!film.manifest.facts) return std::nullopt;
    // Facts of 3725.5 seconds give 3725500.
    const std::uint64_t ms = media::saturating_u64(film.manifest.facts->duration_s * 1000.0);
    // A zero length counts as unknown.
    if (ms == 0) return std::nullopt;
    return ms;
}

Result<SexGuessInputs> sex_guess_inputs(const fs::path& dir) {
    auto film = library::load_film(dir);
    if (!film) return fail(std::move(film).error());
    auto cues = find_khmer_cue_file(*film);
    if (!cues) return fail(CoreError::message("This film has no .km.srt."));
    const std::string none = "This film has no video or audio file to listen to.";
    // This must stay ahead of the uses of manifest.source below, which dereference it without a
    // check of their own.
    if (auto why = library::why_no_media(*film)) return fail(CoreError::message(none + " " + *why));
    std::error_code ec;
    // The manifest may still name a file that is gone from the disk; a failed lookup gives the
    // same message.
    if (!fs::exists(library::film_file_path(*film, *film->manifest.source), ec)) return fail(CoreError::message(none));
    // Built before the return, because the film is moved from there.
    fs::path media = library::film_file_path(*film, *film->manifest.source);
    return SexGuessInputs{std::move(film).value(), std::move(*cues), std::move(media)};
}

Result<std::optional<records::VoiceView>> open_voice_view(const fs::path& dir,
                                                             const std::optional<records::Draft>& draft,
                                                             const records::VoiceChoice& engine) {
    auto film = library::load_film_for_use(dir);
    if (!film) return fail(std::move(film).error());
    auto cues = find_khmer_cue_file(*film);
    if (!cues) return std::optional<records::VoiceView>();
    // A draft from the caller wins and the saved one is then not read. Wrapping it in a Result
    // gives both branches one type.
    auto used =
        draft ? Result<records::Draft>(*draft) : voice_load_draft(film->dir, with_wav_extension(*cues));
    if (!used) return fail(std::move(used).error());
    auto view = voice_plan(*cues, std::move(used).value(), engine, film_length_ms(*film));
    if (!view) return fail(std::move(view).error());
    return std::optional<records::VoiceView>(std::move(view).value());
}

records::VoiceChoice voice_choice(const records::Settings& settings) {
    // The variable's presence is enough, whatever its value, and it overrides the saved engine.
    if (std::getenv("MORV_VOICE_FIXTURE")) return records::FixtureVoice{};
    if (settings.voice_engine == "voxcpm_local") return records::VoxcpmLocalVoice{};
    if (settings.voice_engine == "voxcpm") return records::VoxcpmVoice{};
    if (settings.voice_engine == "kiri") return records::KiriVoice{};
    // Any other engine name, an empty one included, ends here.
    return records::AzureVoice{settings.azure_region};
}

}  // namespace core::voice
