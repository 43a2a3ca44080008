#!/usr/bin/env bash
# Makes a release's artefacts, all of the committed HEAD, into build-release-artifacts/ (or
# OUT_DIR):
#
#   downfire-VERSION.tar.gz            the source (git archive), unpacking into downfire-VERSION/
#   downfire_VERSION.dsc, .tar.xz      the Debian source package
#   downfire_VERSION_ARCH.deb          the Debian package, and its -dbgsym package
#   downfire-web-VERSION.zip           the static site: index.html at its root, only relative
#                                      addresses, for any static host or a portal's iframe
#   downfire-VERSION.png               the screenshot the AppStream data names
#   SHA256SUMS
#
#   scripts/release.sh [OUT_DIR]
#
# VERSION and every time stamp come from debian/changelog (SOURCE_DATE_EPOCH), so two runs give
# byte-identical files. The work is done in build-release-work/ (the same path every run, as the
# debug symbols name it). DEB_BUILD_OPTIONS=nocheck leaves the package's tests out;
# DOWNFIRE_SKIP_SETUP leaves out scripts/setup.sh release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ -n "${DOWNFIRE_SKIP_SETUP:-}" ] || scripts/setup.sh release
export LC_ALL=C.UTF-8 TZ=UTC
out=$(realpath -m "${1:-build-release-artifacts}")
work=$root/build-release-work
jobs=${DOWNFIRE_JOBS:-$(nproc)}

version=$(git show HEAD:debian/changelog | dpkg-parsechangelog -l - -SVersion)
SOURCE_DATE_EPOCH=$(git show HEAD:debian/changelog | dpkg-parsechangelog -l - -STimestamp)
export SOURCE_DATE_EPOCH
git diff --quiet HEAD -- || echo "release.sh: uncommitted changes are not in the release" >&2

rm -rf "$work" "$out"
mkdir -p "$work" "$out"

# The source, as git holds it (the entries' times are the commit's).
git archive --format=tar --prefix="downfire-$version/" HEAD | gzip -9n >"$out/downfire-$version.tar.gz"

# The Debian packages, built from that source.
tar -xzf "$out/downfire-$version.tar.gz" -C "$work"
(cd "$work/downfire-$version" &&
  DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc >"$work/dpkg.log" 2>&1) ||
  { tail -n 40 "$work/dpkg.log" >&2; echo "release.sh: dpkg-buildpackage failed ($work/dpkg.log)" >&2; exit 1; }
cp "$work/downfire_$version.dsc" "$work/downfire_$version.tar.xz" "$work"/downfire*_"$version"_*.deb "$out/"
cp "$work/downfire-$version"/obj-*/packaging/screenshot.png "$out/downfire-$version.png"

# The site, from a tree of the same source: its files with the changelog's time and plain modes,
# stored in name order.
(cd "$work/downfire-$version" && scripts/web.sh --build >"$work/web.log" 2>&1) ||
  { tail -n 40 "$work/web.log" >&2; echo "release.sh: the web build failed ($work/web.log)" >&2; exit 1; }
site=$work/downfire-$version/build-web/site
if grep -Eq '(src|href)="(/|[a-z]+://)' "$site/index.html"; then
  echo "release.sh: the page names an absolute address" >&2
  exit 1
fi
grep -q "<span id=\"version\">Downfire $version</span>" "$site/index.html" ||
  { echo "release.sh: the page's bar does not say $version" >&2; exit 1; }
find "$site" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$site" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$site" && find . -type f | sed 's|^\./||' | sort | zip -X -9 -q "$out/downfire-web-$version.zip" -@)

(cd "$out" && sha256sum -- * >SHA256SUMS)
ls -1 "$out"
