#!/usr/bin/env bash
# CPU time of orvex resting in its main menu, against wall time: headless with a script that
# waits, and in the SDL2 window under Xvfb when xvfb-run is there. Prints one line per mode
# and fails when a mode uses 2 % of one core or more.
#   usage: cpu_at_rest.sh [ORVEX_BINARY] [SECONDS]
set -euo pipefail

orvex=${1:-build/bin/orvex}
seconds=${2:-10}
orvex=$(realpath "$orvex")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > com1.dev
: > com2.dev
printf 'wait %s\n' "$seconds" > rest.keys

status=0

# Prints "cpu wall" for the command (user + system seconds of it and its children).
measure() {
    local TIMEFORMAT='%U %S %R'
    local line
    line=$({ time "$@" > /dev/null 2>> run.err; } 2>&1 | tail -1)
    awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' <<< "$line"
}

report() {
    local mode=$1 cpu=$2 wall=$3
    local percent
    percent=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')
    printf '%-10s cpu %6.3f s  wall %6.2f s  %5s %% of one core\n' "$mode" "$cpu" "$wall" "$percent"
    if awk -v p="$percent" 'BEGIN { exit !(p >= 2) }'; then status=1; fi
}

read -r cpu wall < <(measure "$orvex" --headless --keys rest.keys --com1 com1.dev --com2 com2.dev)
report headless "$cpu" "$wall"

if command -v xvfb-run > /dev/null; then
    # timeout ends the program with SIGTERM, which the window takes as a close request. Only
    # orvex is timed, not the X server.
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
        TIMEFORMAT="%U %S %R"
        { time timeout -s TERM "$1" "$2" --com1 com1.dev --com2 com2.dev \
              > /dev/null 2>> run.err; } 2> sdl.times' _ "$seconds" "$orvex" || true
    if [ -s sdl.times ]; then
        read -r user system real < <(tail -1 sdl.times)
        cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
        report sdl-xvfb "$cpu" "$real"
    else
        echo "sdl-xvfb   not measured: $(tail -3 run.err 2>/dev/null)"
    fi
else
    echo "sdl-xvfb   not measured: xvfb-run is not installed"
fi
exit $status
