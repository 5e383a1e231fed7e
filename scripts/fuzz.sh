#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every fuzz target, sharing SECONDS (default 60) between them. Fails on any crash.
# Corpora live in build-fuzz/corpus/<target>/ and grow from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

cmake --preset fuzz
# Only the fuzz targets (named *_fuzzer) and what they need are built.
mapfile -t names < <(cmake --build --preset fuzz --target help | grep -oE '^[A-Za-z0-9_]+_fuzzer' | sort -u)
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz.sh: no fuzz targets are configured" >&2
  exit 1
fi
extra=()
cmake --build --preset fuzz --target help | grep -qE '^kr70gen:' && extra=(kr70gen)
cmake --build --preset fuzz --target "${names[@]}" "${extra[@]}"
targets=()
for name in "${names[@]}"; do targets+=("build-fuzz/bin/$name"); done
per=$(( seconds / ${#targets[@]} ))
[ "$per" -ge 1 ] || per=1

# A valid recorder file as a starting point for the converter's target (first byte: switches).
if [ -x build-fuzz/bin/kr70gen ] && [ ! -d build-fuzz/corpus/convert_fuzzer ]; then
  mkdir -p build-fuzz/corpus/convert_fuzzer
  seed=$(mktemp)
  build-fuzz/bin/kr70gen -n 3 "$seed"
  { printf '\003'; cat "$seed"; } > build-fuzz/corpus/convert_fuzzer/seed
  rm -f "$seed"
fi

# A SeedLink handshake of each protocol as starting points for the session's target (first byte:
# the size of the pieces the rest arrives in).
if [ ! -d build-fuzz/corpus/seedlink_fuzzer ]; then
  mkdir -p build-fuzz/corpus/seedlink_fuzzer
  printf '\x07HELLO\r\nSTATION ORVX XX\r\nSELECT EHZ.D\r\nDATA FFFFF4 2026,01,01,00,00,02\r\nTIME 2026,01,01,00,00,01 2026,01,01,00,00,05\r\nEND\r\nINFO STREAMS\r\n' \
    > build-fuzz/corpus/seedlink_fuzzer/v3
  printf '\x05SLPROTO 4.0\r\nSTATION XX_ORVX\r\nSELECT !*_N.2D\r\nDATA ALL 2026-01-01T00:00:01Z 2026-01-01T00:00:04Z\r\nENDFETCH\r\nINFO STREAMS XX_* *_Z\r\n' \
    > build-fuzz/corpus/seedlink_fuzzer/v4
fi

for target in "${targets[@]}"; do
  name=$(basename "$target")
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${per}s"
  log="build-fuzz/$name.log"
  if ! "$target" -max_total_time="$per" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -close_fd_mask=3 -artifact_prefix="build-fuzz/$name-" "$corpus" > "$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz.sh: $name failed; the input is in build-fuzz/$name-*" >&2
    exit 1
  fi
  tail -n 6 "$log"
done
echo "fuzz.sh: ${#targets[@]} targets ran ${per}s each without a crash"
