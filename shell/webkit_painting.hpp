#pragma once
// Whether WebKitGTK's web processes paint the page on the CPU, chosen once at start-up.

#include <filesystem>

namespace shell {

/// The variable that tells WebKit's web processes to paint on the CPU ("1") or lets them paint
/// with OpenGL ("0"); they read it from the environment they inherit.
inline constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

/// Returns whether the program should set `cpu_painting_variable` to "1": only when it is not set
/// (`set_value` is null; a value the user set stays as it is) and `device_folder` (/dev/dri) holds
/// no GPU render node ("renderD128", …).
bool needs_cpu_painting(const std::filesystem::path& device_folder, const char* set_value);

}  // namespace shell
