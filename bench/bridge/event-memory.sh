#!/usr/bin/env bash
# The UI process's resident memory around two things a page can do with events, in the X tests'
# application (tests/gtk/x_test_app.cpp), each in a private X session (tests/support/xsession.sh):
#   listens  200 listens, each with an event name of 1,000,000 bytes;
#   emit     200 listeners of one document, then one emit of a 1,000,000-byte payload.
# Prints VmRSS before and after (and VmHWM, the peak), in MB. Targets: each case adds under 20 MB.
#
# Usage: bench/bridge/event-memory.sh [--build DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

build="$root/build/default"
while (($#)); do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--build DIR]" >&2; exit 2 ;;
  esac
done
app="$build/tests/gtk/trellis-x-test-app"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cat >"$scratch/measure.py" <<'PY'
import select, subprocess, sys, time

app, case = sys.argv[1], sys.argv[2]
scripts = {
    "listens": "(async () => { const api = window.__TRELLIS__; const name = 'n'.repeat(1000000);"
               " let refused = 0; for (let i = 0; i < 200; i++) { try { await api.event.listen(name,"
               " () => {}); } catch (e) { refused++; } } await api.core.invoke('test_report',"
               " {name: 'measured', value: {refused}}); })()",
    "emit": "(async () => { const api = window.__TRELLIS__; let runs = 0; for (let i = 0; i < 200;"
            " i++) await api.event.listen('big', () => { runs++; }); await api.event.emit('big',"
            " 'x'.repeat(1000000)); await api.event.emit('flush'); await new Promise((r) =>"
            " setTimeout(r, 1000)); await api.core.invoke('test_report', {name: 'measured', value:"
            " {runs}}); })()",
}
p = subprocess.Popen([app], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True, bufsize=1)

def status(field):
    with open(f"/proc/{p.pid}/status") as lines:
        for line in lines:
            if line.startswith(field):
                return int(line.split()[1]) // 1024

def wait(prefix, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if select.select([p.stdout], [], [], 1)[0]:
            line = p.stdout.readline()
            if line.startswith(prefix):
                return line.strip()
    raise SystemExit(f"{case}: no '{prefix}' within {timeout} s")

wait("report loaded", 60)
time.sleep(2)
before = status("VmRSS")
p.stdin.write("eval " + scripts[case] + "\n")
p.stdin.flush()
started = time.time()
line = wait("report measured", 600)
took = time.time() - started
time.sleep(2)
print(f"{case}: VmRSS {before} -> {status('VmRSS')} MB, peak {status('VmHWM')} MB,"
      f" {line.split(' ', 2)[2]}, {took:.1f} s")
p.stdin.write("op close\n")
p.stdin.flush()
p.wait(20)
PY
for case in listens emit; do
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    "$root/tests/support/xsession.sh" python3 "$scratch/measure.py" "$app" "$case"
done
