#!/usr/bin/env bash
# A hostile run against the station's HTTP and SeedLink servers, by hand (not CI): starts
# `orvex --station --headless --simulated-recorder --archive A --http P --seedlink S --web W`
# on an archive that orvex_station_fill has filled with the last HOURS (2) at 200 samples a
# second, runs `orvex_hostile_http attack` against it for SECONDS (600), then checks that the
# station is still acquiring and writing records, that it stops cleanly on SIGTERM, and that
# the records it wrote during the run are gap-free (orvex_hostile_http check-archive, with
# libmseed). Prints the attack's figures and the station's resident memory and descriptors
# before and after.
#
#   usage: hostile_http.sh [ORVEX_BINARY] [SECONDS]
#   environment: HOURS, SEED
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
orvex=$(realpath "${1:-build/bin/orvex}")
BIN=$(dirname "$orvex")
. "$here/bench_common.sh"
seconds=${2:-600}
tool=$BIN/orvex_hostile_http
hours=${HOURS:-2}
seed=${SEED:-$RANDOM}
need_tools orvex_hostile_http orvex_station_fill
bench_scratch
cd "$work"

# The page: a few files, a link inside the root and links out of it to a secret.
secret="SECRET-$seed-$$"
mkdir -p web/js outside
echo "<html>page</html>" > web/index.html
echo "console.log(1)" > web/js/app.js
echo "$secret" > secret.txt
echo "$secret" > outside/secret.txt
ln -s index.html web/inside.html
ln -s ../secret.txt web/leak.txt
ln -s "$work/outside" web/out

fill_archive archive "$hours" 200 > /dev/null
# The filled records end now; the station's own start after them.
started=$(date -u +%s)
read -r http seedlink < <(free_port 2)
start_station --simulated-recorder --http "127.0.0.1:$http" --seedlink "127.0.0.1:$seedlink" \
    --web web
station=$station_pid
base="http://127.0.0.1:$http"
wait_until 60 curl -sf -o /dev/null "$base/status.json" ||
    { echo "the station did not answer: $(tail -3 orvex.err)"; exit 1; }
sleep 3

status_field() { curl -sf --max-time 10 "$base/status.json" | python3 -c "import json, sys; print(json.load(sys.stdin)[\"$1\"])"; }
written0=$(status_field recordsWritten)
echo "before: state $(status_field state), $written0 records written, resident $(proc_kib "$station" VmRSS) KiB, $(proc_fds "$station") descriptors"
echo "attack for $seconds s (seed $seed) on HTTP $http and SeedLink $seedlink"

# The station's largest resident size and descriptor count while it is attacked.
(
    peak_rss=0 peak_fds=0
    while kill -0 "$station" 2> /dev/null && [ ! -e sampler.stop ]; do
        r=$(proc_kib "$station" VmRSS) f=$(proc_fds "$station")
        [ "$r" -gt "$peak_rss" ] && peak_rss=$r
        [ "$f" -gt "$peak_fds" ] && peak_fds=$f
        echo "$peak_rss $peak_fds" > sampler.peak
        sleep 1
    done
) 2> /dev/null &
result=0
"$tool" attack "$http" "$seedlink" "$seconds" "$secret" "$seed" || result=1
touch sampler.stop
read -r peak_rss peak_fds < sampler.peak || true
echo "during: resident at most ${peak_rss:-?} KiB, at most ${peak_fds:-?} descriptors"

if ! kill -0 "$station" 2> /dev/null; then
    wait "$station" || echo "the station ended with status $?"
    station=""
    echo "FAILED: the station did not survive the attack"
    tail -n 20 orvex.err
    exit 1
fi
sleep 5
state=$(status_field state)
written1=$(status_field recordsWritten)
echo "after: state $state, $written1 records written, resident $(proc_kib "$station" VmRSS) KiB, $(proc_fds "$station") descriptors"
[ "$state" = acquiring ] || { echo "FAILED: the station is $state"; result=1; }
[ "$written1" -gt "$written0" ] || { echo "FAILED: no records written during the attack"; result=1; }
kill -TERM "$station"
exit_status=0
wait "$station" || exit_status=$?
station=""
echo "station stopped with status $exit_status"
[ "$exit_status" -eq 0 ] || result=1

# The records the station wrote itself (those starting after it started; the fill's end before):
# every channel gap-free.
echo "the station's records in the archive:"
"$tool" check-archive archive "$started" || { echo "FAILED: the archive has gaps"; result=1; }
[ "$result" -eq 0 ] && echo "hostile_http.sh: every rule held" || echo "hostile_http.sh: FAILED"
exit $result
