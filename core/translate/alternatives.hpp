#pragma once
// A shorter and a closer Khmer line for one cue, asked of the translator at once, each reply kept
// in a cache named after exactly what was asked of which translator, so asking again sends nothing.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/records/translate.hpp"
#include "core/records/translate_commands.hpp"
#include "core/translate/prompt.hpp"
#include "core/translate/step.hpp"

namespace core::translate {

/// Returns the cache key text: "[", the request, ",", the translator, "]", compact.
Result<std::string> alternative_key_text(const TranslateRequest& request, const records::TranslatorChoice& choice);

/// Returns the cache file of a request: 16 hex digits of the key's SHA-256 and ".json", in the
/// alternatives folder under the Khmer file's folder's `.work/translate`.
Result<std::filesystem::path> alternative_cache_path(const std::filesystem::path& out, const TranslateRequest& request,
                                                     const records::TranslatorChoice& choice);

/// Asks for one line of a task for the cue, from the cache when it holds the reply. A reply that
/// cannot be used loses its cache file.
Result<std::string> ask_alternative(const records::TranslateSettings& settings, records::Task task,
                                    const records::Cue& cue, std::span<const records::Cue> context,
                                    const records::CueTexts& known, const std::filesystem::path& out,
                                    const Translator& translator, const jobs::ControlReceiver& control);

/// Asks for the shorter and the closer line of cue n at once, the cue and its context taken from
/// the source the translation's record names. The first request to fail ends the other.
Result<records::Alternatives> translate_alternatives_for(const records::TranslateSettings& settings, std::uint32_t n,
                                                         const Translator& translator);

}  // namespace core::translate
