#!/usr/bin/env bash
# The demo mail network: a client namespace whose resolv.conf names a DNS server that knows the mail
# exchangers of kestrano.test, and the exchangers themselves. Runs only inside the private network
# namespace of tools/private-netns.sh, so nothing it starts can reach any other network.
#
#   demo-network.sh up FOLDER [--stub] [--dhcp]
#                                        build it; its state goes to FOLDER. With --stub the client's
#                                        resolv.conf names a local DNS cache on 127.0.0.53 instead; with
#                                        --dhcp the client has a second link whose address dhclient leases
#                                        from dnsmasq (198.19.0.0/24), with the files of Debian's ifupdown.
#   demo-network.sh exec FOLDER CMD...   run CMD in the client namespace
#   demo-network.sh down FOLDER          stop its servers and remove its namespaces
#
# kestrano.test has three exchangers: mx1 (preference 10, 198.18.0.11) refuses every message with a 554
# greeting; mx2 (20, 198.18.0.12) is a real SMTP server (aiosmtpd) that stores what it takes in
# FOLDER/mail; mx3 (30, 198.18.0.13) is never to be reached. FOLDER/connections.log lists the
# connections in order. The DNS server (dnsmasq) is 198.18.0.1; the client is 198.18.0.2.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3  # the Python that sees Debian's aiosmtpd

domain=kestrano.test
server=198.18.0.1
client=198.18.0.2
refusing=198.18.0.11
accepting=198.18.0.12
unused=198.18.0.13
stub=127.0.0.53
dhcp_server=198.19.0.1

# In a user namespace (a run by an ordinary user) only our own user id is mapped: dnsmasq cannot drop
# to another user there and stays the namespace's root, which is that ordinary user.
dnsmasq_user=()
read -r _ _ mapped </proc/self/uid_map
[ "$mapped" = 4294967295 ] || dnsmasq_user=(--user=root --group=)

fail() {
    echo "demo-network: $*" >&2
    exit 1
}

[ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || fail "run me inside tools/private-netns.sh"
[ $# -ge 2 ] || fail "usage: demo-network.sh up FOLDER [--stub] | exec FOLDER CMD... | down FOLDER"
command=$1
folder=$2
shift 2

names() {
    tag=$(cat "$folder/tag" 2>/dev/null) || fail "$folder holds no demo network"
    srv=$tag-srv
    cli=$tag-cli
}

start_dns() {  # start_dns NAMESPACE LISTEN-ADDRESS [dnsmasq options...]
    local namespace=$1 address=$2
    shift 2
    ip netns exec "$namespace" env --default-signal=INT,TERM dnsmasq "${dnsmasq_user[@]}" --conf-file=/dev/null \
        --no-resolv --no-hosts --no-poll \
        --pid-file="$folder/dnsmasq.pid" --listen-address="$address" --bind-interfaces \
        --local=/test/ --local-ttl=300 \
        --mx-host=$domain,mx1.$domain,10 --mx-host=$domain,mx2.$domain,20 --mx-host=$domain,mx3.$domain,30 \
        --host-record=mx1.$domain,$refusing --host-record=mx2.$domain,$accepting \
        --host-record=mx3.$domain,$unused "$@"
}

# A link of the client whose address dhclient leases from a DHCP server of its own, run as Debian's
# ifupdown runs it; the DNS server it hands out is the demo's, so the lookup goes on as before.
up_dhcp() {
    ip -n "$srv" link add "${tag}d" type veth peer name "${tag}h" netns "$cli"
    ip -n "$srv" addr add "$dhcp_server/24" dev "${tag}d"
    ip -n "$srv" link set "${tag}d" up
    ip -n "$cli" link set "${tag}h" up
    ip netns exec "$srv" env --default-signal=INT,TERM dnsmasq "${dnsmasq_user[@]}" --conf-file=/dev/null \
        --no-resolv --no-hosts \
        --no-poll --no-ping \
        --pid-file="$folder/dhcp.pid" --listen-address=$dhcp_server --bind-interfaces --port=0 \
        --dhcp-range=198.19.0.100,198.19.0.150,255.255.255.0,2m --dhcp-authoritative \
        --dhcp-leasefile="$folder/dhcp.leases" --dhcp-option=option:router,$dhcp_server \
        --dhcp-option=option:dns-server,$server
    echo "${tag}h" >"$folder/dhcp-link"
    ip netns exec "$cli" env --default-signal=INT,TERM dhclient -4 -pf "/run/dhclient.${tag}h.pid" \
        -lf "/var/lib/dhcp/dhclient.${tag}h.leases" "${tag}h" </dev/null >"$folder/dhclient.log" 2>&1 || {
        cat "$folder/dhclient.log" >&2
        fail "dhclient got no lease"
    }
}

up() {
    # Built whole or not at all: an interrupt waits until the network stands, so that the caller's
    # clean-up finds every piece of it. The servers are started with the signals' default actions again.
    trap '' INT TERM
    local resolver=$server dhcp=
    for option in "$@"; do
        case $option in
            --stub) resolver=$stub ;;
            --dhcp) dhcp=yes ;;
            *) fail "unknown option $option" ;;
        esac
    done
    rm -rf "$folder"
    mkdir -p "$folder"
    # Names unique to this network: several may stand side by side in one private namespace.
    printf 'kd%s\n' "$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')" >"$folder/tag"
    names
    mkdir -p "/etc/netns/$cli"
    printf 'nameserver %s\n' "$resolver" >"/etc/netns/$cli/resolv.conf"
    ip netns add "$srv"
    ip netns add "$cli"
    ip -n "$srv" link add "${tag}s" type veth peer name "${tag}c" netns "$cli"
    for address in $server $refusing $accepting $unused; do
        ip -n "$srv" addr add "$address/24" dev "${tag}s"
    done
    ip -n "$cli" addr add "$client/24" dev "${tag}c"
    for namespace in "$srv" "$cli"; do
        ip -n "$namespace" link set lo up
    done
    ip -n "$srv" link set "${tag}s" up
    ip -n "$cli" link set "${tag}c" up
    ip -n "$cli" route add default via "$server"
    if [ "$resolver" = "$stub" ]; then
        start_dns "$cli" "$stub"
    else
        start_dns "$srv" "$server" --except-interface=lo
    fi
    [ -z "$dhcp" ] || up_dhcp
    ip netns exec "$srv" env --default-signal=INT,TERM setsid "$python" "$here/demo/exchangers.py" "$folder" \
        $refusing $accepting $unused </dev/null >"$folder/exchangers.log" 2>&1 &
    echo $! >"$folder/exchangers.pid"
    for _ in $(seq 100); do
        [ -e "$folder/ready" ] && return 0
        kill -0 "$(cat "$folder/exchangers.pid")" 2>/dev/null || break
        sleep 0.05
    done
    cat "$folder/exchangers.log" >&2
    fail "the exchangers did not start"
}

# A daemon that has exited but is not yet reaped by its new parent counts as gone.
running() {
    local state
    state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ]
}

down() {
    trap '' INT TERM  # taken down whole, as it was built
    names
    local link
    link=$(cat "$folder/dhcp-link" 2>/dev/null) || link=
    for pidfile in ${link:+/run/dhclient.$link.pid} "$folder/exchangers.pid" "$folder/dnsmasq.pid" \
        "$folder/dhcp.pid"; do
        local pid
        pid=$(cat "$pidfile" 2>/dev/null) || continue
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            running "$pid" || break
            sleep 0.02
        done
        running "$pid" && kill -9 "$pid" 2>/dev/null
    done
    # Whatever else still runs in the namespaces (a server whose pid file was never written) goes too.
    for namespace in "$cli" "$srv"; do
        # shellcheck disable=SC2046
        kill -9 $(ip netns pids "$namespace" 2>/dev/null) 2>/dev/null || true
    done
    [ -z "$link" ] || rm -f "/run/dhclient.$link.pid" "/var/lib/dhcp/dhclient.$link.leases" \
        "/run/kestrano/dhcp-client.$link"
    ip netns delete "$cli" 2>/dev/null || true
    ip netns delete "$srv" 2>/dev/null || true
    rm -rf "/etc/netns/$cli"
}

case $command in
    up) up "$@" ;;
    exec)
        names
        exec ip netns exec "$cli" "$@"
        ;;
    down) down ;;
    *) fail "unknown command $command" ;;
esac
