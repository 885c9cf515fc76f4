#pragma once
// Programs and folders of the build that a test names by a path relative to the test program's
// own folder. The build passes such paths relative rather than whole, so that a test's object is
// the same in every clone of the sources and the compiler cache serves it to each of them.

#include <filesystem>
#include <system_error>

namespace testing_support {

/// Returns `relative` taken from the folder of the running test program.
inline std::filesystem::path beside_this_program(const std::filesystem::path& relative) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / relative).lexically_normal();
}

}  // namespace testing_support
