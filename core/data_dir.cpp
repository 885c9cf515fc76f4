// Where the application's own files live for this user, on each platform.

#include <cstdlib>
#include <string>

#include "core/paths.hpp"

#if defined(_WIN32)
// windows.h first: the shell headers need its types.
#include <windows.h>
//
#include <shlobj.h>
#endif

namespace core {

#if defined(_WIN32)

Result<std::filesystem::path> app_data_dir() {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    if (FAILED(result)) {
        ::CoTaskMemFree(folder);
        return fail(CoreError::message("The application data folder could not be found (error " +
                                       std::to_string(static_cast<unsigned long>(result)) + ")."));
    }
    std::filesystem::path roaming(folder);
    ::CoTaskMemFree(folder);
    return roaming / std::filesystem::path(std::u8string(app_identifier.begin(), app_identifier.end()));
}

#else

Result<std::filesystem::path> app_data_dir() {
    // The base directory rules: a relative or empty XDG_CONFIG_HOME is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::filesystem::path(config) / app_identifier;
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::filesystem::path(home) / ".config" / app_identifier;
    return fail(CoreError::message(
        "The application data folder could not be found: neither XDG_CONFIG_HOME nor HOME is set."));
}

#endif

}  // namespace core
