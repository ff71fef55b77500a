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
# The house format first: every C++ file as clang-format writes it.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    sources=$(git ls-files '*.cpp' '*.h')
else
    sources=$(find app bench cli dns mail netinfo platform res tests -name '*.cpp' -o -name '*.h')
fi
# clang-format names each file it would change in its complaints, "FILE:LINE:COLUMN: error: ...".
unformatted=$(printf '%s\n' $sources | xargs -r -P "$jobs" -n 16 clang-format --dry-run -Werror 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
    echo "kestrano: not as clang-format writes them (clang-format -i FILE...):" $unformatted >&2
    exit 1
fi
build build -DKESTRANO_WERROR=ON
build build-sanitize -DKESTRANO_SANITIZE=ON -DKESTRANO_BENCH=OFF -DKESTRANO_WERROR=ON

status=0
for dir in build build-sanitize; do
    echo "kestrano: running the tests of $dir in a private network namespace"
    bash tools/private-netns.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 || status=1
done

# The libFuzzer targets, built with clang and sanitizers in a folder of their own, each run from its seed
# corpus for a while; what they find goes to a scratch folder, never into the corpus.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTRANO_FUZZ=ON -DKESTRANO_SANITIZE=ON -DKESTRANO_BENCH=OFF >/dev/null
fuzz() {  # fuzz TARGET FOLDER CORPUS SECONDS MAX-LEN WHAT
    local target=$1 folder=$2 corpus=$3 seconds=$4 max_len=$5 what=$6 findings
    echo "kestrano: fuzzing $what for $seconds seconds"
    cmake --build build-fuzz -j "$jobs" --target "${target}_fuzzer"
    findings=$(mktemp -d)
    if ! "build-fuzz/$folder/${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -artifact_prefix="build-fuzz/$target-" "$findings" "$corpus" >"build-fuzz/$target.log" 2>&1; then
        tail -n 60 "build-fuzz/$target.log" >&2
        echo "kestrano: the $target fuzzer found a fault; the input is in build-fuzz/" >&2
        status=1
    fi
    grep -h '^Done' "build-fuzz/$target.log" || true
    rm -rf "$findings"
}
fuzz dns_reply tests/dns/fuzz tests/dns/fuzz/corpus 60 65535 "the DNS reply reading"
for target in dhclient_lease dhcpcd_lease key_value_lease remembered_client; do
    fuzz $target tests/netinfo/fuzz tests/netinfo/fuzz/corpus/${target%_lease} 20 8192 "the $target reader"
done
fuzz smtp_reply tests/mail/fuzz tests/mail/fuzz/corpus/smtp_reply 20 8192 "the SMTP reply reading"
fuzz transparency tests/mail/fuzz tests/mail/fuzz/corpus/transparency 20 8192 "the transparency pass"

[ $status -eq 0 ] && echo "kestrano: all tests passed" || echo "kestrano: some tests failed" >&2
exit $status
