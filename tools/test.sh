#!/usr/bin/env bash
# Installs what the tests need, builds Kestrano twice (plain, and with address and undefined-behaviour
# sanitizers), and runs the whole test suite of each build inside a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/packages.sh
# shellcheck disable=SC2086
bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES $KESTRANO_TEST_PACKAGES $KESTRANO_BENCH_PACKAGES

jobs=$(nproc)
build() {  # build DIR CMAKE-OPTIONS...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}
build build
build build-sanitize -DKESTRANO_SANITIZE=ON -DKESTRANO_BENCH=OFF

status=0
for dir in build build-sanitize; do
    echo "kestrano: running the tests of $dir in a private network namespace"
    bash tools/private-netns.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
done

# The libFuzzer target over the DNS reply reading, built with clang and sanitizers in a folder of its own,
# run for a minute from the seed corpus; what it finds goes to a scratch folder, never into the corpus.
echo "kestrano: fuzzing the DNS reply reading for 60 seconds"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTRANO_FUZZ=ON -DKESTRANO_SANITIZE=ON -DKESTRANO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target dns_reply_fuzzer
findings=$(mktemp -d)
if ! build-fuzz/tests/dns/fuzz/dns_reply_fuzzer -max_total_time=60 -max_len=65535 -timeout=10 \
    -artifact_prefix=build-fuzz/ "$findings" tests/dns/fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
    tail -n 60 build-fuzz/fuzz.log >&2
    echo "kestrano: the DNS reply fuzzer found a fault; the input is in build-fuzz/" >&2
    status=1
fi
grep -h '^Done' build-fuzz/fuzz.log || true
rm -rf "$findings"

# The same for each lease reader and the remembered-client record, 20 seconds each, from the seed corpus
# of its own.
for target in dhclient_lease dhcpcd_lease key_value_lease remembered_client; do
    echo "kestrano: fuzzing the $target reader for 20 seconds"
    cmake --build build-fuzz -j "$jobs" --target ${target}_fuzzer
    findings=$(mktemp -d)
    if ! build-fuzz/tests/netinfo/fuzz/${target}_fuzzer -max_total_time=20 -max_len=8192 -timeout=10 \
        -artifact_prefix=build-fuzz/$target- "$findings" tests/netinfo/fuzz/corpus/${target%_lease} \
        >build-fuzz/$target.log 2>&1; then
        tail -n 60 build-fuzz/$target.log >&2
        echo "kestrano: the $target fuzzer found a fault; the input is in build-fuzz/" >&2
        status=1
    fi
    grep -h '^Done' build-fuzz/$target.log || true
    rm -rf "$findings"
done

[ $status -eq 0 ] && echo "kestrano: all tests passed" || echo "kestrano: some tests failed" >&2
exit $status
