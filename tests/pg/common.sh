# What cluster.sh and netns.sh share; sourced, with $envfile set.

# What a developer set for libpq must not change what the scripts do.
for v in $(compgen -e); do
    case "$v" in PG*) unset "$v" ;; esac
done

fact() { # fact KEY: a value from $envfile
    sed -n "s/^$1=//p" "$envfile" 2>/dev/null | head -n 1
}

# unavailable WHAT REASON: the server cannot be had here for a reason
# outside the project. Outside CI its tests are then skipped, with the
# reason; in CI they must run, so this fails.
unavailable() {
    if [ -n "${CI:-}" ]; then
        echo "$1: $2 (failing: CI must run these tests)" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$envfile")"
    printf 'QPG_STATUS=unavailable\nQPG_REASON=%s\n' "$2" >"$envfile"
    echo "$1 unavailable, its tests will be skipped: $2" >&2
    exit 0
}
