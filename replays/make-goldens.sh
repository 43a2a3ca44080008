#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the golden replays again with the bot, after a change that alters the game on purpose
# (the bot reads the game's state, so the same options give the same keys as long as the game
# plays the same). Usage: replays/make-goldens.sh [path of downfire-replay]
set -euo pipefail
cd "$(dirname "$0")"
tool=${1:-../build/game/downfire-replay}

# Opening played out; no dodging; dies of its hits.
"$tool" bot death.dfr --seed 12 --frames 6000 --dodge 0
# Opening cut with a tap of Esc; 3000 frames of play; Esc destroys the ship.
"$tool" bot cut-esc.dfr --seed 22 --frames 3000 --cut-opening esc --cut-after 30
# Opening cut with D; starts from a table of twelve scores; a name longer than the table keeps.
"$tool" bot cut-d-table.dfr --seed 31 --frames 3000 --cut-opening d --cut-after 5 \
  --highscores start-table.HIGHSCOR.E --name "PLAYER WITH A LONG NAME OF MORE THAN THIRTY"
