#pragma once
// What a media file holds, as ffprobe tells it: length, size, container and the first usable
// video and audio streams. Odd or missing fields leave their fact empty; only a missing ffprobe,
// a failed run and unreadable output are errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/json/value.hpp"
#include "core/records/manifest.hpp"

namespace core::media {

/// Runs ffprobe on a file and answers its facts.
Result<records::MediaFacts> probe_media(const std::filesystem::path& path);

/// Returns a film's length in seconds: its recorded facts when they know one above 0, else what
/// ffprobe says of its media file now (a film added before its facts could be read must not be
/// priced as lasting no time at all). ffprobe's failure is the error.
Result<double> film_duration_s(const records::Film& film, const std::filesystem::path& media);

/// Reduces ffprobe's JSON answer (its -show_format -show_streams object) to the facts.
records::MediaFacts media_facts_from_probe(const json::JsonValue& answer);

/// Returns any JSON number (unsigned, negative or floating) as a 64-bit float; none for anything
/// else, and for no value at all.
std::optional<double> number_of(const json::JsonValue* v);

/// Converts a float to an unsigned 64-bit count: the fraction dropped, NaN and negatives 0, values
/// beyond the range the largest count.
std::uint64_t saturating_u64(double d);

/// Parses a whole text as a decimal floating-point number: an optional sign, digits with an
/// optional point and exponent, or inf, infinity and nan in any case. No blanks are allowed.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace core::media
