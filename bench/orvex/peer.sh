#!/usr/bin/env bash
# The station against the programs data centres run for the same work, on the same records:
# ringserver for SeedLink (latency, CPU, catch-up, memory, start-up, clients served) and
# `python3 -m http.server` for dataselect, each figure RUNS (3) times and printed as the
# station's, the peer's and their ratio, min / median / max. Runs, one after the other:
#
#   live   peer_live.sh: latency from a record's append to 100 clients, and their CPU
#   day    peer_ring.sh with a 24 h ring: start-up, catch-up, memory, dataselect of a day,
#          CPU and latency with 100 clients at 480 words/s, clients served of 500 and 1000
#   week   peer_ring.sh with a 7-day ring (--seedlink-buffer 168): start-up, memory,
#          dataselect of 7 days
#
# About 50 minutes in all. ringserver is not part of the project or of CI: build it by hand
# (find_ringserver in bench_common.sh says where it is looked for); without it this prints
# "skipped: no ringserver" and exits 0. Not a test: the figures depend on the machine's load
# (the load average is printed with each run).
#
#   usage: peer.sh [BIN_DIR]   (default build/bin)
#   environment: PEER_PARTS ("live day week"), and those of peer_live.sh and peer_ring.sh
#   (RUNS, CPU_SECONDS, COUNTS, ...); BENCH_RESULTS keeps the figures in that file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:-build/bin}")
. "$here/bench_common.sh"
skip_without_ringserver
export RINGSERVER
peer_parts=${PEER_PARTS:-live day week}
results=${BENCH_RESULTS:-$(mktemp "${TMPDIR:-/tmp}/orvex-peer.XXXXXX.tsv")}
export BENCH_RESULTS=$results
echo "peer.sh: $(nproc) cores, load average $(load_average); $("$RINGSERVER" -V 2>&1 | head -1);" \
    "station $(git -C "$here" describe --always --dirty 2> /dev/null || echo "of unknown revision")"
for part in $peer_parts; do
    case "$part" in
        live) "$here/peer_live.sh" "$BIN" ;;
        day) RING_HOURS=24 "$here/peer_ring.sh" "$BIN" ;;
        week) RING_HOURS=168 PARTS="startup memory dataselect" "$here/peer_ring.sh" "$BIN" ;;
        *) echo "peer.sh: unknown part $part (live, day, week)"; exit 2 ;;
    esac
done
echo
python3 "$here/peer_table.py" "$results"
echo "(figures kept in $results)"
