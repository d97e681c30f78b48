#!/usr/bin/env python3
"""The real program under Xvfb with openbox, driven as a person would: real pointer input at the
title bar's positions, and the window's state read back from the X server.

Usage: e2e_test.py QUILLET_EXECUTABLE [unittest arguments]; run it inside tests/support/xsession.sh.
"""

import ctypes
import os
import random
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


def run(*args, check=True, preexec=None):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=20,
                          preexec_fn=preexec).stdout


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


class XServer:
    """One connection of our own to the X server, for reading a window's state many times a second
    without starting a process for each look."""

    def __init__(self):
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XGetGeometry.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
            ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
        lib.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong)]
        lib.XFree.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that is gone (the program ended) must fail the test, not end this process
        # through Xlib's default error handler.
        self.on_error = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, event: 0)
        lib.XSetErrorHandler(self.on_error)
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XGetEventData.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XFreeEventData.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib = lib
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")
        self.root = lib.XDefaultRootWindow(self.display)
        self.watch_presses()
        self.net_wm_state = lib.XInternAtom(self.display, b"_NET_WM_STATE", 0)
        self.maximized_atoms = {lib.XInternAtom(self.display, name, 0) for name in (
            b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ")}

    class _Cookie(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("extension", ctypes.c_int),
                    ("evtype", ctypes.c_int), ("cookie", ctypes.c_uint), ("data", ctypes.c_void_p)]

    class _RawEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("extension", ctypes.c_int),
                    ("evtype", ctypes.c_int), ("time", ctypes.c_ulong), ("deviceid", ctypes.c_int),
                    ("sourceid", ctypes.c_int), ("detail", ctypes.c_int)]

    class _EventMask(ctypes.Structure):
        _fields_ = [("deviceid", ctypes.c_int), ("mask_len", ctypes.c_int),
                    ("mask", ctypes.POINTER(ctypes.c_ubyte))]

    RAW_PRESS, RAW_RELEASE = 15, 16

    def watch_presses(self):
        """Raw button events of the root window: the X server's own time of every press, whoever
        the press then goes to."""
        xi = ctypes.CDLL("libXi.so.6")
        major, minor = ctypes.c_int(2), ctypes.c_int(0)
        xi.XIQueryVersion(ctypes.c_void_p(self.display), ctypes.byref(major), ctypes.byref(minor))
        bits = (ctypes.c_ubyte * 4)()
        for kind in (self.RAW_PRESS, self.RAW_RELEASE):
            bits[kind // 8] |= 1 << (kind % 8)
        mask = self._EventMask(1, 4, bits)  # all master devices
        xi.XISelectEvents(ctypes.c_void_p(self.display), ctypes.c_ulong(self.root),
                          ctypes.byref(mask), 1)
        self.lib.XFlush(self.display)

    def presses(self):
        """The X server's times (ms) of the primary-button presses since the last call."""
        times = []
        event = (ctypes.c_char * 192)()
        self.lib.XSync(self.display, 0)
        while self.lib.XPending(self.display):
            self.lib.XNextEvent(self.display, event)
            cookie = self._Cookie.from_buffer(event)
            if cookie.type != 35 or not self.lib.XGetEventData(self.display, ctypes.byref(cookie)):
                continue
            raw = ctypes.cast(cookie.data, ctypes.POINTER(self._RawEvent)).contents
            if cookie.evtype == self.RAW_PRESS and raw.detail == 1:
                times.append(raw.time)
            self.lib.XFreeEventData(self.display, ctypes.byref(cookie))
        return times

    def close(self):
        self.lib.XCloseDisplay(self.display)

    def maximized(self, wid):
        """Whether the window manager has put both maximised states on window `wid`."""
        kind, form, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        self.lib.XGetWindowProperty(self.display, wid, self.net_wm_state, 0, 64, 0, 4,
                                    ctypes.byref(kind), ctypes.byref(form), ctypes.byref(count),
                                    ctypes.byref(left), ctypes.byref(data))
        atoms = set()
        if data.value:
            if form.value == 32:
                atoms = set(ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[:count.value])
            self.lib.XFree(data)
        return self.maximized_atoms <= atoms

    def geometry(self, wid):
        """(x, y, width, height) of window `wid` on the screen, as xwininfo gives them."""
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        self.lib.XGetGeometry(self.display, wid, ctypes.byref(root), ctypes.byref(x),
                              ctypes.byref(y), ctypes.byref(width), ctypes.byref(height),
                              ctypes.byref(border), ctypes.byref(depth))
        child = ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.display, wid, self.root, 0, 0, ctypes.byref(x),
                                       ctypes.byref(y), ctypes.byref(child))
        return (x.value - border.value, y.value - border.value, width.value, height.value)


def ahead_of_the_load():
    """Runs in a child before it starts: the person's input is not slowed by the machine's load."""
    try:
        os.nice(-10)
    except OSError:
        pass


def x_server_ahead_of_the_load():
    """The X server stamps each event with the time it handles it: starved by a loaded machine, it
    would see a double press as two single presses, or a press and its release as one moment. A
    desktop's X server reads its input on a thread of its own; here the session's Xvfb (a child of
    xsession.sh, this script's parent) gets a higher priority instead, when this runs as root.
    The program and the window manager keep theirs."""
    session = os.getppid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % entry) as comm:
                name = comm.read().strip()
            if name == "Xvfb" and parent == session:
                os.setpriority(os.PRIO_PROCESS, int(entry), -10)
        except (OSError, ValueError, IndexError):
            continue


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
    def double_press(cls, x, y, holds=(HOLD, HOLD), gap=0.08, preexec=None):
        """Both presses from one xdotool run, so that starting processes on a loaded machine does
        not stretch the gap between them past the double-click time."""
        run("xdotool", "mousemove", str(x), str(y), "sleep", "0.05",
            "mousedown", "1", "sleep", "%.3f" % holds[0], "mouseup", "1", "sleep", "%.3f" % gap,
            "mousedown", "1", "sleep", "%.3f" % holds[1], "mouseup", "1", preexec=preexec)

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


class CpuLoad:
    """Busy processes that compete with the program for every core while the block runs."""

    def __init__(self, count):
        self.count = count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(subprocess.Popen(["yes"], stdout=subprocess.DEVNULL))
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait(timeout=10)


class DoublePressesUnderLoad(RunningProgram):
    """Double presses on the bar's own surface while busy processes compete with the program and
    the window manager for every core. After each one the window must be maximised at the
    screen's size or restored to the place and size it had, and stay so, and no window-manager
    move may outlive the presses. Every third round first double-presses the product name, which
    toggles nothing. QUILLET_E2E_ROUNDS sets the number of rounds (say 500 for a longer run by
    hand), QUILLET_E2E_LOAD the number of busy processes (0 for an idle machine)."""

    ROUNDS = int(os.environ.get("QUILLET_E2E_ROUNDS", "50"))
    LOAD = int(os.environ.get("QUILLET_E2E_LOAD", str(os.cpu_count() or 2)))
    SURFACE = TitleBarPresses.BAR_SURFACES["below the name"]
    NAME = TitleBarPresses.NAME
    SETTLE = 5.0
    # GTK's default, which the engine's click count follows too.
    DOUBLE_CLICK_MS = 400
    TRIES = 5
    # How long the window must then keep its state; longer than the double-click time, so that
    # the next press begins a new series.
    KEEP = 0.5

    def setUp(self):
        super().setUp()
        self.x = XServer()
        self.addCleanup(self.x.close)

    def restart(self):
        self.program.stop()
        Pointer.park()
        self.program = Program()
        self.addCleanup(self.program.stop)
        self.window = self.program.find_window()

    def observe(self):
        wid = int(self.window.wid)
        return self.x.maximized(wid), self.x.geometry(wid)

    def on_screen(self, point):
        left, top, _, _ = self.x.geometry(int(self.window.wid))
        return left + point[0], top + point[1]

    def double_press(self, point, rng):
        """Two presses with a person's hold times and gap; False when the X server did not see
        them as a double press (it handled the second one more than the double-click time after
        the first), and the presses were no test of the program."""
        self.x.presses()
        Pointer.double_press(*self.on_screen(point),
                             holds=(rng.uniform(0.06, 0.16), rng.uniform(0.06, 0.16)),
                             gap=rng.uniform(0.04, 0.12), preexec=ahead_of_the_load)
        times = self.x.presses()
        return len(times) == 2 and times[1] - times[0] < self.DOUBLE_CLICK_MS

    def pressed_twice(self, point, rng, state):
        """Double-presses `point` until the X server sees a double press; a try it saw as two
        single presses must leave the window as it was. A fault's description, or None."""
        for _ in range(self.TRIES):
            if self.double_press(point, rng):
                return None
            self.single_presses += 1
            fault = self.settles(state)
            if fault:
                return "after presses the X server saw apart, " + fault
        self.fail("the X server saw none of %d double presses as one" % self.TRIES)

    def settles(self, wanted):
        """None when the window comes to show `wanted` (maximised, geometry) and keeps it; else
        what it shows instead."""
        deadline = time.monotonic() + self.SETTLE
        seen = self.observe()
        while seen != wanted and time.monotonic() < deadline:
            time.sleep(0.02)
            seen = self.observe()
        # A window-manager move that outlived the presses carries the window with the pointer.
        Pointer.move(*self.on_screen((self.SURFACE[0] + 60, self.SURFACE[1] + 200)))
        if seen != wanted:
            time.sleep(self.KEEP)
            follows = self.observe()[1] != seen[1]
            return "shows %s%s" % (seen, ", and follows the pointer" if follows else "")
        if not holds_for(lambda: self.observe() == wanted, self.KEEP, period=0.03):
            return "then changes to %s" % (self.observe(),)
        return None

    def test_each_double_press_on_the_bar_leaves_the_window_whole(self):
        rng = random.Random(11)
        restored = (False, self.window.geometry())
        maximised = (True, (0, 0, SCREEN_W, SCREEN_H))
        faults = []
        self.single_presses = 0
        started = time.monotonic()
        with CpuLoad(self.LOAD):
            state = restored
            for round_no in range(1, self.ROUNDS + 1):
                fault = None
                if round_no % 3 == 0:
                    fault = self.pressed_twice(self.NAME, rng, state) or self.settles(state)
                    if fault:
                        fault = "after the double press on the name, " + fault
                if not fault:
                    wanted = restored if state == maximised else maximised
                    fault = self.pressed_twice(self.SURFACE, rng, state) or self.settles(wanted)
                    if fault:
                        fault = "wanted %s, %s" % (wanted, fault)
                    state = wanted
                if fault:
                    faults.append("round %d: %s" % (round_no, fault))
                    sys.stderr.write(faults[-1] + "\n")
                    self.restart()  # from a known window again
                    state = restored
        sys.stderr.write("%d of %d rounds left the window broken (%.0f s, %d busy processes; %d "
                         "double presses that the X server saw apart were repeated)\n"
                         % (len(faults), self.ROUNDS, time.monotonic() - started, self.LOAD,
                            self.single_presses))
        self.assertEqual(faults, [])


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
    x_server_ahead_of_the_load()
    unittest.main(verbosity=2)
