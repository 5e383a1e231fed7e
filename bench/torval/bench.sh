#!/usr/bin/env bash
# Converter benchmark, run by hand after a release build (cmake --preset default &&
# cmake --build --preset default):
#   1. a 256 MiB recorder file: wall time of cp, of dd bs=4M (one read and one write in user
#      space, the limit for a demultiplexer: cp copies inside the kernel), of torval and of
#      torval /M (SUDS and miniSEED) side by side (warm page cache, best of three runs each,
#      alternating), and their ratios (targets: torval/cp at most 1.5, /M at most twice the
#      SUDS-only conversion);
#   2. a 1 GiB recorder file: peak resident memory of torval and of torval /M, and that of
#      sudsinfo listing a SUDS file of millions of small structures (target: under 16 MiB
#      each).
# Usage: bench/torval/bench.sh [SCRATCH_DIR]   (needs about 3 GiB free there)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$root/build/bin"
for tool in torval sudsinfo kr70gen peakrss; do
  [ -x "$bin/$tool" ] || { echo "bench.sh: $bin/$tool missing; build the default preset first" >&2; exit 1; }
done
scratch="${1:-$(mktemp -d /tmp/torval-bench-XXXXXX)}"
mkdir -p "$scratch"
trap 'rm -f "$scratch"/rec256.wvm "$scratch"/srec256.wvm "$scratch"/srec256.wvm.mseed "$scratch"/cp256.wvm "$scratch"/dd256.wvm "$scratch"/rec1g.wvm "$scratch"/srec1g.wvm "$scratch"/srec1g.wvm.mseed "$scratch"/many.sud "$scratch"/many2.sud' EXIT
cd "$scratch"

frames_for() { echo $(( ($1 * 1024 * 1024 - 1078) / 6 )); }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }  # START END

echo "making a 256 MiB recorder file in $scratch ..."
"$bin/kr70gen" -n "$(frames_for 256)" rec256.wvm
cat rec256.wvm > /dev/null  # into the page cache

# Each command is timed alone (its wall time) and together with writing its output back to
# disk (sync), best of three alternating rounds.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
cp_run=""; cp_all=""; dd_run=""; dd_all=""; tv_run=""; tv_all=""; ms_run=""; ms_all=""
for round in 1 2 3; do
  rm -f cp256.wvm dd256.wvm srec256.wvm srec256.wvm.mseed; sync
  t0=$(now); cp rec256.wvm cp256.wvm; t1=$(now); sync cp256.wvm; t2=$(now)
  dd if=rec256.wvm of=dd256.wvm bs=4M status=none; t3=$(now); sync dd256.wvm; t4=$(now)
  "$bin/torval" rec256.wvm > /dev/null; t5=$(now); sync srec256.wvm; t6=$(now)
  rm -f srec256.wvm; sync
  t7=$(now); "$bin/torval" /M rec256.wvm > /dev/null; t8=$(now)
  sync srec256.wvm srec256.wvm.mseed; t9=$(now)
  echo "  round $round: cp $(elapsed "$t0" "$t1") s (+sync $(elapsed "$t0" "$t2") s)," \
       "dd $(elapsed "$t2" "$t3") s (+sync $(elapsed "$t2" "$t4") s)," \
       "torval $(elapsed "$t4" "$t5") s (+sync $(elapsed "$t4" "$t6") s)," \
       "torval /M $(elapsed "$t7" "$t8") s (+sync $(elapsed "$t7" "$t9") s)"
  cp_run=$(best "$(elapsed "$t0" "$t1")" "$cp_run"); cp_all=$(best "$(elapsed "$t0" "$t2")" "$cp_all")
  dd_run=$(best "$(elapsed "$t2" "$t3")" "$dd_run"); dd_all=$(best "$(elapsed "$t2" "$t4")" "$dd_all")
  tv_run=$(best "$(elapsed "$t4" "$t5")" "$tv_run"); tv_all=$(best "$(elapsed "$t4" "$t6")" "$tv_all")
  ms_run=$(best "$(elapsed "$t7" "$t8")" "$ms_run"); ms_all=$(best "$(elapsed "$t7" "$t9")" "$ms_all")
done
expected=$(( 528 + 6 * $(frames_for 256) ))
actual=$(stat -c %s srec256.wvm)
[ "$actual" -eq "$expected" ] || { echo "bench.sh: output is $actual bytes, expected $expected" >&2; exit 1; }
mseed_size=$(stat -c %s srec256.wvm.mseed)
[ $(( mseed_size % 4096 )) -eq 0 ] && [ "$mseed_size" -gt 0 ] ||
  { echo "bench.sh: miniSEED output of $mseed_size bytes is not whole 4096-byte records" >&2; exit 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "256 MiB: cp ${cp_run} s, dd bs=4M ${dd_run} s, torval ${tv_run} s, torval /M ${ms_run} s" \
     "(miniSEED $(( mseed_size / 4096 )) records, $(( mseed_size / 1048576 )) MiB)"
echo "   ratio torval/cp = $(ratio "$tv_run" "$cp_run") (target <= 1.5), torval/dd = $(ratio "$tv_run" "$dd_run")"
echo "   ratio torval /M / cp = $(ratio "$ms_run" "$cp_run"), /M / dd = $(ratio "$ms_run" "$dd_run")," \
     "/M / SUDS-only = $(ratio "$ms_run" "$tv_run") (target <= 2)"
echo "   with the output synced to disk: cp ${cp_all} s, dd ${dd_all} s, torval ${tv_all} s," \
     "torval /M ${ms_all} s: ratios torval/cp $(ratio "$tv_all" "$cp_all"), /M / cp $(ratio "$ms_all" "$cp_all")," \
     "/M / SUDS-only $(ratio "$ms_all" "$tv_all")"
rm -f rec256.wvm srec256.wvm srec256.wvm.mseed cp256.wvm dd256.wvm

echo "making a 1 GiB recorder file ..."
"$bin/kr70gen" -n "$(frames_for 1024)" rec1g.wvm
peak() { "$bin/peakrss" "$@" 2>&1 >/dev/null | awk '/peak RSS/ { print $3 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
rss=$(peak "$bin/torval" rec1g.wvm)
echo "1 GiB: torval peak RSS ${rss} KiB = $(mib "$rss") MiB (target < 16 MiB)"
# A 144 MiB SUDS file of 4 Mi Detector structures (the first 36 bytes of the output, over
# and over): sudsinfo lists each with its fields, about 1 GiB of text, as it reads them.
head -c 36 srec1g.wvm > many.sud
for _ in $(seq 22); do cat many.sud many.sud > many2.sud; mv many2.sud many.sud; done
rm -f srec1g.wvm
rss=$(peak "$bin/sudsinfo" many.sud)
echo "144 MiB of small structures: sudsinfo peak RSS ${rss} KiB = $(mib "$rss") MiB (target < 16 MiB)"
rm -f many.sud
rss=$(peak "$bin/torval" /M rec1g.wvm)
echo "1 GiB: torval /M peak RSS ${rss} KiB = $(mib "$rss") MiB (target < 16 MiB)"
