#!/usr/bin/env bash
# A PostgreSQL server behind a network the tests can cut: the server runs in
# a network namespace of its own, reached from here over a veth pair.
#
#   netns.sh start DIR     make the namespace and the link, start a cluster
#                          in it (cluster.sh), write DIR/cluster.env
#   netns.sh cut DIR       drop every packet on the server's side of the link
#   netns.sh restore DIR   let them through again
#   netns.sh stop DIR      stop the cluster, remove the namespace and the link
#
# Needs root (CAP_NET_ADMIN), iproute2 and nftables. Only TCP is cut: the
# cluster's Unix socket still reaches the server, so a test can watch it
# while its desks are cut off.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cmd="${1:-}"
dir="${2:-}"
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|cut|restore|stop DIR" >&2; exit 2; }
envfile="$dir/cluster.env"
. "$here/common.sh"

remove_netns() {
    local ns="$1" veth="$2"
    [ -z "$ns" ] || ip netns del "$ns" 2>/dev/null || true
    [ -z "$veth" ] || ip link del "$veth" 2>/dev/null || true
}

stop_all() {
    [ -f "$envfile" ] || return 0
    local ns veth
    ns="$(fact QPG_NETNS)"
    veth="$(fact QPG_VETH)"
    "$here/cluster.sh" stop "$dir"
    remove_netns "$ns" "$veth"
}

# The table that cuts; deleting it restores.
cut_rules() {
    cat <<EOF
table inet quitarel_cut {
    chain input { type filter hook input priority -100; policy accept; iifname "$1" drop; }
    chain output { type filter hook output priority -100; policy accept; oifname "$1" drop; }
}
EOF
}

case "$cmd" in
    start)
        mkdir -p "$dir"
        stop_all
        [ "$(id -u)" -eq 0 ] || unavailable "network namespace for the tests" "making a network namespace needs root (CAP_NET_ADMIN)"
        command -v ip >/dev/null || unavailable "network namespace for the tests" "iproute2 is not installed (scripts/setup.sh installs it)"
        command -v nft >/dev/null || unavailable "network namespace for the tests" "nftables is not installed (scripts/setup.sh installs it)"

        # Names of at most 15 characters, one set per run; a /30 in
        # 10.213.0.0/16 that no interface here uses yet.
        id="$(printf '%04x%02x' $(($$ % 65536)) $((RANDOM % 256)))"
        ns="qpg$id" host_if="qpgh$id" ns_if="qpgn$id"
        for _ in 1 2 3 4 5 6 7 8; do
            net="10.213.$((RANDOM % 256)).$(((RANDOM % 64) * 4))"
            ip -4 -o addr show | grep -q " ${net%.*}\.$((${net##*.} + 1))/" || break
        done
        host_ip="${net%.*}.$((${net##*.} + 1))" ns_ip="${net%.*}.$((${net##*.} + 2))"

        # Anything short of a ready server takes the namespace away again.
        trap '[ "$(fact QPG_STATUS)" = ready ] || remove_netns "$ns" "$host_if"' EXIT
        ip netns add "$ns" || unavailable "network namespace for the tests" "ip netns add failed (no CAP_NET_ADMIN here?)"
        ip link add "$host_if" type veth peer name "$ns_if"
        ip link set "$ns_if" netns "$ns"
        ip addr add "$host_ip/30" dev "$host_if"
        ip link set "$host_if" up
        ip -n "$ns" addr add "$ns_ip/30" dev "$ns_if"
        ip -n "$ns" link set "$ns_if" up
        ip -n "$ns" link set lo up
        # nf_tables must work in the namespace before anything relies on it.
        ip netns exec "$ns" nft list ruleset >/dev/null || unavailable "network namespace for the tests" "nftables does not work in a network namespace here"

        QPG_NETNS="$ns" QPG_LISTEN="$ns_ip" QPG_PEER="$host_ip" "$here/cluster.sh" start "$dir"
        {
            echo "QPG_VETH=$host_if"
            echo "QPG_NETNS_IF=$ns_if"
            echo "QPG_CLIENT_ADDR=$host_ip"
            echo "QPG_NETNS_SCRIPT=$here/netns.sh"
        } >>"$envfile"
        ;;
    cut)
        cut_rules "$(fact QPG_NETNS_IF)" | ip netns exec "$(fact QPG_NETNS)" nft -f -
        ;;
    restore)
        ip netns exec "$(fact QPG_NETNS)" nft delete table inet quitarel_cut 2>/dev/null || true
        ;;
    stop) stop_all ;;
    *) echo "usage: $0 start|cut|restore|stop DIR" >&2; exit 2 ;;
esac
