#include "core/voice/speak.hpp"

#include <algorithm>
#include <variant>

namespace core::voice {

bool wait_or_pause(const jobs::ControlReceiver& control, std::chrono::milliseconds wait) {
    return control.wait_for_pause(wait);
}

SpeakResult voice_speak(const SpeakRequest& request, const jobs::ControlReceiver& control, const PauseWait&) {
    if (control.pause_requested()) return fail(SpeakError::core(CoreError::paused()));
    // Each engine answers here once it is built; until then the job stops with a sentence that
    // says which one is missing, and every line already voiced stays in the cache.
    return fail(SpeakError::core(CoreError::message(
        "Voicing with " + std::string(engine_display_name(request.engine)) + " is not built yet.")));
}

std::string_view engine_display_name(const records::VoiceChoice& engine) {
    if (std::holds_alternative<records::AzureVoice>(engine)) return "Azure Speech";
    if (std::holds_alternative<records::KiriVoice>(engine)) return "Kiri TTS";
    if (std::holds_alternative<records::VoxcpmVoice>(engine)) return "VoxCPM2";
    if (std::holds_alternative<records::VoxcpmLocalVoice>(engine)) return "VoxCPM2 on this computer";
    return "the test engine";
}

std::uint32_t voice_retry_wait_s(std::uint32_t attempt) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(15ull * attempt, 15, 60));
}

}  // namespace core::voice
