#pragma once
// The one way a translate request reaches a translator, chosen by the job's translator choice.

#include <string>

#include "core/engines/vendor_roots.hpp"
#include "core/error.hpp"
#include "core/jobs/control.hpp"
#include "core/records/translate.hpp"
#include "core/translate/prompt.hpp"

namespace core::engines {

/// Hands the request to the translator and answers its reply's bytes exactly as they came. A
/// pause drops the request at once (Paused). Gemini sends to the roots' Gemini root.
Result<std::string> run_translator(const records::TranslatorChoice& choice, const translate::TranslateRequest& request,
                                   const VendorRoots& roots, const jobs::ControlReceiver& control);

}  // namespace core::engines
