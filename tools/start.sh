#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it. On a desktop (DISPLAY or WAYLAND_DISPLAY set)
# it opens the dialog; without one it runs the Send command without a window in a demo network of its own
# (tools/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrano: no display (DISPLAY and WAYLAND_DISPLAY are unset): running the demo without a window"
    exec bash tools/demo.sh "$@"
fi
. tools/packages.sh
# shellcheck disable=SC2086
bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kestrano >/dev/null
exec build/app/kestrano
