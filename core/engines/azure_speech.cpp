#include "core/engines/azure_speech.hpp"

#include <algorithm>

namespace core::engines {

Result<std::string> azure_endpoint(std::string_view region) {
    const bool valid = !region.empty() && std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!valid)
        return fail(CoreError::message("`" + std::string(region) +
                                       "` is not an Azure region id (for example southeastasia). Fix it in Settings."));
    return "https://" + std::string(region) + ".tts.speech.microsoft.com";
}

}  // namespace core::engines
