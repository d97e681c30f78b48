#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb (1920x1080x24) with openbox as window manager.
# Usage: xsession.sh COMMAND [ARGS...]; exits with the command's exit code. DISPLAY is exported.
# Xvfb picks a free display itself (-displayfd), so sessions can run side by side.
set -u
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 num <"$fifo"
rm -f "$fifo"
if [[ -z "${num:-}" ]]; then echo "xsession: Xvfb did not start" >&2; kill "$xvfb" 2>/dev/null; exit 125; fi
export DISPLAY=":$num"
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
"$@"
code=$?
kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $code
