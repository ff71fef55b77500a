#!/usr/bin/env bash
# Times CNetAdapterList::Refresh in namespaces of 1, 64, 256 and 1,024 veth links (each with an IPv4 and
# a unique local IPv6 address), beside the whole-process time of `ip -j addr` for the same namespace, in
# the same run; then `kestrano-cli adapters --json` and `ip -j addr` as whole processes, turn about in one
# shell of the namespace (medians of RUNS turns), with their ratio and the cost per link past the first,
# and in the same turns the floor under the first: netinfo_floor, the refresh's own reads of the kernel's
# tables alone (and again with the DHCP evidence of every link); then counts the system calls of one
# Refresh with strace -c -f (the calls of 11 refreshes less those of 1, over 10). A table of the whole
# processes at every size ends the run. Run inside the private namespace:
#   bash tools/private-netns.sh bash bench/netinfo_refresh.sh [BUILD-DIR] [RUNS]
set -euo pipefail
if [ "${KESTRANO_PRIVATE_NETNS:-}" != 1 ]; then
    echo "netinfo_refresh: run me through tools/private-netns.sh" >&2
    exit 1
fi
build=${1:-build}
runs=${2:-41}
cli=$(cd "$build" && pwd)/cli/kestrano-cli
bench=$(cd "$build" && pwd)/bench/netinfo_refresh_bench
count_tool=$(cd "$build" && pwd)/bench/netinfo_refresh_count
floor=$(cd "$build" && pwd)/bench/netinfo_floor
tag=kb$$
scratch=$(mktemp -d)
cleanup() { ip netns delete "$tag-a" 2>/dev/null || true; ip netns delete "$tag-b" 2>/dev/null || true; }
trap 'cleanup; rm -rf "$scratch"' EXIT

# Total calls and the busiest kinds from an strace -c summary; "name count" per line, "total N" last.
summarise() {
    awk '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" { print $NF, $4 }
         $NF == "total" { print "total", $4 }' "$1"
}

# Medians of "kestrano-cli adapters --json", "ip -j addr" and the two floors in the namespace, in ms,
# turn about: "CLI IP KERNEL-READS WITH-DHCP-EVIDENCE". Bash's own clock: no process but the one timed is
# started inside a measurement.
whole_processes() {
    ip netns exec "$1" bash -c '
        timed() { s=$EPOCHREALTIME; "${@:2}" >/dev/null; e=$EPOCHREALTIME; echo "$1 ${s/./} ${e/./}"; }
        for ((r = 0; r < '"$runs"'; r++)); do
            timed cli "'"$cli"'" adapters --json
            timed ip ip -j addr
            timed kernel "'"$floor"'"
            timed dhcp "'"$floor"'" dhcp
        done' | awk '{ t[$1, ++n[$1]] = ($3 - $2) / 1000 }
            function median(k,   i, j, v, m) {
                m = n[k]; for (i = 1; i <= m; i++) v[i] = t[k, i]
                for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j] < v[j - 1]; j--) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
                return v[int((m + 1) / 2)] }
            END { printf "%.2f %.2f %.2f %.2f\n", median("cli"), median("ip"), median("kernel"), median("dhcp") }'
}

declare -A cli_ms ip_ms kernel_ms dhcp_ms
for count in 1 64 256 1024; do
    cleanup
    ip netns add "$tag-a"
    ip netns add "$tag-b"
    ip -n "$tag-a" link set lo up
    {
        for ((i = 0; i < count; i++)); do
            echo "link add v$i type veth peer name p$i netns $tag-b"
            echo "address add 198.18.$((i / 64)).$((i % 64 * 4 + 1))/30 dev v$i"
            echo "address add fd00:18:$i::1/64 dev v$i nodad"
            echo "link set v$i up"
        done
        echo "route add default via 198.18.0.2 dev v0"
        echo "route add default via fe80::2 dev v0"
    } | ip -n "$tag-a" -batch - 2>/dev/null || ip -n "$tag-a" -batch - </dev/null
    mkdir -p "/etc/netns/$tag-a"
    printf 'nameserver 198.18.0.2\nnameserver 127.0.0.1\n' >"/etc/netns/$tag-a/resolv.conf"

    echo "== $count veth links"
    refresh_us=$(ip netns exec "$tag-a" "$bench" --benchmark_filter=BM_Refresh --benchmark_min_time=0.5 \
        --benchmark_format=csv 2>/dev/null | awk -F, '/^"BM_Refresh"/ { printf "%.0f", $3 * ($5 == "ms" ? 1000 : 1) }')
    ip netns exec "$tag-a" "$bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_' || true
    ip_runs=100
    start=$(date +%s%N)
    for ((r = 0; r < ip_runs; r++)); do
        ip -n "$tag-a" -j addr >/dev/null
    done
    end=$(date +%s%N)
    ip_us=$(((end - start) / ip_runs / 1000))
    echo "ip -j addr: $ip_us us per whole process ($ip_runs runs)"
    awk -v r="$refresh_us" -v i="$ip_us" -v c="$count" 'BEGIN {
        printf "Refresh: %d us, %.1f us per link; Refresh / ip -j addr = %.2f\n", r, r / (c + 1), r / i }'
    read -r cli_ms[$count] ip_ms[$count] kernel_ms[$count] dhcp_ms[$count] < <(whole_processes "$tag-a")
    awk -v a="${cli_ms[$count]}" -v b="${ip_ms[$count]}" -v c="$count" -v a1="${cli_ms[1]}" -v b1="${ip_ms[1]}" \
        -v k="${kernel_ms[$count]}" -v d="${dhcp_ms[$count]}" 'BEGIN {
        printf "whole processes (medians of '"$runs"'): kestrano-cli adapters --json %.2f ms, ip -j addr %.2f ms; ratio %.2f\n", a, b, a / b
        if (c > 1) printf "  per link past the first: kestrano-cli %.1f us, ip %.1f us\n", (a - a1) * 1000 / c, (b - b1) * 1000 / c
        printf "  floor: the kernel reads alone %.2f ms (ratio %.2f), with the DHCP evidence %.2f ms (ratio %.2f)\n", k, k / b, d, d / b }'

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
echo "== whole processes, medians of $runs (ms)"
printf '%6s %10s %10s %6s %12s %6s %12s %6s\n' links kestrano ip ratio kernel-reads ratio +dhcp ratio
for count in 1 64 256 1024; do
    awk -v c="$count" -v a="${cli_ms[$count]}" -v b="${ip_ms[$count]}" -v k="${kernel_ms[$count]}" -v d="${dhcp_ms[$count]}" \
        'BEGIN { printf "%6d %10.2f %10.2f %6.2f %12.2f %6.2f %12.2f %6.2f\n", c, a, b, a / b, k, k / b, d, d / b }'
done
