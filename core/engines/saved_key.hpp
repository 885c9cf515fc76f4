#pragma once
// Reading an engine's saved key right before it calls its service.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/keys/key_id.hpp"

namespace core::engines {

/// Returns the key saved in a slot as it is (an empty saved value too); the given sentence when
/// the slot is empty; the credential store's error unchanged.
Result<std::string> saved_key(keys::KeyId id, std::string_view missing_sentence);

}  // namespace core::engines
