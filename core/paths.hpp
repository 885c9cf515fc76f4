#pragma once
// The one test by which two paths count as the same when records are matched.

#include <filesystem>

namespace core {

/// Compares two paths component by component with the Windows path rules, on every platform.
///
/// Both separators split names (only the backslash in verbatim \\?\ paths); repeated and
/// trailing separators and "." names are ignored (a leading "." of a relative path is kept);
/// a drive letter compares without case, everything else byte for byte.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace core
