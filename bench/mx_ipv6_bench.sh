#!/usr/bin/env bash
# The MX lookup over IPv6 as whole processes: kestrano-cli mx with a resolv.conf whose only name server
# is IPv6 (a unique local address), beside dig -6 MX at the same dnsmasq, in the same run; and the same
# pair over IPv4 at the same dnsmasq, for the ratio to compare with. Medians of RUNS turns of wall time,
# CPU (user + system) and peak resident memory, through bench/process_usage. Two namespaces of its own,
# joined by a veth link: fd00::/8 and 198.18.0.0/15 only.
#   bash tools/private-netns.sh bash bench/mx_ipv6_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail
[ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || { echo "mx_ipv6_bench: run me through tools/private-netns.sh" >&2; exit 1; }
build=$(cd "${1:-build}" && pwd)
runs=${2:-21}
cli=$build/cli/kestrano-cli
tag=km$$
srv=$tag-srv
client=$tag-cli
server6=fd00:5eed::53
server4=198.18.53.1
folder=$(mktemp -d /tmp/kestrano-bench.XXXXXX)
cleanup() {
    [ -s "$folder/dnsmasq.pid" ] && kill "$(cat "$folder/dnsmasq.pid")" 2>/dev/null || true
    ip netns delete "$client" 2>/dev/null || true
    ip netns delete "$srv" 2>/dev/null || true
    rm -rf "/etc/netns/$client" "$folder"
}
trap cleanup EXIT

mkdir -p "/etc/netns/$client"
ip netns add "$srv"
ip netns add "$client"
ip -n "$srv" link add "${tag}s" type veth peer name "${tag}c" netns "$client"
ip -n "$srv" addr add "$server6/64" dev "${tag}s" nodad
ip -n "$srv" addr add "$server4/24" dev "${tag}s"
ip -n "$client" addr add fd00:5eed::2/64 dev "${tag}c" nodad
ip -n "$client" addr add 198.18.53.2/24 dev "${tag}c"
for namespace in "$srv" "$client"; do
    ip -n "$namespace" link set lo up
done
ip -n "$srv" link set "${tag}s" up
ip -n "$client" link set "${tag}c" up
ip netns exec "$srv" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --no-poll --user= --group= \
    --pid-file="$folder/dnsmasq.pid" --listen-address=$server6 --listen-address=$server4 --bind-interfaces \
    --except-interface=lo --local=/test/ --local-ttl=300 \
    --mx-host=kestrano.test,mx1.kestrano.test,10 --mx-host=kestrano.test,mx2.kestrano.test,20 \
    --mx-host=kestrano.test,mx3.kestrano.test,30

# One run in the client namespace: "CPU-SECONDS WALL-SECONDS PEAK-KIB".
usage() {
    ip netns exec "$client" "$build/bench/process_usage" "$@" 2>&1 >/dev/null | tail -n 1
}
. "$(dirname "$0")/process_medians.sh"

echo "== the MX lookup of kestrano.test over IPv6 ($runs runs each, medians)"
printf 'nameserver %s\n' $server6 >"/etc/netns/$client/resolv.conf"
usage "$cli" mx kestrano.test >/dev/null  # dnsmasq answers once before anything is timed
measure "kestrano-cli mx (IPv6 server)" "$cli" mx kestrano.test
measure "dig -6 MX @$server6" /usr/bin/dig -6 +tries=1 +time=5 MX kestrano.test @$server6
ratio "kestrano-cli mx (IPv6 server)" "dig -6 MX @$server6"

echo "== the same over IPv4"
printf 'nameserver %s\n' $server4 >"/etc/netns/$client/resolv.conf"
measure "kestrano-cli mx (IPv4 server)" "$cli" mx kestrano.test
measure "dig -4 MX @$server4" /usr/bin/dig -4 +tries=1 +time=5 MX kestrano.test @$server4
ratio "kestrano-cli mx (IPv4 server)" "dig -4 MX @$server4"
