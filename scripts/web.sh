#!/usr/bin/env bash
# Builds the web page into build-web/site/ (the page, its script, the WebAssembly module in its
# two builds, the nine sprite libraries, the manifest and its icons, the service worker; the
# scripts minified and every file precompressed beside itself as .gz and .br, scripts/site.cjs)
# and serves it on 127.0.0.1, port 8080 or $PORT, with the compressed files' Content-Encoding.
#   scripts/web.sh           build, then serve until Ctrl-C
#   scripts/web.sh --build   build only
# DOWNFIRE_WERROR=ON makes the module's compiler warnings errors (the test command sets it).
# The site is static: any web server can host build-web/site/. Beside it, build-web/jspi/game/
# holds downfire-replay.js, the replay tool for node (node --no-experimental-fetch ... check F).
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=0
case "${1:-}" in
  --build) build_only=1 ;;
  "") ;;
  *) echo "usage: scripts/web.sh [--build]" >&2; exit 2 ;;
esac
for tool in emcmake emcc node; do
  command -v "$tool" >/dev/null || { echo "scripts/web.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
# emcc runs its JavaScript optimizer under node with Debian's acorn; scripts/site.cjs minifies
# with Debian's terser.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
node -e "require('terser')" 2>/dev/null ||
  { echo "scripts/web.sh: terser is missing (scripts/setup.sh installs node-terser)" >&2; exit 1; }
jobs=${DOWNFIRE_JOBS:-$(nproc)}
out=build-web

# The sprite libraries: wadtool runs on the build machine.
cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOWNFIRE_SDL=OFF \
  -DDOWNFIRE_TESTS=OFF -DDOWNFIRE_BENCH=OFF >/dev/null
cmake --build "$out/native" -j "$jobs" --target downfire_assets downfire_icon

# The module in its two builds: JSPI where the browser suspends WebAssembly (and the replay
# tool for node), Asyncify elsewhere.
for wait in jspi asyncify; do
  mkdir -p "$out/$wait"
  emcmake cmake -S . -B "$out/$wait" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOWNFIRE_SDL=OFF \
    -DDOWNFIRE_PNG=OFF -DDOWNFIRE_TESTS=OFF -DDOWNFIRE_BENCH=OFF -DDOWNFIRE_WEB_WAIT=$wait \
    -DDOWNFIRE_WERROR="${DOWNFIRE_WERROR:-OFF}" \
    >"$out/$wait/configure.log" 2>&1 || { cat "$out/$wait/configure.log" >&2; exit 1; }
done
cmake --build "$out/jspi" -j "$jobs" --target downfire-web downfire-replay
cmake --build "$out/asyncify" -j "$jobs" --target downfire-web

site=$out/site
rm -rf "$site.new"
mkdir -p "$site.new"
cp "$out/native/web/index.html" web/downfire-*.js web/link.js web/viewer.js web/manifest.webmanifest "$site.new/"
for size in 192 512; do
  "$out/native/packaging/downfire_icon" "$out/native/game/SPSHIP.WAD" $size "$site.new/icon-$size.png"
done
for wait in jspi asyncify; do
  cp "$out/$wait/game/downfire-$wait.js" "$out/$wait/game/downfire-$wait.wasm" "$site.new/"
done
cp "$out"/native/game/*.WAD "$site.new/"
cp "$out"/native/game/*.WAD "$out/jspi/game/"
node scripts/site.cjs "$site.new" web/sw.js
rm -rf "$site"
mv "$site.new" "$site"
echo "built $site: $(ls "$site" | wc -l) files"
[ "$build_only" = 1 ] && exit 0

port=${PORT:-8080}
exec node scripts/serve.mjs "$site" "$port"
