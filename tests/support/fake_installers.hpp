#pragma once
// Fake installers of the helper programs on Linux: a pkcon and a uv that log their command lines
// to $MORV_TEST_LOG ("pkcon ARGS", "uv ARGS") and then run the script they are given, which puts
// fake helpers in place the way the real ones would. The scripts need mkdir and chmod on PATH.
// Also the folders the add-on installers' tests run in, with a fake Python a fake uv's venv step
// puts in place.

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

/// Points the installers at fake programs: HOME at `home`, `bin` (made here) as the helper folder
/// and first on PATH, `log` as MORV_TEST_LOG, and `fake_python` as the Python that a fake uv's
/// venv step puts in place (uv_venv_takes_fake_python).
inline void use_fake_programs(ScopedEnv& env, const std::filesystem::path& home, const std::filesystem::path& bin,
                              const std::filesystem::path& log, const std::filesystem::path& fake_python) {
    std::filesystem::create_directories(bin);
    env.set("HOME", home.string())
        .unset("USERPROFILE")
        .set("MORV_BIN_DIR", bin.string())
        .set("PATH", bin.string() + ":/usr/bin:/bin")
        .set("MORV_TEST_LOG", log.string())
        .set("MORV_TEST_PYTHON", fake_python.string());
}

/// The line of a fake uv whose venv step makes the folder it is given last, with the fake Python
/// of MORV_TEST_PYTHON as that folder's python.
inline const std::string uv_venv_takes_fake_python =
    "if [ \"$1\" = venv ]; then for last; do :; done; mkdir -p \"$last/bin\"; "
    "cp \"$MORV_TEST_PYTHON\" \"$last/bin/python\"; fi\n";

}  // namespace testing_support
