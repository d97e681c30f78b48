#!/usr/bin/env python3
"""A panel that holds an edge of the X screen: a dock window that reserves SIZE pixels along EDGE
(top, bottom, left or right) through _NET_WM_STRUT_PARTIAL, so the window manager takes them off
the work area (_NET_WORKAREA), as a desktop's taskbar does. Xlib through ctypes, nothing else.

Usage: x_panel.py EDGE SIZE. Prints "ready" once the window manager's work area leaves the strut
out, then stays until killed or until the X server goes (Xlib then ends the process)."""
import ctypes
import ctypes.util
import sys
import time

EDGES = ("left", "right", "top", "bottom")


def main():
    edge, size = sys.argv[1], int(sys.argv[2])
    if edge not in EDGES or size <= 0:
        sys.exit("usage: x_panel.py top|bottom|left|right SIZE")
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
    x11.XRootWindow.restype = ctypes.c_ulong
    x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_void_p, ctypes.c_int]
    x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x_panel: cannot open display")
    screen = x11.XDefaultScreen(display)
    root = x11.XRootWindow(display, screen)
    width, height = x11.XDisplayWidth(display, screen), x11.XDisplayHeight(display, screen)
    x, y, w, h = {
        "left": (0, 0, size, height),
        "right": (width - size, 0, size, height),
        "top": (0, 0, width, size),
        "bottom": (0, height - size, width, size),
    }[edge]
    window = x11.XCreateSimpleWindow(display, root, x, y, w, h, 0, 0, 0x404040)

    def atom(name):
        return x11.XInternAtom(display, name.encode(), 0)

    cardinal, atom_type = atom("CARDINAL"), atom("ATOM")

    def set_longs(name, kind, values):
        data = (ctypes.c_long * len(values))(*values)
        x11.XChangeProperty(display, window, atom(name), kind, 32, 0, data, len(values))

    dock = atom("_NET_WM_WINDOW_TYPE_DOCK")
    set_longs("_NET_WM_WINDOW_TYPE", atom_type, [dock])
    # left, right, top, bottom, then the start and end of each along its edge.
    strut = [0] * 12
    index = EDGES.index(edge)
    strut[index] = size
    strut[4 + 2 * index + 1] = (height if index < 2 else width) - 1
    set_longs("_NET_WM_STRUT_PARTIAL", cardinal, strut)
    set_longs("_NET_WM_STRUT", cardinal, strut[:4])
    x11.XMapWindow(display, window)
    x11.XSync(display, 0)

    expected = {
        "left": [size, 0, width - size, height],
        "right": [0, 0, width - size, height],
        "top": [0, size, width, height - size],
        "bottom": [0, 0, width, height - size],
    }[edge]
    workarea = atom("_NET_WORKAREA")
    deadline = time.monotonic() + 10
    while True:
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        seen = None
        if x11.XGetWindowProperty(display, root, workarea, 0, 4, 0, cardinal, ctypes.byref(kind),
                                  ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                  ctypes.byref(data)) == 0 and data.value:
            if count.value >= 4:
                seen = list(ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[:4])
            x11.XFree(data)
        if seen == expected:
            break
        if time.monotonic() > deadline:
            sys.exit(f"x_panel: the work area is {seen}, not {expected}")
        time.sleep(0.05)
    print("ready", flush=True)
    while True:
        time.sleep(1)
        x11.XSync(display, 0)  # a server that has gone ends the process here


if __name__ == "__main__":
    main()
