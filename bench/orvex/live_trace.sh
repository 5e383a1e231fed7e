#!/usr/bin/env bash
# The live trace against the recorder simulator recsim (found beside orvex).
#
# 1. CPU: orvex in the live trace (main menu F1) at 200 samples a second, headless and in the
#    SDL2 window under Xvfb (F1 typed with xdotool); its user + system time from /proc against
#    wall time over CPU_SECONDS. Fails when a mode uses 5 % of one core or more.
# 2. Loss: the line's full rate, recsim --rate 480 in bursts of four seconds at 960 bytes a
#    second, orvex with ORVEX.CFG at 480 samples a second and one-second updates, recording on
#    (F5) for LOSS_SECONDS; then "DATA.TMP" is compared word for word with recsim's --sent. The
#    signal is a ramp, so a lost or shifted word shows. Fails when the capture is not one
#    contiguous run of the sent words or is shorter than the stream carried.
#
#   usage: live_trace.sh [ORVEX_BINARY] [CPU_SECONDS] [LOSS_SECONDS]   (defaults 30 and 600)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
cpu_seconds=${2:-30}
loss_seconds=${3:-600}
settle=3  # start-up, the channel digit and the first pause of the stream
need_tools recsim
bench_scratch
cd "$work"
: > com2.dev

# Measures the given process for $cpu_seconds after $settle seconds; prints "cpu wall".
measure() {
    local pid=$1 t0 t1 w0 w1
    sleep "$settle"
    kill -0 "$pid" 2> /dev/null || { echo "ended early"; return 1; }
    t0=$(proc_ticks "$pid"); w0=$(now_s)
    sleep "$cpu_seconds"
    t1=$(proc_ticks "$pid"); w1=$(now_s)
    awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
        'BEGIN { printf "%.3f %.3f\n", (b - a) / hz, w1 - w0 }'
}

# The live trace ran throughout: the digit went out, and the port was neither closed after it
# nor in error.
live_throughout() {
    local log=$1
    grep -q '^serial direct COM1 31$' "$log" &&
        ! sed -n '/^serial direct COM1 31$/,$p' "$log" | grep -q -e '^serial close' -e 'error'
}

status=0
report() {
    local mode=$1 cpu=$2 wall=$3 percent
    percent=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')
    printf '%-9s live trace at 200 samples/s: cpu %6.3f s over %6.2f s: %5s %% of one core\n' \
        "$mode" "$cpu" "$wall" "$percent"
    if awk -v p="$percent" 'BEGIN { exit !(p >= 5) }'; then status=1; fi
}

# --- 1. CPU, headless -------------------------------------------------------------------------
start_recsim
printf 'wait 0.5\nkey F1\nwait %s\n' $((cpu_seconds + settle + 30)) > live.keys
"$orvex" --headless --keys live.keys --event-log headless.log --com1 com1 --com2 com2.dev \
    > /dev/null 2>> orvex.err &
orvex_pid=$!
read -r cpu wall < <(measure "$orvex_pid")
if live_throughout headless.log; then
    report headless "$cpu" "$wall"
else
    echo "headless  the live trace did not run throughout: $(tr '\n' ';' < headless.log)"
    status=1
fi
stop_pid "$orvex_pid"
stop_recsim

# --- 1. CPU, SDL2 window under Xvfb -----------------------------------------------------------
if command -v xvfb-run > /dev/null && command -v xdotool > /dev/null; then
    start_recsim
    cat > window.sh <<SH
#!/usr/bin/env bash
"$orvex" --event-log window.log --com1 com1 --com2 com2.dev > /dev/null 2>> orvex.err &
pid=\$!
window=\$(timeout 20 xdotool search --sync --name '^ORVEX\$' | head -1)
[ -n "\$window" ] || { echo "no window"; exit 1; }
sleep 0.5
xdotool windowfocus --sync "\$window" key F1
$(declare -f now_s proc_ticks measure)
settle=$settle cpu_seconds=$cpu_seconds
measure "\$pid"
cp window.log window.measured.log
kill \$pid 2> /dev/null
wait \$pid 2> /dev/null
SH
    chmod +x window.sh
    result=$(SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1280x1024x24" ./window.sh || true)
    if [[ $result =~ ^[0-9.]+\ [0-9.]+$ ]] && live_throughout window.measured.log; then
        report sdl-xvfb ${result}
    else
        echo "sdl-xvfb  not measured: ${result} $(tr '\n' ';' < window.log 2> /dev/null)" \
            "$(tail -3 orvex.err 2> /dev/null)"
        status=1
    fi
    stop_recsim
else
    echo "sdl-xvfb  not measured: xvfb-run or xdotool is not installed"
fi

# --- 2. Loss at the line's full rate ----------------------------------------------------------
# ORVEX.CFG at 480 samples/s with one-second updates.
write_orvex_cfg 480
start_recsim --rate 480 --burst 4 --signal 1=ramp --sent sent.raw
# The first burst leaves four seconds after the digit and the line is full from then on: the
# live trace waits 5 s for a pause, then reads the stream from that first burst. Keys typed
# before are dropped, so F5 comes after eleven seconds.
loss_settle=11
printf 'wait 0.5\nkey F1\nwait %s\nkey F5\nwait %s\nkey F5\nwait 2\nkey Esc\nwait 1\n' \
    "$loss_settle" "$loss_seconds" > loss.keys
"$orvex" --headless --keys loss.keys --event-log loss.log --com1 com1 --com2 com2.dev \
    > /dev/null 2>> orvex.err &
orvex_pid=$!
cpu=
if [ "$loss_seconds" -ge $((cpu_seconds + settle)) ]; then
    read -r cpu wall < <(settle=$((loss_settle + 2)) measure "$orvex_pid") || cpu=
fi
wait "$orvex_pid" 2> /dev/null || true
stop_recsim
if [ -n "${cpu:-}" ]; then
    awk -v c="$cpu" -v w="$wall" \
        'BEGIN { printf "loss run  live trace at 480 samples/s: cpu %.3f s over %.2f s: %.2f %% of one core\n", c, w, 100 * c / w }'
fi
python3 - "$loss_seconds" <<'PY' || status=1
import sys
seconds = float(sys.argv[1])
sent = open("sent.raw", "rb").read()
try:
    got = open("DATA.TMP", "rb").read()
except OSError:
    print("loss      no DATA.TMP was written")
    sys.exit(1)
# Bursts of 4 s at 960 bytes a second with 0.2 s pauses carry 480 * 4 / 4.2 words a second.
carried = seconds * 480 * 4 / 4.2
words = len(got) // 2
start = sent.find(got[:64])
if start < 0 or start % 2:
    print(f"loss      DATA.TMP ({words} words) does not start with a run of the sent words")
    sys.exit(1)
run = sent[start:start + len(got)]
if run != got:
    first = next(i for i in range(0, len(got), 2) if got[i:i + 2] != run[i:i + 2]) // 2
    print(f"loss      DATA.TMP ({words} words) leaves the sent words at word {first}")
    sys.exit(1)
verdict = "no word lost" if words >= 0.97 * carried else "SHORT"
print(f"loss      {seconds:.0f} s recorded at 480 samples/s: DATA.TMP holds {words} words, one "
      f"contiguous run of the {len(sent) // 2} sent (the line carried about {carried:.0f} in "
      f"that time): {verdict}")
sys.exit(0 if words >= 0.97 * carried else 1)
PY
exit $status
