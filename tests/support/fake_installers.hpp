#pragma once
// Fake installers of the helper programs on Linux: a pkcon and a uv that log their command lines
// to $MORV_TEST_LOG ("pkcon ARGS", "uv ARGS") and then run the script they are given, which puts
// fake helpers in place the way the real ones would. The scripts need mkdir and chmod on PATH.
// Also the folders the add-on installers' tests run in, with a fake Python a fake uv's venv step
// puts in place.

#include <filesystem>
#include <string>
#include <vector>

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

/// What a stand-in PackageKit holds of the ffmpeg package, and how its transactions end.
struct FfmpegPackage {
    // The version installed, and the newest one the repositories hold; empty for none.
    std::string installed;
    std::string newest;
    enum class Transaction {
        done,     // the newest version is put in place
        refused,  // the transaction never ran (the user refused the authorisation)
        failed,   // it ran and failed, and pkcon still ends well
    };
    Transaction transaction = Transaction::done;
    // Package ids of other updates the system has ("ffmpeg-doc-7:5.1.7-0+deb12u1.all").
    std::vector<std::string> other_updates;
    // The version the programs a transaction puts in place print, for a distribution whose ffmpeg
    // prints no package release ("5.1.6" of 5.1.6-0+deb12u1 and of 5.1.6-0+deb12u2 alike); empty
    // for the package's own version.
    std::string prints;
};

/// Writes into `folder` a pkcon that answers as PackageKit's own client does, with its plain
/// output (standard output not a terminal), for `get-updates`, `update ffmpeg` and `install ffmpeg`
/// of the package as `package` describes it; a transaction that is done puts ffmpeg and ffprobe of
/// the newest version into `programs` and leaves that version installed, in a file beside the
/// stand-in, for the runs that follow. `first` runs before it answers. Its command lines are
/// logged as write_fake_pkcon logs them.
inline void write_packagekit_pkcon(const std::filesystem::path& folder, const std::filesystem::path& programs,
                                   const FfmpegPackage& package, const std::string& first = "") {
    std::filesystem::create_directories(folder);
    write_file(folder / "pkcon.installed", package.installed + "\n");
    std::string others;
    for (const auto& id : package.other_updates) others += "    echo 'Normal       " + id + " (debian)'\n";
    if (!package.other_updates.empty()) others += "    listed=yes\n";
    const char* transaction = package.transaction == FfmpegPackage::Transaction::done      ? "done"
                              : package.transaction == FfmpegPackage::Transaction::refused ? "refused"
                                                                                            : "failed";
    write_fake_pkcon(folder, first + "newest='" + package.newest + "'\nprints='" + package.prints +
                                 "'\ntransaction=" + transaction + "\nprograms='" + programs.string() + "'\n" +
                                 R"SH(installed=
read -r installed < "${0%/*}/pkcon.installed"
# A name is resolved among the packages not installed, the newest of each: with
# nothing newer there is no such package.
nothing_available() {
  echo 'Package not found: ffmpeg'
  echo "Command failed: $1: No packages were found"
}
run_transaction() {
  printf 'Transaction:\t%s\n' "$1"
  printf 'Status: \tWaiting in queue\n'
  if [ "$transaction" = refused ]; then
    echo 'Results:'
    echo 'Fatal error: Failed to obtain authentication.'
    exit 7
  fi
  printf 'Status: \tDownloading packages\n'
  printf 'Package:\tffmpeg-7:%s.amd64\n' "$newest"
  if [ "$transaction" = failed ]; then
    echo 'Results:'
    echo "The transaction failed: package-download-failed, Failed to fetch ffmpeg_${newest}_amd64.deb  404  Not Found"
    exit 0
  fi
  for p in ffmpeg ffprobe; do
    printf '#!/bin/sh\necho "%s version %s Copyright (c) 2000-2024 the FFmpeg developers"\n' "$p" "${prints:-$newest}" > "$programs/$p"
    chmod +x "$programs/$p"
  done
  printf '%s\n' "$newest" > "${0%/*}/pkcon.installed"
  printf 'Status: \tFinished\n'
  echo 'Results:'
  exit 0
}
case $2 in
  get-updates)
    printf 'Transaction:\tGetting updates\n'
    printf 'Status: \tFinished\n'
    echo 'Results:'
    listed=
    if [ -n "$installed" ] && [ -n "$newest" ] && [ "$installed" != "$newest" ]; then
      echo "Security     ffmpeg-7:$newest.amd64 (debian-security)"
      listed=yes
    fi
)SH" + others + R"SH(    if [ -z "$listed" ]; then
      echo 'There are no updates available at this time.'
      exit 5
    fi
    exit 0 ;;
  update)
    if [ -z "$newest" ] || [ "$installed" = "$newest" ]; then
      nothing_available 'This tool could not find the package'
      exit 1
    fi
    run_transaction 'Updating packages' ;;
  install)
    if [ -z "$newest" ] || [ "$installed" = "$newest" ]; then
      nothing_available 'This tool could not find any available package'
      exit 4
    fi
    run_transaction 'Installing packages' ;;
esac
echo "Command failed: Option '$2' is not supported"
exit 1
)SH");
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
