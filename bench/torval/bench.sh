#!/usr/bin/env bash
# Converter benchmark, run by hand after a release build (cmake --preset default &&
# cmake --build --preset default):
#   1. a 256 MiB recorder file: wall time of cp and of torval side by side (warm page cache,
#      best of three runs each, alternating), and their ratio (target: at most 1.5);
#   2. a 1 GiB recorder file: torval's peak resident memory (target: under 16 MiB).
# Usage: bench/torval/bench.sh [SCRATCH_DIR]   (needs about 2.6 GiB free there)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$root/build/bin"
for tool in torval kr70gen peakrss; do
  [ -x "$bin/$tool" ] || { echo "bench.sh: $bin/$tool missing; build the default preset first" >&2; exit 1; }
done
scratch="${1:-$(mktemp -d /tmp/torval-bench-XXXXXX)}"
mkdir -p "$scratch"
trap 'rm -f "$scratch"/rec256.wvm "$scratch"/srec256.wvm "$scratch"/cp256.wvm "$scratch"/rec1g.wvm "$scratch"/srec1g.wvm' EXIT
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
cp_run=""; cp_all=""; tv_run=""; tv_all=""
for round in 1 2 3; do
  rm -f cp256.wvm srec256.wvm; sync
  t0=$(now); cp rec256.wvm cp256.wvm; t1=$(now); sync cp256.wvm; t2=$(now)
  "$bin/torval" rec256.wvm > /dev/null; t3=$(now); sync srec256.wvm; t4=$(now)
  echo "  round $round: cp $(elapsed "$t0" "$t1") s (+sync $(elapsed "$t0" "$t2") s)," \
       "torval $(elapsed "$t2" "$t3") s (+sync $(elapsed "$t2" "$t4") s)"
  cp_run=$(best "$(elapsed "$t0" "$t1")" "$cp_run"); cp_all=$(best "$(elapsed "$t0" "$t2")" "$cp_all")
  tv_run=$(best "$(elapsed "$t2" "$t3")" "$tv_run"); tv_all=$(best "$(elapsed "$t2" "$t4")" "$tv_all")
done
expected=$(( 528 + 6 * $(frames_for 256) ))
actual=$(stat -c %s srec256.wvm)
[ "$actual" -eq "$expected" ] || { echo "bench.sh: output is $actual bytes, expected $expected" >&2; exit 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "256 MiB: cp ${cp_run} s, torval ${tv_run} s: ratio torval/cp = $(ratio "$tv_run" "$cp_run") (target <= 1.5)"
echo "   with the output synced to disk: cp ${cp_all} s, torval ${tv_all} s: ratio $(ratio "$tv_all" "$cp_all")"
rm -f rec256.wvm srec256.wvm cp256.wvm

echo "making a 1 GiB recorder file ..."
"$bin/kr70gen" -n "$(frames_for 1024)" rec1g.wvm
rss=$("$bin/peakrss" "$bin/torval" rec1g.wvm 2>&1 >/dev/null | awk '/peak RSS/ { print $3 }')
echo "1 GiB: torval peak RSS ${rss} KiB = $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }') MiB (target < 16 MiB)"
