#pragma once
// The options of one transcription run, as a transcribe job keeps them in its settings: the
// engine, the speech language and number of speakers when the user gave them, music removal, the
// limits for building cues and where the cue file goes. Also the request that starts such a run
// and the quote the transcribe screen shows first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "core/prices/prices.hpp"

namespace core::records {

/// The limits a cue is built within.
struct CueRules {
    std::uint64_t max_chars = 0;  // the most characters of a cue's text
    std::uint64_t max_ms = 0;     // the longest time a cue may span

    friend bool operator==(const CueRules&, const CueRules&) = default;
};
constexpr auto describe(std::type_identity<CueRules>) {
    using namespace core::json;
    return record<CueRules>("CueRules", field("max_chars", &CueRules::max_chars, usize),
                            field("max_ms", &CueRules::max_ms));
}

struct ScribeEngine {
    friend bool operator==(const ScribeEngine&, const ScribeEngine&) = default;
};
struct AssemblyaiEngine {
    friend bool operator==(const AssemblyaiEngine&, const AssemblyaiEngine&) = default;
};
struct GeminiEngine {
    friend bool operator==(const GeminiEngine&, const GeminiEngine&) = default;
};
/// The offline add-on's engine, run on this computer.
struct WhisperxEngine {
    friend bool operator==(const WhisperxEngine&, const WhisperxEngine&) = default;
};
/// The test engine that replays the recorded replies at `path` instead of calling a service.
struct FixtureEngine {
    std::filesystem::path path;
    friend bool operator==(const FixtureEngine&, const FixtureEngine&) = default;
};

/// The speech-to-text engine: its name, or {"fixture": path} for the test engine.
using EngineChoice =
    std::variant<ScribeEngine, AssemblyaiEngine, GeminiEngine, WhisperxEngine, FixtureEngine>;
constexpr auto describe(std::type_identity<EngineChoice>) {
    using namespace core::json;
    return tagged_outside<EngineChoice>(
        "EngineChoice", unit_variant<ScribeEngine>("scribe"), unit_variant<AssemblyaiEngine>("assemblyai"),
        unit_variant<GeminiEngine>("gemini"), unit_variant<WhisperxEngine>("whisperx"),
        newtype_variant("fixture", &FixtureEngine::path));
}

/// The cue file itself.
struct OutFile {
    std::filesystem::path path;
    friend bool operator==(const OutFile&, const OutFile&) = default;
};
/// A stem the step completes with the transcript's language: "{stem}.{language}.srt".
struct OutStem {
    std::filesystem::path path;
    friend bool operator==(const OutStem&, const OutStem&) = default;
};

/// Where the cue file goes: always {"file": path} or {"stem": path}.
using Out = std::variant<OutFile, OutStem>;
constexpr auto describe(std::type_identity<Out>) {
    using namespace core::json;
    return tagged_outside<Out>("Out", newtype_variant("file", &OutFile::path),
                               newtype_variant("stem", &OutStem::path));
}

/// The settings of a transcribe job.
struct TranscribeSettings {
    EngineChoice engine;
    std::optional<std::string> language;   // none when the user chose none
    std::optional<std::uint8_t> speakers;  // the number of speakers expected, when given
    bool strip_music = false;              // take music and effects out of the sound first
    CueRules rules;
    Out out;

    friend bool operator==(const TranscribeSettings&, const TranscribeSettings&) = default;
};
constexpr auto describe(std::type_identity<TranscribeSettings>) {
    using namespace core::json;
    return record<TranscribeSettings>(
        "Settings", field("engine", &TranscribeSettings::engine),
        field("language", &TranscribeSettings::language), field("speakers", &TranscribeSettings::speakers),
        field("strip_music", &TranscribeSettings::strip_music, defaulted),
        field("rules", &TranscribeSettings::rules), field("out", &TranscribeSettings::out));
}

/// The request of start_transcribe, as the transcribe screen sends it. The engine is the screen's
/// text; the start turns it into an EngineChoice and bounds the cue limits.
struct StartTranscribe {
    std::filesystem::path dir;             // the film folder
    std::optional<std::string> language;   // none: the engine detects it
    std::optional<std::uint8_t> speakers;  // none: the engine decides
    std::uint64_t max_chars = 0;
    double max_secs = 0;
    std::optional<std::string> engine;
    bool strip_music = false;
    std::optional<double> confirmed_usd;  // any amount, zero included, confirms the quote

    friend bool operator==(const StartTranscribe&, const StartTranscribe&) = default;
};
constexpr auto describe(std::type_identity<StartTranscribe>) {
    using namespace core::json;
    // confirmed_usd is optional but not defaulted, so an array of seven values is still short.
    return record<StartTranscribe>(
        "StartTranscribe", field("dir", &StartTranscribe::dir), field("language", &StartTranscribe::language),
        field("speakers", &StartTranscribe::speakers), field("max_chars", &StartTranscribe::max_chars, usize),
        field("max_secs", &StartTranscribe::max_secs), field("engine", &StartTranscribe::engine),
        field("strip_music", &StartTranscribe::strip_music, defaulted),
        field("confirmed_usd", &StartTranscribe::confirmed_usd));
}

/// The answer of transcribe_quote: the source file, its length, the bytes a cloud engine would be
/// sent, the engine's label, and the cost, none for an engine without a price.
struct TranscribeQuote {
    std::string file;
    double duration_s = 0;
    std::uint64_t upload_bytes = 0;
    std::string engine;
    std::optional<prices::Estimate> estimate;

    friend bool operator==(const TranscribeQuote&, const TranscribeQuote&) = default;
};
constexpr auto describe(std::type_identity<TranscribeQuote>) {
    using namespace core::json;
    return record<TranscribeQuote>("TranscribeQuote", field("file", &TranscribeQuote::file),
                                   field("duration_s", &TranscribeQuote::duration_s),
                                   field("upload_bytes", &TranscribeQuote::upload_bytes),
                                   field("engine", &TranscribeQuote::engine),
                                   field("estimate", &TranscribeQuote::estimate));
}

/// Makes a transcribe job's settings value; fails only on a path that is not UTF-8.
Expected<json::JsonValue, json::Error> transcribe_settings_to_value(const TranscribeSettings& settings);

/// Reads a transcribe job's settings value, from an object or an array of the six values.
Expected<TranscribeSettings, json::Error> transcribe_settings_from_job_value(const json::JsonValue& value);

}  // namespace core::records
