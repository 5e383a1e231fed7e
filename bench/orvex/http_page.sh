#!/usr/bin/env bash
# The station page's load time: from the start of navigation in headless chromium to the first
# drum drawn with data, and to the whole history on the drum, with the page's JS heap then.
#
# 1. A full day at 200 samples a second (17.3 million samples, 24 hourly dataselect requests),
#    served by the tests' fixture server (tests/web/fixture_server.mjs), so the figure is the
#    page's own: fetching, decoding, filtering and drawing.
# 2. The same day as Steim-2 day files served by the station's own HTTP server, when the
#    dataselect bench's orvex_http_serve is beside orvex (it writes yesterday's and today's day
#    files; the page asks for the last 24 hours of them).
# 3. The real station, when orvex has --http: orvex --station on its simulator, after
#    STATION_SECONDS of acquisition.
#
#   usage: http_page.sh [ORVEX_BINARY] [STATION_SECONDS]   (default 60)
# Needs the page built (build/web next to the binary's bin/) and web/node_modules.
set -euo pipefail
cd "$(dirname "$0")/../.."
orvex=$(realpath "${1:-build/bin/orvex}")
station_seconds=${2:-60}
web=$(dirname "$(dirname "$orvex")")/web
[ -f "$web/index.html" ] || { echo "no page in $web: build first"; exit 1; }
export ORVEX_WEB_SOURCE=$PWD/web
work=$(mktemp -d)
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

port=$(free_port)
node tests/web/fixture_server.mjs --web "$web" --port "$port" --history 86400 > "$work/fixture.log" &
fixture_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/status.json" > /dev/null && break; sleep 0.1; done
echo "page, a day at 200 samples/s from the fixture server:"
node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 280 | tee "$work/day.json"
kill "$fixture_pid"

serve=$(dirname "$orvex")/orvex_http_serve
if [ -x "$serve" ]; then
    "$serve" make-day "$work/sds" "$(date -u -d yesterday +%F)" 200 > /dev/null
    "$serve" make-day "$work/sds" "$(date -u +%F)" 200 > /dev/null
    port=$(free_port)
    "$serve" serve "$work/sds" "127.0.0.1:$port" "$web" > "$work/serve.log" 2>&1 &
    serve_pid=$!
    for _ in $(seq 50); do grep -q listening "$work/serve.log" && break; sleep 0.1; done
    echo "page, the last 24 hours of Steim-2 day files from the station's HTTP server:"
    node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 280
    kill "$serve_pid" 2> /dev/null || true
else
    echo "no orvex_http_serve beside orvex: the day from the station's HTTP server is left out"
fi

help=$("$orvex" --help 2>&1 || true)
if [[ "$help" == *--http* ]]; then
    port=$(free_port)
    "$orvex" --station --headless --simulated-recorder --archive "$work/archive" --http "127.0.0.1:$port" \
        > "$work/orvex.log" 2>&1 &
    sleep "$station_seconds"
    echo "page, the station after $station_seconds s of acquisition:"
    node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 120
else
    echo "orvex has no --http option yet: the station part is left out"
fi
