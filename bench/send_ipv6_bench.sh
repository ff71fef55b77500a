#!/usr/bin/env bash
# A small message sent over IPv6 as whole processes: kestrano-cli send --server to an exchanger's unique
# local address, and to an exchanger whose only address record is its AAAA (the MX lookup over an IPv6
# DNS server, the name resolved, the connect raced), beside swaks -6 to the same exchanger in the same
# run; then the same pair over IPv4 for the ratio to compare with. The exchanger is aiosmtpd on both
# families (tests/testnet/ipv6_exchanger.py). Medians of RUNS turns of wall time, CPU (user + system)
# and peak resident memory, through bench/process_usage. Two namespaces of its own joined by a veth
# link: fd00::/8 and 198.18.0.0/15 only.
#   bash tools/private-netns.sh bash bench/send_ipv6_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail
[ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || { echo "send_ipv6_bench: run me through tools/private-netns.sh" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-21}
cli=$build/cli/kestrano-cli
tag=ks$$
srv=$tag-srv
client=$tag-cli
dns6=fd00:5eed::53
mx6=fd00:5eed::25
mx4=198.18.53.25
folder=$(mktemp -d /tmp/kestrano-bench.XXXXXX)
cleanup() {
    for pidfile in "$folder/dnsmasq.pid" "$folder/exchanger.pid"; do
        [ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    ip netns delete "$client" 2>/dev/null || true
    ip netns delete "$srv" 2>/dev/null || true
    rm -rf "/etc/netns/$client" "$folder"
}
trap cleanup EXIT

mkdir -p "/etc/netns/$client"
printf 'nameserver %s\n' $dns6 >"/etc/netns/$client/resolv.conf"
ip netns add "$srv"
ip netns add "$client"
ip -n "$srv" link add "${tag}s" type veth peer name "${tag}c" netns "$client"
for address in $dns6/64 $mx6/64; do
    ip -n "$srv" addr add "$address" dev "${tag}s" nodad
done
ip -n "$srv" addr add $mx4/24 dev "${tag}s"
ip -n "$client" addr add fd00:5eed::2/64 dev "${tag}c" nodad
ip -n "$client" addr add 198.18.53.2/24 dev "${tag}c"
for namespace in "$srv" "$client"; do
    ip -n "$namespace" link set lo up
done
ip -n "$srv" link set "${tag}s" up
ip -n "$client" link set "${tag}c" up
ip netns exec "$srv" dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --no-poll --user= --group= \
    --pid-file="$folder/dnsmasq.pid" --listen-address=$dns6 --bind-interfaces --except-interface=lo \
    --local=/test/ --local-ttl=300 --mx-host=kestrano.test,mx6.kestrano.test,10 \
    --host-record=mx6.kestrano.test,$mx6
ip netns exec "$srv" /usr/bin/python3 "$root/tests/testnet/ipv6_exchanger.py" "$folder" $mx6 $mx4

# One run in the client namespace: "CPU-SECONDS WALL-SECONDS PEAK-KIB".
usage() {
    ip netns exec "$client" "$build/bench/process_usage" "$@" 2>&1 >/dev/null | tail -n 1
}
. "$root/bench/process_medians.sh"

to=someone@kestrano.test
from=bench@sender.test
body="A small message."
usage "$cli" send --to $to --from $from --body "$body" >/dev/null  # dnsmasq and aiosmtpd warmed up once

echo "== a small message over IPv6 ($runs runs each, medians)"
measure "kestrano-cli send --server $mx6" "$cli" send --to $to --from $from --body "$body" --server $mx6
measure "kestrano-cli send (lookup, AAAA)" "$cli" send --to $to --from $from --body "$body"
measure "swaks -6 --server $mx6" /usr/bin/swaks -6 --to $to --from $from --server $mx6 --body "$body" \
    --silent 2
ratio "kestrano-cli send --server $mx6" "swaks -6 --server $mx6"
ratio "kestrano-cli send (lookup, AAAA)" "swaks -6 --server $mx6"

echo "== the same over IPv4"
measure "kestrano-cli send --server $mx4" "$cli" send --to $to --from $from --body "$body" --server $mx4
measure "swaks -4 --server $mx4" /usr/bin/swaks -4 --to $to --from $from --server $mx4 --body "$body" \
    --silent 2
ratio "kestrano-cli send --server $mx4" "swaks -4 --server $mx4"
echo "messages stored: $(ls "$folder/mail" | grep -c '\.eml$')"
