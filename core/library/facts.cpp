#include "core/library/facts.hpp"

#include "core/library/film.hpp"
#include "core/library/hashes.hpp"
#include "core/media/probe.hpp"

namespace core::library {

std::optional<std::string> source_key(const records::Film& film) {
    if (!film.manifest.source) return std::nullopt;
    auto key = file_cache_key(film_file_path(film, *film.manifest.source));
    if (!key) return std::nullopt;
    return std::move(key).value();
}

void set_source_facts(records::Film& film, records::MediaFacts facts) {
    film.manifest.facts = std::move(facts);
    film.manifest.facts_from = source_key(film);
}

Result<void> refresh_film_facts(records::Film& film, UnknownFacts unknown, const MediaProbe& probe) {
    if (!film.manifest.source) return {};
    const std::filesystem::path source = film_file_path(film, *film.manifest.source);
    // Taken before the probe: a source replaced while it is probed no longer has this key, and
    // is probed again the next time.
    auto key = file_cache_key(source);
    if (!key) return {};  // no source there: the step that reads it says so in its own words
    const bool known = film.manifest.facts_from && *key;
    if (known && *film.manifest.facts_from == **key) return {};
    if (!known && unknown == UnknownFacts::keep) return {};
    auto facts = probe(source);
    if (!facts) return fail(std::move(facts).error());
    return record_facts(film, std::move(facts).value(), std::move(key).value());
}

Result<void> refresh_film_facts(records::Film& film, UnknownFacts unknown) {
    return refresh_film_facts(film, unknown, media::probe_media);
}

Result<double> film_duration_now_s(records::Film& film, const std::filesystem::path& media) {
    if (auto facts = refresh_film_facts(film, UnknownFacts::read_again); !facts)
        return fail(std::move(facts).error());
    return media::film_duration_s(film, media);
}

Result<records::Film> load_film_for_use(const std::filesystem::path& dir) {
    auto film = load_film(dir);
    if (!film) return fail(std::move(film).error());
    if (auto facts = refresh_film_facts(*film, UnknownFacts::read_again); !facts)
        return fail(std::move(facts).error());
    return film;
}

}  // namespace core::library
