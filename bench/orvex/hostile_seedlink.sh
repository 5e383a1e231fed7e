#!/usr/bin/env bash
# The station's SeedLink server under hostile clients, against `orvex --station --headless
# --simulated-recorder --archive A --seedlink P` on an archive that orvex_station_fill has
# filled with the last RING_HOURS (24) hours at 200 samples a second, so that the ring is full
# and every INFO and every walk has a day to cover.
#
# For SECONDS (600) orvex_hostile_seedlink runs at once: 40 clients in data transfer flooding
# INFO STREAMS and STATIONS, rounds of 30 clients that ask for a station the station does not
# have and END, dial-ups past a refused STATION and past a 17th, clients that ask for the whole
# ring and read nothing, and 8 threads of random mutations of 3.1 and 4.0 command scripts
# (sent in random pieces, left with a close, a half-close or a reset), while a newcomer's
# HELLO is timed every half second and a live 4.0 client follows the records. slinktool
# ($SLINKTOOL, or /work/clients/slinktool/slinktool when present) collects the live data
# meanwhile as a well-behaved client.
#
# Then: the station must still acquire (a new client gets a new record), end cleanly on
# SIGTERM, and the records it archived during the run, and those slinktool collected, must be
# one gap-free run each (read back with libmseed).
#
#   usage: hostile_seedlink.sh [ORVEX_BINARY] [SECONDS]
#   environment: RING_HOURS (0: start from an empty archive), SLINKTOOL, KEEP (keep the folder)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
seconds=${2:-600}
hostile=$BIN/orvex_hostile_seedlink
ring_hours=${RING_HOURS:-24}
slinktool=${SLINKTOOL:-/work/clients/slinktool/slinktool}
need_tools orvex_hostile_seedlink
[ "$ring_hours" = 0 ] || need_tools orvex_station_fill
bench_scratch
cd "$work"
status=0

[ "$ring_hours" = 0 ] || fill_archive archive "$ring_hours" 200 > /dev/null
buffer=$ring_hours
[ "$buffer" = 0 ] && buffer=1
port=$(free_port)
started=$(date +%s%6N)
start_station --simulated-recorder --seedlink-buffer "$buffer" --seedlink "127.0.0.1:$port"
station=$station_pid
wait_until 60 sl_info "$port" || { echo "the station did not start: $(tail -3 orvex.err)"; exit 1; }
sleep 5  # the ring reloaded and the first blocks archived
# Records of the run from here on; what came before is the filled archive and the start.
from=$(date +%s%6N)
echo "station up after $(( (from - started) / 1000000 )) s (ring of ${ring_hours} h)"

collector=""
if [ -x "$slinktool" ]; then
    "$slinktool" -nd 2 -o live.mseed -S XX_ORVX 127.0.0.1:"$port" > slinktool.out 2>&1 &
    collector=$!
else
    echo "no slinktool: the live data is followed by the hostile tool's own client only"
fi

"$hostile" run 127.0.0.1 "$port" "$seconds" || status=1

if [ -n "$collector" ]; then
    kill -INT "$collector" 2> /dev/null || true
    wait "$collector" 2> /dev/null || true
fi
kill -0 "$station" 2> /dev/null || { echo "the station has ended"; exit 1; }
"$hostile" acquiring 127.0.0.1 "$port" || status=1
until_now=$(date +%s%6N)
kill -TERM "$station"
if wait "$station"; then echo "station ended with status 0"; else echo "station ended with status $?"; status=1; fi
if [ -s orvex.err ]; then echo "orvex's standard error:"; sed 's/^/  /' orvex.err | tail -n 20; fi

echo "archive, from $(( (from - started) / 1000000 )) s after the start on:"
mapfile -t days < <(find archive -path '*/XX/ORVX/*' -type f -name 'XX.ORVX.*' | sort)
"$hostile" gaps "$from" "${days[@]}" || status=1
if [ -n "$collector" ]; then
    echo "slinktool's records, from the same time on:"
    "$hostile" gaps "$from" live.mseed || status=1
    grep -ciE "error|reconnect" slinktool.out | sed 's/^/  slinktool lines with errors or reconnects: /' || true
fi
echo "run of $(( (until_now - from) / 1000000 )) s: $([ "$status" = 0 ] && echo "every check met" || echo "a check NOT met")"
exit "$status"
