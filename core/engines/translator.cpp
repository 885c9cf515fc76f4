/*
 * Passes a translate request to the translator held in the choice and hands its result back
 * untouched, failures included.
 */
#include "core/engines/translator.hpp"

#include <variant>

#include "core/engines/claude.hpp"
#include "core/engines/fixture.hpp"
#include "core/engines/gemini_translate.hpp"

namespace core::engines {

Result<std::string> run_translator(const records::TranslatorChoice& choice, const translate::TranslateRequest& request,
                                   const VendorRoots& roots, const jobs::ControlReceiver& control) {
    if (const auto* gemini = std::get_if<records::GeminiTranslator>(&choice))
        return gemini_translate(roots.gemini, gemini->model, request, control);
    if (const auto* claude = std::get_if<records::ClaudeTranslator>(&choice))
        return claude_translate(claude->model, request, control);
    // The last case is taken without a test: std::get throws if the choice holds anything else, so
    // a new translator needs its own branch above.
    return fixture_translate(std::get<records::FixtureTranslator>(choice).path, request, control);
}

}  // namespace core::engines
