#!/usr/bin/env bash
# Sets everything up and tries both programs: builds, converts a small synthetic recorder file
# with torval, then starts orvex in a window with the recorder simulator as COM1 (or, without a
# display, runs it headless with a short key script and leaves screenshots of its main menu and
# of a few seconds of live trace in demo/). With ORVEX_COM1 set, orvex uses that device instead.
# It also starts orvex as a station on the simulator with its web page (address ORVEX_HTTP,
# default 127.0.0.1:8080) and prints the page's address; without a display it leaves a
# screenshot of the page in demo/station-page.png.
set -euo pipefail
cd "$(dirname "$0")"
scripts/packages.sh
cmake --preset default
cmake --build --preset default
mkdir -p demo
scripts/demo-torval.sh
cd demo

# The station with its page, headless in the background for as long as this script runs.
http=${ORVEX_HTTP:-127.0.0.1:8080}
station_pid=""
start_station() {
  local help
  help=$(../build/bin/orvex --help 2>&1 || true)
  if [[ "$help" != *--http* ]]; then
    echo "(This orvex has no --http option yet: the station's page is not started.)"
    return 0
  fi
  mkdir -p archive
  ../build/bin/orvex --station --headless --simulated-recorder --archive archive --http "$http" \
    > station.log 2>&1 &
  station_pid=$!
  trap 'kill "$station_pid" 2> /dev/null || true' EXIT
  for _ in $(seq 50); do
    curl -sf "http://$http/status.json" > /dev/null 2>&1 && break
    sleep 0.2
  done
  echo "The station's page (live drum, filters, zoom): http://$http/   (log: demo/station.log)"
}
start_station

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting orvex in a window (F1: live trace, F6 or Esc leaves; F12 saves a screenshot)."
  if [ -n "${ORVEX_COM1:-}" ]; then
    ../build/bin/orvex --com1 "$ORVEX_COM1"
  else
    ../build/bin/orvex --simulated-recorder
  fi
else
  printf 'shot main-menu.png\ntext main-menu.txt\nkey F1\nwait 4\nshot live-trace.png\n' > menu.keys
  ../build/bin/orvex --headless --keys menu.keys --simulated-recorder
  echo "No display here: orvex ran headless; its main menu is in demo/main-menu.png and"
  echo "demo/main-menu.txt, four seconds of live trace from the simulator in demo/live-trace.png:"
  cat main-menu.txt
  if [ -n "$station_pid" ]; then
    sleep 20  # some live trace for the page to show
    ORVEX_WEB_SOURCE=$PWD/../web node ../tests/web/page_load.mjs "http://$http/" \
      --shot station-page.png > /dev/null \
      && echo "A screenshot of the station's page after 20 s is in demo/station-page.png."
  fi
fi
if [ -n "$station_pid" ] && [ -t 0 ]; then
  echo "The station keeps running for its page; press Enter to stop it."
  read -r _
fi
