#pragma once
// Fake installers of the helper programs on Linux: a pkcon and a uv that log their command lines
// to $MORV_TEST_LOG ("pkcon ARGS", "uv ARGS") and then run the script they are given, which puts
// fake helpers in place the way the real ones would. The scripts need mkdir and chmod on PATH.

#include <filesystem>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace testing_support {

/// Returns a script line that makes the file `target` (a shell word, quoted as the caller needs) a
/// helper that prints `version` whatever it is asked.
inline std::string installs_helper(const std::string& target, const std::string& version) {
    return "mkdir -p \"$(dirname " + target + ")\" && printf '#!/bin/sh\\necho \"" + version + "\"\\n' > " + target +
           " && chmod +x " + target + "\n";
}

/// Returns the line with which a fake uv puts yt-dlp in this user's folder it was told of.
inline std::string uv_installs_ytdlp(const std::string& version) {
    return installs_helper("\"$UV_TOOL_BIN_DIR/yt-dlp\"", version);
}

/// Writes a fake pkcon into `folder`; its verb is $2 (after --noninteractive).
inline void write_fake_pkcon(const std::filesystem::path& folder, const std::string& body) {
    write_program(folder / "pkcon", "echo \"pkcon $*\" >> \"$MORV_TEST_LOG\"\n" + body);
}

/// Writes a fake uv into `folder`; its verb is $2 (after tool).
inline void write_fake_uv(const std::filesystem::path& folder, const std::string& body) {
    write_program(folder / "uv", "echo \"uv $*\" >> \"$MORV_TEST_LOG\"\n" + body);
}

}  // namespace testing_support
