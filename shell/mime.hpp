#pragma once
// The content type of a file, guessed from its name's extension.

#include <string_view>

namespace shell {

/// Returns the MIME type for a file name ("application/octet-stream" when unknown).
std::string_view mime_type_for(std::string_view file_name);

}  // namespace shell
