#!/usr/bin/env bash
# kestrano-cli as whole processes in the demo network (tools/demo-network.sh), beside the tools of the
# field doing the same job in the same run, medians of RUNS turns:
# - a small message: kestrano-cli send (lookup, mx1's refusal, delivery to mx2), kestrano-cli send
#   --server mx2, and swaks --server mx2;
# - one 5 MiB attachment to mx2: kestrano-cli send --attach, and swaks --attach;
# - the MX lookup: kestrano-cli mx, and dig MX at the same DNS server.
# Each: wall time, CPU (user + system) and peak resident memory, through bench/process_usage.
#   bash tools/private-netns.sh bash bench/cli_bench.sh [BUILD-DIR] [RUNS]
set -euo pipefail
[ "${KESTRANO_PRIVATE_NETNS:-}" = 1 ] || { echo "cli_bench: run me through tools/private-netns.sh" >&2; exit 1; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-11}
cli=$build/cli/kestrano-cli
folder=$(mktemp -d /tmp/kestrano-bench.XXXXXX)
trap 'bash "$root/tools/demo-network.sh" down "$folder/net" 2>/dev/null; rm -rf "$folder"' EXIT
bash "$root/tools/demo-network.sh" up "$folder/net"
head -c 5242880 /dev/urandom >"$folder/file.bin"
to=someone@kestrano.test
from=bench@sender.test

# One run in the client namespace: "CPU-SECONDS WALL-SECONDS PEAK-KIB".
usage() {
    bash "$root/tools/demo-network.sh" exec "$folder/net" "$build/bench/process_usage" "$@" 2>&1 >/dev/null |
        tail -n 1
}
. "$root/bench/process_medians.sh"

echo "== a small message ($runs runs each, medians)"
measure "kestrano-cli send (lookup)" "$cli" send --to $to --from $from --body "A small message."
measure "kestrano-cli send --server mx2" "$cli" send --to $to --from $from --body "A small message." \
    --server mx2.kestrano.test
measure "swaks --server mx2" /usr/bin/swaks --to $to --from $from --server mx2.kestrano.test \
    --body "A small message." --silent 2
ratio "kestrano-cli send --server mx2" "swaks --server mx2"
ratio "kestrano-cli send (lookup)" "swaks --server mx2"

echo "== one 5 MiB attachment to mx2"
measure "kestrano-cli send --attach" "$cli" send --to $to --from $from --body "See the file." \
    --server mx2.kestrano.test --attach "$folder/file.bin"
measure "swaks --attach" /usr/bin/swaks --to $to --from $from --server mx2.kestrano.test \
    --body "See the file." --attach "@$folder/file.bin" --silent 2
ratio "kestrano-cli send --attach" "swaks --attach"

echo "== the MX lookup of kestrano.test"
measure "kestrano-cli mx" "$cli" mx kestrano.test
measure "dig MX @198.18.0.1" /usr/bin/dig +tries=1 +time=5 MX kestrano.test @198.18.0.1
ratio "kestrano-cli mx" "dig MX @198.18.0.1"
echo "messages stored by mx2: $(ls "$folder/net/mail" | grep -c '\.eml$')"
