#!/usr/bin/env bash
# The station headless on the recorder simulator recsim (found beside orvex):
#
# 1. CPU: user + system time of `orvex --station --headless --simulated-recorder --archive A
#    --seedlink P` (recsim at its 200 samples a second) from /proc against wall time over
#    CPU_SECONDS, with 100 real-time SeedLink clients reading every packet (half 3.1, half 4.0,
#    seedlink_load beside orvex); goal: under 5 % of one core. The clients print the latency
#    from each record's last sample to its arrival at the client: the station places a block's
#    last sample at the arrival of its last word, so this is the delay from a word's arrival to
#    the clients; goal: at most updateSeconds + 1 s, that is 2 s.
# 2. Trigger: the same run again with --trigger 1,30,3.5,1.5,2; the difference of the two CPU
#    shares is the trigger's; goal: under 1 % of one core. CPU_ROUNDS > 1 alternates the two
#    runs that many times and compares their means, which evens out the machine's other load.
# 3. Memory: resident set size (VmRSS) of the station with SeedLink and HTTP servers at the
#    line's 480 words a second, every RSS_EVERY seconds over RSS_SECONDS, with the ring full:
#    orvex_station_fill first writes RING_HOURS (default 24, the ring's size) of records ending
#    now into the archive, which the station reloads at start (the ring's span is read back
#    over SeedLink with INFO STREAMS to show it). Prints the first, last and largest figures
#    and the least-squares slope; goals: largest under 64 MiB, and flat: the slope over the
#    run's second half under 1 MiB an hour.
#
#   usage: station.sh [ORVEX_BINARY] [CPU_SECONDS] [RSS_SECONDS]   (defaults 60 and 600)
#   environment: PARTS (default "cpu trigger memory"), CPU_ROUNDS (1), RSS_EVERY (5),
#   RING_HOURS (24)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
bin=$(dirname "$orvex")
recsim=$bin/recsim
fill=$bin/orvex_station_fill
export SEEDLINK_LOAD=$bin/seedlink_load
cpu_seconds=${2:-60}
rss_seconds=${3:-600}
parts=${PARTS:-cpu trigger memory}
cpu_rounds=${CPU_ROUNDS:-1}
rss_every=${RSS_EVERY:-5}
ring_hours=${RING_HOURS:-24}
settle=4  # start-up, the channel digit, the first pause and the first block
work=$(mktemp -d)
cleanup() {
    for pid in $(jobs -p); do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
for tool in "$recsim" "$fill" "$SEEDLINK_LOAD"; do
    [ -x "$tool" ] || { echo "no $(basename "$tool") beside $orvex (build its target)"; exit 1; }
done
: > com2.dev

has_part() { [[ " $parts " == *" $1 "* ]]; }
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
free_port() { echo $(( 20000 + RANDOM % 20000 )); }
# goal CONDITION TEXT: prints TEXT and whether the awk CONDITION holds; a goal missed fails.
goal() {
    local condition=$1
    shift
    if awk "BEGIN { exit !($condition) }"; then echo "$*: met"; else echo "$*: NOT met"; status=1; fi
}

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
start_station() {
    "$orvex" --station --headless --event-log station.log --com2 com2.dev \
        --archive archive "$@" > /dev/null 2>> orvex.err &
    station_pid=$!
    sleep "$settle"
    kill -0 "$station_pid" 2> /dev/null || { echo "orvex ended: $(tail -3 orvex.err)"; exit 1; }
}
stop_station() {
    kill -TERM "$station_pid" 2> /dev/null || true
    wait "$station_pid" 2> /dev/null || true
}

# The span of the ring over SeedLink 4.0's INFO STREAMS: "RECORDS HOURS".
ring_span() {
    python3 - "$1" <<'PY'
import json, socket, struct, sys
from datetime import datetime
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(b"SLPROTO 4.0\r\nINFO STREAMS\r\n")
data = b""
while True:
    while len(data) < 17:
        data += s.recv(65536)
    if data.startswith(b"OK\r\n"):
        data = data[4:]
        continue
    size = struct.unpack("<I", data[4:8])[0]
    head = 17 + data[16]
    while len(data) < head + size:
        data += s.recv(65536)
    info = json.loads(data[head:head + size])
    break
station = info["station"][0]
stream = station["stream"][0]
t = lambda x: datetime.fromisoformat(x.rstrip("Z")[:26])
hours = (t(stream["end_time"]) - t(stream["start_time"])).total_seconds() / 3600
print(station["end_seq"] - station["start_seq"], "%.2f" % hours)
PY
}

status=0

# --- 1 and 2. CPU at 200 samples a second with 100 SeedLink clients, without and with the
# trigger ----------------------------------------------------------------------------------
# One run: sets `percent` (the CPU share) and `records` (archived bytes), leaves the clients'
# report in clients.out; fails when a client lost its connection or got nothing.
cpu_run() {
    local port
    port=$(free_port)
    rm -rf archive
    start_station --simulated-recorder --seedlink "127.0.0.1:$port" "$@"
    "$SEEDLINK_LOAD" "127.0.0.1:$port" 50 $(( cpu_seconds + 2 )) > clients3.out &
    local c3=$!
    "$SEEDLINK_LOAD" "127.0.0.1:$port" 50 $(( cpu_seconds + 2 )) --v4 > clients4.out &
    local c4=$!
    sleep 1  # the clients connect and finish their handshakes
    local t0 w0 t1 w1
    t0=$(ticks "$station_pid"); w0=$(date +%s.%N)
    sleep "$cpu_seconds"
    t1=$(ticks "$station_pid"); w1=$(date +%s.%N)
    local clients_ok=1
    wait "$c3" || clients_ok=0
    wait "$c4" || clients_ok=0
    cat clients3.out clients4.out > clients.out
    [ "$clients_ok" = 1 ] || echo "a SeedLink client lost its connection or got nothing" >> clients.out
    records=$(find archive -type f -name '*.D.*' -exec cat {} + | wc -c)
    stop_station
    percent=$(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%.2f", 100 * (b - a) / hz / (w1 - w0) }')
    [ "$clients_ok" = 1 ]
}

if has_part cpu || has_part trigger; then
    plain_sum=0 trigger_sum=0 worst_latency=0
    for round in $(seq "$cpu_rounds"); do
        runs="plain"
        has_part trigger && runs="plain trigger"
        for run in $runs; do
            extra=()
            [ "$run" = trigger ] && extra=(--trigger 1,30,3.5,1.5,2)
            cpu_run "${extra[@]}" || status=1
            printf 'round %d, %-7s: %5s %% of one core over %s s (archive %d records)\n' \
                "$round" "$run" "$percent" "$cpu_seconds" $((records / 512))
            sed 's/^/    /' clients.out
            [ "$records" -gt 0 ] || { echo "nothing archived: $(tail -3 orvex.err)"; status=1; }
            for ms in $(sed -n 's/.*max \([0-9]*\) ms.*/\1/p' clients.out); do
                [ "$ms" -gt "$worst_latency" ] && worst_latency=$ms
            done
            if [ "$run" = plain ]; then
                plain_sum=$(awk -v s="$plain_sum" -v p="$percent" 'BEGIN { print s + p }')
            else
                trigger_sum=$(awk -v s="$trigger_sum" -v p="$percent" 'BEGIN { print s + p }')
            fi
        done
    done
    plain=$(awk -v s="$plain_sum" -v n="$cpu_rounds" 'BEGIN { printf "%.2f", s / n }')
    goal "$plain < 5" \
        "station at 200 samples/s with 100 SeedLink clients: $plain % of one core (goal < 5 %)"
    goal "$worst_latency > 0 && $worst_latency <= 2000" \
        "worst latency from a word's arrival to a client: $worst_latency ms (goal <= 2000 ms)"
    if has_part trigger; then
        with=$(awk -v s="$trigger_sum" -v n="$cpu_rounds" 'BEGIN { printf "%.2f", s / n }')
        added=$(awk -v a="$with" -v b="$plain" 'BEGIN { printf "%.2f", a - b }')
        goal "$added < 1" \
            "trigger 1,30,3.5,1.5,2: $with % with it, adds $added % of one core (goal < 1 %)"
    fi
fi

# --- 3. Resident memory at 480 words a second with the ring full ---------------------------
if has_part memory; then
    rm -rf archive
    # ORVEX.CFG: 480 samples/s, set size 2048, the 16-bit scale, gain 0, offset 0, window 10 s,
    # one-second updates (the same record as bench/orvex/live_trace.sh writes).
    python3 - <<'PY'
import struct
open("ORVEX.CFG", "wb").write(struct.pack("<hhhddhhhhhhh", 480, 2048, 5, 9.0 / 65536, 90.0,
                                          0, 0, 10, 1, 1, 1, 16))
PY
    "$fill" archive "$ring_hours" 480 1
    du -sh archive | awk '{ print "archive before the run: " $1 }'
    start_recsim --rate 480 --burst 4
    sl_port=$(free_port)
    http_port=$(free_port)
    start_station --com1 com1 --seedlink-buffer "$ring_hours" --seedlink "127.0.0.1:$sl_port" \
        --http "127.0.0.1:$http_port"
    read -r ring_records ring_hours_held < <(ring_span "$sl_port")
    echo "ring at start: $ring_records records over $ring_hours_held h"
    : > rss.txt
    begin=$(date +%s.%N)
    end=$(awk -v b="$begin" -v s="$rss_seconds" 'BEGIN { printf "%.3f", b + s }')
    while :; do
        now=$(date +%s.%N)
        kill -0 "$station_pid" 2> /dev/null || { echo "orvex ended: $(tail -3 orvex.err)"; exit 1; }
        echo "$(awk -v n="$now" -v b="$begin" 'BEGIN { printf "%.1f", n - b }') $(rss_kib "$station_pid")" >> rss.txt
        awk -v n="$now" -v e="$end" 'BEGIN { exit !(n >= e) }' && break
        sleep "$rss_every"
    done
    read -r ring_records_end ring_hours_end < <(ring_span "$sl_port")
    echo "ring at the end: $ring_records_end records over $ring_hours_end h"
    stop_station
    stop_recsim
    # first, last, largest, slope over the whole run and over its second half (KiB per hour)
    read -r first last largest slope slope_late < <(awk '
        { t[NR] = $1; r[NR] = $2; if ($2 > max) max = $2 }
        function slope(from, to,   i, n, st, sr, stt, str) {
            for (i = from; i <= to; ++i) { n++; st += t[i]; sr += r[i]; stt += t[i] * t[i]; str += t[i] * r[i] }
            return n > 1 && n * stt != st * st ? (n * str - st * sr) / (n * stt - st * st) * 3600 : 0
        }
        END { print r[1], r[NR], max, slope(1, NR), slope(int(NR / 2) + 1, NR) }' rss.txt)
    samples=$(wc -l < rss.txt)
    printf 'station at 480 words/s, ring of %s h full: resident %d KiB at start, %d KiB after %s s, largest %d KiB (%d samples every %s s)\n' \
        "$ring_hours" "$first" "$last" "$rss_seconds" "$largest" "$samples" "$rss_every"
    printf 'slope: %.0f KiB an hour over the run, %.0f KiB an hour over its second half\n' \
        "$slope" "$slope_late"
    goal "$largest < 64 * 1024" "largest resident set under 64 MiB"
    goal "$slope_late < 1024" "flat (the second half rises under 1 MiB an hour)"
    awk -v h="$ring_hours" -v held="$ring_hours_held" 'BEGIN { exit !(held >= 0.98 * h) }' ||
        { echo "the ring was not full at start"; status=1; }
    if [ -n "${RSS_LOG:-}" ]; then cp rss.txt "$RSS_LOG"; fi
fi
exit $status
