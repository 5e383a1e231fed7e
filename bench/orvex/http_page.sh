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
# 3. The real station: orvex --station on its simulator, after
#    STATION_SECONDS of acquisition.
#
#   usage: http_page.sh [ORVEX_BINARY] [STATION_SECONDS]   (default 60)
# Needs the page built (build/web next to the binary's bin/) and web/node_modules.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
cd "$here/../.."
station_seconds=${2:-60}
web=$(dirname "$BIN")/web
[ -f "$web/index.html" ] || { echo "no page in $web: build first"; exit 1; }
export ORVEX_WEB_SOURCE=$PWD/web
bench_scratch

port=$(free_port)
node tests/web/fixture_server.mjs --web "$web" --port "$port" --history 86400 > "$work/fixture.log" &
fixture_pid=$!
wait_until 10 curl -sf -o /dev/null "http://127.0.0.1:$port/status.json" ||
    { echo "the fixture server did not start: $(cat "$work/fixture.log")"; exit 1; }
echo "page, a day at 200 samples/s from the fixture server:"
node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 280 | tee "$work/day.json"
stop_pid "$fixture_pid"

serve=$BIN/orvex_http_serve
if [ -x "$serve" ]; then
    "$serve" make-day "$work/sds" "$(date -u -d yesterday +%F)" 200 > /dev/null
    "$serve" make-day "$work/sds" "$(date -u +%F)" 200 > /dev/null
    port=$(free_port)
    "$serve" serve "$work/sds" "127.0.0.1:$port" "$web" > "$work/serve.log" 2>&1 &
    serve_pid=$!
    wait_until 10 grep -q listening "$work/serve.log" || { cat "$work/serve.log"; exit 1; }
    echo "page, the last 24 hours of Steim-2 day files from the station's HTTP server:"
    node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 280
    stop_pid "$serve_pid"
else
    echo "no orvex_http_serve beside orvex: the day from the station's HTTP server is left out"
fi

port=$(free_port)
start_station --simulated-recorder --http "127.0.0.1:$port"
station_settled "$station_seconds"
echo "page, the station after $station_seconds s of acquisition:"
node tests/web/page_load.mjs "http://127.0.0.1:$port/" --until history --timeout 120
