#!/usr/bin/env bash
# The station's ring filled from its archive, alone (peer_ring.sh sets it beside ringserver):
# RING_HOURS (24) of one stream at 480 samples/s written by orvex_station_fill, then RUNS (3)
# times: the station started on recsim with --seedlink-buffer RING_HOURS, the seconds from exec
# until SeedLink INFO shows the ring (start-up), a FETCH of the whole ring but its oldest 10
# records by one SeedLink 4.0 client (catch-up), and the anonymous resident memory (RssAnon)
# after it. Prints each run and min/median/max of each figure.
#
#   usage: station_ring.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:-build/bin}")
orvex=$BIN/orvex
. "$here/bench_common.sh"
need_tools orvex recsim orvex_station_fill seedlink_fetch
hours=${RING_HOURS:-24}
runs=${RUNS:-3}
rate=480
bench_scratch
cd "$work"
write_orvex_cfg "$rate"
fill_archive archive "$hours" "$rate"
least=$(awk -v h="$hours" 'BEGIN { printf "%.2fh", 0.98 * h }')
start_recsim --rate "$rate" --burst 4
read -r port < <(free_port 1)
: > figures.txt
for run in $(seq "$runs"); do
    start_station --com1 com1 --seedlink "127.0.0.1:$port" --seedlink-buffer "$hours"
    up=$(sl_wait_ring "$port" "$least" 300 "$station_started") ||
        { echo "the station did not show its ring: $(tail -3 orvex.err)"; exit 1; }
    read -r first _ held _ < <(sl_info "$port")
    out=$("$BIN/seedlink_fetch" "$port" XX_ORVX $(( first + 10 ))) ||
        { echo "seedlink_fetch failed: $out"; exit 1; }
    read -r _ got _ _ _ _ _ seconds _ < <(echo "$out")
    anon=$(proc_kib "$station_pid" RssAnon)
    stop_station
    printf 'run %d: start-up %.3f s with %d records held; catch-up %d records in %.3f s (%.1f MB/s); RssAnon %d KiB\n' \
        "$run" "$up" "$held" "$got" "$seconds" "$(awk -v n="$got" -v t="$seconds" 'BEGIN { print n * 512 / t / 1e6 }')" "$anon"
    echo "$up $seconds $anon" >> figures.txt
done
for column in 1 2 3; do
    case $column in 1) what="start-up (s)" ;; 2) what="whole-ring catch-up (s)" ;; 3) what="RssAnon after it (KiB)" ;; esac
    sort -g -k"$column,$column" figures.txt | awk -v c="$column" -v w="$what" \
        '{ v[NR] = $c } END { printf "%-26s min %s median %s max %s\n", w, v[1], v[int((NR + 1) / 2)], v[NR] }'
done
