#pragma once
// The Kiri TTS voice engine: where it sends and with which key.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// The Kiri TTS API, version 1.
inline constexpr std::string_view kiri_root = "https://api.kiritts.com/v1";

/// The address every Kiri request starts with, and the key it carries.
struct KiriEndpoint {
    std::string base;  // no trailing "/"
    std::string key;   // sent as "Bearer {key}"
};

/// Returns the Kiri address and key: MORV_KIRI_URL with a test key when it is set (no saved key
/// is read then), else the vendor's root with the saved key.
Result<KiriEndpoint> kiri_endpoint_and_key();

}  // namespace core::engines
