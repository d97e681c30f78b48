#!/usr/bin/env bash
# Large calls through the command bridge, in one private X session (tests/support/xsession.sh):
# a remote frame's large call (refused before it leaves the web process) and the local page's own
# large call below the limit (admitted and echoed), each with a small call in flight beside it.
# Figures are medians over RUNS program runs of the medians inside each run (milliseconds).
# Targets: the remote frame's 10 MB call is answered in under 50 ms and delays the small call by
# under 50 ms.
#
# Usage: bench/bridge/large-calls.sh [--build DIR] [--runs RUNS] [--remote BYTES] [--local BYTES] [--rounds N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="$root/build/default"
runs=5
remote=10000000
local_size=4000000
rounds=9
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --remote) remote=$2; shift 2 ;;
    --local) local_size=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--runs RUNS] [--remote BYTES] [--local BYTES] [--rounds N]" >&2; exit 2 ;;
  esac
done

if [[ -z "${TRELLIS_BENCH_IN_SESSION:-}" ]]; then
  exec "$root/tests/support/xsession.sh" env TRELLIS_BENCH_IN_SESSION=1 "$0" --build "$build" \
    --runs "$runs" --remote "$remote" --local "$local_size" --rounds "$rounds"
fi

trellis="$build/bench/bridge/trellis-bridge-bench"
[[ -x "$trellis" ]] || { echo "large-calls.sh: $trellis is missing; build the bench targets" >&2; exit 1; }

scratch=$(mktemp -d)
server_log="$scratch/server.log"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$here/pages/remote" >"$server_log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$server_log" | head -1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "large-calls.sh: the HTTP server did not start" >&2; exit 1; }

for ((i = 1; i <= runs; i++)); do
  home="$scratch/run$i"
  mkdir -p "$home"
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    timeout 900 "$trellis" large "$port" "$remote" "$local_size" "$rounds" 2>/dev/null >"$scratch/out$i" || {
    echo "large-calls.sh: run $i failed" >&2; cat "$scratch/out$i" >&2; exit 1; }
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
figure() { cat "$scratch"/out* | awk -v key="$1" '$1 == key { print $2 }' | median; }
all() { cat "$scratch"/out* | awk -v key="$1" '$1 == key { printf "%s ", $2 }'; }

echo "large calls: remote frame $remote characters, local page $local_size characters; median of $runs runs (ms)"
for key in small-call-ms remote-answered-ms remote-answered-max-ms remote-small-delay-ms \
  remote-small-delay-max-ms local-answered-ms local-answered-max-ms local-small-delay-ms \
  local-small-delay-max-ms ui-rss-mb; do
  printf '  %-26s %10s    [%s]\n' "$key" "$(figure "$key")" "$(all "$key")"
done
echo "  refused with: $(awk '$1 == "refused-with" { $1 = ""; print substr($0, 2); exit }' "$scratch/out1")"
awk -v a="$(figure remote-answered-ms)" -v d="$(figure remote-small-delay-ms)" 'BEGIN {
  printf "  target: remote call answered < 50 ms: %s; small call delayed < 50 ms: %s\n",
    (a < 50 ? "met" : "NOT met"), (d < 50 ? "met" : "NOT met") }'
