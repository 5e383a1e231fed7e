#!/usr/bin/env bash
# Converter demo (the build must exist in build/): makes a small synthetic recorder file in
# demo/ with kr70gen, converts it with torval /V, and shows the result with sudsinfo.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="$PWD/build/bin"
mkdir -p demo
cd demo
rm -f 900204AB.WVM s900204AB.WVM
"$bin/kr70gen" -s ABC -a 34.208333 -o -118.5 -e 1234 -t "12:34:56 02/04/90" -n 2000 900204AB.WVM
echo "\$ torval /V 900204AB.WVM"
"$bin/torval" /V 900204AB.WVM | tr '\r' '\n'
echo "\$ sudsinfo s900204AB.WVM"
"$bin/sudsinfo" s900204AB.WVM
