#!/usr/bin/env bash
# Set-up, build, and run the large-ledger benchmark; prints a plain table.
# Extra arguments go to the benchmark (e.g. --sizes 1000,100000 --repeats 3).
# The ledgers (about 200 MB) are made in a temporary folder and removed.
# The same ledgers and desks are also measured on a PostgreSQL server that
# this script starts (tests/pg/cluster.sh) and removes; QUITAREL_BENCH_SERVER=0
# leaves the server out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# Only the table goes to standard output. The start-up seen from outside runs
# on an X display of its own (Xvfb), with a session bus as a desktop has one.
"$here/scripts/setup.sh" xvfb dbus-daemon >&2
"$here/scripts/build.sh" "$here/build" >&2
export QT_QPA_PLATFORM=offscreen
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c"; done' EXIT
# The offscreen platform still wants a private runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$(mktemp -d)"
    cleanup+=('rm -rf "$XDG_RUNTIME_DIR"')
fi
server=()
if [ "${QUITAREL_BENCH_SERVER:-1}" != 0 ]; then
    pg="$(mktemp -d)"
    cleanup+=('"$here/tests/pg/cluster.sh" stop "$pg" >&2; rm -rf "$pg"')
    "$here/tests/pg/cluster.sh" start "$pg" >&2
    if grep -q '^QPG_STATUS=ready' "$pg/cluster.env"; then
        # As an office's server is set up: PostgreSQL's own defaults for
        # durability and its cache, not the test clusters' shortcuts.
        (eval "$("$here/tests/pg/cluster.sh" env "$pg" quitarel_super)" &&
            psql -qX -v ON_ERROR_STOP=1 -c "ALTER SYSTEM SET fsync = on" -c "ALTER SYSTEM SET synchronous_commit = on" \
                -c "ALTER SYSTEM SET shared_buffers = '128MB'") >&2
        "$here/tests/pg/cluster.sh" restart "$pg" fast >&2
        server=(--cluster "$pg/cluster.env")
    else
        echo "no PostgreSQL server here: the file's figures only" >&2
    fi
fi
"$here/build/bench/quitarel_bench" "${server[@]}" "$@"
