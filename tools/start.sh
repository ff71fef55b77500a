#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it. Until the dialog window is built, on every
# machine this runs the Send command without a window in a demo network of its own (tools/demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
exec bash tools/demo.sh "$@"
