#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/packages.sh
# shellcheck disable=SC2086
bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kestrano
exec build/app/kestrano "$@"
