#!/usr/bin/env bash
# The Send command without a window, in a demo network of its own (tools/demo-network.sh) inside a
# private network namespace: the message goes to someone@kestrano.test, whose most preferred exchanger
# refuses it and whose next one, a real SMTP server, takes it. Prints each message box, the connections
# the exchangers saw and the message as it was stored; exits 0 only when the message was delivered.
# Everything it starts is stopped and removed again, also when it is interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${1:-}" != --inside ]; then
    . tools/packages.sh
    # shellcheck disable=SC2086
    bash tools/install-packages.sh $KESTRANO_BUILD_PACKAGES $KESTRANO_DEMO_PACKAGES
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$(nproc)" --target kestrano-cli >/dev/null
    exec bash tools/private-netns.sh bash tools/demo.sh --inside
fi

folder=$(mktemp -d /tmp/kestrano-demo.XXXXXX)
cleanup() {
    trap '' INT TERM  # a second interrupt must not cut the clean-up short
    bash tools/demo-network.sh down "$folder" 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
bash tools/demo-network.sh up "$folder"

to=someone@kestrano.test
from=demo@sender.test
echo "kestrano: demo network up: kestrano.test has mx1 (preference 10, refuses mail),"
echo "kestrano: mx2 (preference 20, a real SMTP server) and mx3 (preference 30)."
echo "kestrano: sending from $from to $to, as the Send button does (kestrano-cli send --verbose):"
status=0
bash tools/demo-network.sh exec "$folder" build/cli/kestrano-cli send --to "$to" --from "$from" --verbose \
    --body $'Hello from the Kestrano demo.\r\nThis message went straight to the exchanger of kestrano.test.' ||
    status=$?
echo "kestrano: connections the exchangers saw, in order:"
sed 's/^/    /' "$folder/connections.log" 2>/dev/null || echo "    none"
if [ -s "$folder/mail/1.eml" ]; then
    echo "kestrano: the message as mx2 stored it:"
    sed 's/^/    /' "$folder/mail/1.eml"
else
    echo "kestrano: no exchanger stored a message" >&2
    status=1
fi
exit $status
