#!/usr/bin/env bash
# Connects CLIENTS real-time SeedLink clients to a running server for SECONDS and prints what
# they received and the latency after each record's last sample (seedlink_load's report line).
# The station bench runs it beside `orvex --station` while it measures orvex's CPU.
#
#   usage: seedlink_clients.sh [ADDR:]PORT [CLIENTS] [SECONDS] [--v4] [--station NET_STA]
#   (defaults 100 clients, 60 s; seedlink_load is taken from $SEEDLINK_LOAD or build/bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
load=${SEEDLINK_LOAD:-$here/../../build/bin/seedlink_load}
[ -x "$load" ] || { echo "seedlink_clients.sh: no $load (build the seedlink_load target)" >&2; exit 1; }
target=${1:?usage: seedlink_clients.sh [ADDR:]PORT [CLIENTS] [SECONDS] [--v4]}
clients=${2:-100}
seconds=${3:-60}
shift $(( $# < 3 ? $# : 3 ))
exec "$load" "$target" "$clients" "$seconds" "$@"
