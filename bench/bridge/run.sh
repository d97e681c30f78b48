#!/usr/bin/env bash
# Trellis against the bare WebKitGTK floor, in one private X session (tests/support/xsession.sh):
#   1. the command bridge's round trip (page invoke -> native -> promise settled) against a bare
#      script-message round trip, N sequential calls timed together in the page;
#   2. process start (the exec) to the first paint of the same page.
# Each measurement runs RUNS times, the floor and Trellis taking turns so that both see the same
# machine; the figures are medians. Targets: round trip <= 1.25 x the floor, first paint <= 1.10 x.
#
# Usage: bench/bridge/run.sh [--build DIR] [--runs RUNS] [--calls N] [--disable-dmabuf]
#   --build DIR        the build tree (default: build/default)
#   --disable-dmabuf   sets WEBKIT_DISABLE_DMABUF_RENDERER=1 for the floor and Trellis alike
#                      (otherwise neither gets it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="$root/build/default"
runs=7
calls=5000
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    --disable-dmabuf) export WEBKIT_DISABLE_DMABUF_RENDERER=1; shift ;;
    *) echo "usage: $0 [--build DIR] [--runs RUNS] [--calls N] [--disable-dmabuf]" >&2; exit 2 ;;
  esac
done

if [[ -z "${TRELLIS_BENCH_IN_SESSION:-}" ]]; then
  exec "$root/tests/support/xsession.sh" env TRELLIS_BENCH_IN_SESSION=1 "$0" --build "$build" \
    --runs "$runs" --calls "$calls" \
    ${WEBKIT_DISABLE_DMABUF_RENDERER:+--disable-dmabuf}
fi

floor="$build/bench/bridge/webkit-floor"
trellis="$build/bench/bridge/trellis-bridge-bench"
for program in "$floor" "$trellis"; do
  [[ -x "$program" ]] || { echo "run.sh: $program is missing; build the bench targets" >&2; exit 1; }
done
page="$here/pages/paint.html"
probe="600,16,3d8ee8,exit"  # the page's bar, in its stylesheet's colour

# Each program gets data folders of its own, so no run finds another's caches.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs a program with its exec time recorded for it (TRELLIS_BENCH_START_NS) and prints the
# number that follows KEY in its output.
measure() {
  local key=$1; shift
  local home="$scratch/$RANDOM$RANDOM"
  mkdir -p "$home"
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    timeout 60 python3 -c 'import os, sys, time
os.environ["TRELLIS_BENCH_START_NS"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
os.execv(sys.argv[1], sys.argv[1:])' "$@" 2>/dev/null | awk -v key="$key" '$1 == key { print $2; exit }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -a floor_trip trellis_trip floor_paint trellis_paint
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then order=(floor trellis); else order=(trellis floor); fi
  for who in "${order[@]}"; do
    if [[ $who == floor ]]; then
      floor_trip+=("$(measure roundtrip-ms "$floor" roundtrip "$calls")")
      floor_paint+=("$(measure first-paint-ms "$floor" paint "$page" --probe "$probe")")
    else
      trellis_trip+=("$(measure roundtrip-ms "$trellis" roundtrip "$calls")")
      trellis_paint+=("$(measure first-paint-ms "$trellis" paint "$page" --probe "$probe")")
    fi
  done
done

report() {
  local what=$1 unit=$2 target=$3; shift 3
  local -n a=$1 b=$2
  local fm tm
  fm=$(printf '%s\n' "${a[@]}" | median)
  tm=$(printf '%s\n' "${b[@]}" | median)
  echo "$what ($unit, median of $runs runs)"
  echo "  floor   : $fm    [${a[*]}]"
  echo "  trellis : $tm    [${b[*]}]"
  awk -v f="$fm" -v t="$tm" -v target="$target" \
    'BEGIN { r = t / f; printf "  ratio   : %.3f (target <= %.2f): %s\n", r, target, (r <= target ? "met" : "NOT met") }'
}

if [[ -n "${WEBKIT_DISABLE_DMABUF_RENDERER:-}" ]]; then
  echo "renderer: WEBKIT_DISABLE_DMABUF_RENDERER=1 for the floor and Trellis"
else
  echo "renderer: WebKit's default (DMABuf) for the floor and Trellis"
fi
report "bridge round trip, $calls sequential calls" "ms per call" 1.25 floor_trip trellis_trip
report "process start to first paint" "ms" 1.10 floor_paint trellis_paint
