#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a GNOME Keyring of its
# own, created and unlocked here, so the credential-store tests use the real store on a machine
# with no desktop session (CI runs as root, headless) and never touch the user's own keyring.
# Usage: run_with_keyring.sh COMMAND [ARGUMENTS...]
set -eu

for program in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "$program is missing: install the packages dbus and gnome-keyring (scripts/setup.sh does)." >&2
        exit 1
    fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/morv-keyring-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/runtime" "$scratch/data" "$scratch/config" "$scratch/cache"
# The keyring's files and sockets live in the scratch folder only.
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
# Tells the tests that the keyring they see is this throw-away one, which they may empty.
export MORV_PRIVATE_KEYRING=1

status=0
dbus-run-session -- sh -c '
    printf %s morv-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"
' run_with_keyring "$@" || status=$?
exit "$status"
