#!/bin/sh
# A fresh Wine prefix for one test run: `start PREFIX` makes it (about 20 s), `stop PREFIX` ends
# its server and removes it.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all
case "$action" in
  start)
    if [ -d "$prefix" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$prefix"
    fi
    mkdir -p "$prefix"
    # wineboot's notes about the missing 32-bit loader are expected on a 64-bit-only Wine.
    wineboot -i >/dev/null 2>&1
    wineserver -w
    test -f "$prefix/system.reg"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
