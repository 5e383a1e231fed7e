#!/usr/bin/env bash
# Live records against ringserver: the latency from a record's append to 100 real-time clients
# and the CPU those clients add, on the same records for both servers.
#
# seedlink_feed packs a 480 Hz signal (one channel: the line's 480 words a second) into records
# on the host clock, one update a second packed at the moment of its last sample, on a whole
# second (the clients time each record from that second: its append). The station's
# side is its SeedLink server and ring inside seedlink_feed; ringserver's side is ringserver
# (ring of 64 MiB) fed by the same seedlink_feed over DataLink. For each server, RUNS times,
# alternating: the server's CPU share with no client over CPU_SECONDS, then with 100 clients
# (seedlink_load, half 3.1, half 4.0) over CPU_SECONDS; the difference is what the clients add
# (the feeding costs the same in both windows). The clients time every record from its last
# sample to its arrival.
#
#   usage: peer_live.sh [BIN_DIR]   (default build/bin)
#   environment: RUNS (3), CPU_SECONDS (60), CLIENTS (100), RINGSERVER, BENCH_RESULTS (a file
#   the figures are appended to; without it the table is printed at the end), KEEP
# Needs ringserver (see bench_common.sh): without it prints "skipped: no ringserver" and exits 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:-build/bin}")
. "$here/bench_common.sh"
skip_without_ringserver
need_tools seedlink_feed seedlink_load
runs=${RUNS:-3}
cpu_seconds=${CPU_SECONDS:-60}
clients=${CLIENTS:-100}
bench_scratch
own_table=0
if [ -z "${BENCH_RESULTS:-}" ]; then
    BENCH_RESULTS=$work/results.tsv
    own_table=1
fi
cd "$work"
echo "peer_live: $clients clients, $cpu_seconds s windows, $runs runs; ringserver $("$RINGSERVER" -V 2>&1 | head -1)"

# One server's run; $1 is "station" or "ringserver". Sets idle, loaded, median, p90, served.
measure() {
    local side=$1 port pid feed_pid
    port=$(free_port)
    rm -rf "rs-$side" && mkdir -p "rs-$side"
    local feed_seconds=$(( 2 * cpu_seconds + 20 ))
    if [ "$side" = station ]; then
        "$BIN/seedlink_feed" --seedlink "127.0.0.1:$port" --rate 480 --channels 1 \
            --seconds "$feed_seconds" --max-clients $(( clients + 10 )) > "feed-$side.out" 2>&1 &
        feed_pid=$!
        pid=$feed_pid
        wait_until 10 grep -q "SeedLink on" "feed-$side.out" ||
            { echo "seedlink_feed did not start: $(cat "feed-$side.out")"; exit 1; }
    else
        start_ringserver "$PWD/rs-$side" "$port" 67108864 $(( clients + 10 ))
        pid=$ringserver_pid
        wait_until 20 sl_info "$port" || { echo "ringserver did not start: $(tail -3 "rs-$side/ringserver.log")"; exit 1; }
        "$BIN/seedlink_feed" --datalink "127.0.0.1:$port" --rate 480 --channels 1 \
            --seconds "$feed_seconds" > "feed-$side.out" 2>&1 &
        feed_pid=$!
    fi
    # The first records in the ring (a server refuses a station it has none of).
    sl_wait_ring "$port" 1 20 "$(now_s)" > /dev/null ||
        { echo "no record reached $side: $(cat "feed-$side.out")"; exit 1; }
    idle=$(cpu_percent "$pid" "$cpu_seconds")
    "$BIN/seedlink_load" "127.0.0.1:$port" "$clients" $(( cpu_seconds + 4 )) --mixed \
        --appended-on-second > "load-$side.out" &
    local load_pid=$!
    sleep 2  # the clients connect and finish their handshakes
    loaded=$(cpu_percent "$pid" "$cpu_seconds")
    wait "$load_pid" || true
    stop_pid "$feed_pid"
    [ "$side" = station ] || stop_ringserver
    read -r median p90 served < <(sed -n 's/.*median \(-\{0,1\}[0-9.]*\) ms, 90th percentile \(-\{0,1\}[0-9.]*\) ms.*served \([0-9]*\) of.*/\1 \2 \3/p' "load-$side.out")
    [ -n "${served:-}" ] || { echo "no report from the clients: $(cat "load-$side.out")"; exit 1; }
    printf '  %-10s CPU %6s %% idle, %6s %% with %d clients (%s served); latency median %s ms, 90th percentile %s ms; %s\n' \
        "$side" "$idle" "$loaded" "$clients" "$served" "$median" "$p90" \
        "$(grep -o 'updates woke.*' "feed-$side.out" || echo "feeder report missing")"
}

for run in $(seq "$runs"); do
    echo "run $run (load average $(load_average)):"
    measure station
    s_idle=$idle s_loaded=$loaded s_median=$median s_p90=$p90 s_served=$served
    measure ringserver
    if [ "$s_served" != "$clients" ] || [ "$served" != "$clients" ]; then
        echo "  not every client was served: the latency covers those that were"
    fi
    record "latency, record appended -> client, $clients clients, median" ms ringserver "$run" "$s_median" "$median"
    record "latency, record appended -> client, $clients clients, 90th percentile" ms ringserver "$run" "$s_p90" "$p90"
    record "CPU added by $clients clients at 480 words/s, server fed by seedlink_feed" "% of a core" ringserver "$run" \
        "$(awk -v a="$s_loaded" -v b="$s_idle" 'BEGIN { printf "%.3f", a - b }')" \
        "$(awk -v a="$loaded" -v b="$idle" 'BEGIN { printf "%.3f", a - b }')"
done
[ "$own_table" = 0 ] || python3 "$here/peer_table.py" "$BENCH_RESULTS"
