#!/usr/bin/env bash
# Set-up, build, and run the large-ledger benchmark; prints a plain table.
# Extra arguments go to the benchmark (e.g. --sizes 1000,100000 --repeats 3).
# The ledgers (about 200 MB) are made in a temporary folder and removed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# Only the table goes to standard output. The start-up seen from outside runs
# on an X display of its own (Xvfb), with a session bus as a desktop has one.
"$here/scripts/setup.sh" xvfb dbus-daemon >&2
"$here/scripts/build.sh" "$here/build" >&2
export QT_QPA_PLATFORM=offscreen
# The offscreen platform still wants a private runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$(mktemp -d)"
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
"$here/build/bench/quitarel_bench" "$@"
