#!/usr/bin/env bash
# CPU time of orvex resting in its main menu, against wall time: headless with a script that
# only waits, and in the SDL2 window under Xvfb when xvfb-run is there. The program is given
# two seconds to start and draw; then its user + system time is read from /proc over the
# measured seconds. Prints one line per mode and fails when one uses 2 % of a core or more.
#   usage: cpu_at_rest.sh [ORVEX_BINARY] [SECONDS]
set -euo pipefail

orvex=$(realpath "${1:-build/bin/orvex}")
seconds=${2:-10}
settle=2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: > com1.dev
: > com2.dev
printf 'wait %s\n' $((seconds + settle + 2)) > rest.keys

# Runs the command in the background, lets it settle, and prints "cpu-seconds wall-seconds"
# for the measured stretch. Used as is and inside xvfb-run.
cat > measure.sh <<'SH'
#!/usr/bin/env bash
settle=$1 seconds=$2; shift 2
"$@" > /dev/null 2>> run.err &
pid=$!
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleep "$settle"
if ! kill -0 "$pid" 2> /dev/null; then echo "ended early"; exit 1; fi
t0=$(ticks); w0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks); w1=$(date +%s.%N)
kill -TERM "$pid" 2> /dev/null || true
wait "$pid" 2> /dev/null || true
awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.3f %.3f\n", (b - a) / hz, w1 - w0 }'
SH
chmod +x measure.sh

status=0
report() {
    local mode=$1 cpu=$2 wall=$3 percent
    percent=$(awk -v c="$cpu" -v w="$wall" 'BEGIN { printf "%.2f", 100 * c / w }')
    printf '%-9s cpu %6.3f s over %6.2f s at rest: %5s %% of one core\n' \
        "$mode" "$cpu" "$wall" "$percent"
    if awk -v p="$percent" 'BEGIN { exit !(p >= 2) }'; then status=1; fi
}

read -r cpu wall < <(./measure.sh "$settle" "$seconds" \
    "$orvex" --headless --keys rest.keys --com1 com1.dev --com2 com2.dev)
report headless "$cpu" "$wall"

if command -v xvfb-run > /dev/null; then
    result=$(xvfb-run -a -s "-screen 0 1280x1024x24" ./measure.sh "$settle" "$seconds" \
        "$orvex" --com1 com1.dev --com2 com2.dev || true)
    if [[ $result =~ ^[0-9.]+\ [0-9.]+$ ]]; then
        report sdl-xvfb ${result}
    else
        echo "sdl-xvfb  not measured: ${result} $(tail -3 run.err 2> /dev/null)"
        status=1
    fi
else
    echo "sdl-xvfb  not measured: xvfb-run is not installed"
fi
exit $status
