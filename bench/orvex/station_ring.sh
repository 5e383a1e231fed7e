#!/usr/bin/env bash
# The station's ring filled from its archive, alone (peer_ring.sh sets it beside ringserver):
# RING_HOURS (24) of one stream at 480 samples/s written by orvex_station_fill, then RUNS (3)
# times: the station started on recsim with --seedlink-buffer RING_HOURS, the seconds from exec
# until SeedLink INFO shows the ring (start-up), a FETCH of the whole ring but its oldest 10
# records by one SeedLink 4.0 client (catch-up), and the anonymous resident memory (RssAnon)
# after it. In the first run the records fetched are checked one by one against the day files'
# records (CHECK, default 1 for rings of up to 24 h: the check is slow). Prints each run and min/median/max of each figure.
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
check=${CHECK:-$(( hours <= 24 ))}
rate=480
status=0
bench_scratch
cd "$work"
write_orvex_cfg "$rate"
fill_archive archive "$hours" "$rate"
# Until INFO shows the ring: its span for up to 24 h; for a longer ring, whose numbers INFO
# tells only to six digits, any record (the server listens once the ring is rebuilt).
least=$(awk -v h="$hours" 'BEGIN { if (h <= 24) printf "%.2fh", 0.98 * h; else print 1 }')
start_recsim --rate "$rate" --burst 4
read -r port < <(free_port 1)
: > figures.txt
for run in $(seq "$runs"); do
    start_station --com1 com1 --seedlink "127.0.0.1:$port" --seedlink-buffer "$hours"
    up=$(sl_wait_ring "$port" "$least" 300 "$station_started") ||
        { echo "the station did not show its ring: $(tail -3 orvex.err)"; exit 1; }
    read -r first _ held _ < <(sl_info "$port")
    keep=()
    [ "$run" != 1 ] || [ "$check" != 1 ] || keep=(--records fetched.txt)
    out=$("$BIN/seedlink_fetch" "$port" XX_ORVX $(( first + 10 )) "${keep[@]}") ||
        { echo "seedlink_fetch failed: $out"; exit 1; }
    read -r _ got _ _ _ _ _ seconds _ < <(echo "$out")
    anon=$(proc_kib "$station_pid" RssAnon)
    stop_station
    printf 'run %d: start-up %.3f s with %d records held; catch-up %d records in %.3f s (%.1f MB/s); RssAnon %d KiB\n' \
        "$run" "$up" "$held" "$got" "$seconds" "$(awk -v n="$got" -v t="$seconds" 'BEGIN { print n * 512 / t / 1e6 }')" "$anon"
    echo "$up $seconds $anon" >> figures.txt
    if [ "$run" = 1 ] && [ "$check" = 1 ]; then
        # The fetched records are a run of the day files' records, in order, byte for byte.
        python3 - archive fetched.txt << 'PY' || status=1
import os, sys
def fnv1a(b):
    h = 1469598103934665603
    for c in b:
        h = ((h ^ c) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(sys.argv[1]) for f in fs if ".D." in f)
archived = []
for path in files:
    data = open(path, "rb").read()
    archived += [fnv1a(data[i:i + 512]) for i in range(0, len(data) - 511, 512)]
fetched = open(sys.argv[2]).read().split()
at = archived.index(fetched[0]) if fetched and fetched[0] in archived else -1
same = at >= 0 and archived[at:at + len(fetched)] == fetched
print("fetched records against the day files: %d of %d %s" % (len(fetched), len(archived), "the same, in order" if same else "DIFFER"))
sys.exit(0 if same else 1)
PY
    fi
done
for column in 1 2 3; do
    case $column in 1) what="start-up (s)" ;; 2) what="whole-ring catch-up (s)" ;; 3) what="RssAnon after it (KiB)" ;; esac
    sort -g -k"$column,$column" figures.txt | awk -v c="$column" -v w="$what" \
        '{ v[NR] = $c } END { printf "%-26s min %s median %s max %s\n", w, v[1], v[int((NR + 1) / 2)], v[NR] }'
done
exit $status
