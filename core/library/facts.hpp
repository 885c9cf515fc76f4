#pragma once
// A film's media facts, kept those of its source as it is now: film.json notes which file they
// were read from (the hash cache's key of the source: its name, size and modification time, the
// same test by which its content counts as unchanged), and a source replaced since is probed
// again before a step or a quote goes by its length.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/library/library.hpp"
#include "core/records/manifest.hpp"

namespace core::library {

/// What to do with facts that film.json does not say the source of (written before it kept that).
enum class UnknownFacts {
    read_again,  // for a step or a quote, which must go by the source as it is
    keep,        // for the film list, which would otherwise probe every such film at once
};

/// Returns the key of a film's source as it is now; none without a source, or when the source is
/// not there or has no key.
std::optional<std::string> source_key(const records::Film& film);

/// Sets the facts read from the film's source just now (in memory), with the key of the source.
void set_source_facts(records::Film& film, records::MediaFacts facts);

/// Makes the film's facts those of its source as it is now: when the source is no longer the file
/// they were read from, it is probed again and film.json saved with the new facts (under the
/// film's lock, on the records as they are on disk). A film without a source, or whose source is
/// not there, is left as it is; a failed probe is the error, and the facts stay as they were.
Result<void> refresh_film_facts(records::Film& film, UnknownFacts unknown, const MediaProbe& probe);

/// The same, with ffprobe reading the facts.
Result<void> refresh_film_facts(records::Film& film, UnknownFacts unknown);

/// Returns a film's length in seconds for a quote, as its source `media` is now: its facts, read
/// again when the source was replaced since (`media::film_duration_s` then probes a length they
/// lack).
Result<double> film_duration_now_s(records::Film& film, const std::filesystem::path& media);

/// Loads a film for a step or a quote: `load_film`, then its facts made those of its source as it
/// is now (read again even when film.json does not say which file they came from).
Result<records::Film> load_film_for_use(const std::filesystem::path& dir);

}  // namespace core::library
