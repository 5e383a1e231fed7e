#!/usr/bin/env bash
# The station headless against the recorder simulator recsim (found beside orvex):
#
# 1. CPU: user + system time of `orvex --station --headless --archive A` with recsim at
#    200 samples a second, from /proc against wall time over CPU_SECONDS (goal: under 5 % of
#    one core).
# 2. Memory: resident set size (VmRSS) sampled every RSS_EVERY seconds over RSS_SECONDS at the
#    line's 480 words a second; prints the first and last figures and the largest (goal: flat,
#    under 64 MiB once the ring is full, which takes --seedlink-buffer hours; RSS_BUFFER_HOURS
#    shortens it so the ring fills within the run).
# 3. SeedLink clients: during the CPU measure, 100 real-time clients (half 3.1, half 4.0, by
#    seedlink_clients.sh with seedlink_load beside orvex) read every packet from
#    --seedlink; the CPU figure includes the server's work, and the clients' latency after a
#    record's last sample is printed (goal: at most updateSeconds + 1 s, that is 2 s).
#
#   usage: station.sh [ORVEX_BINARY] [CPU_SECONDS] [RSS_SECONDS]   (defaults 60 and 600)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
recsim=$(dirname "$orvex")/recsim
export SEEDLINK_LOAD=$(dirname "$orvex")/seedlink_load
cpu_seconds=${2:-60}
rss_seconds=${3:-600}
rss_every=${RSS_EVERY:-30}
rss_buffer_hours=${RSS_BUFFER_HOURS:-0.05}
settle=4  # start-up, the channel digit, the first pause and the first block
work=$(mktemp -d)
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
[ -x "$recsim" ] || { echo "no recsim beside $orvex"; exit 1; }
: > com2.dev

start_recsim() {
    rm -f com1
    "$recsim" --link "$work/com1" "$@" > recsim.out 2>> recsim.err &
    recsim_pid=$!
    for _ in $(seq 100); do [ -s recsim.out ] && return 0; sleep 0.05; done
    echo "recsim did not start: $(cat recsim.err)"
    exit 1
}
stop_recsim() {
    kill "$recsim_pid" 2> /dev/null || true
    wait "$recsim_pid" 2> /dev/null || true
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

start_station() {
    "$orvex" --station --headless --event-log station.log --com1 com1 --com2 com2.dev \
        --archive archive "$@" > /dev/null 2>> orvex.err &
    station_pid=$!
    sleep "$settle"
    kill -0 "$station_pid" 2> /dev/null || { echo "orvex ended: $(tail -3 orvex.err)"; exit 1; }
}
stop_station() {
    kill -TERM "$station_pid" 2> /dev/null || true
    wait "$station_pid" 2> /dev/null || true
}

status=0

# --- 1. CPU at 200 samples a second -------------------------------------------------------
start_recsim --rate 200
port=$(( 20000 + RANDOM % 20000 ))
start_station --seedlink "127.0.0.1:$port"
half=50
"$here/seedlink_clients.sh" "127.0.0.1:$port" "$half" $(( cpu_seconds + 2 )) > clients3.out &
clients3=$!
"$here/seedlink_clients.sh" "127.0.0.1:$port" "$half" $(( cpu_seconds + 2 )) --v4 > clients4.out &
clients4=$!
sleep 1  # the clients connect and finish their handshakes
t0=$(ticks "$station_pid"); w0=$(date +%s.%N)
sleep "$cpu_seconds"
t1=$(ticks "$station_pid"); w1=$(date +%s.%N)
percent=$(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (w1 - w0) }')
records=$(find archive -type f -name '*.D.*' -exec cat {} + | wc -c)
printf 'station at 200 samples/s: %5s %% of one core over %s s (archive %d records)\n' \
    "$percent" "$cpu_seconds" $((records / 512))
if awk -v p="$percent" 'BEGIN { exit !(p >= 5) }'; then status=1; fi
[ "$records" -gt 0 ] || { echo "nothing archived: $(tail -3 orvex.err)"; status=1; }
wait "$clients3" || status=1
wait "$clients4" || status=1
cat clients3.out clients4.out
for f in clients3.out clients4.out; do
    worst=$(sed -n 's/.*max \([0-9]*\) ms.*/\1/p' "$f")
    [ -n "$worst" ] && [ "$worst" -le 2000 ] || { echo "SeedLink latency over 2 s"; status=1; }
done
stop_station
stop_recsim

# --- 2. Resident memory at 480 words a second ---------------------------------------------
rm -rf archive
# ORVEX.CFG: 480 samples/s, set size 2048, the 16-bit scale, gain 0, offset 0, window 10 s,
# one-second updates (the same record as bench/orvex/live_trace.sh writes).
python3 - <<'PY'
import struct
open("ORVEX.CFG", "wb").write(struct.pack("<hhhddhhhhhhh", 480, 2048, 5, 9.0 / 65536, 90.0,
                                          0, 0, 10, 1, 1, 1, 16))
PY
start_recsim --rate 480 --burst 4
start_station --seedlink-buffer "$rss_buffer_hours"
first=$(rss_kib "$station_pid"); largest=$first; last=$first
for _ in $(seq $((rss_seconds / rss_every))); do
    sleep "$rss_every"
    last=$(rss_kib "$station_pid")
    [ "$last" -gt "$largest" ] && largest=$last
done
printf 'station at 480 words/s, ring of %s h: resident %d KiB at start, %d KiB after %s s, ' \
    "$rss_buffer_hours" "$first" "$last" "$rss_seconds"
printf 'largest %d KiB\n' "$largest"
if [ "$largest" -ge $((64 * 1024)) ]; then status=1; fi
stop_station
stop_recsim
exit $status
