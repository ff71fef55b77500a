#!/usr/bin/env bash
# Makes docs/kestrano-dialog.png, the README's picture of the dialog: the real window under Xvfb, with
# the program in a demo network inside a private network namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. tools/packages.sh
# shellcheck disable=SC2086
bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES $KESTRANO_TEST_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kestrano >/dev/null
mkdir -p docs
exec bash tools/private-netns.sh /usr/bin/python3 tests/gui/screenshot.py "$root" build/app/kestrano \
    docs/kestrano-dialog.png
