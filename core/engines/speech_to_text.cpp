/*
 * Maps the engine choice to everything that depends on it: labels, price key, key slot, the call
 * that transcribes and the parser of its reply. A run starts with choose_engine, goes through
 * transcribe_with_engine and ends in parse_engine_reply, which must be given the same choice,
 * since the reply text itself is not examined to find its form. The functions keep no state;
 * choose_engine also reads the environment.
 */
#include "core/engines/speech_to_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <variant>

#include "core/engines/assemblyai.hpp"
#include "core/engines/fixture.hpp"
#include "core/engines/gemini_stt.hpp"
#include "core/engines/scribe.hpp"
#include "core/engines/whisperx.hpp"
#include "core/media/probe.hpp"
#include "core/text/case.hpp"
#include "core/text/chars.hpp"

namespace core::engines {

namespace {

using records::AssemblyaiEngine;
using records::FixtureEngine;
using records::GeminiEngine;
using records::ScribeEngine;
using records::WhisperxEngine;

}  // namespace

// The visitor picks its branch at compile time by the type held. There is no fallback text, so an
// engine added to the choice needs a branch here and in the two functions below. The views point
// at string literals and stay valid for the whole run.
std::string_view engine_label(const EngineChoice& engine) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScribeEngine>) return "Scribe v2";
            if constexpr (std::is_same_v<E, AssemblyaiEngine>) return "AssemblyAI";
            if constexpr (std::is_same_v<E, GeminiEngine>) return "Gemini 3.5 Transcribe";
            if constexpr (std::is_same_v<E, WhisperxEngine>) return "WhisperX";
            if constexpr (std::is_same_v<E, FixtureEngine>) return "the test engine";
        },
        engine);
}

std::string_view engine_quote_label(const EngineChoice& engine) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScribeEngine>) return "Scribe v2 \u00b7 cloud";
            if constexpr (std::is_same_v<E, AssemblyaiEngine>) return "AssemblyAI \u00b7 cloud";
            if constexpr (std::is_same_v<E, GeminiEngine>) return "Gemini 3.5 Transcribe \u00b7 cloud";
            if constexpr (std::is_same_v<E, WhisperxEngine>) return "WhisperX \u00b7 this computer";
            if constexpr (std::is_same_v<E, FixtureEngine>) return "Test replay \u00b7 nothing uploaded";
        },
        engine);
}

// These strings are lookup keys, not display text: transcription_cost hands them to the price
// table, so a changed spelling no longer finds its row.
std::string_view engine_price_key(const EngineChoice& engine) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, ScribeEngine>) return "scribe_v2";
            if constexpr (std::is_same_v<E, AssemblyaiEngine>) return "assemblyai";
            if constexpr (std::is_same_v<E, GeminiEngine>) return "gemini_transcribe";
            if constexpr (std::is_same_v<E, WhisperxEngine>) return "whisperx";
            if constexpr (std::is_same_v<E, FixtureEngine>) return "fixture";
        },
        engine);
}

// Ten seconds give 10 * 32000 + 44 = 320044 bytes. The product is made as a double and turned into
// a count by the saturating conversion.
std::uint64_t upload_wav_bytes(double duration_s) {
    constexpr std::uint64_t header_bytes = 44;
    constexpr double bytes_per_second = 32000;  // one channel, 16000 Hz, 16 bits
    const std::uint64_t sound = media::saturating_u64(duration_s * bytes_per_second);
    // Compares against the maximum less the header, because adding first would wrap an already
    // saturated count round to a small number.
    return sound > std::numeric_limits<std::uint64_t>::max() - header_bytes
               ? std::numeric_limits<std::uint64_t>::max()
               : sound + header_bytes;
}

std::optional<prices::Estimate> transcription_cost(const records::Settings& settings,
                                                   const EngineChoice& engine, double duration_s) {
    constexpr double seconds_per_hour = 3600;
    // Quotes are asked for in hours: 5400 seconds are passed on as 1.5.
    return prices::quote_cost(settings, engine_price_key(engine), duration_s / seconds_per_hour);
}

std::optional<keys::KeyId> engine_key_slot(const EngineChoice& engine) {
    if (std::holds_alternative<ScribeEngine>(engine)) return keys::KeyId::elevenlabs;
    if (std::holds_alternative<AssemblyaiEngine>(engine)) return keys::KeyId::assemblyai;
    if (std::holds_alternative<GeminiEngine>(engine)) return keys::KeyId::gemini;
    // An engine without a slot is no error here; none tells the caller that no key is needed.
    return std::nullopt;
}

EngineChoice choose_engine(const std::optional<std::string>& name) {
    // Checked before the name, so the variable overrides the screen's choice. Being set is what
    // counts, even with an empty value.
    if (const char* recorded = std::getenv("MORV_TRANSCRIBE_FIXTURE"))
        return FixtureEngine{std::filesystem::path(recorded)};
    // Comparing an optional that holds nothing with a text is false, so a missing name passes
    // these three lines and ends at Scribe without a check of its own.
    if (name == "assemblyai") return AssemblyaiEngine{};
    if (name == "gemini") return GeminiEngine{};
    if (name == "whisperx") return WhisperxEngine{};
    return ScribeEngine{};
}

// Tries the held type engine by engine and passes on what each call takes. Of the roots, the
// ElevenLabs one is used here; the other calls are given no address. WhisperX is the last line
// without a test of its own, so a new engine needs its line above it.
Result<std::string> transcribe_with_engine(const EngineChoice& engine, const std::filesystem::path& audio,
                                           const TranscribeHints& hints, const VendorRoots& roots,
                                           const jobs::ControlReceiver& control) {
    if (std::holds_alternative<ScribeEngine>(engine)) return scribe_transcribe(audio, hints, roots.elevenlabs, control);
    if (std::holds_alternative<AssemblyaiEngine>(engine)) return assemblyai_transcribe(audio, hints, control);
    if (std::holds_alternative<GeminiEngine>(engine)) return run_gemini_stt(audio, hints, GeminiTimings{}, control);
    if (auto* fixture = std::get_if<FixtureEngine>(&engine)) return fixture_transcribe(fixture->path, control);
    return whisperx_transcribe(audio, hints, std::nullopt, control);
}

// Recorded test replies have Scribe's form, so both share a parser. Here Gemini is the untested
// last case, unlike in transcribe_with_engine, where it is WhisperX.
Result<transcribe::TimedWords> parse_engine_reply(const EngineChoice& engine, std::string_view reply) {
    if (std::holds_alternative<ScribeEngine>(engine) || std::holds_alternative<FixtureEngine>(engine))
        return parse_scribe_reply(reply);
    if (std::holds_alternative<WhisperxEngine>(engine)) return parse_whisperx_reply(reply);
    if (std::holds_alternative<AssemblyaiEngine>(engine)) return parse_assemblyai_reply(reply);
    return parse_gemini_stt_reply(reply);
}

// The Chinese codes are listed because cutting alone would give "ch", "cm" and "yu" for "chi",
// "cmn" and "yue". Lower-casing comes first, so "CHI" is matched too, and "en-US" becomes "en" by
// the cut.
std::string language_code_short(std::string_view code) {
    std::string lower = text::lower_case(code);
    if (lower == "eng") return "en";
    if (lower == "zho" || lower == "chi" || lower == "cmn" || lower == "yue") return "zh";
    return std::string(text::first_chars(lower, 2));
}

}  // namespace core::engines
