#!/usr/bin/env python3
"""Reports when a process's first top-level window becomes viewable.

Started before the measured program so that its own start-up does not land
inside the measurement. Protocol on stdin/stdout, one line each:
  -> "ready"            once connected to the X server and watching
  <- "PID"              the process to wait for (sent right after it is spawned)
  -> "EPOCH WINDOW"     wall-clock seconds when its window was first seen viewable
  -> "timeout"          nothing within --timeout seconds
Wall-clock time is used because the launching shell and the page server stamp
their events with the same clock.

Pure ctypes over libX11: spawning xdotool in a loop would compete for the two
cores with the program being measured, and its --sync mode only polls every
half second. The window manager's client list is not used either: it is
updated some tens of milliseconds after the window is already on screen.
Instead every new top-level window is watched from its creation, and its
viewability is checked whenever anything happens to it or to the screen.
"""
import argparse
import ctypes
import ctypes.util
import os
import select
import sys
import time

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
PROPERTY_CHANGE_MASK = 1 << 22
CREATE_NOTIFY = 16
PROPERTY_NOTIFY = 28
IS_VIEWABLE = 2
XA_CARDINAL = 6


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window),
        ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


def load_xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = Window
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = Atom
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
        ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    return x


# Windows can vanish between listing and querying them; the default handler
# would end the process on the resulting BadWindow.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class Screen:
    def __init__(self):
        self.x = load_xlib()
        self.x.XSetErrorHandler(ERROR_HANDLER)
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("watch_window: cannot open display %r" % os.environ.get("DISPLAY"))
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.wm_pid = self.x.XInternAtom(self.dpy, b"_NET_WM_PID", False)
        self.event = ctypes.create_string_buffer(256)  # larger than any XEvent

    def pid_of(self, window):
        actual_type, actual_format = Atom(), ctypes.c_int()
        nitems, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.x.XGetWindowProperty(
            self.dpy, window, self.wm_pid, 0, 1, False, XA_CARDINAL, ctypes.byref(actual_type),
            ctypes.byref(actual_format), ctypes.byref(nitems), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if actual_format.value != 32 or nitems.value < 1:
                return None
            # Format-32 properties come back as C longs, whatever their width.
            return ctypes.c_long.from_address(data.value).value
        finally:
            self.x.XFree(data)

    def viewable(self, window):
        attributes = XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == IS_VIEWABLE

    def events(self):
        """Yields (type, first window field, second field) of each queued event."""
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)
            kind = ctypes.c_int.from_buffer(self.event, 0).value
            # Both XCreateWindowEvent (parent, window) and XPropertyEvent
            # (window, atom) put their two fields right after the header.
            first = ctypes.c_ulong.from_buffer(self.event, 32).value
            second = ctypes.c_ulong.from_buffer(self.event, 40).value
            yield kind, first, second


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args()

    screen = Screen()
    x = screen.x
    # Selected before anything is launched, so no top-level window can be
    # created unseen.
    x.XSelectInput(screen.dpy, screen.root, SUBSTRUCTURE_NOTIFY_MASK)
    x.XSync(screen.dpy, False)
    print("ready", flush=True)

    deadline = time.monotonic() + args.timeout
    target = None
    windows = {}  # new top-level window -> its _NET_WM_PID, or None
    shown = {}    # window -> wall-clock time it was first seen viewable
    stdin_open = True
    xfd = x.XConnectionNumber(screen.dpy)
    while True:
        for kind, first, second in screen.events():
            if kind == CREATE_NOTIFY and first == screen.root and second not in windows:
                # Its own map and property changes come to us wherever the
                # window manager reparents it.
                x.XSelectInput(screen.dpy, second, STRUCTURE_NOTIFY_MASK | PROPERTY_CHANGE_MASK)
                windows[second] = screen.pid_of(second)
            elif kind == PROPERTY_NOTIFY and first in windows and second == screen.wm_pid:
                windows[first] = screen.pid_of(first)
        if target is not None:
            for window, pid in windows.items():
                if pid == target and window not in shown and screen.viewable(window):
                    shown[window] = time.time()
            if shown:
                window = min(shown, key=shown.get)
                print("%.6f 0x%x" % (shown[window], window), flush=True)
                return 0
        if time.monotonic() >= deadline:
            break
        x.XFlush(screen.dpy)
        # Events are the trigger; the short poll only guards against a window
        # becoming viewable through an ancestor that is not watched.
        waiting = target is not None and any(pid == target for pid in windows.values())
        timeout = 0.02 if waiting else 0.1
        # Replies to the queries above may have pulled events into Xlib's
        # queue, where select() cannot see them.
        if x.XPending(screen.dpy):
            timeout = 0
        readable, _, _ = select.select([xfd] + ([sys.stdin] if stdin_open else []), [], [], timeout)
        if sys.stdin in readable:
            line = sys.stdin.readline()
            if not line:
                stdin_open = False
            elif line.strip():
                target = int(line.strip())
    print("timeout", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())
