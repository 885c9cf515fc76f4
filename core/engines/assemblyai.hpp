#pragma once
// The AssemblyAI speech-to-text engine: where it sends and with which key.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// The AssemblyAI API, version 2.
inline constexpr std::string_view assemblyai_root = "https://api.assemblyai.com/v2";

/// The address every AssemblyAI request starts with, and the key it carries.
struct AssemblyaiClient {
    std::string base;  // no trailing "/"
    std::string key;   // sent bare in "authorization"
};

/// Returns the AssemblyAI address and key: MORV_ASSEMBLYAI_URL with a test key when it is set
/// (no saved key is read then), else the vendor's root with the saved key.
Result<AssemblyaiClient> assemblyai_client();

}  // namespace core::engines
