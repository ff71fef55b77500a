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
    echo "kestrano: (or, as root: apt-get install ${missing[*]})" >&2
    exit 1
fi
echo "kestrano: installing ${missing[*]}"
# Postfix is only ever a peer inside the tests' own namespaces: installed unconfigured, and started by
# nothing while it is installed (a policy-rc.d of our own where the machine has none).
guard=""
if [[ " ${missing[*]} " == *" postfix "* ]]; then
    echo "postfix postfix/main_mailer_type select No configuration" | "${as_root[@]}" debconf-set-selections
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        guard=/usr/sbin/policy-rc.d
        printf '#!/bin/sh\n# kestrano: no service starts while packages are installed\nexit 101\n' |
            "${as_root[@]}" tee "$guard" >/dev/null
        "${as_root[@]}" chmod 0755 "$guard"
    fi
fi
status=0
"${as_root[@]}" "${apt[@]}" update >/dev/null || status=$?
[ $status -eq 0 ] && { "${as_root[@]}" "${apt[@]}" install --no-install-recommends "${missing[@]}" >/dev/null ||
    status=$?; }
[ -n "$guard" ] && "${as_root[@]}" rm -f "$guard"
if [[ " ${missing[*]} " == *" postfix "* ]] && pgrep -x master >/dev/null 2>&1; then
    "${as_root[@]}" postfix stop >/dev/null 2>&1 || true
fi
exit $status
