#include "core/engines/openai_images.hpp"

#include "core/engines/saved_key.hpp"

namespace core::engines {

Result<std::string> openai_key() {
    return saved_key(keys::KeyId::openai, "No OpenAI key is saved. Add it in Settings, then try again.");
}

}  // namespace core::engines
