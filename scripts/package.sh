#!/usr/bin/env bash
# Makes the Debian package build-package/downfire_VERSION_ARCH.deb. A packager's build: Release
# with the distribution's hardening flags, no tests, benchmarks or fuzzers, warnings not errors;
# installed under /usr by CPack, which computes the runtime dependencies with dpkg-shlibdeps.
#
#   scripts/package.sh [BUILD_DIR]     (BUILD_DIR: build-package/ when not given)
#
# Prints the path of the package. Then: sudo apt-get install ./build-package/downfire_*.deb
#
# It first installs what packaging needs (scripts/setup.sh package) unless DOWNFIRE_SKIP_SETUP is
# set (a machine that has it already, or no apt). The files' times are the changelog's
# (SOURCE_DATE_EPOCH, unless set), so that two builds of one tree give the same package.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${DOWNFIRE_SKIP_SETUP:-}" ] || scripts/setup.sh package
dir=${1:-build-package}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l debian/changelog -STimestamp)}
export SOURCE_DATE_EPOCH

# Debian's flags for packages (hardening: stack protector, fortified functions, PIE, RELRO).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DDOWNFIRE_TESTS=OFF -DDOWNFIRE_BENCH=OFF -DDOWNFIRE_FUZZ=OFF -DDOWNFIRE_WERROR=OFF >/dev/null
cmake --build "$dir" -j "${DOWNFIRE_JOBS:-$(nproc)}"
rm -f "$dir"/downfire_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(find "$dir" -maxdepth 1 -name 'downfire_*.deb')
[ -n "$deb" ] || { echo "package.sh: CPack made no package in $dir" >&2; exit 1; }
echo "$deb"
