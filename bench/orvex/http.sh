#!/usr/bin/env bash
# Dataselect throughput: one day of XX.ORVX..EHZ at RATE samples a second (Steim-2, 512-byte
# records) in an SDS folder, fetched whole from fdsnws/dataselect with curl, against reading
# the same day file with cat (both from the page cache, best of RUNS). Prints both rates and
# their ratio; the goal is dataselect within 2x of cat. For scale it also times the same file
# served as a page file (held in memory, one write: what curl over loopback costs) and a
# one-second window (the scan of the day file's headers alone). Also checks that the answer is
# the day file byte for byte (a day file's records are exactly what a whole-day window selects).
#
#   usage: http.sh [ORVEX_HTTP_SERVE] [RATE] [RUNS]   (defaults build/bin/orvex_http_serve, 200, 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
serve=$(realpath "${1:-build/bin/orvex_http_serve}")
BIN=$(dirname "$serve")
. "$here/bench_common.sh"
rate=${2:-200}
runs=${3:-5}
bench_scratch

"$serve" make-day "$work/sds" 2026-03-01 "$rate"
day=$(find "$work/sds" -type f)
bytes=$(stat -c %s "$day")
echo "day file: $bytes bytes ($(( bytes / 512 )) records) at $rate samples/s"

port=$(free_port)
mkdir "$work/web" && cp "$day" "$work/web/day.mseed"
"$serve" serve "$work/sds" "$port" "$work/web" > "$work/serve.log" 2>&1 &
wait_until 5 grep -q listening "$work/serve.log" || { cat "$work/serve.log"; exit 1; }
url="http://127.0.0.1:$port/fdsnws/dataselect/1/query?net=XX&sta=ORVX&loc=--&cha=EHZ&start=2026-03-01T00:00:00&end=2026-03-01T23:59:59.999999"

curl -sf -o "$work/answer.mseed" "$url"
cmp "$work/answer.mseed" "$day" && echo "answer equals the day file"

best() {  # best wall time in seconds of RUNS runs of a command
    local best_t=""
    for _ in $(seq "$runs"); do
        local s e t
        s=$(date +%s.%N); "$@" > /dev/null; e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$best_t" ] || (( $(echo "$t < $best_t" | bc -l) )); then best_t=$t; fi
    done
    echo "$best_t"
}
t_cat=$(best cat "$day")
t_http=$(best curl -sf -o /dev/null "$url")
t_static=$(best curl -sf -o /dev/null "http://127.0.0.1:$port/day.mseed")
t_scan=$(best curl -sf -o /dev/null "${url/T23:59:59.999999/T00:00:01}")
mb=$(echo "$bytes / 1048576" | bc -l)
printf 'cat:        %.4f s  %8.1f MiB/s\n' "$t_cat" "$(echo "$mb / $t_cat" | bc -l)"
printf 'dataselect: %.4f s  %8.1f MiB/s\n' "$t_http" "$(echo "$mb / $t_http" | bc -l)"
printf 'page file:  %.4f s  %8.1f MiB/s  (the same bytes from memory over HTTP)\n' "$t_static" "$(echo "$mb / $t_static" | bc -l)"
printf 'scan only:  %.4f s  (a one-second window: every header of the day file read)\n' "$t_scan"
ratio=$(echo "$t_http / $t_cat" | bc -l)
printf 'dataselect / cat: %.2f (goal: at most 2)\n' "$ratio"
