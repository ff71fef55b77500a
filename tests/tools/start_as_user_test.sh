#!/usr/bin/env bash
# tools/start.sh as a new ordinary user would run it on a machine without a display: from a copy of the
# source tree of their own, with Debian's PATH for such a user (no sbin folder on it). It must build the
# program and deliver in the demo network.
#   start_as_user_test.sh SOURCE-DIR
set -euo pipefail
source=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "start_as_user_test: needs root to make a user; skipped"; exit 77; }
user=kst$$
home=$(mktemp -d /tmp/kestrano-user.XXXXXX)
cleanup() {
    pkill -KILL -u "$user" 2>/dev/null || true
    userdel "$user" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
useradd --no-create-home --home-dir "$home" --shell /bin/bash "$user"
mkdir "$home/kestrano"
# The tree as a clone has it: no build folders of ours.
(cd "$source" && tar --exclude='./build*' --exclude=./.git --exclude=./.cache -cf - .) |
    tar -xf - -C "$home/kestrano"
chown -R "$user:" "$home"

log=$home/start.log
status=0
runuser -u "$user" -- env -i HOME="$home" USER="$user" LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin:/usr/games \
    bash -c 'cd "$HOME/kestrano" && bash tools/start.sh' >"$log" 2>&1 || status=$?
if [ $status -ne 0 ] || ! grep -q '^kestrano: information: Send E-Mail successfully\.$' "$log"; then
    cat "$log" >&2
    echo "start_as_user_test: tools/start.sh as $user ended with status $status without delivering" >&2
    exit 1
fi
grep -q '^kestrano: the message as mx2 stored it:$' "$log" || { cat "$log" >&2; exit 1; }
echo "start_as_user_test: delivered as $user"
