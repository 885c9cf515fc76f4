#pragma once
// The content type of a file, guessed from its name's extension.

#include <string_view>

namespace shell {

/// Returns the MIME type for a file name ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view file_name);

/// Tells whether a document of this type can run script when opened on its own: HTML, SVG and
/// the XML types (parameters such as "; charset=utf-8" are ignored).
bool can_run_script(std::string_view mime_type);

}  // namespace shell
