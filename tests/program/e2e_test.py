#!/usr/bin/env python3
"""The real program under Xvfb with openbox, driven as a person would: real pointer input at the
title bar's positions, and the window's state read back from the X server.

Usage: e2e_test.py QUILLET_EXECUTABLE [unittest arguments]; run it inside tests/support/xsession.sh.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

QUILLET = None

# The title bar's layout in window pixels: a 32-px bar (31 px of gradient, then the border row),
# the logo at x 10..28, the product name from x 36, and the button group (three 28 x 22 buttons
# with 2-px gaps) ending 8 px from the right edge, centred in the gradient's 31 rows.
BAR_ROWS = 31
BORDER_ROW = 31
BUTTON_W, BUTTON_H, BUTTON_GAP, GROUP_RIGHT = 28, 22, 2, 8
BUTTON_TOP = (BAR_ROWS - BUTTON_H) // 2
NAME_X = 36

GRADIENT = [(0.0, (0x6E, 0xB4, 0xFF)), (0.45, (0x4A, 0x9E, 0xF5)), (1.0, (0x3D, 0x8E, 0xE8))]
BORDER = (0x2D, 0x7A, 0xD4)

SCREEN_W, SCREEN_H = 1920, 1080
WINDOW_W, WINDOW_H = 1280, 820


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=20).stdout


def wait_for(what, condition, timeout=15.0, period=0.05):
    """Polls `condition` until it gives a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(period)


def holds_for(condition, seconds, period=0.05):
    """True when `condition` stays true for `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not condition():
            return False
        time.sleep(period)
    return True


def gradient_at(row):
    """The colour the bar's 180-degree gradient gives the centre of pixel row `row`."""
    t = (row + 0.5) / BAR_ROWS
    for (t0, c0), (t1, c1) in zip(GRADIENT, GRADIENT[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return GRADIENT[-1][1]


def near(colour, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Screenshot:
    """The whole screen as RGB, taken from the X server."""

    def __init__(self):
        raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], check=True,
                             capture_output=True, timeout=20).stdout
        if len(raw) != SCREEN_W * SCREEN_H * 3:
            raise AssertionError("unexpected screenshot size %d" % len(raw))
        self.raw = raw

    def pixel(self, x, y):
        at = (y * SCREEN_W + x) * 3
        return tuple(self.raw[at:at + 3])

    def region(self, x, y, w, h):
        return bytes(b"".join(self.raw[((y + r) * SCREEN_W + x) * 3:((y + r) * SCREEN_W + x + w) * 3]
                              for r in range(h)))


class Window:
    """The program's top-level X window."""

    def __init__(self, wid):
        self.wid = wid

    def geometry(self):
        info = run("xwininfo", "-id", self.wid)
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def net_wm_state(self):
        return run("xprop", "-id", self.wid, "_NET_WM_STATE", check=False)

    def wm_state(self):
        return run("xprop", "-id", self.wid, "WM_STATE", check=False)

    def maximized(self):
        state = self.net_wm_state()
        return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state

    def iconified(self):
        return "_NET_WM_STATE_HIDDEN" in self.net_wm_state() or "Iconic" in self.wm_state()

    def to_screen(self, x, y):
        left, top, _, _ = self.geometry()
        return left + x, top + y

    def button_box(self, index):
        """Window-relative box (x, y, w, h) of button 0 (minimise), 1 (maximise) or 2 (close)."""
        _, _, width, _ = self.geometry()
        group_left = width - GROUP_RIGHT - 3 * BUTTON_W - 2 * BUTTON_GAP
        return (group_left + index * (BUTTON_W + BUTTON_GAP), BUTTON_TOP, BUTTON_W, BUTTON_H)

    def button_centre(self, index):
        x, y, w, h = self.button_box(index)
        return x + w // 2, y + h // 2

    def bar_painted(self, shot=None):
        shot = shot or Screenshot()
        left, top, width, _ = self.geometry()
        x = left + width // 2
        return near(shot.pixel(x, top + BORDER_ROW), BORDER, 3) and near(
            shot.pixel(x, top + BAR_ROWS // 2), gradient_at(BAR_ROWS // 2), 4)


class Pointer:
    """Real pointer input with a person's timing: presses held for about 100 ms."""

    HOLD = 0.15

    @staticmethod
    def move(x, y):
        run("xdotool", "mousemove", str(x), str(y))

    @classmethod
    def click(cls, x, y):
        cls.move(x, y)
        time.sleep(0.05)
        run("xdotool", "mousedown", "1")
        time.sleep(cls.HOLD)
        run("xdotool", "mouseup", "1")

    @classmethod
    def double_press(cls, x, y):
        cls.move(x, y)
        time.sleep(0.05)
        for _ in range(2):
            run("xdotool", "mousedown", "1")
            time.sleep(cls.HOLD)
            run("xdotool", "mouseup", "1")
            time.sleep(0.08)

    @classmethod
    def drag(cls, x, y, dx, dy, steps=10):
        cls.move(x, y)
        time.sleep(0.05)
        run("xdotool", "mousedown", "1")
        time.sleep(cls.HOLD)
        for i in range(1, steps + 1):
            cls.move(x + dx * i // steps, y + dy * i // steps)
            time.sleep(0.03)
        time.sleep(cls.HOLD)
        run("xdotool", "mouseup", "1")

    @classmethod
    def park(cls):
        """Off the title bar, so no button shows its hover colour."""
        cls.move(SCREEN_W - 5, SCREEN_H - 5)


class Program:
    """One run of the program, its window and its standard error."""

    def __init__(self, env=None):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([QUILLET], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr, env=env)

    def find_window(self):
        def visible_window():
            if self.process.poll() is not None:
                raise AssertionError("the program ended early with %s: %s"
                                     % (self.process.returncode, self.stderr_text()))
            found = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid),
                        check=False).split()
            return found[0] if found else None
        window = Window(wait_for("the program's window", visible_window, timeout=30))
        wait_for("the title bar to be painted", window.bar_painted, timeout=30, period=0.1)
        return window

    def wait(self, timeout=20):
        return self.process.wait(timeout=timeout)

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        self.stderr.close()


class RunningProgram(unittest.TestCase):
    """Each test gets a fresh program and its window."""

    def setUp(self):
        Pointer.park()
        self.program = Program()
        self.addCleanup(self.program.stop)
        self.window = self.program.find_window()

    def press_at(self, x, y):
        Pointer.click(*self.window.to_screen(x, y))

    def glyph(self):
        """The maximise button's pixels, with the pointer parked off the bar."""
        Pointer.park()
        x, y, w, h = self.button_box_on_screen(1)
        time.sleep(0.3)  # let a hover colour fade from the button the pointer left
        return Screenshot().region(x, y, w, h)

    def button_box_on_screen(self, index):
        x, y, w, h = self.window.button_box(index)
        sx, sy = self.window.to_screen(x, y)
        return sx, sy, w, h


class OpensTheWindow(RunningProgram):
    def test_centred_at_its_size_with_the_title_bar_drawn(self):
        x, y, w, h = self.window.geometry()
        self.assertEqual((w, h), (WINDOW_W, WINDOW_H))
        self.assertEqual((x, y), ((SCREEN_W - WINDOW_W) // 2, (SCREEN_H - WINDOW_H) // 2))

        shot = Screenshot()
        # Columns clear of the logo, the name's text and the buttons: the bar's own surface.
        for column in (x + 32, x + w // 2, x + w - 100):
            for row in range(BAR_ROWS):
                with self.subTest(column=column - x, row=row):
                    self.assertTrue(near(shot.pixel(column, y + row), gradient_at(row), 4),
                                    "%s vs %s" % (shot.pixel(column, y + row), gradient_at(row)))
            with self.subTest(column=column - x, row=BORDER_ROW):
                self.assertTrue(near(shot.pixel(column, y + BORDER_ROW), BORDER, 3),
                                str(shot.pixel(column, y + BORDER_ROW)))
        # The process keeps its own name in ps and top; "main" is only the reports' thread name.
        with open("/proc/%d/comm" % self.program.process.pid) as comm:
            self.assertEqual(comm.read().strip(), os.path.basename(QUILLET)[:15])
        # The gradient runs from light at the top to dark at the bottom.
        column = x + w // 2
        self.assertGreater(sum(shot.pixel(column, y)), sum(shot.pixel(column, y + BAR_ROWS - 1)))


class WindowButtons(RunningProgram):
    def test_minimise_iconifies(self):
        self.press_at(*self.window.button_centre(0))
        wait_for("the window to be iconified", self.window.iconified, timeout=10)

    def test_maximise_then_restore_with_the_glyph_following(self):
        before = self.window.geometry()
        square = self.glyph()

        self.press_at(*self.window.button_centre(1))
        wait_for("the window to be maximised", self.window.maximized, timeout=10)
        wait_for("the maximised size", lambda: self.window.geometry()[2:] == (SCREEN_W, SCREEN_H))
        # The glyph is the only thing on the button that changes: another glyph ("❐") now.
        wait_for("the glyph to change", lambda: self.glyph() != square, timeout=10)

        self.press_at(*self.window.button_centre(1))
        wait_for("the window to be restored", lambda: not self.window.maximized(), timeout=10)
        wait_for("the earlier size and place", lambda: self.window.geometry() == before)
        # Pixel for pixel the square ("□") the page was loaded with.
        wait_for("the glyph to return to the square", lambda: self.glyph() == square, timeout=10)

    def test_close_ends_the_program_with_exit_code_zero(self):
        self.press_at(*self.window.button_centre(2))
        self.assertEqual(self.program.wait(timeout=20), 0, self.program.stderr_text())


class TitleBarPresses(RunningProgram):
    # The bar's own surface: the gap between the logo and the name, and below the name's line box;
    # the product name: its first letters.
    BAR_SURFACES = {"beside the logo": (32, BAR_ROWS // 2), "below the name": (400, BAR_ROWS - 3)}
    NAME = (NAME_X + 12, BAR_ROWS // 2)

    def drag_moves_the_window(self, start):
        x, y, _, _ = self.window.geometry()
        sx, sy = self.window.to_screen(*start)
        Pointer.drag(sx, sy, -150, 120)
        moved = lambda: (lambda g: abs(g[0] - (x - 150)) <= 3 and abs(g[1] - (y + 120)) <= 3)(
            self.window.geometry())
        wait_for("the window to follow the drag", moved, timeout=10)
        # The drag ended with the release: further pointer motion leaves the window where it is.
        Pointer.move(sx + 200, sy + 200)
        self.assertTrue(holds_for(moved, 0.5), self.window.geometry())

    def test_drag_on_the_bar_surface_moves_the_window(self):
        for where, point in self.BAR_SURFACES.items():
            with self.subTest(where=where):
                self.drag_moves_the_window(point)

    def test_drag_on_the_product_name_moves_the_window(self):
        self.drag_moves_the_window(self.NAME)

    def test_double_press_on_the_bar_surface_toggles_maximise(self):
        Pointer.double_press(*self.window.to_screen(*self.BAR_SURFACES["below the name"]))
        wait_for("the window to be maximised", self.window.maximized, timeout=10)
        # A pause longer than the double-click time, so the next press starts a new series.
        time.sleep(1.0)
        Pointer.double_press(*self.window.to_screen(*self.BAR_SURFACES["below the name"]))
        wait_for("the window to be restored", lambda: not self.window.maximized(), timeout=10)

    def test_double_press_on_the_product_name_does_not_toggle_maximise(self):
        Pointer.double_press(*self.window.to_screen(*self.NAME))
        self.assertTrue(holds_for(lambda: not self.window.maximized(), 1.5))


class FailedStarts(unittest.TestCase):
    def test_without_a_display_exit_code_101_and_the_build_failure(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        program = Program(env=env)
        self.addCleanup(program.stop)
        self.assertEqual(program.wait(timeout=30), 101)
        text = program.stderr_text()
        self.assertTrue(text.startswith("thread 'main' panicked at src/app.cpp:"), text)
        self.assertIn("\nerror while running trellis application: ", text)
        self.assertEqual(text.count("panicked at"), 1, text)


if __name__ == "__main__":
    QUILLET = sys.argv.pop(1)
    unittest.main(verbosity=2)
