#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not installed yet.
# As root it uses apt-get; otherwise sudo without a password prompt, where that is allowed.
set -euo pipefail

missing=()
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 -y -q)
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    echo "kestrano: not root; using sudo for apt-get"
    as_root=(sudo -n)
else
    echo "kestrano: these Debian packages are missing: ${missing[*]}" >&2
    echo "kestrano: I am not root and cannot use sudo without a password, so I cannot install them." >&2
    echo "kestrano: run this command as root once, or install them yourself:" >&2
    echo "    sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "kestrano: installing ${missing[*]}"
"${as_root[@]}" "${apt[@]}" update >/dev/null
"${as_root[@]}" "${apt[@]}" install --no-install-recommends "${missing[@]}" >/dev/null
