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
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
export SEEDLINK_LOAD=$BIN/seedlink_load
cpu_seconds=${2:-60}
rss_seconds=${3:-600}
parts=${PARTS:-cpu trigger memory}
cpu_rounds=${CPU_ROUNDS:-1}
rss_every=${RSS_EVERY:-5}
ring_hours=${RING_HOURS:-24}
settle=4  # start-up, the channel digit, the first pause and the first block
need_tools recsim orvex_station_fill seedlink_load
bench_scratch
cd "$work"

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
    station_settled "$settle"
    "$SEEDLINK_LOAD" "127.0.0.1:$port" 50 $(( cpu_seconds + 2 )) > clients3.out &
    local c3=$!
    "$SEEDLINK_LOAD" "127.0.0.1:$port" 50 $(( cpu_seconds + 2 )) --v4 > clients4.out &
    local c4=$!
    sleep 1  # the clients connect and finish their handshakes
    percent=$(cpu_percent "$station_pid" "$cpu_seconds")
    local clients_ok=1
    wait "$c3" || clients_ok=0
    wait "$c4" || clients_ok=0
    cat clients3.out clients4.out > clients.out
    [ "$clients_ok" = 1 ] || echo "a SeedLink client lost its connection or got nothing" >> clients.out
    records=$(find archive -type f -name '*.D.*' -exec cat {} + | wc -c)
    stop_station
    [ "$clients_ok" = 1 ]
}

if has_part cpu || has_part trigger; then
    plain_sum=0 trigger_sum=0 worst_latency=""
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
            # A record whose last sample is stamped after it reached the client gives a negative figure.
            for ms in $(sed -n 's/.*max \(-\{0,1\}[0-9]*\) ms.*/\1/p' clients.out); do
                if [ -z "$worst_latency" ] || [ "$ms" -gt "$worst_latency" ]; then worst_latency=$ms; fi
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
    goal "${worst_latency:-0} > 0 && ${worst_latency:-0} <= 2000" \
        "worst latency from a word's arrival to a client: ${worst_latency:-no figure} ms (goal <= 2000 ms)"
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
    write_orvex_cfg 480
    fill_archive archive "$ring_hours" 480
    du -sh archive | awk '{ print "archive before the run: " $1 }'
    start_recsim --rate 480 --burst 4
    read -r sl_port http_port < <(free_port 2)
    start_station --com1 com1 --seedlink-buffer "$ring_hours" --seedlink "127.0.0.1:$sl_port" \
        --http "127.0.0.1:$http_port"
    station_settled "$settle"
    read -r _ _ ring_records ring_hours_held < <(sl_info "$sl_port")
    echo "ring at start: $ring_records records over $ring_hours_held h"
    : > rss.txt
    begin=$(now_s)
    end=$(awk -v b="$begin" -v s="$rss_seconds" 'BEGIN { printf "%.3f", b + s }')
    while :; do
        now=$(now_s)
        kill -0 "$station_pid" 2> /dev/null || { echo "orvex ended: $(tail -3 orvex.err)"; exit 1; }
        echo "$(awk -v n="$now" -v b="$begin" 'BEGIN { printf "%.1f", n - b }') $(proc_kib "$station_pid" VmRSS) $(proc_kib "$station_pid" RssAnon)" >> rss.txt
        awk -v n="$now" -v e="$end" 'BEGIN { exit !(n >= e) }' && break
        sleep "$rss_every"
    done
    read -r _ _ ring_records_end ring_hours_end < <(sl_info "$sl_port")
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
    anon_largest=$(awk '$3 > max { max = $3 } END { print max + 0 }' rss.txt)
    samples=$(wc -l < rss.txt)
    printf 'station at 480 words/s, ring of %s h full: resident %d KiB at start, %d KiB after %s s, largest %d KiB (%d samples every %s s)\n' \
        "$ring_hours" "$first" "$last" "$rss_seconds" "$largest" "$samples" "$rss_every"
    printf 'slope: %.0f KiB an hour over the run, %.0f KiB an hour over its second half\n' \
        "$slope" "$slope_late"
    printf 'anonymous resident memory (RssAnon): largest %d KiB\n' "$anon_largest"
    goal "$largest < 64 * 1024" "largest resident set under 64 MiB"
    # The ring holds its records by reference to the day files: 16 MiB of anonymous memory
    # for a day, 64 MiB for a week.
    anon_goal=$(awk -v h="$ring_hours" 'BEGIN { print (h <= 24 ? 16 : 64) }')
    goal "$anon_largest < $anon_goal * 1024" "anonymous resident memory under $anon_goal MiB"
    goal "$slope_late < 1024" "flat (the second half rises under 1 MiB an hour)"
    awk -v h="$ring_hours" -v held="$ring_hours_held" 'BEGIN { exit !(held >= 0.98 * h) }' ||
        { echo "the ring was not full at start"; status=1; }
    if [ -n "${RSS_LOG:-}" ]; then cp rss.txt "$RSS_LOG"; fi
fi
exit $status
