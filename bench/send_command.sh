#!/usr/bin/env bash
# The Send command in the demo network (tools/demo-network.sh), beside swaks delivering the same small
# message to the same accepting exchanger in the same run:
# - in one process: a whole Send command (adapter read, lookup, mx1's refusal, delivery to mx2) and the
#   adapter read alone (send_command_bench);
# - as whole processes, medians of RUNS each: kestrano-cli send, and swaks --server mx2.
#   bash tools/private-netns.sh bash bench/send_command.sh [BUILD-DIR] [RUNS]
set -euo pipefail
[ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || { echo "send_command: run me through tools/private-netns.sh" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-30}
folder=$(mktemp -d /tmp/kestrano-bench.XXXXXX)
trap 'bash "$root/tools/demo-network.sh" down "$folder" 2>/dev/null; rm -rf "$folder"' EXIT
bash "$root/tools/demo-network.sh" up "$folder"
in_client() { bash "$root/tools/demo-network.sh" exec "$folder" "$@"; }

echo "== in one process (wall time, and CPU of the thread that runs the command)"
in_client "$build/bench/send_command_bench" 2>/dev/null | grep -E '^BM_'

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Median wall and CPU (user + system) milliseconds of RUNS runs of a command in the client namespace.
measure() {
    local label=$1
    shift
    local walls=() cpus=()
    for ((r = 0; r < runs; r++)); do
        local start end usage
        start=$(date +%s%N)
        usage=$(in_client /usr/bin/env bash -c 'TIMEFORMAT="%3U %3S"; { time "$@" >/dev/null 2>&1; } 2>&1' _ "$@")
        end=$(date +%s%N)
        walls+=("$(( (end - start) / 1000 ))")
        cpus+=("$(echo "$usage" | awk '{ print ($1 + $2) * 1000 }')")
    done
    printf '%-22s wall %8.1f ms   CPU %6.1f ms   (medians of %d)\n' "$label" \
        "$(printf '%s\n' "${walls[@]}" | median | awk '{ print $1 / 1000 }')" \
        "$(printf '%s\n' "${cpus[@]}" | median)" "$runs"
}

echo "== whole processes (CPU = user + system of the command and its children)"
to=someone@kestrano.test
measure "kestrano-cli send" "$build/cli/kestrano-cli" send --to $to --from bench@sender.test --body "A small message."
measure "swaks --server mx2" /usr/bin/swaks --to $to --from bench@sender.test --server mx2.kestrano.test \
    --body "A small message." --silent 2
measure "true (process floor)" /bin/true
echo "delivered messages stored by mx2: $(ls "$folder/mail" | grep -c '\.eml$')"
