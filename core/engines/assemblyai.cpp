#include "core/engines/assemblyai.hpp"

#include "core/engines/env_address.hpp"
#include "core/engines/saved_key.hpp"

namespace core::engines {

Result<AssemblyaiClient> assemblyai_client() {
    if (auto address = address_from_env("MORV_ASSEMBLYAI_URL"))
        return AssemblyaiClient{std::move(*address), std::string(test_server_key)};
    auto key = saved_key(keys::KeyId::assemblyai,
                         "No AssemblyAI key is saved. Add it on this screen or in Settings, then resume.");
    if (!key) return fail(std::move(key).error());
    return AssemblyaiClient{std::string(assemblyai_root), std::move(*key)};
}

}  // namespace core::engines
