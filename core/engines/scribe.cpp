#include "core/engines/scribe.hpp"

#include "core/engines/saved_key.hpp"

namespace core::engines {

Result<std::string> scribe_key() {
    return saved_key(keys::KeyId::elevenlabs,
                     "No ElevenLabs key is saved. Add it on this screen or in Settings, then resume.");
}

}  // namespace core::engines
