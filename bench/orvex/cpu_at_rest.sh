#!/usr/bin/env bash
# CPU time of orvex while it waits, against wall time, in two cases: at rest in its main menu,
# and in a line entry with the text cursor blinking (main menu F2, the sample file prompt).
# Each case runs headless with a key script, and in the SDL2 window under Xvfb when xvfb-run
# is there (the blinking case also needs xdotool, to press F2 in the window). The program is
# given two seconds to start and draw; then its user + system time is read from /proc over the
# measured seconds. Prints one line per case and mode, and the line the blinking case measured
# (row 24 of the screen, from a headless text dump); fails when one uses 2 % of a core or more.
#   usage: cpu_at_rest.sh [ORVEX_BINARY] [SECONDS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
seconds=${2:-10}
settle=2
bench_scratch
cd "$work"
: > com1.dev
: > com2.dev
printf 'wait %s\n' $((seconds + settle + 2)) > rest.keys
printf 'key F2\nwait %s\n' $((seconds + settle + 2)) > blink.keys
printf 'key F2\ntext prompt.txt\nquit\n' > prompt.keys

# Runs the command in the background, lets it settle, and prints "cpu-seconds wall-seconds"
# for the measured stretch. With XKEYS set, the keys are pressed in the ORVEX window first.
# Used as is and inside xvfb-run.
{
    echo '#!/usr/bin/env bash'
    declare -f now_s proc_ticks
    cat <<'SH'
settle=$1 seconds=$2; shift 2
"$@" > /dev/null 2>> run.err &
pid=$!
if [[ -n ${XKEYS:-} ]]; then
    window=$(timeout 20 xdotool search --sync --name '^ORVEX$' | head -1)
    sleep 1
    xdotool windowfocus --sync "$window" key $XKEYS
fi
sleep "$settle"
if ! kill -0 "$pid" 2> /dev/null; then echo "ended early"; exit 1; fi
t0=$(proc_ticks "$pid"); w0=$(now_s)
sleep "$seconds"
t1=$(proc_ticks "$pid"); w1=$(now_s)
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.3f %.3f\n", (b - a) / hz, w1 - w0 }'
SH
} > measure.sh
chmod +x measure.sh

status=0
report() {
    local mode=$1 case=$2 cpu=$3 wall=$4 percent
    percent=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')
    printf '%-9s %-16s cpu %6.3f s over %6.2f s: %5s %% of one core\n' \
        "$mode" "$case" "$cpu" "$wall" "$percent"
    if awk -v p="$percent" 'BEGIN { exit !(p >= 2) }'; then status=1; fi
}

ports=(--com1 com1.dev --com2 com2.dev)
read -r cpu wall < <(./measure.sh "$settle" "$seconds" "$orvex" --headless --keys rest.keys "${ports[@]}")
report headless "at rest" "$cpu" "$wall"
read -r cpu wall < <(./measure.sh "$settle" "$seconds" "$orvex" --headless --keys blink.keys "${ports[@]}")
report headless "blinking cursor" "$cpu" "$wall"

window() {
    local case=$1 keys=$2 result
    result=$(XKEYS=$keys xvfb-run -a -s "-screen 0 1280x1024x24" ./measure.sh "$settle" \
        "$seconds" "$orvex" "${ports[@]}" || true)
    if [[ $result =~ ^[0-9.]+\ [0-9.]+$ ]]; then
        report sdl-xvfb "$case" ${result}
    else
        echo "sdl-xvfb  $case not measured: ${result} $(tail -3 run.err 2> /dev/null)"
        status=1
    fi
}
if command -v xvfb-run > /dev/null; then
    window "at rest" ""
    if command -v xdotool > /dev/null; then
        window "blinking cursor" F2
    else
        echo "sdl-xvfb  blinking cursor not measured: xdotool is not installed"
    fi
else
    echo "sdl-xvfb  not measured: xvfb-run is not installed"
fi

"$orvex" --headless --keys prompt.keys "${ports[@]}" > /dev/null 2>&1 || true
printf 'blinking cursor case, row 24: %s\n' "$(sed -n 24p prompt.txt 2> /dev/null | sed 's/ *$//')"
exit $status
