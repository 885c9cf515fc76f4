#pragma once
// What the cloud voice engines' tests share: a waiter that notes each wait and never sleeps, and
// the kind and text of an engine's failure in one line for a table's comparison.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/voice/speak.hpp"

namespace voice_engine_testing {

struct Waits {
    std::vector<std::int64_t> ms;
    bool pause = false;  // answer every wait as ended by a pause
    core::voice::PauseWait waiter() {
        return [this](const core::jobs::ControlReceiver&, std::chrono::milliseconds wait) {
            ms.push_back(wait.count());
            return pause;
        };
    }
};

// "line: ...", "busy: ...", "core: ..." or "audio: <bytes>".
inline std::string outcome(const core::voice::SpeakResult& said) {
    if (said) return "audio: " + *said;
    const auto& e = said.error();
    switch (e.kind) {
        case core::voice::SpeakError::Kind::line_failed: return "line: " + e.text;
        case core::voice::SpeakError::Kind::busy: return "busy: " + e.text;
        case core::voice::SpeakError::Kind::core: return "core: " + e.error.message();
    }
    return "?";
}

}  // namespace voice_engine_testing
