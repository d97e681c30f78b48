#!/usr/bin/env python3
"""The real quillet.exe under Wine, where no WebView2 runtime is installed: the error dialog is
seen in the X server with its title, dismissed with a key as a person would, and the process ends
with exit code 101 and the set-up failure, exactly, on its redirected standard error.

Usage: no_runtime_e2e.py QUILLET_EXE RUNTIME_PROBE_EXE WINE_COMMAND...; run it inside
tests/support/xsession.sh. The probe tells the error that the runtime check gives on its own.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

QUILLET = None
PROBE = None
WINE = None


def x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def windows_named(pattern):
    return [w for w in x("xdotool", "search", "--onlyvisible", "--name", pattern).split() if w]


def wait_for(what, condition, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def runtime_check_error():
    out = subprocess.run(WINE + [PROBE], capture_output=True, text=True, timeout=120).stdout
    return out.rstrip("\r\n")


class NoWebView2Runtime(unittest.TestCase):
    def test_dialog_then_exit_101_with_the_setup_failure(self):
        expected = runtime_check_error()
        self.assertFalse(expected.startswith("found "), "a WebView2 runtime is installed here")
        self.assertIn("webview2", expected.lower())
        with tempfile.TemporaryFile() as stderr:
            process = subprocess.Popen(WINE + [QUILLET], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=stderr)
            try:
                # A cold Wine prefix starts slowly; the dialog comes once it has.
                dialog = wait_for("the error dialog", lambda: windows_named("^Error$"), 120)
                self.assertEqual(len(dialog), 1, "one dialog")
                dialog = dialog[0]
                name = x("xprop", "-id", dialog, "_NET_WM_NAME", "WM_NAME")
                self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Error"', name)
                self.assertIn('WM_NAME(STRING) = "Error"', name)
                # The dialog waits for the user: the program has not gone on without an answer,
                # and no window of its own opened.
                time.sleep(1.0)
                self.assertIsNone(process.poll(), "ended before the dialog was dismissed")
                self.assertEqual(windows_named("QuilletAI"), [])

                x("xdotool", "windowactivate", "--sync", dialog)
                x("xdotool", "key", "--clearmodifiers", "Return")
                code = process.wait(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            stderr.seek(0)
            text = stderr.read().decode("utf-8")
        self.assertEqual(code, 101)
        self.assertEqual(windows_named("^Error$"), [], "the dialog stayed")
        lines = text.split("\n")
        self.assertEqual(len(lines), 3, "exactly one panic report: %r" % text)
        self.assertRegex(lines[0],
                         r"^thread 'main' panicked at trellis/src/runtime/runtime\.cpp:\d+:\d+:$")
        self.assertEqual(lines[1], "Failed to setup app: " + expected)
        self.assertEqual(lines[2], "")


if __name__ == "__main__":
    QUILLET, PROBE = sys.argv[1], sys.argv[2]
    WINE = sys.argv[3:]
    unittest.main(argv=[sys.argv[0], "-v"])
