#pragma once
// The slots in which the application keeps the user's API keys and the publishing sites'
// passwords. A slot's name is also its credential's user name in the credential store.

#include <array>
#include <string_view>

#include "core/json/record.hpp"

namespace core::keys {

enum class KeyId {
    elevenlabs,
    assemblyai,
    gemini,
    azure_speech,
    huggingface,
    kiri,
    orvanta_max,
    telmaro_drama,
    openai,
};
constexpr auto describe(std::type_identity<KeyId>) {
    using namespace core::json;
    return enumeration<KeyId>("KeyId", {{"elevenlabs", KeyId::elevenlabs},
                                        {"assemblyai", KeyId::assemblyai},
                                        {"gemini", KeyId::gemini},
                                        {"azure_speech", KeyId::azure_speech},
                                        {"huggingface", KeyId::huggingface},
                                        {"kiri", KeyId::kiri},
                                        {"orvanta_max", KeyId::orvanta_max},
                                        {"telmaro_drama", KeyId::telmaro_drama},
                                        {"openai", KeyId::openai}});
}

/// Every slot, in slot order.
inline constexpr std::array<KeyId, 9> all_key_ids = {
    KeyId::elevenlabs, KeyId::assemblyai,  KeyId::gemini,        KeyId::azure_speech, KeyId::huggingface,
    KeyId::kiri,       KeyId::orvanta_max, KeyId::telmaro_drama, KeyId::openai,
};

/// Returns the slot's name ("azure_speech").
constexpr std::string_view key_name(KeyId id) {
    switch (id) {
        case KeyId::elevenlabs:
            return "elevenlabs";
        case KeyId::assemblyai:
            return "assemblyai";
        case KeyId::gemini:
            return "gemini";
        case KeyId::azure_speech:
            return "azure_speech";
        case KeyId::huggingface:
            return "huggingface";
        case KeyId::kiri:
            return "kiri";
        case KeyId::orvanta_max:
            return "orvanta_max";
        case KeyId::telmaro_drama:
            return "telmaro_drama";
        case KeyId::openai:
            return "openai";
    }
    return "";
}

}  // namespace core::keys
