#!/usr/bin/env bash
# Builds the Debian package and installs it in a clean Debian 12 root, then
# runs the installed programs there on the bundled sample. Needs root (or
# sudo), debootstrap and the network, so it is not part of ctest.
#   tools/package-test.sh [PACKAGE.deb]
# The minbase root made by debootstrap is kept in VELKIN_CHROOT_CACHE
# (default /var/tmp/velkin-chroot-cache) and copied for each run, so every
# run starts from the same clean root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${VELKIN_CHROOT_CACHE:-/var/tmp/velkin-chroot-cache}
mirror=${VELKIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  exec sudo VELKIN_CHROOT_CACHE="$cache" VELKIN_DEBIAN_MIRROR="$mirror" "$0" "$@"
fi

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  "$here/tools/dev.sh" package
  deb=$(ls "$here"/build-deb/package/velkin_*.deb)
fi
sample=$here/build-deb/sample
[ -f "$sample/demo.exe" ] || sample=$here/build/sample
[ -f "$sample/demo.exe" ] || { echo "no sample: build the tree first" >&2; exit 1; }

base=$cache/bookworm
if [ ! -x "$base/bin/sh" ]; then
  printf 'Making a minbase bookworm root in %s (once) ... ' "$base"
  mkdir -p "$cache"
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { echo "failed, see $cache/debootstrap.log"; exit 1; }
  mv "$base.new" "$base"
  echo "done"
fi

root=$(mktemp -d "$cache/run.XXXXXX")
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/velkin/sample"
cp "$deb" "$root/tmp/velkin/"
cp "$sample"/* "$root/tmp/velkin/sample/"

echo "Installing $(basename "$deb") in a clean bookworm root with apt:"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive \
  /bin/sh -ec "
    apt-get update -q >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
    apt-get install -y -q --no-install-recommends /tmp/velkin/$(basename "$deb") >>/tmp/apt.log 2>&1 ||
      { cat /tmp/apt.log; exit 1; }
    echo \"installed: \$(dpkg-query -W -f='\${Package} \${Version} \${Architecture}' velkin)\"
    echo '\$ velkin-cli --version'
    velkin-cli --version
    echo '\$ velkin-cli list /tmp/velkin/sample/demo.exe'
    status=0
    velkin-cli list /tmp/velkin/sample/demo.exe || status=\$?
    echo \"(exit status \$status: 1 means some module was not found, as expected here)\"
    [ \$status -eq 1 ]
    echo '\$ velkin-cli check /tmp/velkin/sample/demo64.exe'
    status=0
    velkin-cli check /tmp/velkin/sample/demo64.exe || status=\$?
    echo \"(exit status \$status: 1, it would not load here: there is no prefix in this root)\"
    [ \$status -eq 1 ]
    echo '\$ libraries of /usr/bin/velkin not found:'
    ! ldd /usr/bin/velkin | grep 'not found'
    echo '(none)'
    echo '\$ velkin /tmp/velkin/sample/demo.exe, offscreen, for 3 seconds'
    status=0
    XDG_RUNTIME_DIR=\$(mktemp -d) QT_QPA_PLATFORM=offscreen timeout 3 velkin /tmp/velkin/sample/demo.exe || status=\$?
    echo \"(exit status \$status: 124, still running when stopped)\"
    [ \$status -eq 124 ]
  "
echo "Package test passed."
