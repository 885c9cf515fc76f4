#include "core/engines/translator.hpp"

#include <variant>

#include "core/engines/gemini_translate.hpp"

namespace core::engines {

Result<std::string> run_translator(const records::TranslatorChoice& choice, const translate::TranslateRequest& request,
                                   const VendorRoots& roots, const jobs::ControlReceiver& control) {
    if (const auto* gemini = std::get_if<records::GeminiTranslator>(&choice))
        return gemini_translate(roots.gemini, gemini->model, request, control);
    if (std::holds_alternative<records::ClaudeTranslator>(choice))
        return fail(CoreError::message("Translating with the claude agent is not built yet. Choose Gemini in Settings."));
    return fail(CoreError::message("The test replay translator is not built yet."));
}

}  // namespace core::engines
