/*
 * Fetches the saved Gemini key, supplying the sentence shown when there is none.
 */
#include "core/engines/gemini.hpp"

#include "core/engines/saved_key.hpp"

namespace core::engines {

Result<std::string> gemini_key() {
    return saved_key(keys::KeyId::gemini,
                     "No Gemini key is saved. Add it on this screen or in Settings, then resume.");
}

}  // namespace core::engines
