/*
 * Reads a key slot and folds its two ways of giving no key, a failed read and an empty slot, into
 * one failed result.
 */
#include "core/engines/saved_key.hpp"

#include "core/keys/keys.hpp"

namespace core::engines {

Result<std::string> saved_key(keys::KeyId id, std::string_view missing_sentence) {
    auto key = keys::read_key(id);
    if (!key) return fail(std::move(key).error());
    if (!key->has_value()) return fail(CoreError::message(std::string(missing_sentence)));
    return std::move(**key);
}

}  // namespace core::engines
