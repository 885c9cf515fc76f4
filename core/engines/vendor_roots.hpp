#pragma once
// The API roots of the vendors whose address is fixed: held once by the application, read by the
// key checks and handed to the steps, so that a test can point them all at a server of its own.

#include <string>

#include "core/engines/gemini.hpp"
#include "core/engines/openai_images.hpp"
#include "core/engines/scribe.hpp"

namespace core::engines {

struct VendorRoots {
    std::string elevenlabs{elevenlabs_root};  // version 1, ending in "/v1"
    std::string gemini{gemini_root};          // v1beta, ending in "/v1beta"
    std::string openai{openai_root};          // version 1, ending in "/v1"
};

}  // namespace core::engines
