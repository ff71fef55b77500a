#!/usr/bin/env bash
# The Debian package of a build: it holds exactly what cmake --install puts in place, its dependencies
# name the libraries the programs load, it installs into a scratch root with dpkg, and the programs
# run from there.
#   deb_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/kestrano-deb.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "deb_test: $*" >&2
    exit 1
}

DESTDIR=$scratch/installed cmake --install "$build" --prefix /usr >/dev/null
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/package/*.deb)

# The same files, no more and no fewer.
(cd "$scratch/installed" && find . -type f | sort) >"$scratch/installed.list"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$scratch/package.list"
diff -u "$scratch/installed.list" "$scratch/package.list" || fail "the package holds other files than cmake --install"
for path in ./usr/bin/kestrano ./usr/bin/kestrano-cli ./usr/share/applications/kestrano.desktop \
    ./usr/share/icons/hicolor/32x32/apps/kestrano.png ./usr/share/man/man1/kestrano-cli.1.gz; do
    grep -qxF "$path" "$scratch/package.list" || fail "the package lacks $path"
done

# Each shared library the programs load, also libudev, libidn2 and libssl which they open at run time,
# belongs to a Debian package the package depends on (named alone or with a version).
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libudev1 libidn2-0 libssl3 libqt6widgets6 libqt6core6; do
    [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
        fail "Depends ($depends) does not name $library"
done

# On this Debian release every dependency can be had: apt would install it as it is (a simulation; it
# needs the package lists, which a machine that never ran apt-get update lacks).
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
    apt-get install --simulate -q "$deb" >"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log" >&2; fail "apt cannot install the package with its dependencies"; }
    grep -q '^Inst kestrano ' "$scratch/apt.log" || { cat "$scratch/apt.log" >&2; fail "apt would not install it"; }
fi

# Installed with dpkg into a root of its own; the programs' own files come from there.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --log=/dev/null -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
    { cat "$scratch/dpkg.log" >&2; fail "dpkg could not install the package"; }
dpkg --root="$root" -s kestrano | grep -qx 'Status: install ok installed' || fail "dpkg does not list it installed"
help=$("$root/usr/bin/kestrano-cli" --help) || fail "kestrano-cli --help failed from the scratch root"
[[ $help == "usage: kestrano-cli COMMAND"* ]] || fail "kestrano-cli --help printed: $help"
"$root/usr/bin/kestrano-cli" mx --help >/dev/null || fail "kestrano-cli mx --help failed"
zcat "$root/usr/share/man/man1/kestrano-cli.1.gz" | grep -q '^\.TH KESTRANO-CLI 1' || fail "the manual page is not man(7)"
# The version is written once, in the top CMakeLists.txt: the package and both manual pages carry it.
version=$(dpkg-deb -f "$deb" Version)
for page in kestrano kestrano-cli; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | head -n 1 | grep -qF "\"Kestrano $version\"" ||
        fail "the manual page $page.1 does not name version $version"
done
echo "deb_test: $(basename "$deb"): $(wc -l <"$scratch/package.list") files; Depends: $depends"
