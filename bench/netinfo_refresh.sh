#!/usr/bin/env bash
# Times CNetAdapterList::Refresh in namespaces of 1, 64 and 256 veth links (each with an IPv4 address),
# beside the whole-process time of `ip -j addr` for the same namespace, in the same run; then counts the
# system calls of one Refresh with strace -c -f (the calls of 11 refreshes less those of 1, over 10).
# Run inside the private namespace:
#   bash tools/private-netns.sh bash bench/netinfo_refresh.sh [BUILD-DIR]
set -euo pipefail
if [ "${KESTRANO_PRIVATE_NETNS:-}" != 1 ]; then
    echo "netinfo_refresh: run me through tools/private-netns.sh" >&2
    exit 1
fi
build=${1:-build}
bench=$(cd "$build" && pwd)/bench/netinfo_refresh_bench
count_tool=$(cd "$build" && pwd)/bench/netinfo_refresh_count
tag=kb$$
scratch=$(mktemp -d)
cleanup() { ip netns delete "$tag-a" 2>/dev/null || true; ip netns delete "$tag-b" 2>/dev/null || true; }
trap 'cleanup; rm -rf "$scratch"' EXIT

# Total calls and the busiest kinds from an strace -c summary; "name count" per line, "total N" last.
summarise() {
    awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }
         $NF == "total" { print "total", $4 }' "$1"
}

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
    printf 'nameserver 198.18.0.2\nnameserver 127.0.0.1\n' >"/etc/netns/$tag-a/resolv.conf"

    echo "== $count veth links"
    refresh_us=$(ip netns exec "$tag-a" "$bench" --benchmark_filter=BM_Refresh --benchmark_min_time=0.5 \
        --benchmark_format=csv 2>/dev/null | awk -F, '/^"BM_Refresh"/ { printf "%.0f", $3 * ($5 == "ms" ? 1000 : 1) }')
    ip netns exec "$tag-a" "$bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_' || true
    runs=100
    start=$(date +%s%N)
    for ((r = 0; r < runs; r++)); do
        ip -n "$tag-a" -j addr >/dev/null
    done
    end=$(date +%s%N)
    ip_us=$(((end - start) / runs / 1000))
    echo "ip -j addr: $ip_us us per whole process ($runs runs)"
    awk -v r="$refresh_us" -v i="$ip_us" -v c="$count" 'BEGIN {
        printf "Refresh: %d us, %.1f us per link; Refresh / ip -j addr = %.2f\n", r, r / (c + 1), r / i }'

    if command -v strace >/dev/null; then
        for n in 1 11; do
            ip netns exec "$tag-a" strace -c -f -o "$scratch/calls-$n" "$count_tool" "$n" >/dev/null
            summarise "$scratch/calls-$n" >"$scratch/sum-$n"
        done
        strace -c -f -o "$scratch/calls-ip" ip -n "$tag-a" -j addr >/dev/null
        awk 'FNR == NR { one[$1] = $2; next } { per = ($2 - one[$1]) / 10; if (per > 0) print $1, per }' \
            "$scratch/sum-1" "$scratch/sum-11" | sort -k2 -n -r | head -n 9 |
            awk 'BEGIN { printf "system calls of one Refresh:" } { printf " %s %s,", $1, $2 } END { print "" }'
        echo "system calls of ip -j addr as a whole process: $(summarise "$scratch/calls-ip" | awk '$1 == "total" { print $2 }')"
    fi
    rm -rf "/etc/netns/$tag-a"
done
