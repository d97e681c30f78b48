#!/usr/bin/env bash
# Instructions per round trip of the command bridge and of the bare WebKitGTK floor, in the UI
# process and in the web process, counted by callgrind (repeatable, unlike times on a shared
# machine). Each program runs its round-trip page twice under valgrind, with LOW and HIGH
# sequential calls; the difference of the totals over HIGH - LOW is the cost of one call, start-up
# and the page's warm-up falling out. Takes some minutes: both programs run at once, each in a
# private X session (tests/support/xsession.sh).
#
# Usage: bench/bridge/instructions.sh [--build DIR] [--low N] [--high N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="$root/build/default"
low=200
high=1000
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --low) low=$2; shift 2 ;;
    --high) high=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--low N] [--high N]" >&2; exit 2 ;;
  esac
done
command -v valgrind >/dev/null || { echo "instructions.sh: valgrind is missing (./dev installs it)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One program under callgrind, web process included (the network process is left out); writes
# valgrind's log, whose "Collected" lines give each process's total.
count() {
  local out=$1 program=$2 calls=$3
  mkdir -p "$out/home"
  XDG_DATA_HOME="$out/home/data" XDG_CACHE_HOME="$out/home/cache" XDG_CONFIG_HOME="$out/home/config" \
    timeout 1800 "$root/tests/support/xsession.sh" valgrind --tool=callgrind --trace-children=yes \
    --trace-children-skip='*WebKitNetworkProcess*' --smc-check=all-non-file \
    --callgrind-out-file="$out/callgrind.%p" "$program" roundtrip "$calls" >"$out/stdout" 2>"$out/log" || true
  # The session ends with the UI process; the web process may still be writing its totals.
  for _ in $(seq 300); do
    awk '/Command:/ { started[$1] = 1 } /Collected :/ { done[$1] = 1 }
      END { for (p in started) if (!(p in done)) exit 1 }' "$out/log" && break
    sleep 1
  done
}

declare -A programs=([floor]="$build/bench/bridge/webkit-floor" [trellis]="$build/bench/bridge/trellis-bridge-bench")
for who in floor trellis; do
  [[ -x "${programs[$who]}" ]] || { echo "instructions.sh: ${programs[$who]} is missing" >&2; exit 1; }
  for calls in "$low" "$high"; do count "$scratch/$who-$calls" "${programs[$who]}" "$calls" & done
done
wait

# The total of the process whose command line names `pattern` (the first such process).
total() {
  local found
  found=$(awk -v pattern="$2" '/Command:/ && index($0, pattern) && !seen[$1]++ { want[$1] = 1 }
    /Collected :/ && ($1 in want) { gsub(",", "", $4); print $4; exit }' "$1/log")
  if [[ -z "$found" ]]; then
    echo "instructions.sh: no total for $2 in $1/log:" >&2
    tail -20 "$1/log" >&2
    exit 1
  fi
  echo "$found"
}

echo "instructions per round trip (callgrind; ($high - $low) calls)"
printf '  %-8s %14s %14s %14s\n' "" "UI process" "web process" "both"
for who in floor trellis; do
  ui_program=$(basename "${programs[$who]}")
  ui_high=$(total "$scratch/$who-$high" "$ui_program")
  ui_low=$(total "$scratch/$who-$low" "$ui_program")
  web_high=$(total "$scratch/$who-$high" WebKitWebProcess)
  web_low=$(total "$scratch/$who-$low" WebKitWebProcess)
  ui=$(( (ui_high - ui_low) / (high - low) ))
  web=$(( (web_high - web_low) / (high - low) ))
  printf '  %-8s %14d %14d %14d\n' "$who" "$ui" "$web" $((ui + web))
  eval "${who}_both=$((ui + web))"
done
awk -v f="$floor_both" -v t="$trellis_both" 'BEGIN { printf "  ratio    : %.3f of the floor'"'"'s instructions\n", t / f }'
