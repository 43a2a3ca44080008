#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Downfire needs (only those that are missing), using sudo when not
# root. Usage: scripts/setup.sh [play|package|release|all]
#   play     what building and running the game needs: a compiler, CMake, Ninja, SDL2, libpng
#            and zlib (downfire-replay's links)
#   package  also what making the Debian packages needs (scripts/package.sh, dpkg-buildpackage):
#            dpkg-dev, debhelper, file, and GoogleTest for the tests the package build runs
#   release  also what scripts/release.sh and scripts/chroot-build.sh need: git, zip, lintian,
#            debootstrap, and the web build (emscripten, node, terser)
#   all      (the default) everything: also what the tests, benchmarks, fuzzers and end-to-end
#            tests need, and the browser tests (chromium, npm and the tests' npm packages)
set -euo pipefail

profile=${1:-all}
play=(build-essential cmake ninja-build pkg-config libsdl2-dev libxext-dev libxcb-shm0-dev libpng-dev
  zlib1g-dev)
package=("${play[@]}" dpkg-dev debhelper file libgtest-dev libgmock-dev)
release=("${package[@]}" git zip lintian debootstrap emscripten node-acorn node-terser)
case "$profile" in
  play) packages=("${play[@]}") ;;
  package) packages=("${package[@]}") ;;
  release)
    packages=("${release[@]}")
    command -v node >/dev/null || packages+=(nodejs)
    ;;
  all)
    packages=(
      "${release[@]}"
      googletest libbenchmark-dev
      clang clang-format libclang-rt-14-dev
      appstream desktop-file-utils man-db
      tmux xvfb xauth xfonts-base xdotool x11-utils imagemagick python3 valgrind
      chromium
    )
    # node and npm (the web build and its browser tests): Debian's, unless the machine has its
    # own.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *)
    echo "usage: scripts/setup.sh [play|package|release|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm dependencies, as pinned by tests/web/package-lock.json; Chromium is
# Debian's, so puppeteer downloads none.
if [ "$profile" = all ]; then
  web_tests="$(dirname "$0")/../tests/web"
  if [ ! -f "$web_tests/node_modules/.package-lock.json" ] ||
     [ "$web_tests/package-lock.json" -nt "$web_tests/node_modules/.package-lock.json" ]; then
    (cd "$web_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
  fi
fi
