#!/usr/bin/env bash
# Sets everything up and tries both programs: builds, converts a small synthetic recorder file
# with torval, then starts orvex in a window (or, without a display, runs it headless with a
# short key script and leaves a screenshot of its main menu in demo/).
set -euo pipefail
cd "$(dirname "$0")"
scripts/packages.sh
cmake --preset default
cmake --build --preset default
mkdir -p demo
scripts/demo-torval.sh
cd demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting orvex in a window (F6 or Esc leaves; F12 saves a screenshot)."
  exec ../build/bin/orvex --com1 "${ORVEX_COM1:-/dev/null}"
else
  printf 'shot main-menu.png\ntext main-menu.txt\nkey F6\n' > menu.keys
  ../build/bin/orvex --headless --keys menu.keys --com1 /dev/null
  echo "No display here: orvex ran headless; its main menu is in demo/main-menu.png and demo/main-menu.txt:"
  cat main-menu.txt
fi
