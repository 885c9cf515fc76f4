#pragma once
// The Azure Speech voice engine: the text-to-speech address of the user's region.

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core::engines {

/// Returns the region's text-to-speech address (https, no path, no trailing "/").
///
/// The region id goes into a host name, so it must be lower-case letters and digits only; it is
/// taken exactly as the settings hold it, neither trimmed nor lower-cased.
Result<std::string> azure_endpoint(std::string_view region);

}  // namespace core::engines
