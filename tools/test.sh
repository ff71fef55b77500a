#!/usr/bin/env bash
# Installs what the tests need, builds Kestrano twice (plain, and with address and undefined-behaviour
# sanitizers), and runs the whole test suite of each build inside a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/packages.sh
# shellcheck disable=SC2086
bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES $KESTRANO_TEST_PACKAGES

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
[ $status -eq 0 ] && echo "kestrano: all tests passed" || echo "kestrano: some tests failed" >&2
exit $status
