#!/usr/bin/env bash
# The station with a full ring against ringserver holding the same records, and its dataselect
# against `python3 -m http.server` serving the same bytes.
#
# Set-up: orvex_station_fill writes RING_HOURS (24) of one stream at 480 samples/s ending now
# into the station's archive (2 records a second, 172,800 a day); the day files are copied, in
# order, into one file that http.server serves; ringserver (a ring file of exactly as many
# 632-byte slots as there are records) takes the same day files through its miniSEED scanner,
# one file at a time so that its ring is in time order, and goes on scanning the files the
# station appends to, so both hold the same records throughout. The station runs on recsim at
# 480 words a second with --seedlink-buffer RING_HOURS. Each server's resident memory with an
# empty ring is taken first, as the base the per-record figures are counted from. Then RUNS
# times, every part for the station and then for ringserver:
#
#   startup    both servers restarted: seconds from exec until SeedLink INFO shows the ring
#              (spanning at least 98 % of RING_HOURS); the station rebuilds it from the day
#              files, ringserver maps its ring file.
#   catchup    one dial-up client (seedlink_fetch, SeedLink 4.0 DATA from a sequence number and
#              ENDFETCH) takes the newest quarter, the newest half and the whole ring but its
#              oldest 10 records (ringserver cannot resume from a ring's first record, and with
#              live records coming in the oldest go while the request is on its way); in the
#              first run the whole rings' records are compared record by record.
#   memory     RssAnon and RssFile from /proc/PID/status after the catch-up (without it, after
#              an untimed whole-ring fetch from ringserver, so that its ring file's pages are
#              resident as they are once clients read), less the empty-ring base, per record
#              held as INFO counts them (from 999,999 on, which the station's reloaded numbers
#              cannot tell apart, the records filled); and the station's RssAnon itself.
#   dataselect fdsnws/dataselect of the filled span (the whole archive, ring included: both
#              are searched) fetched with curl, total time and time to the first byte, against
#              http.server serving the day files' bytes as one file, and cat of that file.
#   cpu        each server's CPU share over CPU_SECONDS with no client, then with 100 real-time
#              clients (half 3.1, half 4.0): what the clients add. The clients' latency after
#              each record's last sample is the time from a word's arrival at the station to a
#              client: directly, or through the station's archive and ringserver's scanner.
#   clients    COUNTS (500 1000) clients connect at once for SERVED_SECONDS (20); how many got
#              data. ringserver allows as many (MaxClients); the station its own limit.
#
#   usage: peer_ring.sh [BIN_DIR]   (default build/bin)
#   environment: RING_HOURS (24), PARTS ("startup catchup memory dataselect cpu clients"),
#   RUNS (3), CPU_SECONDS (60), CLIENTS (100), COUNTS ("500 1000"), SERVED_SECONDS (20),
#   RINGSERVER, BENCH_RESULTS (a file the figures are appended to; without it the table is
#   printed at the end), KEEP
# Needs ringserver (see bench_common.sh): without it prints "skipped: no ringserver" and exits 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
BIN=$(realpath "${1:-build/bin}")
orvex=$BIN/orvex
. "$here/bench_common.sh"
skip_without_ringserver
need_tools orvex recsim orvex_station_fill seedlink_load seedlink_fetch
hours=${RING_HOURS:-24}
parts=${PARTS:-startup catchup memory dataselect cpu clients}
runs=${RUNS:-3}
cpu_seconds=${CPU_SECONDS:-60}
clients=${CLIENTS:-100}
counts=${COUNTS:-500 1000}
served_seconds=${SERVED_SECONDS:-20}
rate=480
case "$hours" in 24) span="24 h" ;; 168) span="7-day" ;; *) span="$hours h" ;; esac
most_clients=$clients
for n in $counts; do [ "$n" -gt "$most_clients" ] && most_clients=$n; done

bench_scratch
own_table=0
if [ -z "${BENCH_RESULTS:-}" ]; then
    BENCH_RESULTS=$work/results.tsv
    own_table=1
fi
cd "$work"
echo "peer_ring: a $span ring at $rate samples/s, $runs runs of: $parts"

read -r s_port h_port r_port web_port < <(free_port 4)
station_args=(--com1 com1 --seedlink "127.0.0.1:$s_port" --seedlink-buffer "$hours" --http "127.0.0.1:$h_port")
read -r -a station_limit <<< "$(station_clients_option $(( most_clients + 20 )))"
station_args+=("${station_limit[@]}")
write_orvex_cfg "$rate"
start_recsim --rate "$rate" --burst 4

# --- the bases: each server's resident memory with an empty ring -------------------------------
start_station "${station_args[@]}"
wait_until 60 sl_info "$s_port" || { echo "the station did not start: $(tail -3 orvex.err)"; exit 1; }
sleep 5
base_s_anon=$(proc_kib "$station_pid" RssAnon)
base_s_file=$(proc_kib "$station_pid" RssFile)
stop_station
rm -rf archive

fill_before=$(now_s)
fill_archive archive "$hours" "$rate" | tee fill.out
records=$(sed -n 's/.* \([0-9]*\) records,.*/\1/p' fill.out)
[ -n "$records" ] || { echo "no record count from orvex_station_fill"; exit 1; }
ring_bytes=$(ringserver_ring_bytes "$records")
least=$(awk -v h="$hours" 'BEGIN { print h * 0.98 "h" }')

start_ringserver "$PWD/base-rs" "$r_port" "$ring_bytes" $(( most_clients + 20 ))
wait_until 60 sl_info "$r_port" || { echo "ringserver did not start: $(tail -3 base-rs/ringserver.log)"; exit 1; }
sleep 5
base_r_anon=$(proc_kib "$ringserver_pid" RssAnon)
base_r_file=$(proc_kib "$ringserver_pid" RssFile)
stop_ringserver
rm -rf base-rs
echo "empty rings: station RssAnon $base_s_anon KiB, RssFile $base_s_file KiB; ringserver RssAnon $base_r_anon KiB, RssFile $base_r_file KiB"

# --- the same bytes for http.server, the same records for ringserver ----------------------------
mapfile -t day_files < <(find archive -type f -name '*.D.*' | sort)
mkdir web scan
cat "${day_files[@]}" > web/span.mseed
window_end=$(awk -v t="$fill_before" 'BEGIN { printf "%.6f", t + 0.1 }')
window_start=$(awk -v t="$window_end" -v h="$hours" 'BEGIN { printf "%.6f", t - h * 3600 }')
iso() { date -u -d "@$1" +%Y-%m-%dT%H:%M:%S.%6N; }
query="net=XX&sta=ORVX&loc=--&cha=EHZ&start=$(iso "$window_start")&end=$(iso "$window_end")"

start_ringserver "$PWD/rs" "$r_port" "$ring_bytes" $(( most_clients + 20 )) "$PWD/scan"
wait_until 60 sl_info "$r_port" || { echo "ringserver did not start: $(tail -3 rs/ringserver.log)"; exit 1; }
ingest_start=$(now_s)
taken=0
for f in "${day_files[@]}"; do
    ln "$f" scan/
    taken=$(( taken + $(stat -c %s "$f") / 512 ))
    sl_wait_ring "$r_port" "$taken" 900 "$ingest_start" > /dev/null ||
        { echo "ringserver did not take $f: $(sl_info "$r_port")"; exit 1; }
done
echo "ringserver took the $records records of ${#day_files[@]} day files in $(awk -v a="$ingest_start" -v b="$(now_s)" 'BEGIN { printf "%.1f", b - a }') s"
stop_ringserver
# Day files the station starts later (at midnight UTC) are given to the scanner too.
(
    while sleep 2; do
        for f in archive/*/*/*/*/*.D.*; do
            [ -e "$f" ] && [ ! -e "scan/${f##*/}" ] && ln "$f" scan/ 2> /dev/null
        done
    done
) &

python3 -m http.server --bind 127.0.0.1 --directory web "$web_port" > http-server.log 2>&1 &
wait_until 20 curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$web_port/span.mseed" ||
    { echo "http.server did not start: $(cat http-server.log)"; exit 1; }

# --- helpers of the runs -----------------------------------------------------------------------
port_of() { if [ "$1" = station ]; then echo "$s_port"; else echo "$r_port"; fi; }
pid_of() { if [ "$1" = station ]; then echo "$station_pid"; else echo "$ringserver_pid"; fi; }
# fetch SIDE FROM [RECORDS_FILE]: sets got (records), seconds, first_ms.
fetch() {
    local out extra=()
    [ -z "${3:-}" ] || extra=(--records "$3")
    out=$("$BIN/seedlink_fetch" "$(port_of "$1")" XX_ORVX "$2" "${extra[@]}") ||
        { echo "seedlink_fetch from $1 failed: $out"; exit 1; }
    read -r _ got _ _ _ first_ms _ seconds _ < <(echo "$out")
}
# from_of SIDE PART: the sequence number a catch-up of PART (quarter, half, whole) starts at.
from_of() {
    local start end n
    read -r start end n _ < <(sl_info "$(port_of "$1")")
    case "$2" in
        quarter) echo $(( end - n / 4 )) ;;
        half) echo $(( end - n / 2 )) ;;
        whole) echo $(( start + 10 )) ;;
    esac
}
# curl_time URL: "TTFB_S TOTAL_S BYTES CODE"
curl_time() { curl -s -o /dev/null -w '%{time_starttransfer} %{time_total} %{size_download} %{http_code}\n' "$1"; }
elapsed() {
    local t0=$EPOCHREALTIME
    "$@" > /dev/null
    awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}
# load SIDE COUNT SECONDS: seedlink_load's report line against SIDE.
load() {
    "$BIN/seedlink_load" "127.0.0.1:$(port_of "$1")" "$2" "$3" --mixed 2> /dev/null | tail -1 || true
}

declare -A fig  # this run's figures by SIDE.NAME
for run in $(seq "$runs"); do
    echo "run $run (load average $(load_average)):"
    # --- start-up ---
    start_station "${station_args[@]}"
    s_up=$(sl_wait_ring "$s_port" "$least" 300 "$station_started") ||
        { echo "the station did not show its ring: $(tail -3 orvex.err)"; exit 1; }
    start_ringserver "$PWD/rs" "$r_port" "$ring_bytes" $(( most_clients + 20 )) "$PWD/scan"
    r_up=$(sl_wait_ring "$r_port" "$least" 300 "$ringserver_started") ||
        { echo "ringserver did not show its ring: $(tail -3 rs/ringserver.log)"; exit 1; }
    echo "  start-up: station $s_up s, ringserver $r_up s"
    if has_part startup; then
        record "start-up with a $span ring, until SeedLink INFO shows it" s ringserver "$run" "$s_up" "$r_up"
    fi
    sleep 5

    # --- catch-up ---
    if has_part catchup; then
        for part in quarter half whole; do
            keep_s="" keep_r=""
            if [ "$part" = whole ] && [ "$run" = 1 ]; then keep_s=station.rec keep_r=ringserver.rec; fi
            fetch station "$(from_of station "$part")" "$keep_s"
            s_got=$got s_seconds=$seconds
            fetch ringserver "$(from_of ringserver "$part")" "$keep_r"
            printf '  catch-up of the %-7s station %6d records in %7.3f s (%5.1f MB/s), ringserver %6d in %7.3f s (%5.1f MB/s)\n' \
                "$part" "$s_got" "$s_seconds" "$(awk -v n="$s_got" -v t="$s_seconds" 'BEGIN { print n * 512 / t / 1e6 }')" \
                "$got" "$seconds" "$(awk -v n="$got" -v t="$seconds" 'BEGIN { print n * 512 / t / 1e6 }')"
            case "$part" in
                quarter) what="the newest quarter of the ring" ;;
                half) what="the newest half of the ring" ;;
                whole) what="the whole $span ring" ;;
            esac
            record "catch-up: FETCH of $what by one client" s ringserver "$run" "$s_seconds" "$seconds"
        done
    elif has_part memory; then
        fetch ringserver "$(from_of ringserver whole)"
    fi

    # --- memory ---
    if has_part memory; then
        for side in station ringserver; do
            pid=$(pid_of "$side")
            read -r _ _ held _ < <(sl_info "$(port_of "$side")")
            [ "$held" -lt 999999 ] || held=$records
            anon=$(proc_kib "$pid" RssAnon)
            file=$(proc_kib "$pid" RssFile)
            if [ "$side" = station ]; then ba=$base_s_anon bf=$base_s_file; else ba=$base_r_anon bf=$base_r_file; fi
            per_anon=$(awk -v a="$anon" -v b="$ba" -v n="$held" 'BEGIN { printf "%.1f", (a - b) * 1024 / n }')
            per_all=$(awk -v a="$anon" -v f="$file" -v b="$ba" -v g="$bf" -v n="$held" \
                'BEGIN { printf "%.1f", (a + f - b - g) * 1024 / n }')
            echo "  memory of $side: $held records, RssAnon $anon KiB, RssFile $file KiB; per record $per_anon B anonymous, $per_all B in all"
            fig[$side.per_anon]=$per_anon fig[$side.per_all]=$per_all
            fig[$side.anon]=$(awk -v a="$anon" 'BEGIN { printf "%.1f", a / 1024 }')
        done
        record "memory per ring record, $span ring at $rate words/s, RssAnon" B ringserver "$run" "${fig[station.per_anon]}" "${fig[ringserver.per_anon]}"
        record "memory per ring record, $span ring at $rate words/s, RssAnon + RssFile" B ringserver "$run" "${fig[station.per_all]}" "${fig[ringserver.per_all]}"
        record "resident anonymous memory (RssAnon) with the $span ring" MiB ringserver "$run" "${fig[station.anon]}" "${fig[ringserver.anon]}"
    fi

    # --- dataselect ---
    if has_part dataselect; then
        url="http://127.0.0.1:$h_port/fdsnws/dataselect/1/query?$query"
        if [ "$run" = 1 ]; then
            curl -s -o answer.mseed "$url"
            if cmp -s answer.mseed web/span.mseed; then
                echo "  dataselect: the answer is the day files byte for byte ($(stat -c %s answer.mseed) bytes)"
            else
                echo "  dataselect: the answer differs from the day files ($(stat -c %s answer.mseed) bytes against $(stat -c %s web/span.mseed))"
            fi
            rm -f answer.mseed
            cat web/span.mseed > /dev/null
        fi
        read -r s_ttfb s_total s_size s_code < <(curl_time "$url")
        read -r h_ttfb h_total h_size h_code < <(curl_time "http://127.0.0.1:$web_port/span.mseed")
        t_cat=$(elapsed cat web/span.mseed)
        echo "  dataselect: station $s_total s ($s_ttfb s to the first byte, $s_size bytes, HTTP $s_code), http.server $h_total s ($h_ttfb s, $h_size bytes), cat $t_cat s"
        [ "$s_code" = 200 ] || { echo "dataselect answered HTTP $s_code"; exit 1; }
        record "dataselect of the $span span: total" s http.server "$run" "$s_total" "$h_total"
        record "dataselect of the $span span: time to the first byte" ms http.server "$run" \
            "$(awk -v t="$s_ttfb" 'BEGIN { print t * 1000 }')" "$(awk -v t="$h_ttfb" 'BEGIN { print t * 1000 }')"
        record "dataselect of the $span span against cat of the same bytes" s cat "$run" "$s_total" "$t_cat"
    fi

    # --- CPU and latency with 100 clients ---
    if has_part cpu; then
        for side in station ringserver; do
            pid=$(pid_of "$side")
            idle=$(cpu_percent "$pid" "$cpu_seconds")
            load "$side" "$clients" $(( cpu_seconds + 4 )) > "load-$side.out" &
            load_pid=$!
            sleep 2
            loaded=$(cpu_percent "$pid" "$cpu_seconds")
            wait "$load_pid" || true
            median=$(sed -n 's/.*median \(-\{0,1\}[0-9.]*\) ms.*/\1/p' "load-$side.out")
            echo "  $side: CPU $idle % idle, $loaded % with $clients clients; $(sed 's/^seedlink_load: //' "load-$side.out")"
            fig[$side.added]=$(awk -v a="$loaded" -v b="$idle" 'BEGIN { printf "%.3f", a - b }')
            fig[$side.median]=${median:--}
        done
        record "CPU added by $clients clients at $rate words/s, $span ring" "% of a core" ringserver "$run" "${fig[station.added]}" "${fig[ringserver.added]}"
        record "latency, word -> client, $clients clients, median (ringserver through the archive and its scanner)" ms ringserver "$run" "${fig[station.median]}" "${fig[ringserver.median]}"
    fi

    # --- clients served ---
    if has_part clients; then
        for n in $counts; do
            for side in station ringserver; do
                report=$(load "$side" "$n" "$served_seconds")
                served=$(echo "$report" | sed -n 's/.*served \([0-9]*\) of.*/\1/p')
                echo "  $n clients on $side: served ${served:-?}"
                fig[$side.served]=${served:-0}
            done
            record "clients served of $n connecting at once" clients ringserver "$run" "${fig[station.served]}" "${fig[ringserver.served]}"
        done
    fi

    stop_station
    stop_ringserver
done

if [ -s station.rec ] && [ -s ringserver.rec ]; then
    sort station.rec > station.sorted
    sort ringserver.rec > ringserver.sorted
    echo "same records: $(comm -12 station.sorted ringserver.sorted | wc -l) sent by both in the first whole-ring catch-up, $(comm -23 station.sorted ringserver.sorted | wc -l) by the station only, $(comm -13 station.sorted ringserver.sorted | wc -l) by ringserver only"
fi
[ "$own_table" = 0 ] || python3 "$here/peer_table.py" "$BENCH_RESULTS"
