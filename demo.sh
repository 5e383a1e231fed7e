#!/usr/bin/env bash
# Sets everything up and tries both programs: builds, converts a small synthetic recorder file
# with torval, then starts orvex in a window with the recorder simulator as COM1 (or, without a
# display, runs it headless with a short key script and leaves screenshots of its main menu and
# of a few seconds of live trace in demo/). With ORVEX_COM1 set, orvex uses that device instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/packages.sh
cmake --preset default
cmake --build --preset default
mkdir -p demo
scripts/demo-torval.sh
cd demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting orvex in a window (F1: live trace, F6 or Esc leaves; F12 saves a screenshot)."
  if [ -n "${ORVEX_COM1:-}" ]; then
    exec ../build/bin/orvex --com1 "$ORVEX_COM1"
  fi
  exec ../build/bin/orvex --simulated-recorder
else
  printf 'shot main-menu.png\ntext main-menu.txt\nkey F1\nwait 4\nshot live-trace.png\n' > menu.keys
  ../build/bin/orvex --headless --keys menu.keys --simulated-recorder
  echo "No display here: orvex ran headless; its main menu is in demo/main-menu.png and"
  echo "demo/main-menu.txt, four seconds of live trace from the simulator in demo/live-trace.png:"
  cat main-menu.txt
fi
