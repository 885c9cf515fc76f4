#pragma once
// The transcription engines behind one choice: what each is called and priced as, the choice
// made from the screen's engine name, sending the extracted sound to the chosen engine, and
// reading its saved reply back as heard words.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engines/vendor_roots.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/keys/key_id.hpp"
#include "core/library/read_file.hpp"
#include "core/prices/prices.hpp"
#include "core/records/transcribe.hpp"
#include "core/transcribe/words.hpp"

namespace core::engines {

using records::EngineChoice;

/// The most bytes of a saved transcription reply (or of a run's record holding its pieces): the
/// most an engine's reply may bring, since a word-timed transcript of a five-hour film is about
/// 20 MB.
inline constexpr library::FileLimit transcription_reply_limit{100'000'000, "a transcription reply"};

/// What an engine is told of the speech: none lets the engine detect or decide.
struct TranscribeHints {
    std::optional<std::string> language;  // a short code, "en" or "zh"
    std::optional<std::uint8_t> speakers;
};

/// Returns the engine's name in messages: "Scribe v2", "AssemblyAI", "Gemini 3.5 Transcribe",
/// "WhisperX" or "the test engine".
std::string_view engine_label(const EngineChoice& engine);

/// Returns the engine's label in a quote ("Scribe v2 · cloud", "Test replay · nothing uploaded").
std::string_view engine_quote_label(const EngineChoice& engine);

/// Returns the engine's key in the price table ("scribe_v2", "fixture"); only the three cloud
/// engines have a row there.
std::string_view engine_price_key(const EngineChoice& engine);

/// Returns the size of the sound a cloud engine is sent for `duration_s` seconds: a 16 kHz mono
/// 16-bit WAV with its 44-byte header, the largest count when that does not fit.
std::uint64_t upload_wav_bytes(double duration_s);

/// Prices transcribing `duration_s` seconds with the engine; none when the price table has no row.
std::optional<prices::Estimate> transcription_cost(const records::Settings& settings,
                                                   const EngineChoice& engine, double duration_s);

/// Returns the key slot a cloud engine needs; none for WhisperX and the test engine.
std::optional<keys::KeyId> engine_key_slot(const EngineChoice& engine);

/// Chooses the engine from the screen's engine name, compared exactly: "assemblyai", "gemini" and
/// "whisperx" name theirs and anything else (none too) is Scribe. When MORV_TRANSCRIBE_FIXTURE is
/// set, the test engine replaying the file it names, whatever the name says.
EngineChoice choose_engine(const std::optional<std::string>& name);

/// Sends the extracted sound (16 kHz mono WAV; its folder keeps the engines' resume records) to
/// the engine and answers its reply, unread; the cloud engines with fixed addresses send under
/// `roots`. Ends with Paused as soon as the control asks.
Result<std::string> transcribe_with_engine(const EngineChoice& engine, const std::filesystem::path& audio,
                                           const TranscribeHints& hints, const VendorRoots& roots,
                                           const jobs::ControlReceiver& control);

/// Reads an engine's reply as heard words; a reply that does not read fails with Json.
Result<transcribe::TimedWords> parse_engine_reply(const EngineChoice& engine, std::string_view reply);

/// Returns a language code as the short code cues are named with: "eng" is "en"; "zho", "chi",
/// "cmn" and "yue" are "zh"; anything else its first two characters, lower-cased.
std::string language_code_short(std::string_view code);

}  // namespace core::engines
