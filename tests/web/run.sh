#!/usr/bin/env bash
# The web build's tests, on a site built by scripts/web.sh --build and a native build (build/ or
# $1): the golden replays played by the web build's replay tool in node, checked identical with
# their pictures, then the page in headless Chromium (browser_test.mjs, then page_test.mjs: tabs,
# storage, pause and help, drops, touch; link_test.mjs, viewer_test.mjs, offline_test.mjs).
# $DOWNFIRE_WEB_SHOTS: a directory for the tests' screenshots of the page.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=${1:-build}
echo "== the golden replays in node (WebAssembly build)"
out=$(node --no-experimental-fetch build-web/jspi/game/downfire-replay.js check replays/*.dfr)
echo "$out"
# Pictures compared too: every line says identical, none says "game state only".
if [ "$(grep -c ' frames identical$' <<<"$out")" -ne "$(ls replays/*.dfr | wc -l)" ]; then
  echo "web tests: a golden replay did not check identical with its pictures in node" >&2
  exit 1
fi
echo "== the page in Chromium"
DOWNFIRE_GAME_DIR="$PWD/$native/game" node tests/web/browser_test.mjs ${DOWNFIRE_WEB_SHOTS:-}
echo "== the page's own features in Chromium"
DOWNFIRE_GAME_DIR="$PWD/$native/game" node tests/web/page_test.mjs ${DOWNFIRE_WEB_SHOTS:-}
echo "== replay links"
DOWNFIRE_GAME_DIR="$PWD/$native/game" node tests/web/link_test.mjs
echo "== the replay viewer"
DOWNFIRE_GAME_DIR="$PWD/$native/game" node tests/web/viewer_test.mjs
echo "== the site compressed, installed and played offline"
node tests/web/offline_test.mjs
