#!/usr/bin/env bash
# Runs a command in a private network namespace: loopback up, nothing else reachable, and a
# resolv.conf of its own, so no test can reach the machine's resolver or any outside address.
# As root it unshares directly; otherwise inside a user namespace with a mapped root.
set -euo pipefail

# The system programs that the tests and the demo start (dnsmasq, the DHCP clients, postfix) live in the
# sbin folders, which an ordinary user's PATH on Debian does not name.
for dir in /usr/local/sbin /usr/sbin /sbin; do
    case ":$PATH:" in *":$dir:"*) ;; *) PATH=$PATH:$dir ;; esac
done
export PATH

if [ "${1:-}" != "--inside" ]; then
    here=$(cd "$(dirname "$0")" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
        # Folders the namespaces and the DHCP clients of the tests use; made empty, then hidden below.
        mkdir -p /run/netns /etc/netns /var/lib/dhcp /var/lib/dhcpcd /run/dhcpcd /run/kestrano
        exec unshare --net --mount --propagation private -- bash "$here/private-netns.sh" --inside "$@"
    fi
    if ! unshare --user --map-root-user --net --mount true 2>/dev/null; then
        echo "kestrano: cannot make a private network namespace: this kernel allows no user namespaces" >&2
        echo "kestrano: for non-root users. Run the tests as root, or enable" >&2
        echo "kestrano: kernel.unprivileged_userns_clone (sysctl)." >&2
        exit 1
    fi
    exec unshare --user --map-root-user --net --mount -- bash "$here/private-netns.sh" --inside "$@"
fi
shift

ip link set lo up
private=$(mktemp -d /tmp/kestrano-netns.XXXXXX)
mount -t tmpfs -o mode=0755 kestrano-netns "$private"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$private/resolv.conf"
mount --bind "$private/resolv.conf" /etc/resolv.conf
# Each run gets its own namespace registry and DHCP client state, so runs side by side do not meet.
for dir in /run/netns /etc/netns /var/lib/dhcp /var/lib/dhcpcd /run/dhcpcd /run/kestrano; do
    if [ -d "$dir" ]; then
        # The DHCP client state of the program itself is trusted only in a folder that only root may enter.
        mode=0755
        [ "$dir" = /run/kestrano ] && mode=0700
        mount -t tmpfs -o mode=$mode kestrano-state "$dir" 2>/dev/null || true
    fi
done
export KESTRANO_PRIVATE_NETNS=1
status=0
"$@" || status=$?
umount /etc/resolv.conf "$private" 2>/dev/null || true
rmdir "$private" 2>/dev/null || true
exit $status
