#!/usr/bin/env bash
# The SeedLink server with many clients: seedlink_feed serves a 3-channel 200 Hz signal packed
# on the host clock, seedlink_clients.sh connects CLIENTS real-time clients for SECONDS (half
# 3.1, half 4.0), then the server thread's CPU share and the clients' latency are printed.
# Fails when the server thread uses 5 % of a core or more, or a client received nothing.
#
#   usage: seedlink.sh [BIN_DIR] [CLIENTS] [SECONDS]   (defaults build/bin, 100, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:-build/bin}")
. "$here/bench_common.sh"
clients=${2:-100}
seconds=${3:-60}
need_tools seedlink_feed seedlink_load
bench_scratch

port=$(free_port)
"$BIN/seedlink_feed" --seedlink "$port" --seconds $(( seconds + 6 )) --max-clients $(( clients + 10 )) \
    > "$work/feed.out" 2>&1 &
feed_pid=$!
wait_until 5 grep -q "SeedLink on" "$work/feed.out" || { cat "$work/feed.out"; exit 1; }
# The server refuses a station it has no record of yet: the clients come after the first.
sl_wait_ring "$port" 1 10 "$(now_s)" > /dev/null || { echo "no record from seedlink_feed"; exit 1; }
half=$(( clients / 2 ))
status=0
SEEDLINK_LOAD="$BIN/seedlink_load" "$here/seedlink_clients.sh" "$port" "$half" "$seconds" > "$work/v3.out" &
v3=$!
SEEDLINK_LOAD="$BIN/seedlink_load" "$here/seedlink_clients.sh" "$port" $(( clients - half )) "$seconds" --v4 > "$work/v4.out" || status=1
wait "$v3" || status=1
wait "$feed_pid" || true
cat "$work/v3.out" "$work/v4.out" "$work/feed.out"
share=$(sed -n 's/.*(\([0-9.]*\) % of a core).*/\1/p' "$work/feed.out")
[ -n "$share" ] || { echo "seedlink.sh: no CPU figure"; exit 1; }
if awk -v s="$share" 'BEGIN { exit !(s >= 5) }'; then
    echo "seedlink.sh: the server thread used $share % of a core (goal < 5 %)"
    status=1
fi
exit $status
