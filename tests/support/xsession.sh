#!/usr/bin/env bash
# Runs a command inside a private X session: Xvfb (1920x1080x24 unless asked otherwise) with
# openbox as window manager.
# Usage: xsession.sh [--screen WIDTHxHEIGHT] [--panel EDGE:SIZE] COMMAND [ARGS...]; exits with the
# command's exit code. DISPLAY is exported.
#   --screen  the screen's size in pixels (depth 24)
#   --panel   a dock along EDGE (top, bottom, left, right) that reserves SIZE pixels of the work
#             area, as a taskbar does (tests/support/x_panel.py); the command starts once the
#             window manager's work area leaves it out
# Xvfb picks a free display itself (-displayfd), so sessions can run side by side.
set -u
screen=1920x1080
panel=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --screen) screen=$2; shift 2 ;;
    --panel) panel=$2; shift 2 ;;
    *) break ;;
  esac
done
if [[ ! "$screen" =~ ^[0-9]+x[0-9]+$ ]]; then echo "xsession: bad --screen $screen" >&2; exit 125; fi
if [[ -n "$panel" && ! "$panel" =~ ^(top|bottom|left|right):[0-9]+$ ]]; then
  echo "xsession: bad --panel $panel" >&2; exit 125
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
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
# The work area that windows are placed in comes a moment after the window manager's check.
for _ in $(seq 100); do
  xprop -root _NET_WORKAREA 2>/dev/null | grep -q "CARDINAL" && break
  sleep 0.05
done
dock=
if [[ -n "$panel" ]]; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  python3 "$(dirname "$0")/x_panel.py" "${panel%%:*}" "${panel##*:}" >"$fifo" &
  dock=$!
  read -r -t 15 line <"$fifo"
  rm -f "$fifo"
  if [[ "${line:-}" != ready ]]; then
    echo "xsession: the panel $panel did not take its place" >&2
    kill "$dock" "$wm" "$xvfb" 2>/dev/null
    exit 125
  fi
fi
"$@"
code=$?
if [[ -n "$dock" ]]; then kill "$dock" 2>/dev/null; wait "$dock" 2>/dev/null; fi
kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $code
