#!/usr/bin/env bash
# The station's time against the truth: orvex --station --headless on recsim (a ramp, --truth,
# --sent) at clock errors of 0, +-100 and +-3000 ppm, first on an idle machine, then with every
# core kept busy by another process (a shell loop per core). All runs of one load go side by
# side, each on its own pseudo-terminal and archive. For each: the error of every archived
# sample after the first minute of bursts against its true sampling time (median, 99th
# percentile, maximum), the traces libmseed makes of the archive, and whether a word was lost.
#
#   bench/orvex/time_accuracy.sh [BIN]     (BIN: the build's bin folder, default build/bin)
#
# TIME_ACCURACY_SECONDS sets each run's length (default 600, at least 120); TIME_ACCURACY_PPM the
# clock errors (default "0 100 -100 3000 -3000"); TIME_ACCURACY_LOADS "idle busy" or one of them.
# Goals: maximum within 10 ms, one trace, no word lost.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(cd "${1:-$here/../../build/bin}" && pwd)
. "$here/bench_common.sh"
need_tools orvex recsim orvex_time_error
seconds=${TIME_ACCURACY_SECONDS:-600}
[ "$seconds" -ge 120 ] || { echo "TIME_ACCURACY_SECONDS must be at least 120"; exit 1; }
ppms=${TIME_ACCURACY_PPM:-0 100 -100 3000 -3000}
loads=${TIME_ACCURACY_LOADS:-idle busy}
bench_scratch
status=0

# run_case DIR PPM: recsim and the station for $seconds, in DIR.
run_case() {
    local dir=$1 ppm=$2 rec
    mkdir -p "$dir"
    : > "$dir/com2.dev"
    printf 'wait %s\n' "$seconds" > "$dir/end.keys"
    "$BIN/recsim" --link "$dir/com1" --rate 200 --signal ramp:-30000:1 --clock-ppm "$ppm" \
        --truth "$dir/truth.txt" --sent "$dir/sent.raw" > "$dir/recsim.out" 2>&1 &
    rec=$!
    wait_until 10 test -e "$dir/com1"
    (cd "$dir" && "$BIN/orvex" --station --headless --com1 "$dir/com1" --com2 "$dir/com2.dev" \
        --archive "$dir/archive" --keys "$dir/end.keys" --event-log "$dir/events.log" \
        > orvex.out 2> orvex.err) || echo "orvex ended with $? ($dir)"
    stop_pid "$rec" 10
}

echo "time accuracy: ${seconds} s a run, clock errors: $ppms; $(nproc) cores"
for load in $loads; do
    busy=()
    if [ "$load" = busy ]; then
        for ((i = 0; i < $(nproc); ++i)); do
            (while :; do :; done) &
            busy+=($!)
        done
    fi
    runs=()
    for ppm in $ppms; do
        run_case "$work/$load/$ppm" "$ppm" &
        runs+=($!)
    done
    for pid in "${runs[@]}"; do wait "$pid" || true; done
    echo "$load (load average $(load_average)):"
    for pid in "${busy[@]}"; do stop_pid "$pid" 5; done
    for ppm in $ppms; do
        dir="$work/$load/$ppm"
        if ! line=$("$BIN/orvex_time_error" "$dir/archive" "$dir/truth.txt" "$dir/sent.raw" 61); then
            echo "  $ppm ppm: no figures"
            status=1
            continue
        fi
        echo "  $line"
        max=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "max") print $(i + 1) }' <<< "$line")
        traces=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "traces") print $(i + 1) }' <<< "$line")
        goal "$max <= 10" "  $load $ppm ppm: every sample within 10 ms after the first minute"
        goal "$traces == 1" "  $load $ppm ppm: one trace"
        [[ "$line" == *"lost no"* ]] || { echo "  $load $ppm ppm: words lost"; status=1; }
    done
done
exit $status
