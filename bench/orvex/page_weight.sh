#!/usr/bin/env bash
# The station page's weight with a full day at 480 words a second: orvex_station_fill writes 24
# hours of records (recsim's 1 Hz sine with noise) into an archive as the station would have,
# the station starts on it with recsim at 480 words a second, and page_weight.mjs opens the
# page in headless chromium and reads, through the DevTools protocol, the first drum's time,
# the whole day's, the day's again after a change of filter, and over LIVE_SECONDS of live data
# the renderer's CPU and memory, each against its goal (first drum < 1 s, day < 3 s, under 5 %
# of a core, under 150 MB). Run by hand, not by CI: the figures depend on the machine's load.
#   usage: page_weight.sh [ORVEX_BINARY] [LIVE_SECONDS]   (default 60)
# Needs the page built (build/web next to the binary's bin/) and web/node_modules.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
live_seconds=${2:-60}
web=$(dirname "$BIN")/web
[ -f "$web/index.html" ] || { echo "no page in $web: build first"; exit 1; }
need_tools recsim orvex_station_fill
export ORVEX_WEB_SOURCE=$here/../../web
bench_scratch
cd "$work"
write_orvex_cfg 480
fill_archive archive 24 480 > /dev/null
du -sh archive | awk '{ print "a day at 480 samples/s in the archive: " $1 }'
start_recsim --rate 480 --burst 4
port=$(free_port)
start_station --com1 com1 --http "127.0.0.1:$port" --web "$web"
wait_until 60 curl -sf -o /dev/null "http://127.0.0.1:$port/status.json" ||
    { echo "the station did not answer: $(tail -3 orvex.err)"; exit 1; }
sleep 5 # the first blocks
node "$here/page_weight.mjs" "http://127.0.0.1:$port/" --live "$live_seconds"
