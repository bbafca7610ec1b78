#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests.
#
#   cluster.sh start DIR    initdb in a new folder under /tmp, start the server,
#                           write what a test needs to reach it to DIR/cluster.env
#   cluster.sh stop DIR     stop it and remove its folder
#   cluster.sh restart DIR [immediate|fast]
#                           stop it (default: immediate, as a crash) and start it again
#   cluster.sh env DIR [ROLE]
#                           print shell exports for psql (default role: the admin)
#
# DIR/cluster.env holds KEY=VALUE lines, no quoting (see the README of this
# folder). Passwords are only in the pgpass file it names, never on a command
# line or in the environment.
#
# Run as root, the server runs as the "postgres" user (initdb refuses root).
# Options for start, from netns.sh: QPG_NETNS (run the server in that network
# namespace), QPG_LISTEN (its TCP address, default 127.0.0.1), QPG_PEER (the
# client address pg_hba lets in, default 127.0.0.1), QPG_CERT=other (present
# the certificate whose name matches no host of ours).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|restart|env DIR" >&2; exit 2; }
envfile="$dir/cluster.env"
. "$here/common.sh"

# Runs a command as the server's user (in the server's network namespace,
# if it has one), from its folder: the postgres user may not enter ours.
as_server() {
    local run=("$@") user ns
    user="$(fact QPG_RUN_AS)"
    ns="$(fact QPG_NETNS)"
    [ -z "$user" ] || run=(runuser -u "$user" -- "${run[@]}")
    [ -z "$ns" ] || run=(ip netns exec "$ns" "${run[@]}")
    (cd "$(fact QPG_ROOT)" && "${run[@]}")
}

pg_start() {
    as_server "$(fact QPG_BINDIR)/pg_ctl" -D "$(fact QPG_DATA)" -l "$(fact QPG_LOG)" -w -t 60 start >/dev/null
}

pg_stop() { # pg_stop MODE
    as_server "$(fact QPG_BINDIR)/pg_ctl" -D "$(fact QPG_DATA)" -m "$1" -w -t 60 stop >/dev/null
}

# Stops and removes what DIR/cluster.env names; quiet when there is nothing.
stop_cluster() {
    [ -f "$envfile" ] || return 0
    local root; root="$(fact QPG_ROOT)"
    if [ -n "$root" ] && [ -f "$(fact QPG_DATA)/postmaster.pid" ]; then
        pg_stop fast 2>/dev/null || pg_stop immediate 2>/dev/null || true
    fi
    case "$root" in
        /tmp/quitarel-pg.*) rm -rf "$root" ;;
    esac
    rm -f "$envfile"
}

random_hex() { head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

make_certificates() { # make_certificates FOLDER HOST-NAMES-AND-ADDRESSES
    local tls="$1" san="$2"
    mkdir -p "$tls"
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    # The CA the tests trust, and a second one they do not.
    for ca in ca rogue-ca; do
        openssl req -x509 "${ec[@]}" -keyout "$tls/$ca.key" -out "$tls/$ca.crt" -days 30 \
            -subj "/CN=Quitarel test $ca" \
            -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    done
    # server: the names the tests connect by; other: a name nobody connects by.
    local name names
    for name in server other; do
        if [ "$name" = server ]; then names="$san"; else names="DNS:wrong-name.invalid"; fi
        openssl req -new "${ec[@]}" -keyout "$tls/$name.key" -out "$tls/$name.csr" \
            -subj "/CN=${names#*:}" 2>/dev/null
        openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -set_serial "0x$(random_hex)" \
            -days 30 -out "$tls/$name.crt" 2>/dev/null \
            -extfile <(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$names")
        rm -f "$tls/$name.csr"
    done
    chmod 600 "$tls"/*.key
}

start_cluster() {
    mkdir -p "$dir"
    stop_cluster   # a cluster left behind by an interrupted run
    trap '[ $? -eq 0 ] || stop_cluster' EXIT

    local bindir=""
    for d in /usr/lib/postgresql/*/bin; do
        [ -x "$d/initdb" ] && bindir="$d"
    done
    [ -n "$bindir" ] || unavailable "PostgreSQL test cluster" "PostgreSQL's server is not installed (scripts/setup.sh installs it)"
    command -v openssl >/dev/null || unavailable "PostgreSQL test cluster" "openssl is not installed (scripts/setup.sh installs it)"

    local run_as=""
    if [ "$(id -u)" -eq 0 ]; then
        getent passwd postgres >/dev/null || unavailable "PostgreSQL test cluster" "running as root and there is no postgres user to run the server"
        run_as=postgres
    fi

    local listen="${QPG_LISTEN:-127.0.0.1}" peer="${QPG_PEER:-127.0.0.1}"
    local root; root="$(mktemp -d /tmp/quitarel-pg.XXXXXXXX)"
    local data="$root/data" sock="$root/sock" tls="$root/tls" passfile="$root/pgpass" log="$root/log/server.log"
    mkdir -p "$sock" "$root/log"
    chmod 755 "$root"   # mktemp's 0700 would shut the server's user out

    {
        echo "QPG_STATUS=starting"
        echo "QPG_ROOT=$root"
        echo "QPG_DATA=$data"
        echo "QPG_LOG=$root/log/server.log"
        echo "QPG_BINDIR=$bindir"
        echo "QPG_RUN_AS=$run_as"
        echo "QPG_NETNS=${QPG_NETNS:-}"
    } >"$envfile"

    local san="DNS:localhost,IP:$listen"
    [ "$listen" = 127.0.0.1 ] || san="IP:$listen"
    make_certificates "$tls" "$san"
    local cert=server
    [ "${QPG_CERT:-}" = other ] && cert=other

    # Every role's password, in a file only this user reads (libpq ignores a
    # pgpass that others can read).
    local super=quitarel_super admin=quitarel_admin desk=quitarel_desk none=quitarel_none
    local pw_super pw_admin pw_desk pw_none
    pw_super="$(random_hex)"; pw_admin="$(random_hex)"; pw_desk="$(random_hex)"; pw_none="$(random_hex)"
    (
        umask 077
        for r in "$super:$pw_super" "$admin:$pw_admin" "$desk:$pw_desk" "$none:$pw_none"; do
            echo "*:*:*:${r%%:*}:${r#*:}"
        done >"$passfile"
        printf '%s\n' "$pw_super" >"$root/superpw"
    )
    mkdir -p "$data" && chmod 700 "$data"
    [ -z "$run_as" ] || chown -R "$run_as:" "$root/superpw" "$data" "$sock" "$tls" "$root/log"

    as_server "$bindir/initdb" -D "$data" -U "$super" --pwfile="$root/superpw" -A scram-sha-256 \
        -E UTF8 --locale=C >"$root/initdb.log" 2>&1 \
        || { cat "$root/initdb.log" >&2; echo "initdb failed" >&2; exit 1; }
    rm -f "$root/superpw"

    cat >"$data/pg_hba.conf" <<EOF
local     all all                scram-sha-256
hostssl   all all $peer/32    scram-sha-256
hostnossl all all $peer/32    scram-sha-256
EOF
    # Fast and throwaway (fsync off); the server drops a silent client after
    # a few seconds so that a desk cut off mid-transaction frees its locks.
    cat >>"$data/postgresql.conf" <<EOF

listen_addresses = '$listen'
unix_socket_directories = '$sock'
ssl = on
ssl_cert_file = '$tls/$cert.crt'
ssl_key_file = '$tls/$cert.key'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
shared_buffers = 32MB
lc_messages = 'C'
tcp_keepalives_idle = 2
tcp_keepalives_interval = 1
tcp_keepalives_count = 2
tcp_user_timeout = 4000
log_line_prefix = '%m [%p] %q%u@%d '
include_if_exists = 'port.conf'
EOF
    {
        echo "QPG_SOCKET_DIR=$sock"
        echo "QPG_HOST=$listen"
        echo "QPG_HOSTNAME=$([ "$listen" = 127.0.0.1 ] && echo localhost || echo "$listen")"
        echo "QPG_DATABASE=quitarel"
        echo "QPG_SUPERUSER=$super"
        echo "QPG_ADMIN=$admin"
        echo "QPG_DESK=$desk"
        echo "QPG_NORIGHTS=$none"
        echo "QPG_TABLE=probe"
        echo "QPG_PASSFILE=$passfile"
        echo "QPG_CA=$tls/ca.crt"
        echo "QPG_ROGUE_CA=$tls/rogue-ca.crt"
        echo "QPG_CERT_NAMES=$san"
        echo "QPG_SCRIPT=$here/cluster.sh"
    } >>"$envfile"

    # A free port: other test runs on this machine may hold any of them, so
    # take one at random and try another if the server cannot bind it.
    local port tries=0
    while :; do
        port=$((20000 + RANDOM % 40000))
        echo "port = $port" >"$data/port.conf"
        [ -z "$run_as" ] || chown "$run_as:" "$data/port.conf"
        if pg_start; then break; fi
        tries=$((tries + 1))
        if [ $tries -ge 10 ] || ! grep -q 'could not bind\|Address already in use\|could not create any TCP/IP sockets' "$log"; then
            cat "$log" >&2
            echo "the test server did not start" >&2
            exit 1
        fi
        : >"$log"
    done
    echo "QPG_PORT=$port" >>"$envfile"

    # Roles and the desks' table; SQL on standard input, passwords with it.
    PGPASSFILE="$passfile" "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U "$super" -d postgres \
        >/dev/null <<EOF
CREATE ROLE $admin LOGIN CREATEDB PASSWORD '$pw_admin';
CREATE ROLE $desk LOGIN PASSWORD '$pw_desk';
CREATE ROLE $none LOGIN PASSWORD '$pw_none';
CREATE DATABASE quitarel OWNER $admin TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C';
\connect quitarel $admin
CREATE TABLE probe (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, note text);
INSERT INTO probe (note) VALUES ('one'), ('two'), ('three');
GRANT SELECT, INSERT, UPDATE, DELETE ON probe TO $desk;
GRANT USAGE ON SEQUENCE probe_id_seq TO $desk;
EOF
    sed -i 's/^QPG_STATUS=starting$/QPG_STATUS=ready/' "$envfile"
}

case "$cmd" in
    start) start_cluster ;;
    stop) stop_cluster ;;
    restart)
        [ "$(fact QPG_STATUS)" = ready ] || { echo "no cluster in $dir" >&2; exit 1; }
        pg_stop "${3:-immediate}"
        pg_start
        ;;
    env)
        [ "$(fact QPG_STATUS)" = ready ] || { echo "no cluster in $dir" >&2; exit 1; }
        printf 'export PGHOST=%q PGPORT=%q PGDATABASE=%q PGUSER=%q PGPASSFILE=%q\n' \
            "$(fact QPG_SOCKET_DIR)" "$(fact QPG_PORT)" "$(fact QPG_DATABASE)" "${3:-$(fact QPG_ADMIN)}" \
            "$(fact QPG_PASSFILE)"
        ;;
    *) echo "usage: $0 start|stop|restart|env DIR" >&2; exit 2 ;;
esac
