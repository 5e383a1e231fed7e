#!/usr/bin/env bash
# The station's HTTP server under hostile load, against `orvex --station --headless
# --simulated-recorder --archive A --http P` on an archive that orvex_station_fill has filled
# with the last 24 hours at 200 samples a second (so the station also reloads a full ring):
#
#   idle:     IDLE (1000) connections that send nothing, held HOLD (30) seconds, beyond the
#             server's request and idle time limits; counts those refused at once (503),
#             dropped by the server later, and still open at the end.
#   day:      at the same time NONREADERS (3) clients that ask dataselect for the whole day and
#             read nothing, held HOLD + 10 seconds, beyond the write time limit, while
#             REPEATS (10) dataselect requests of the day are fetched whole with curl (each
#             answer must be 200 and as long as the first).
#
# Resident memory (VmRSS) and open descriptors of the station are read before, every second
# during and SETTLE (5) seconds after each of ROUNDS (3) rounds of the load. Goals:
# descriptors back to where they were; resident memory after within 4 MiB of before, and no
# growth from the first round to the last (a leak grows with every round, memory the
# allocator keeps for reuse does not); the station kept acquiring (its status says
# "acquiring" and its count of records written went on rising).
#
#   usage: station_http.sh [ORVEX_BINARY]
#   environment: IDLE, HOLD, NONREADERS, REPEATS, SETTLE, ROUNDS, BUFFER_HOURS (the ring,
#   default 24), DURING_LOG (a file to keep the samples in)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
idle=${IDLE:-1000}
hold=${HOLD:-30}
nonreaders=${NONREADERS:-3}
repeats=${REPEATS:-10}
settle=${SETTLE:-5}
rounds=${ROUNDS:-3}
buffer_hours=${BUFFER_HOURS:-24}
need_tools orvex_station_fill
bench_scratch
cd "$work"
status=0
rss_parts() { awk '/^Rss(Anon|File|Shmem):/ { printf "%s%s %d KiB", sep, $1, $2; sep = ", " }' "/proc/$1/status"; }

fill_archive archive 24 200
port=$(free_port)
start_station --simulated-recorder --seedlink-buffer "$buffer_hours" --http "127.0.0.1:$port"
station=$station_pid
base="http://127.0.0.1:$port"
wait_until 60 curl -sf -o /dev/null "$base/status.json" ||
    { echo "the station did not answer: $(tail -3 orvex.err)"; exit 1; }
sleep 4  # the first blocks, and the reload's memory settled

# "STATE RECORDS_WRITTEN" from the status endpoint
station_state() {
    curl -sf "$base/status.json" |
        python3 -c 'import json, sys; s = json.load(sys.stdin); print(s["state"], s["recordsWritten"])'
}
read -r state0 written0 < <(station_state)
rss_before=$(proc_kib "$station" VmRSS); fds_before=$(proc_fds "$station")
echo "before: resident $rss_before KiB ($(rss_parts "$station")), $fds_before descriptors, state $state0, $written0 records written"

# Samples "SECONDS RSS FDS" every second until sampler.stop appears.
(
    t0=$(date +%s.%N)
    while [ ! -e sampler.stop ]; do
        echo "$(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.0f", a - b }') $(proc_kib "$station" VmRSS) $(proc_fds "$station")"
        sleep 1
    done
) > during.txt &
sampler=$!

# The hostile clients, one Python process each: idle connections, and clients that ask for a
# day and read nothing.
cat > idle.py <<'PY'
import resource, select, socket, sys, time
port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 64)), hard))
socks, failed = [], 0
for _ in range(count):
    try:
        socks.append(socket.create_connection(("127.0.0.1", port), timeout=5))
    except OSError:
        failed += 1
refused = dropped = 0
open_ = {s.fileno(): s for s in socks}
poller = select.poll()
for fd in open_:
    poller.register(fd, select.POLLIN)
start = time.monotonic()
while open_ and time.monotonic() - start < hold:
    for fd, _ in poller.poll(500):
        s = open_.pop(fd)
        poller.unregister(fd)
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if data.startswith(b"HTTP/1.1 503"):
            refused += 1
        else:
            dropped += 1
        s.close()
print(f"idle: {count} connections ({failed} not connected): {refused} refused with 503, "
      f"{dropped} dropped later by the server, {len(open_)} still open after {hold:.0f} s")
for s in open_.values():
    s.close()
PY
cat > nonreaders.py <<'PY'
import socket, sys, time
from datetime import datetime, timedelta, timezone
port, count, hold = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
end = datetime.now(timezone.utc)
start = end - timedelta(days=1)
fmt = "%Y-%m-%dT%H:%M:%S"
path = (f"/fdsnws/dataselect/1/query?net=XX&sta=ORVX&loc=--&cha=EHZ"
        f"&start={start.strftime(fmt)}&end={end.strftime(fmt)}")
socks = []
for _ in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
    socks.append(s)
time.sleep(hold)
# What each could still read: a server that gave up on it has closed the connection.
closed = 0
for s in socks:
    s.setblocking(False)
    got = 0
    try:
        while True:
            data = s.recv(1 << 20)
            if not data:
                closed += 1
                break
            got += len(data)
    except BlockingIOError:
        pass
    except OSError:
        closed += 1
    s.close()
print(f"non-readers: {count} clients that asked for a day and read nothing for {hold:.0f} s: "
      f"{closed} closed by the server")
PY

# One round of the load; prints what the clients saw, then waits SETTLE seconds.
load_round() {
python3 idle.py "$port" "$idle" "$hold" > idle.out &
idle_pid=$!
sleep 2  # the idle connections are in place
python3 nonreaders.py "$port" "$nonreaders" "$(( hold + 10 ))" > nonreaders.out &
nonreaders_pid=$!

# Repeated dataselect of the day, fetched whole.
day_end=$(date -u +%Y-%m-%dT%H:%M:%S)
day_start=$(date -u -d '1 day ago' +%Y-%m-%dT%H:%M:%S)
url="$base/fdsnws/dataselect/1/query?net=XX&sta=ORVX&loc=--&cha=EHZ&start=$day_start&end=$day_end"
first_size="" fetched=0 busy=0
for i in $(seq "$repeats"); do
    read -r code size < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "$url")
    if [ "$code" = 200 ]; then
        [ -z "$first_size" ] && first_size=$size
        [ "$size" -ge "$first_size" ] || { echo "dataselect $i: $size bytes, fewer than the first"; status=1; }
        fetched=$((fetched + 1))
    elif [ "$code" = 503 ]; then
        busy=$((busy + 1))  # every connection taken by the idle clients: tried again below
        sleep 1
    else
        echo "dataselect $i: HTTP $code"; status=1
    fi
done
while [ "$fetched" -lt "$repeats" ] && [ "$busy" -lt $((repeats * 20)) ]; do
    read -r code size < <(curl -s -o /dev/null -w '%{http_code} %{size_download}\n' "$url")
    if [ "$code" = 200 ]; then fetched=$((fetched + 1)); else busy=$((busy + 1)); sleep 1; fi
done
echo "dataselect of a day: $fetched of $repeats fetched whole (${first_size:-0} bytes each), $busy answered 503 while the connections were taken"
[ "$fetched" = "$repeats" ] || status=1

wait "$idle_pid" || status=1
wait "$nonreaders_pid" || status=1
cat idle.out nonreaders.out
sleep "$settle"
}

for round in $(seq "$rounds"); do
    echo "round $round:"
    load_round > round.out
    sed 's/^/    /' round.out
    rss_round[round]=$(proc_kib "$station" VmRSS); fds_round[round]=$(proc_fds "$station")
    echo "    after it: resident ${rss_round[round]} KiB, ${fds_round[round]} descriptors"
done
touch sampler.stop
wait "$sampler" || true

read -r state1 written1 < <(station_state)
rss_after=$(proc_kib "$station" VmRSS); fds_after=$(proc_fds "$station")
read -r rss_max fds_max < <(awk '$2 > r { r = $2 } $3 > f { f = $3 } END { print r, f }' during.txt)
echo "during: resident at most $rss_max KiB, at most $fds_max descriptors ($(wc -l < during.txt) samples)"
echo "after:  resident $rss_after KiB ($(rss_parts "$station")), $fds_after descriptors, state $state1, $written1 records written"
stop_station

goal "$fds_after == $fds_before" "descriptors back to where they were ($fds_before before, $fds_after after)"
goal "$rss_after <= $rss_before + 4096" \
    "resident memory after within 4 MiB of before ($((rss_after - rss_before)) KiB more)"
goal "${rss_round[rounds]} <= ${rss_round[1]} + 2048" \
    "no growth from round to round (after round $rounds: $((rss_round[rounds] - rss_round[1])) KiB more than after round 1)"
goal "\"$state1\" == \"acquiring\" && $written1 > $written0" \
    "station kept acquiring ($((written1 - written0)) records written during the load)"
[ -z "${DURING_LOG:-}" ] || cp during.txt "$DURING_LOG"
exit $status
