# Sourced by the orvex bench scripts (not run on its own) for what they share: a scratch folder
# cleaned up at exit with every job they started, free ports, waiting for a condition, the
# figures they read from /proc, their goal lines, the recorder simulator on a pseudo-terminal,
# the station and its filled archive, SeedLink INFO, the ringserver peer and the peer table's
# figures.
#
#   here=$(cd "$(dirname "$0")" && pwd); BIN=...; . "$here/bench_common.sh"
#
# The sourcing script sets BIN (the build's bin folder: recsim, orvex_station_fill and the bench
# tools), orvex (the program start_station runs) when it starts a station, and calls
# bench_scratch before it starts anything. KEEP=1 keeps the scratch folder (its path is
# printed) for a look at the logs afterwards.

export LC_ALL=C
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# --- the scratch folder, background jobs, cleanup ----------------------------------------------
# A scratch folder in $work, removed at exit after the jobs still running are ended.
bench_scratch() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-bench.XXXXXX")
    trap bench_cleanup EXIT
    trap 'exit 130' INT TERM
}
bench_cleanup() {
    local pid pids
    # Every background job of the script (servers, samplers, clients): all asked to end first,
    # then each given 10 s before it is killed.
    pids=$(jobs -p)
    for pid in $pids; do kill -TERM "$pid" 2> /dev/null || true; done
    for pid in $pids; do stop_pid "$pid" 10; done
    if [ -n "${KEEP:-}" ] && [ "$KEEP" != 0 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
# stop_pid PID [SECONDS]: SIGTERM, then SIGKILL after SECONDS (default 30) if it has not ended.
stop_pid() {
    local pid=$1 limit=${2:-30} i
    kill -TERM "$pid" 2> /dev/null || { wait "$pid" 2> /dev/null || true; return 0; }
    for ((i = 0; i < limit * 20; ++i)); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
}
# need_tools TOOL...: each must be an executable in BIN.
need_tools() {
    local tool
    for tool in "$@"; do
        [ -x "$BIN/$tool" ] || { echo "no $tool in $BIN (build its target)"; exit 1; }
    done
}

# --- small helpers -----------------------------------------------------------------------------
now_s() { echo "$EPOCHREALTIME"; }
# free_port [N]: N (default 1) distinct free TCP ports on the loopback, on one line (the
# kernel's choice; free when asked, so start their servers soon after).
free_port() {
    python3 - "${1:-1}" << 'PY'
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))
PY
}
# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false on time-out.
wait_until() {
    local limit=$1 end
    shift
    end=$(awk -v n="$(now_s)" -v s="$limit" 'BEGIN { printf "%.3f", n + s }')
    until "$@" > /dev/null 2>&1; do
        awk -v n="$(now_s)" -v e="$end" 'BEGIN { exit !(n >= e) }' && return 1
        sleep 0.1
    done
}
# has_part NAME: whether NAME is one of the words of $parts (the parts of a bench to run).
has_part() { [[ " $parts " == *" $1 "* ]]; }
# Load average over the last minute, to print beside figures taken on a shared machine.
load_average() { cut -d' ' -f1 /proc/loadavg; }
# goal CONDITION TEXT: prints TEXT and whether the awk CONDITION holds; a goal missed sets
# status=1.
goal() {
    local condition=$1
    shift
    if awk "BEGIN { exit !($condition) }"; then echo "$*: met"; else echo "$*: NOT met"; status=1; fi
}

# --- /proc figures -----------------------------------------------------------------------------
# CPU ticks (user + system) of a process, all its threads.
proc_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# proc_kib PID FIELD: a field of /proc/PID/status in KiB (VmRSS, RssAnon, RssFile, RssShmem).
proc_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# Open descriptors of a process.
proc_fds() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
# cpu_percent PID SECONDS: the share of one core the process uses over the next SECONDS.
cpu_percent() {
    local pid=$1 seconds=$2 t0 t1 w0 w1
    t0=$(proc_ticks "$pid")
    w0=$(now_s)
    sleep "$seconds"
    t1=$(proc_ticks "$pid")
    w1=$(now_s)
    awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%.3f", 100 * (b - a) / hz / (w1 - w0) }'
}

# --- the recorder simulator, the station and its archive ---------------------------------------
# write_orvex_cfg RATE: ORVEX.CFG in the current folder with RATE samples/s, set size 2048, the
# 16-bit scale, gain 0, offset 0, window 10 s, one-second updates, channel 1, COM1, 16-bit
# format.
write_orvex_cfg() {
    python3 - "$1" << 'PY'
import struct, sys
open("ORVEX.CFG", "wb").write(struct.pack("<hhhddhhhhhhh", int(sys.argv[1]), 2048, 5,
                                          9.0 / 65536, 90.0, 0, 0, 10, 1, 1, 1, 16))
PY
}
# fill_archive DIR HOURS RATE: HOURS of records ending now, one-second updates, as the station
# writes them (orvex_station_fill prints what it wrote).
fill_archive() { "$BIN/orvex_station_fill" "$1" "$2" "$3" 1; }
# start_recsim OPTIONS...: recsim on the pseudo-terminal $work/com1 with the given options,
# waited for until its link is there; $recsim_pid is its process.
start_recsim() {
    rm -f "$work/com1"
    "$BIN/recsim" --link "$work/com1" "$@" > "$work/recsim.out" 2>> "$work/recsim.err" &
    recsim_pid=$!
    wait_until 10 test -s "$work/recsim.out" ||
        { echo "recsim did not start: $(cat "$work/recsim.err")"; exit 1; }
}
stop_recsim() { stop_pid "$recsim_pid"; }
# start_station ARGS...: `$orvex --station --headless` in the background with its event log in
# $work/station.log, COM2 on the empty $work/com2.dev, the archive $work/archive, its messages
# in $work/orvex.err, and ARGS (--com1 com1 for start_recsim's recorder, or
# --simulated-recorder). Sets station_pid, and station_started (the time just before it ran).
start_station() {
    : > "$work/com2.dev"
    station_started=$(now_s)
    "$orvex" --station --headless --event-log "$work/station.log" --com2 "$work/com2.dev" \
        --archive "$work/archive" "$@" > /dev/null 2>> "$work/orvex.err" &
    station_pid=$!
}
# station_settled SECONDS: waits SECONDS, and ends the script when the station has ended.
station_settled() {
    sleep "$1"
    kill -0 "$station_pid" 2> /dev/null || { echo "orvex ended: $(tail -3 "$work/orvex.err")"; exit 1; }
}
stop_station() { stop_pid "$station_pid"; }
# The station's option for its SeedLink connection limit, when this build has one.
station_clients_option() {
    if "$orvex" --help 2>&1 | grep -q -- '--seedlink-clients'; then
        echo "--seedlink-clients $1"
    fi
}

# --- SeedLink INFO -----------------------------------------------------------------------------
# sl_info PORT [NET_STA]: "START_SEQ END_SEQ RECORDS HOURS" of the server's ring over SeedLink
# 4.0's INFO STREAMS (END_SEQ the next sequence number; RECORDS their difference).
sl_info() { python3 "$BENCH_DIR/seedlink_info.py" info "$@"; }
# sl_wait_ring PORT LEAST SECONDS START: waits until the server's INFO shows at least LEAST
# records (or hours of data, as "24h"); prints the seconds from START (an epoch time) to that
# answer.
sl_wait_ring() { python3 "$BENCH_DIR/seedlink_info.py" wait "$@"; }

# --- the ringserver peer -----------------------------------------------------------------------
# Where ringserver is: $RINGSERVER when it is set (to anything), else on the PATH, else where
# build-clients.sh puts it.
find_ringserver() {
    local candidate candidates
    if [ -n "${RINGSERVER+set}" ]; then
        candidates=("$RINGSERVER")
    else
        candidates=("$(command -v ringserver 2> /dev/null || true)" /work/clients/ringserver/ringserver)
    fi
    for candidate in "${candidates[@]}"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            RINGSERVER=$candidate
            return 0
        fi
    done
    return 1
}
# Ends the sourcing script with status 0 when there is no ringserver to compare with.
skip_without_ringserver() {
    find_ringserver && return 0
    echo "skipped: no ringserver (set RINGSERVER, or build it by hand with build-clients.sh;" \
        "CI has none)"
    exit 0
}
# The bytes of a ringserver ring file that holds RECORDS 512-byte records: one page of header
# and a slot of 120 bytes of packet header and 512 of data per record.
ringserver_ring_bytes() { echo $(( $(getconf PAGESIZE) + $1 * (120 + 512) )); }
# start_ringserver DIR PORT RING_BYTES MAX_CLIENTS [SCAN_DIR]: ringserver with its ring in
# DIR/ring, all its protocols on PORT over IPv4, accepting loopback clients only (it binds
# every address and has no option for one), no reverse DNS, MAX_CLIENTS connections, and
# with SCAN_DIR the miniSEED scanner on that folder (its state in DIR/scan.state). Sets
# ringserver_pid and ringserver_started.
start_ringserver() {
    local dir=$1 port=$2 bytes=$3 clients=$4 scan=${5:-}
    mkdir -p "$dir/ring"
    {
        echo "RingDirectory $dir/ring"
        echo "RingSize $bytes"
        echo "ListenPort $port IPv4"
        echo "AcceptIP 127.0.0.1"
        echo "ResolveHostnames 0"
        echo "MaxClients $clients"
        [ -z "$scan" ] || echo "MSeedScan $scan StateFile=$dir/scan.state"
    } > "$dir/ring.conf"
    ringserver_started=$(now_s)
    (cd "$dir" && exec "$RINGSERVER" ring.conf >> ringserver.log 2>&1) &
    ringserver_pid=$!
}
stop_ringserver() { stop_pid "$ringserver_pid" 60; }

# --- the peer table's figures ------------------------------------------------------------------
# record LABEL UNIT PEER RUN STATION_VALUE PEER_VALUE: one figure of one run into
# $BENCH_RESULTS, for the table that peer_table.py prints ("-" for a figure not taken).
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" "$6" >> "$BENCH_RESULTS"; }
