#!/usr/bin/env bash
# Takes the README's pictures of the station's page (docs/station-page.png and
# docs/station-zoom.png) from a running station: orvex_station_fill writes a day of records, the
# station runs on recsim with two events in its signal and the trigger on, and the page is
# shown at 1280x800 with a band-pass, then zoomed into the newest event.
#   usage: scripts/station-screenshots.sh [ORVEX_BINARY]   (about four minutes)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
orvex=$(realpath "${1:-$root/build/bin/orvex}")
bin=$(dirname "$orvex")
web=$(dirname "$bin")/web
export ORVEX_WEB_SOURCE=$root/web
work=$(mktemp -d)
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$bin/orvex_station_fill" archive 24 200 1 > /dev/null
: > com2.dev
port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
"$orvex" --station --headless --simulated-recorder --com2 com2.dev --archive archive --http "127.0.0.1:$port" \
    --simulated-recorder-args "--event 1=90:10:6000 --event 1=170:8:4000:8" \
    --web "$web" --trigger 1,30,3.5,1.5,2 --trigger-band 1,20 --sensitivity 6.3e8 --site "Recsim hill" \
    --coordinates 46.52,6.63,420 > orvex.out 2> orvex.err &
echo "waiting for the station's events (about 3.5 minutes)"
for _ in $(seq 300); do
    [ "$(curl -sf "http://127.0.0.1:$port/events.json" | grep -o '"start"' | wc -l)" -ge 2 ] && break
    sleep 1
done
node "$root/scripts/station-screenshots.mjs" "http://127.0.0.1:$port/" "$root/docs"
