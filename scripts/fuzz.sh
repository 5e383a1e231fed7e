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

# Starting points for the SeedLink session's target (first byte: the size of the pieces the rest
# arrives in): a handshake of each protocol, and the hostile shapes the server must survive.
# Each is written when missing, so that a corpus grown by earlier runs gets new ones too.
seedlink_seeds=build-fuzz/corpus/seedlink_fuzzer
mkdir -p "$seedlink_seeds"
seed() {
  [ -e "$seedlink_seeds/$1" ] || printf "$2" > "$seedlink_seeds/$1"
}
repeat() {
  local out="" i
  for ((i = 0; i < $1; i++)); do out+="$2"; done
  printf '%s' "$out"
}
seed v3 '\x07HELLO\r\nSTATION ORVX XX\r\nSELECT EHZ.D\r\nDATA FFFFF4 2026,01,01,00,00,02\r\nTIME 2026,01,01,00,00,01 2026,01,01,00,00,05\r\nEND\r\nINFO STREAMS\r\n'
seed v4 '\x05SLPROTO 4.0\r\nSTATION XX_ORVX\r\nSELECT !*_N.2D\r\nDATA ALL 2026-01-01T00:00:01Z 2026-01-01T00:00:04Z\r\nENDFETCH\r\nINFO STREAMS XX_* *_Z\r\n'
# INFO flooding during the transfer, in each protocol.
seed info-flood-v3 "\\x3fSTATION ORVX XX\\r\\nEND\\r\\n$(repeat 40 'INFO STREAMS\r\nINFO STATIONS\r\n')CAT\\r\\n"
seed info-flood-v4 "\\x3fSLPROTO 4.0\\r\\nSTATION XX_ORVX\\r\\nEND\\r\\n$(repeat 40 'INFO STREAMS\r\nINFO ID\r\n')"
# Stations the server does not have, and selectors that take no stream.
seed nope-v3 '\x10STATION NOPE XX\r\nSELECT EHZ\r\nDATA\r\nEND\r\n'
seed nope-v4 '\x10SLPROTO 4.0\r\nSTATION XX_NOPE\r\nSTATION XX_ORVX\r\nSELECT *_B_H_Z\r\nENDFETCH\r\n'
# A dial-up past a refused STATION, and past the 17th.
seed dialup-refused '\x09STATION ORVX XX\r\nFETCH 000010\r\nSTATION ABCDEFGHIJKL XX\r\nFETCH 000010\r\nEND\r\n'
seed dialup-17 "\\x20$(repeat 16 'STATION ORV? XX\r\nFETCH\r\n')STATION ORVX XX\\r\\nFETCH\\r\\nEND\\r\\n"
# Times the calendar does not have, fractions, windows the wrong way round.
seed times-v3 '\x0bSTATION ORVX XX\r\nTIME 2026,02,31,00,00,00\r\nTIME 2026,2,28,0,0,0.123456789\r\nTIME 2026,1,1,0,0,9 2026,1,1,0,0,1\r\nTIME 2016,12,31,23,59,60\r\nEND\r\n'
seed times-v4 '\x0bSLPROTO 4.0\r\nSTATION XX_ORVX\r\nDATA ALL 2026-02-29T00:00:00Z\r\nDATA ALL 2026-01-01T00:00:00.123456789Z\r\nDATA ALL 2016-12-31T23:59:60Z 2026-01-01T00:00:00\r\nEND\r\n'
# 33 selectors over two STATION requests.
seed selectors "\\x30STATION ORVX XX\\r\\n$(repeat 20 'SELECT EH?\r\n')STATION ORV? XX\\r\\n$(repeat 13 'SELECT ??EHZ.D\r\n')END\\r\\n"

# Hostile HTTP requests as starting points for the HTTP target (first byte: the size of the
# pieces the rest arrives in): page paths in every spelling that could leave the web root,
# absolute-form targets, odd transfer codings and WebSocket upgrades, and FDSN queries.
if [ ! -d build-fuzz/corpus/http_fuzzer ]; then
  c=build-fuzz/corpus/http_fuzzer
  mkdir -p "$c"
  n=0
  seed() { n=$((n + 1)); printf '%b' "$1" > "$c/seed-$n"; }
  for target in '//etc/passwd' '///etc/hostname' '/%2Fetc%2Fpasswd' '/%2f..%2f..%2fsecret.txt' \
      '/js/../../secret.txt' '/%2e%2e/secret.txt' '/.%2e/x' '/js%5c..%5csecret.txt' \
      '/%00/index.html' '/index.html%00.js' '/js//app.js' '/./index.html' '/leak.txt' \
      '/out/' '/out/index.html' '/in.html' '/js/app.js?v=3' '/%zz' '*' 'relative/x' \
      'http://127.0.0.1/js/app.js' 'HTTPS://h:1//etc/passwd' 'http://u@h/index.html' \
      'http://h?x=1' '/fdsnws/dataselect/1/query?net=XX&sta=ORVX&start=2026-01-01&end=2026-01-02'; do
    seed "\x05GET $target HTTP/1.1\r\nHost: x\r\n\r\n"
  done
  post='POST /fdsnws/dataselect/1/query HTTP/1.1\r\nHost: x\r\n'
  body='XX ORVX -- EHZ 2026-01-01T00:00:00 2026-01-01T00:10:00\n'
  seed "\x10${post}Content-Length: 55\r\n\r\n${body}GET /status.json HTTP/1.1\r\n\r\n"
  seed "\x07${post}Transfer-Encoding: chunked\r\n\r\n37\r\n${body}\r\n0\r\n\r\n"
  seed "\x07${post}Transfer-Encoding: gzip, chunked\r\n\r\n37\r\n${body}\r\n0\r\n\r\n"
  seed "\x07${post}Transfer-Encoding: chunked, gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n"
  seed "\x07${post}Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
  seed "\x07${post}Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n"
  seed "\x07POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
  ws='GET /seedlink HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n'
  seed "\x09${ws}Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: SeedLink4.0\r\n\r\n"
  seed "\x09${ws}Sec-WebSocket-Key: \r\n\r\n"
  seed "\x09${ws}Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\nSec-WebSocket-Key: x\r\n\r\n"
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
