#!/usr/bin/env bash
# Start-up of the whole program beside the bare WebKitGTK floor, in one X session and one run:
# the time from process start until the title bar is painted, and the resident memory (VmRSS) of
# the program's own UI process 6 s after that paint, once both have settled (the floor's copy of
# the page retries binding for about 6 s, having no platform API). Both are measured from outside
# by paint-probe, which watches the title bar's border row (window pixel 32,31, #2d7ad4). The
# title-bar script binds while the page is parsed, before its first paint. Runs alternate between
# the two programs; medians are printed.
# Renderer settings such as WEBKIT_DISABLE_DMABUF_RENDERER reach both programs alike, as given.
#   Usage: bench/program/run.sh [BUILD_DIR] [RUNS]     (default build/default, 10 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
runs=${2:-10}

if [[ -z "${QUILLET_BENCH_IN_SESSION:-}" ]]; then
  QUILLET_BENCH_IN_SESSION=1 exec "$root/tests/support/xsession.sh" "$0" "$build" "$runs"
fi

probe="$build/bench/program/paint-probe"
quillet="$build/src/quillet"
floor="$build/bench/bridge/webkit-floor"
page="$build/src/shell"
for f in "$probe" "$quillet" "$floor" "$page/index.html"; do
  [[ -e "$f" ]] || { echo "run.sh: $f is missing; build the targets quillet, webkit-floor, paint-probe" >&2; exit 2; }
done

measure() {  # measure NAME COMMAND...: one run, appends "paint rss anon file shmem" to $results/NAME
  local name=$1; shift
  local line
  line=$("$probe" 32 31 2d7ad4 3 6000 -- "$@")
  [[ $line =~ paint_ms=([0-9.]+)\ rss_kib=([0-9]+).*\ anon_kib=([0-9]+)\ file_kib=([0-9]+)\ shmem_kib=([0-9]+) ]] ||
    { echo "run.sh: $name: $line" >&2; exit 1; }
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]} ${BASH_REMATCH[4]} ${BASH_REMATCH[5]}" \
    >>"$results/$name"
}

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# One warm-up of each, so neither pays for a cold file cache.
"$probe" 32 31 2d7ad4 3 0 -- "$floor" paint "$page/index.html" --probe 32,31,2d7ad4 >/dev/null
"$probe" 32 31 2d7ad4 3 0 -- "$quillet" >/dev/null
for ((i = 0; i < runs; i++)); do
  measure floor "$floor" paint "$page/index.html" --probe 32,31,2d7ad4
  measure quillet "$quillet"
done

median() {  # median FILE COLUMN
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
fp=$(median "$results/floor" 1); fr=$(median "$results/floor" 2)
qp=$(median "$results/quillet" 1); qr=$(median "$results/quillet" 2)
parts() {  # parts FILE: medians of the anonymous, file-backed and shared parts of the RSS
  printf "anon %.1f, files %.1f, shared %.1f MiB" "$(awk "BEGIN {print $(median "$1" 3) / 1024}")" \
    "$(awk "BEGIN {print $(median "$1" 4) / 1024}")" "$(awk "BEGIN {print $(median "$1" 5) / 1024}")"
}
fs=$(parts "$results/floor"); qs=$(parts "$results/quillet")
awk -v fp="$fp" -v fr="$fr" -v qp="$qp" -v qr="$qr" -v n="$runs" -v fs="$fs" -v qs="$qs" 'BEGIN {
  printf "start-up to painted title bar, median of %d runs:\n", n
  printf "  webkit-floor  %8.1f ms   RSS %7.1f MiB (%s)\n", fp, fr / 1024, fs
  printf "  quillet       %8.1f ms   RSS %7.1f MiB (%s)\n", qp, qr / 1024, qs
  printf "  time ratio %.3f (target <= 1.10): %s\n", qp / fp, (qp <= 1.10 * fp) ? "met" : "missed"
  printf "  RSS difference %+.1f MiB (target <= +5 MiB): %s\n", (qr - fr) / 1024,
         (qr - fr <= 5 * 1024) ? "met" : "missed"
}'
