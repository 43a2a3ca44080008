#!/usr/bin/env bash
# Installs the Debian packages Downfire needs (only those that are missing), using sudo when not
# root. Usage: scripts/setup.sh [play|all]
#   play  what building and running the game needs: a compiler, CMake, Ninja, SDL2, libpng and
#         zlib (downfire-replay's links)
#   all   (the default) also what the tests, benchmarks, fuzzers and end-to-end tests need,
#         and the web build and its browser tests (emscripten, chromium, node and npm, and the
#         tests' npm packages)
set -euo pipefail

profile=${1:-all}
play=(build-essential cmake ninja-build pkg-config libsdl2-dev libxext-dev libpng-dev zlib1g-dev)
case "$profile" in
  play) packages=("${play[@]}") ;;
  all)
    packages=(
      "${play[@]}" git
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      clang clang-format libclang-rt-14-dev
      dpkg-dev file lintian appstream desktop-file-utils man-db
      tmux xvfb xauth xdotool x11-utils imagemagick python3 valgrind
      emscripten node-acorn node-terser chromium
    )
    # node and npm (the web build and its browser tests): Debian's, unless the machine has its
    # own.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *)
    echo "usage: scripts/setup.sh [play|all]" >&2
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
