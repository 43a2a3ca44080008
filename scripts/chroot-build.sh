#!/usr/bin/env bash
# Builds the Debian source package as a distribution's build machine does: `dpkg-buildpackage
# -us -uc` in a clean Debian 12 chroot holding only build-essential and the Build-Depends, as a
# user other than root, with the network cut (a network namespace of its own) while it builds.
#
#   scripts/chroot-build.sh [OUT_DIR]     (OUT_DIR: build-chroot/out/ when not given)
#
# Needs root, debootstrap and the network to the Debian mirror for making the chroot (the
# mirror of this machine's apt sources, or DOWNFIRE_MIRROR). The minimal system is made once, in
# build-chroot/base/; every run builds in a fresh copy of it, then runs the autopkgtest
# (debian/tests) in another fresh copy with autopkgtest's chroot runner (DOWNFIRE_SKIP_AUTOPKGTEST
# leaves it out). Prints the files it made.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "$(id -u)" -eq 0 ] || { echo "chroot-build.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "chroot-build.sh: needs debootstrap" >&2; exit 1; }
out=$(realpath -m "${1:-build-chroot/out}")
base=$root/build-chroot/base
work=$root/build-chroot/work

sources=$(ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null || true)
mirror=${DOWNFIRE_MIRROR:-$(sed -n 's/^URIs: *\(\S*debian\)$/\1/p; s/^deb \(\S*debian\) .*/\1/p' \
  $sources /dev/null | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}

if [ ! -f "$base/.made" ]; then
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror"
  chroot "$base" apt-get install -y -qq --no-install-recommends build-essential
  chroot "$base" apt-get clean
  touch "$base/.made"
fi

# The source package, from what git holds.
rm -rf "$work"
cp -a "$base" "$work"
src=$work/build/src
mkdir -p "$src"
git archive HEAD | tar -x -C "$src"
chroot "$work" sh -c 'cd /build/src && dpkg-source -b .' >/dev/null

# The Build-Depends, from the source package's control file: the last use of the network.
cp /etc/resolv.conf "$work/etc/resolv.conf"
chroot "$work" apt-get build-dep -y -qq --no-install-recommends /build/src >/dev/null
chroot "$work" useradd --create-home builder
chroot "$work" chown -R builder: /build

start=$(date +%s)
# The chroot's terminals (/dev/pts), /dev/shm and /proc are its own, as on a build machine.
unshare --net --mount --pid --fork --mount-proc="$work/proc" sh -c '
  set -e
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$1/dev/pts"
  rm -f "$1/dev/ptmx" && ln -s pts/ptmx "$1/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
  exec chroot --userspec=builder:builder "$1" env -i HOME=/home/builder PATH=/usr/bin:/bin \
    DEB_BUILD_OPTIONS="parallel=$2" sh -c "cd /build/src && dpkg-buildpackage -us -uc"
' sh "$work" "${DOWNFIRE_JOBS:-4}"
echo "chroot-build.sh: dpkg-buildpackage took $(($(date +%s) - start)) s" >&2

rm -rf "$out"
mkdir -p "$out"
find "$work/build" -maxdepth 1 -type f -exec cp -t "$out" {} +

# The autopkgtest, in another fresh copy: the packages built installed with their dependencies,
# the tests of debian/tests run as root and as a user.
if [ -z "${DOWNFIRE_SKIP_AUTOPKGTEST:-}" ] && command -v autopkgtest >/dev/null; then
  testbed=$root/build-chroot/testbed
  rm -rf "$testbed"
  cp -a "$base" "$testbed"
  cp /etc/resolv.conf "$testbed/etc/resolv.conf"
  autopkgtest --no-built-binaries "$out"/downfire_*.deb "$src/" -- chroot "$testbed" \
    >"$out/autopkgtest.log" 2>&1 ||
    { tail -n 30 "$out/autopkgtest.log" >&2; echo "chroot-build.sh: the autopkgtest failed" >&2; exit 1; }
  tail -n 3 "$out/autopkgtest.log" >&2
fi
ls -1 "$out"/*
