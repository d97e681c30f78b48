#!/usr/bin/env bash
# Runs the first-window fit case of PROGRAM at DPI (Wine's LogPixels: 96 is 100 %, 144 is 150 %),
# through the command that runs Windows programs, and puts the DPI back afterwards.
# Usage: fit_case.sh DPI PROGRAM RUNNER...
set -u
dpi=$1
program=$2
shift 2
key='HKCU\Control Panel\Desktop'
if [[ "$dpi" != 96 ]]; then
  "$@" reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 || exit 125
fi
"$@" "$program" --gtest_filter='FirstWindow.*' 2>&1 | tr -d '\r'
code=${PIPESTATUS[0]}
if [[ "$dpi" != 96 ]]; then
  "$@" reg delete "$key" /v LogPixels /f >/dev/null 2>&1
fi
exit "$code"
