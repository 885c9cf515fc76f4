# shellcheck shell=bash disable=SC2034  # the package lists are read by the scripts that source this
# Shared by ./run, ./test and ./benchmark: sourced, never run on its own.
# Callers have already set `set -euo pipefail`.

MORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORV_JOBS="$(nproc)"

# What the C++ build needs (compilers, CMake, Ninja and the libraries the code links).
MORV_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config ca-certificates
    libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev libcurl4-openssl-dev libre2-dev libsodium-dev libsecret-1-dev libbrotli-dev
    libwebkit2gtk-4.1-dev
)
# Programs the application and its tests start as child processes.
MORV_TOOL_PACKAGES=(ffmpeg yt-dlp)

morv_say() {
    printf '\n==> %s\n' "$*"
}

morv_as_root() {
    if [[ "$(id -u)" -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Installing packages needs root, and sudo is not available. Run this as root." >&2
        exit 1
    fi
}

# Installs the given Debian packages that are not installed yet. A machine that already has
# them all does no network work at all, so repeat runs stay fast and work offline.
morv_install() {
    local missing=() package
    for package in "$@"; do
        if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]]; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    morv_say "Installing ${missing[*]}"
    # No stdin in CI: nothing may ask a question.
    morv_as_root env DEBIAN_FRONTEND=noninteractive apt-get update
    morv_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures (first time, or when options change) and builds one build folder.
# Usage: morv_build <folder> [--target <name>] -- [cmake options...]
morv_build() {
    local dir="$1"
    shift
    local targets=()
    while (($#)) && [[ "$1" != -- ]]; do
        targets+=("$1")
        shift
    done
    (($#)) && shift
    morv_say "Configuring ${dir}"
    cmake -S "$MORV_ROOT" -B "$MORV_ROOT/$dir" -G Ninja "$@"
    morv_say "Building ${dir}"
    cmake --build "$MORV_ROOT/$dir" --parallel "$MORV_JOBS" "${targets[@]}"
}

morv_ctest() {
    local dir="$1"
    morv_say "Testing ${dir}"
    ctest --test-dir "$MORV_ROOT/$dir" --output-on-failure --parallel "$MORV_JOBS"
}

# ---- Front end (web/) -------------------------------------------------------------------------
# The front end is not built yet. When web/ gets its package.json, put `npm ci` and
# `npm run build` in morv_web_build (./run and ./test call it before the C++ build, so the
# application can embed the built files), and Vitest/Playwright in morv_web_test (./test calls
# it after the C++ tests). Add nodejs/npm to MORV_WEB_PACKAGES then.
MORV_WEB_PACKAGES=()

morv_web_build() {
    :
}

morv_web_test() {
    :
}
