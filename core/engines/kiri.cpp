#include "core/engines/kiri.hpp"

#include "core/engines/env_address.hpp"
#include "core/engines/saved_key.hpp"

namespace core::engines {

Result<KiriEndpoint> kiri_endpoint_and_key() {
    if (auto address = address_from_env("MORV_KIRI_URL"))
        return KiriEndpoint{std::move(*address), std::string(test_server_key)};
    auto key = saved_key(keys::KeyId::kiri,
                         "No Kiri TTS key is saved. Add it on this screen or in Settings, then resume.");
    if (!key) return fail(std::move(key).error());
    return KiriEndpoint{std::string(kiri_root), std::move(*key)};
}

}  // namespace core::engines
