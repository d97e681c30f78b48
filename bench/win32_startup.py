#!/usr/bin/env python3
"""Start-up time to the error dialog under Wine: quillet.exe (no WebView2 runtime here) next to a
program that shows the same dialog and does nothing else, in the same X session and Wine prefix,
taken in turns.

Usage (inside tests/support/xsession.sh):
  win32_startup.py ROUNDS QUILLET_EXE BASELINE_EXE WINE_COMMAND...
"""

import statistics
import subprocess
import sys
import time


def dialog_ids():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Error$"],
                         capture_output=True, text=True).stdout
    return out.split()


def time_to_dialog(wine, exe):
    start = time.monotonic()
    process = subprocess.Popen(wine + [exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    while True:
        ids = dialog_ids()
        if ids:
            seen = time.monotonic() - start
            break
        if process.poll() is not None or time.monotonic() - start > 120:
            raise SystemExit("%s ended or hung without its dialog" % exe)
        time.sleep(0.005)
    subprocess.run(["xdotool", "windowactivate", "--sync", ids[0]], capture_output=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], capture_output=True)
    code = process.wait(timeout=60)
    if code != 101:
        raise SystemExit("%s exited with %d, not 101" % (exe, code))
    return seen


def main():
    rounds, quillet, baseline, wine = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    # The first start of each boots the prefix and fills the file cache: not counted.
    time_to_dialog(wine, baseline)
    time_to_dialog(wine, quillet)
    times = {"quillet.exe": [], "baseline": []}
    for _ in range(rounds):
        times["quillet.exe"].append(time_to_dialog(wine, quillet))
        times["baseline"].append(time_to_dialog(wine, baseline))
    for name, values in times.items():
        print("%-12s median %.3f s  min %.3f s  max %.3f s  (%d runs)" % (
            name, statistics.median(values), min(values), max(values), len(values)))
    print("ratio (median quillet.exe / median baseline): %.2f" % (
        statistics.median(times["quillet.exe"]) / statistics.median(times["baseline"])))


if __name__ == "__main__":
    main()
