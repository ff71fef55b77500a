#!/usr/bin/env bash
# Times CNetAdapterList::Refresh in namespaces of 1, 64 and 256 veth links (each with an IPv4 address),
# beside the wall time of `ip -j addr` for the same namespace. Run inside the private namespace:
#   bash tools/private-netns.sh bash bench/netinfo_refresh.sh [BUILD-DIR]
set -euo pipefail
if [ "${KESTRANO_PRIVATE_NETNS:-}" != 1 ]; then
    echo "netinfo_refresh: run me through tools/private-netns.sh" >&2
    exit 1
fi
build=${1:-build}
bench=$(cd "$build" && pwd)/bench/netinfo_refresh_bench
tag=kb$$
cleanup() { ip netns delete "$tag-a" 2>/dev/null || true; ip netns delete "$tag-b" 2>/dev/null || true; }
trap cleanup EXIT

for count in 1 64 256; do
    cleanup
    ip netns add "$tag-a"
    ip netns add "$tag-b"
    ip -n "$tag-a" link set lo up
    {
        for ((i = 0; i < count; i++)); do
            echo "link add v$i type veth peer name p$i netns $tag-b"
            echo "address add 198.18.$((i / 64)).$((i % 64 * 4 + 1))/30 dev v$i"
            echo "link set v$i up"
        done
        echo "route add default via 198.18.0.2 dev v0"
    } | ip -n "$tag-a" -batch - 2>/dev/null || ip -n "$tag-a" -batch - </dev/null
    mkdir -p "/etc/netns/$tag-a"
    printf 'nameserver 198.18.0.2\nnameserver 127.0.0.1\n' > "/etc/netns/$tag-a/resolv.conf"

    echo "== $count veth links"
    ip netns exec "$tag-a" "$bench" --benchmark_min_time=0.5 2>/dev/null | grep -E '^BM_'
    runs=50
    start=$(date +%s%N)
    for ((r = 0; r < runs; r++)); do
        ip -n "$tag-a" -j addr >/dev/null
    done
    end=$(date +%s%N)
    echo "ip -j addr: $(( (end - start) / runs / 1000 )) us per run (wall, $runs runs)"
    rm -rf "/etc/netns/$tag-a"
done
