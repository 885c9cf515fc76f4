# shellcheck shell=bash disable=SC2034  # the package lists are read by the scripts that source this
# Shared by ./run, ./test and ./benchmark: sourced, never run on its own.
# Callers have already set `set -euo pipefail`.

MORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORV_JOBS="${MORV_JOBS:-$(nproc)}"

# What the C++ build needs (compilers, CMake, Ninja and the libraries the code links). ccache
# keeps compiled objects in the user's cache folder, so a rebuild, and a fresh clone elsewhere,
# compiles only what changed.
MORV_BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config ca-certificates ccache lld
    libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev libcurl4-openssl-dev libre2-dev libsodium-dev libsecret-1-dev libbrotli-dev
    libcpp-httplib-dev
    libwebkit2gtk-4.1-dev
)
# Only the benchmarks (./benchmark, and ./test's benchmarks stage) need these: the JSON libraries
# our own reader and writer are measured against.
MORV_BENCH_PACKAGES=(nlohmann-json3-dev libsimdjson-dev)
# Programs the application and its tests start as child processes. The credential-store tests
# run in a private D-Bus session (dbus-run-session) with a GNOME Keyring of their own.
MORV_TOOL_PACKAGES=(ffmpeg yt-dlp python3 dbus-bin dbus-daemon gnome-keyring)
MORV_TOOL_PACKAGES+=(python3-numpy)  # the local voice worker's script, run by the tests with a stand-in model
# The window's media: WebKitGTK plays <video> and <audio> through GStreamer, which needs these
# plugins for H.264, AAC and Opus (named one by one: a set-up without recommended packages
# leaves some out, and every player then stays black and silent). The end-to-end tests drive
# the real window through WebKitWebDriver on a virtual display.
MORV_TOOL_PACKAGES+=(
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl gstreamer1.0-libav
    webkit2gtk-driver xvfb xauth
)
MORV_TOOL_PACKAGES+=(fonts-noto-core)  # Noto Sans Khmer, the font of burnt subtitles
MORV_TOOL_PACKAGES+=(curl)  # the floor the cloud engines' upload benchmarks are measured against
MORV_TOOL_PACKAGES+=(locales)  # localedef and the locales' sources, for the tests' comma locale
MORV_TOOL_PACKAGES+=(ntfs-3g)  # mkntfs and ntfs-3g: a drive with Windows' name rules for the film-name tests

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

# Makes the locale the tests write numbers under, one with a decimal comma (de_DE.UTF-8), which a
# Debian without it configured does not have. A machine that has it already does nothing.
morv_make_test_locale() {
    # grep reads the whole list (no -q), so that locale never writes into a closed pipe.
    if locale -a 2>/dev/null | grep -x 'de_DE\.utf8' >/dev/null; then
        return 0
    fi
    morv_say "Making the locale de_DE.UTF-8"
    morv_as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

# Everything ./test installs: the packages of the build, the benchmarks, the tools and the front
# end, and the tests' comma locale.
morv_install_for_tests() {
    morv_install "${MORV_BUILD_PACKAGES[@]}" "${MORV_BENCH_PACKAGES[@]}" "${MORV_TOOL_PACKAGES[@]}" \
        "${MORV_WEB_PACKAGES[@]}"
    morv_make_test_locale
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
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
        # Paths under the clone's root are hashed relative to it, so another clone hits the cache
        # (CMakeLists.txt maps the root out of the debug information for the same reason). One
        # cache in the user's cache folder serves every clone, unless the caller names another.
        export CCACHE_BASEDIR="$MORV_ROOT"
        export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    morv_say "Configuring ${dir}"
    cmake -S "$MORV_ROOT" -B "$MORV_ROOT/$dir" -G Ninja "${launcher[@]}" "$@"
    morv_say "Building ${dir}"
    cmake --build "$MORV_ROOT/$dir" --parallel "$MORV_JOBS" "${targets[@]}"
}

# ---- Stage times ------------------------------------------------------------------------------
# `morv_stage <name> <command...>` runs one stage of a script and notes how long it took;
# `morv_stage_times` prints them all (a script calls it on exit, so a failed run shows them too,
# with the stage it stopped in).
MORV_STAGE_TIMES=()
MORV_STAGE_NOW=""
MORV_STAGE_START=0

# Whole milliseconds since the epoch (bash 5's clock, without starting a program).
morv_now_ms() {
    local now="${EPOCHREALTIME/[.,]/}"
    echo $((now / 1000))
}

morv_stage() {
    MORV_STAGE_NOW="$1"
    MORV_STAGE_START="$(morv_now_ms)"
    shift
    "$@"
    MORV_STAGE_TIMES+=("$MORV_STAGE_NOW|$(($(morv_now_ms) - MORV_STAGE_START))|")
    MORV_STAGE_NOW=""
}

morv_stage_times() {
    local entries=("${MORV_STAGE_TIMES[@]}") entry name ms note seconds total=0
    if [[ -n "$MORV_STAGE_NOW" ]]; then
        entries+=("$MORV_STAGE_NOW|$(($(morv_now_ms) - MORV_STAGE_START))|stopped here")
    fi
    ((${#entries[@]} > 0)) || return 0
    morv_say "Time by stage (${MORV_JOBS} jobs)"
    for entry in "${entries[@]}"; do
        IFS='|' read -r name ms note <<<"$entry"
        total=$((total + ms))
        seconds=$(((ms + 500) / 1000))
        printf '    %-18s %3d:%02d%s\n' "$name" $((seconds / 60)) $((seconds % 60)) "${note:+  ($note)}"
    done
    seconds=$(((total + 500) / 1000))
    printf '    %-18s %3d:%02d\n' "total" $((seconds / 60)) $((seconds % 60))
}

# ---- Tests ------------------------------------------------------------------------------------
# `morv_ctest <folder> [ctest options]` runs one build's tests; `morv_slowest_tests` prints the
# ten slowest of each folder tested so far, from the log ctest keeps of its last run, and of the
# browser tests once they ran (a script calls it on exit, like the stage times).
MORV_CTEST_DIRS=()

morv_ctest() {
    local dir="$1"
    shift
    MORV_CTEST_DIRS+=("$dir")
    morv_say "Testing ${dir}"
    ctest --test-dir "$MORV_ROOT/$dir" --output-on-failure --parallel "$MORV_JOBS" "$@"
}

morv_slowest_tests() {
    local dir log
    for dir in "${MORV_CTEST_DIRS[@]}"; do
        log="$MORV_ROOT/$dir/Testing/Temporary/LastTest.log"
        [[ -f "$log" ]] || continue
        morv_say "Slowest tests of ${dir}"
        # Each test's part of the log opens with "<n>/<count> Test: <name>" and gives its
        # "Test time = <seconds> sec".
        awk '/^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, ": ") + 2) }
             /^Test time = / { printf "%10.1f s  %s\n", $4, name }' "$log" | sort -rn | awk 'NR <= 10'
    done
    # The browser tests' results, as Vitest's JSON reporter wrote them in this run.
    if [[ -n "$MORV_WEB_RESULTS" && -f "$MORV_WEB_RESULTS" ]]; then
        morv_say "Slowest tests of the front end in Chromium"
        node -e '
            const { testResults } = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
            const file = (name) => name.slice(name.lastIndexOf("/") + 1);
            const all = testResults.flatMap((f) => f.assertionResults.map((t) => [t.duration ?? 0, `${file(f.name)} > ${t.fullName}`]));
            for (const [ms, name] of all.sort((a, b) => b[0] - a[0]).slice(0, 10))
                console.log(`${(ms / 1000).toFixed(1).padStart(10)} s  ${name}`);
        ' "$MORV_WEB_RESULTS" || true
    fi
}

# ---- Benchmarks -------------------------------------------------------------------------------
# `morv_bench_short <folder> [benchmark options...]` runs every benchmark of <folder>'s benchmark
# program once in the short mode (MORV_BENCH_SHORT=1: small data and a round or two, each timed
# for a moment only), to see that each still runs to its end. It fails when a benchmark stopped
# with an error (the program then exits with 1, see bench/main.cpp), crashed or did not start;
# the figures, which say nothing at that size, never fail it.
morv_bench_short() {
    local dir="$MORV_ROOT/$1"
    shift
    MORV_BENCH_SHORT=1 "$dir/bench/morv_bench" --benchmark_min_time=0.01 "$@"
}

# `morv_bench_check <folder>` is ./test's benchmarks stage: it builds the benchmark program in
# <folder> (the build the tests ran, with the benchmarks added; they are built only by name), checks
# that a benchmark's error fails it, then runs each C++ benchmark and each of the front end's once
# in the short mode.
morv_bench_check() {
    local folder="$1" rc=0 log="$MORV_ROOT/$1/bench-error-check.log"
    morv_build "$folder" --target morv_bench -- -DMORV_BENCH=ON
    morv_say "Checking that a benchmark stopped by an error fails the run"
    # With no display and no Xvfb to start one, the start-up benchmark stops with an error at once.
    (
        unset DISPLAY
        PATH=/nonexistent
        morv_bench_short "$folder" --benchmark_filter='^BM_StartupToFirstPaint'
    ) >"$log" 2>&1 || rc=$?
    if ((rc != 1)) || ! grep -q "ERROR OCCURRED" "$log"; then
        echo "A benchmark that stopped with an error ended the benchmark program with exit status ${rc}, not 1 (see ${log})." >&2
        return 1
    fi
    morv_say "Running each benchmark once, small"
    morv_bench_short "$folder"
    morv_say "Running each of the front end's benchmarks once, small"
    (cd "$MORV_ROOT/web" && MORV_BENCH_SHORT=1 npm run bench)
}

# ---- Rebuild check ----------------------------------------------------------------------------
# `morv_rebuild_check <folder>` runs the front end's build and the build of <folder> once more,
# as a second ./run does, and fails unless they leave the built page, the asset table and the
# program as they were and Ninja finds no work to do. Then, on a copy of the front end (so
# the real build stays as the tests found it), it edits one stylesheet and checks that the page is
# built again and embeds into a new asset table, while the copy as it was embeds into the same one
# without writing it.
morv_rebuild_mtimes() {
    find "$MORV_ROOT/web/dist" "$1/shell/embedded_asset_table.cpp" "$1/app/morvell" -printf '%p %T@\n' | LC_ALL=C sort
}

morv_rebuild_check() {
    local dir="$MORV_ROOT/$1" before after copy table="$1/shell/embedded_asset_table.cpp"
    local embed="$dir/shell/embed_assets"
    before="$(morv_rebuild_mtimes "$dir")"
    morv_web_build
    # The second build's own report: a dry run (ninja -n) always lists the check of the globbed
    # folders and a CMake run after it, as it cannot know that the check would find them unchanged.
    morv_build "$1" -- | tee "$dir/rebuild-check.log"
    after="$(morv_rebuild_mtimes "$dir")"
    if [[ "$before" != "$after" ]]; then
        echo "Building again with nothing changed wrote these files anew:" >&2
        diff <(echo "$before") <(echo "$after") >&2 || true
        return 1
    fi
    if ! grep -q '^ninja: no work to do' "$dir/rebuild-check.log"; then
        echo "Building again with nothing changed found work to do (see ${dir}/rebuild-check.log)." >&2
        return 1
    fi

    copy="$(mktemp -d "${TMPDIR:-/tmp}/morvell-rebuild-XXXXXX")"
    mkdir "$copy/web"
    # Modification times kept to the nanosecond (the POSIX format), so the copy is as built as the
    # front end itself.
    tar -C "$MORV_ROOT/web" --exclude=./node_modules --format=posix -cf - . | tar -C "$copy/web" -xpf -
    ln -s "$MORV_ROOT/web/node_modules" "$copy/web/node_modules"
    cp -p "$MORV_ROOT/$table" "$copy/table.cpp"
    before="$(stat -c "%n %y" "$copy/table.cpp" "$copy/web/dist/index.html")"
    morv_web_build_in "$copy/web"
    "$embed" "$copy/web/dist" "$copy/table.cpp"
    if [[ "$(stat -c "%n %y" "$copy/table.cpp" "$copy/web/dist/index.html")" != "$before" ]]; then
        echo "The front end's build, or the embedding of an unchanged page, wrote its files anew in ${copy}." >&2
        return 1
    fi
    printf '\n.morv-rebuild-check { color: red; }\n' >>"$copy/web/src/styles/base.css"
    morv_web_build_in "$copy/web"
    if ! grep -rq 'morv-rebuild-check' "$copy/web/dist/assets"; then
        echo "An edited stylesheet of the front end was not built again (see ${copy})." >&2
        return 1
    fi
    "$embed" "$copy/web/dist" "$copy/table.cpp"
    if cmp -s "$copy/table.cpp" "$MORV_ROOT/$table"; then
        echo "The page built from an edited stylesheet was not embedded again (see ${copy})." >&2
        return 1
    fi
    rm -rf "$copy"
    morv_say "A second build with nothing changed wrote nothing; an edited front end is built and embedded again"
}

# ---- Front end (web/) -------------------------------------------------------------------------
# Node.js and npm build the front end with Vite; Debian's Chromium runs its browser tests. A
# Node.js package that brings its own npm (NodeSource's does) conflicts with Debian's npm
# package, so npm is asked for only while no npm is on the machine.
MORV_WEB_PACKAGES=(nodejs chromium)
if ! command -v npm >/dev/null 2>&1; then
    MORV_WEB_PACKAGES+=(npm)
fi

# Vite 7 needs Node.js 20.19 or newer; an older one fails deep inside the build, so say so first.
morv_web_check_node() {
    local version major minor
    version="$(node --version 2>/dev/null || true)"
    version="${version#v}"
    major="${version%%.*}"
    minor="${version#*.}"
    minor="${minor%%.*}"
    if [[ -z "$version" ]] || ((major < 20 || (major == 20 && minor < 19))); then
        echo "The front end needs Node.js 20.19 or newer, and this machine has ${version:-none}." >&2
        echo "Install a newer Node.js (with its npm), then run this again." >&2
        exit 1
    fi
}

# What the built page is made of: every file of the front end's folder but its packages and its
# built files (the sources, the tests and benches the type check reads, the configuration and the
# lock file of the packages), each with its name, hashed into one line; and a second line for the
# built files as they stand (names, sizes and modification times), so that a page built by hand
# from other sources since is not taken for this one.
morv_web_inputs() {
    (cd "$1" && find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f ! -name .dist-inputs -print0 |
        LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum)
    morv_web_built "$1"
}

morv_web_built() {
    # A fresh clone has no built page yet (and find fails on a missing folder).
    if [[ ! -d "$1/dist" ]]; then
        echo "not built"
        return 0
    fi
    (cd "$1" && find dist -type f -printf '%P %s %T@\n' | LC_ALL=C sort | sha256sum)
}

# Installs the front end's packages when web/node_modules is missing or older than the lock
# file, then builds the page into web/dist (./run and ./test call this before the C++ build,
# so the application can embed the built files). The build is skipped while web/dist holds the
# page built from the same inputs (noted in web/.dist-inputs once a build succeeds), so a run
# with nothing changed embeds, compiles and links nothing again.
morv_web_build() {
    morv_web_build_in "$MORV_ROOT/web"
}

morv_web_build_in() {
    local web="$1" inputs
    morv_web_check_node
    if [[ ! -d "$web/node_modules" || "$web/package-lock.json" -nt "$web/node_modules" ]]; then
        morv_say "Installing the front end's packages"
        (cd "$web" && npm ci --no-audit --no-fund)
        touch "$web/node_modules"
    fi
    inputs="$(morv_web_inputs "$web")"
    if [[ -f "$web/dist/index.html" && -f "$web/.dist-inputs" && "$(<"$web/.dist-inputs")" == "$inputs" ]]; then
        morv_say "The front end is built and unchanged"
        return 0
    fi
    morv_say "Building the front end"
    rm -f "$web/.dist-inputs"
    (cd "$web" && npm run build)
    printf '%s\n%s\n' "$(head -n 1 <<<"$inputs")" "$(morv_web_built "$web")" >"$web/.dist-inputs"
}

# The front end's tests: its modules checked for import circles (a circle fails the stage and is
# named), the logic with Vitest, then the frame and the shared parts in headless Chromium against
# the built page.
MORV_WEB_RESULTS=""

morv_web_test() {
    local web="$MORV_ROOT/web"
    morv_say "Looking for import circles in the front end"
    (cd "$web" && npm run --silent check:imports)
    morv_say "Testing the front end"
    (cd "$web" && npm test)
    morv_say "Testing the front end in Chromium"
    MORV_WEB_RESULTS="$MORV_ROOT/build/web-browser-tests.json"
    rm -f "$MORV_WEB_RESULTS"
    (cd "$web" && npm run test:browser -- --reporter=default --reporter=json --outputFile.json="$MORV_WEB_RESULTS")
}
